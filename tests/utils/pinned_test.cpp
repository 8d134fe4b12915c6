#include <tavik_core/utils/pinned.h>

#include <tavik/nd_array.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tavik::pinned_test {

using V3 = NdArray<float, 3>;

TEST(Pinned, AMoveKeepsTheValueWhereItWas) {
    // a vector of owners relocates them as it grows, as a storage does on removal
    std::vector<Pinned<V3>> owners;
    owners.emplace_back(V3{1, 2, 3});
    const V3* address = &*owners[0];
    for (int i = 0; i < 100; ++i) owners.emplace_back(V3{float(i), 0, 0});
    EXPECT_EQ(&*owners[0], address);
    EXPECT_EQ(*owners[0], (V3{1, 2, 3}));
    // the last into the first slot, as swap-and-pop does
    owners[0] = std::move(owners.back());
    owners.pop_back();
    EXPECT_EQ(*owners[0], (V3{99, 0, 0}));
}

TEST(Pinned, ACopyHasABlockOfItsOwn) {
    Pinned<float> a(2.0f);
    Pinned<float> b(a);
    EXPECT_NE(&*a, &*b);
    *b = 5;
    EXPECT_EQ(*a, 2.0f);
    a = b;
    EXPECT_EQ(*a, 5.0f);
    EXPECT_NE(&*a, &*b);
    // writing into an owner whose block a move took gives it a new one
    Pinned<float> c(std::move(a));
    a = 7.0f;
    EXPECT_EQ(*a, 7.0f);
    EXPECT_EQ(*c, 5.0f);
    const float& read = c;
    EXPECT_EQ(read, 5.0f);
}

}  // namespace tavik::pinned_test
