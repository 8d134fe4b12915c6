/*
 * Pins down NdArray as a plain block of values: fixed size, trivially copyable, stored row by row
 * and filled from a flat brace list. The layout rules are static assertions, so breaking one stops
 * the build, while the tests cover zeroing, comparison and indexing.
 */
#include <gtest/gtest.h>
#include <tavik/nd_array.h>
#include <tavik_core/utils/simd.h>

#include <cstring>
#include <new>
#include <numeric>
#include <type_traits>

namespace tavik {
namespace nd_array_test {

static_assert(sizeof(NdArray<float, 3>) == 12 && alignof(NdArray<float, 3>) == 4);
static_assert(sizeof(NdArray<float, 12, 12>) == 144 * sizeof(float));
static_assert(std::is_trivially_copyable_v<NdArray<float, 3>>);
static_assert(std::is_trivially_copyable_v<NdArray<float, 12, 12>>);
static_assert(std::is_aggregate_v<NdArray<int, 4>>);
// The element's alignment carries over to the array: three 16-byte vectors take 48 bytes without
// padding.
static_assert(sizeof(NdArray<Simd<float, 4>, 3>) == 48 && alignof(NdArray<Simd<float, 4>, 3>) == 16);
static_assert(NdArray<float, 12, 12>::size() == 144);

TEST(NdArrayTest, ValueInitialisationZeroesEveryValue) {
    alignas(NdArray<double, 4, 3>) unsigned char storage[sizeof(NdArray<double, 4, 3>)];
    // Filling the storage with nonzero bytes first means that zeros found later must come from the
    // empty braces, not from memory that happened to be clear.
    std::memset(storage, 0xA5, sizeof(storage));
    const auto* m = new (storage) NdArray<double, 4, 3>{};
    for (double v : *m) EXPECT_EQ(v, 0.0);
}

TEST(NdArrayTest, BracesListValuesInOrder) {
    constexpr NdArray<float, 3> p{1, 2, 3};
    static_assert(p[0] == 1 && p[1] == 2 && p[2] == 3);
    constexpr NdArray<int, 2, 3> m{1, 2, 3, 4, 5, 6};
    // The flat list fills row 0 first, so the fourth value opens row 1.
    static_assert(m[0][2] == 3 && m[1][0] == 4);
    // == stays usable in constant expressions for a T whose own == is
    static_assert(m == NdArray<int, 2, 3>{1, 2, 3, 4, 5, 6} && p != NdArray<float, 3>{1, 2, 4});
    // Values left out of the list become zero.
    EXPECT_EQ((NdArray<float, 3>{1, 2}), (NdArray<float, 3>{1, 2, 0}));
    EXPECT_NE((NdArray<float, 3>{1, 2, 3}), (NdArray<float, 3>{1, 2, 4}));
}

TEST(NdArrayTest, TwoDimensionsAreStoredRowByRow) {
    NdArray<float, 12, 12> m{};
    // Each element gets its own flat position as its value, which exposes any swap of rows and
    // columns.
    std::iota(m.begin(), m.end(), 0.0f);
    for (size_t i = 0; i < 12; ++i) {
        for (size_t j = 0; j < 12; ++j) EXPECT_EQ(m[i][j], static_cast<float>(i * 12 + j));
    }
    // The write through a row must land in the array itself, at flat position 3 * 12 + 4 = 40.
    m[3][4] = -1;
    EXPECT_EQ(m.data()[3 * 12 + 4], -1);
    const NdArray<float, 12, 12> copy = m;
    EXPECT_EQ(copy, m);
}

}  // namespace nd_array_test
}  // namespace tavik
