/*
 * Checks the set operations of SubsetMap, a sorted list of member indices together with the size
 * of the full set they come from. The small examples compare both parts of a result, the member
 * list and the full set size. Two further tests cover misuse: one reads the captured assertion
 * reports, the other expects an exception.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/subset_map.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace subset_map_test {

using Members = std::vector<int>;

TEST(SubsetMapTest, SetOperationsOnSmallExamples) {
    const SubsetMap a({1, 3}, 10);
    const SubsetMap b({2, 3, 7}, 10);
    const SubsetMap empty({}, 12);
    const Members unsorted = {5, 1, 5, 3};
    const Members partitionSamples = {5, 3, 5, 1};
    struct Case {
        SubsetMap result;
        Members members;
        int fullSetSize;
    };
    // EveryNth(2) takes the members at positions 0, 2 and 4, not the even indices: {1, 4, 6, 9,
    // 11} gives {1, 6, 11}. FromUnsortedList sorts and drops repeats, so 5, 1, 5, 3 becomes {1, 3,
    // 5}.
    const Case cases[] = {
        {SubsetMap::Union(a, b), {1, 2, 3, 7}, 10},
        {a.Union(b), {1, 2, 3, 7}, 10},
        {SubsetMap::Intersection(a, b), {3}, 10},
        {b.Intersection(a), {3}, 10},
        {SubsetMap({0, 2}, 4).Complement(), {1, 3}, 4},
        {SubsetMap({}, 3).Complement(), {0, 1, 2}, 3},
        {SubsetMap({0, 1, 2}, 3).Complement(), {}, 3},
        {SubsetMap({1, 4, 6, 9, 11}, 12).EveryNth(2), {1, 6, 11}, 12},
        {SubsetMap({1, 4, 6, 9, 11}, 12).EveryNth(1), {1, 4, 6, 9, 11}, 12},
        {empty.EveryNth(3), {}, 12},
        {SubsetMap::FromUnsortedList(unsorted.begin(), unsorted.end(), 8), {1, 3, 5}, 8},
        {SubsetMap::FromUnsortedList(partitionSamples.begin(), partitionSamples.end(), 10), {1, 3, 5}, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result.subset, c.members);
        EXPECT_EQ(c.result.GetFullSetSize(), c.fullSetSize);
    }
}

TEST(SubsetMapTest, IntersectionWithAnEmptyMapKeepsTheFirstFullSetSize) {
    const SubsetMap a({1, 3}, 12);
    const SubsetMap empty({}, 12);
    EXPECT_TRUE(a.Intersection(empty).subset.empty());
    EXPECT_TRUE(empty.Intersection(a).subset.empty());
    EXPECT_EQ(empty.Intersection(a).GetFullSetSize(), 12);
}

TEST(SubsetMapTest, MisuseIsReported) {
    // Must exist before the first misuse, since the reports are read from it in the order they
    // occur: the union, the intersection, then the unsorted list.
    test::AssertCapture capture;
    const SubsetMap a({1, 3}, 10);
    const SubsetMap b({3}, 11);
    // the operation goes on with the first operand's size
    EXPECT_EQ(a.Union(b).GetFullSetSize(), 10);
    EXPECT_EQ(b.Intersection(a).subset, Members{3});
    const SubsetMap unsorted({4, 2}, 5);
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].expression, "A.GetFullSetSize() == B.GetFullSetSize()");
    EXPECT_EQ(reports[1].expression, "A.GetFullSetSize() == B.GetFullSetSize()");
    EXPECT_EQ(reports[2].expression, "std::is_sorted(subset.begin(), subset.end())");

    EXPECT_TRUE(a.EveryNth(0).subset.empty());
    EXPECT_EQ(capture.Messages().back(), "EveryNth needs a step of at least 1 (0)");
}

TEST(SubsetMapTest, ComplementOfMoreMembersThanTheFullSetFailsToReserve) {
    const SubsetMap tooMany({0, 1, 2}, 2);
    try {
        // Three members of a full set of two would leave 2 - 3 = -1 items; the reservation fails
        // and the exception carries the wording of the standard library in use.
        tooMany.Complement();
        FAIL() << "no length error";
    } catch (const std::length_error& error) {
        EXPECT_EQ(std::string(error.what()), "vector::reserve");
    }
}

}  // namespace subset_map_test
}  // namespace tavik
