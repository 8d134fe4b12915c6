/*
 * Checks that ArgSort returns the indices that put its input in ascending order, first on five
 * values sorted by hand and an empty span, then on 500 random values where only the order and the
 * permutation property are tested.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/arg_sort.h>

#include <algorithm>
#include <random>
#include <vector>

namespace arg_sort_test {

using namespace tavik;

TEST(ArgSort, IndicesOrderTheValuesAscending) {
    const std::vector<float> values = {2.5f, -1.0f, 7.0f, 0.0f, -3.5f};
    const DynamicArray<int> order = ArgSort<int, float>(values);
    EXPECT_EQ(std::vector<int>(order.begin(), order.end()), (std::vector<int>{4, 1, 3, 0, 2}));
    EXPECT_TRUE((ArgSort<int, float>(Span<const float>()).empty()));
    // many values with repeats: a permutation along which the values do not decrease
    std::mt19937 rng(3);
    // Only 21 different values fill 500 places, so ties are certain; the checks below leave the
    // order among equal values open.
    std::uniform_int_distribution<int> d(0, 20);
    std::vector<float> many(500);
    for (float& v : many) v = float(d(rng));
    const DynamicArray<int> sorted = ArgSort<int, float>(many);
    std::vector<int> seen(sorted.begin(), sorted.end());
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[size_t(i)], i);
    for (size_t k = 1; k < sorted.size(); ++k) EXPECT_LE(many[size_t(sorted[k - 1])], many[size_t(sorted[k])]);
}

}  // namespace arg_sort_test
