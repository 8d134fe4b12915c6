/*
 * Checks how a list of indices is cut into runs of consecutive values and how such runs are
 * expanded back into a list. A run records where it began in the source list, its first index and
 * its length. Creating sorts the runs by first index, while expanding follows the order in which
 * they are stored, so the round trip gives back the list when that list is increasing. A counting
 * allocator shows that results use the allocator passed in.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/index_groups.h>

#include <vector>

#include "support/counting_allocator.h"

namespace tavik {
namespace index_groups_test {

using Triples = std::vector<std::vector<int>>;

Triples AsTriples(const IndexGroups& groups) {
    Triples triples;
    for (const IndexGroup& g : groups) triples.push_back({g.sourceOffset, g.firstIndex, g.count});
    return triples;
}

TEST(CreateIndexGroupsTest, RunsOfConsecutiveIndicesSortedByFirstIndex) {
    struct Case {
        std::vector<int> indices;
        bool splitAtThree;
        Triples groups;
    };
    // In 7, 8, 9, 10, 3, 4 the run 3, 4 begins at position 4, giving {4, 3, 2}, and sorts ahead of
    // {0, 7, 4}. Splitting at three cuts the latter into 7 to 9 and a rest of one that begins at
    // position 3. Descending values form no run, so 2, 1, 0 gives three.
    const Case cases[] = {
        {{7, 8, 9, 10, 3, 4}, false, {{4, 3, 2}, {0, 7, 4}}},
        {{7, 8, 9, 10, 3, 4}, true, {{4, 3, 2}, {0, 7, 3}, {3, 10, 1}}},
        {{}, false, {}},
        {{5}, true, {{0, 5, 1}}},
        {{2, 1, 0}, false, {{2, 0, 1}, {1, 1, 1}, {0, 2, 1}}},
    };
    test::CountingAllocator allocator;
    for (const Case& c : cases) {
        const IndexGroups groups = CreateIndexGroups(Span<int const>(c.indices), c.splitAtThree, &allocator);
        EXPECT_EQ(groups.get_allocator(), &allocator);
        EXPECT_EQ(AsTriples(groups), c.groups);
        // Counting alone must agree with creating, split or not.
        EXPECT_EQ(CountIndexGroups(Span<int const>(c.indices), c.splitAtThree), isize(c.groups));
    }
}

TEST(IndexGroupsTest, GetAllDofsExpandsTheRunsInListOrder) {
    struct Case {
        std::vector<IndexGroup> groups;
        std::vector<int> dofs;
    };
    // In the last case the lengths 0, 1 and -3 must reserve room for one value: a plain sum would
    // give -2.
    const Case cases[] = {
        {{}, {}},
        {{IndexGroup{0, 12, 6}}, {12, 13, 14, 15, 16, 17}},
        // the runs' order, not sorted, and repeats kept
        {{IndexGroup{3, 3, 3}, IndexGroup{0, 21, 3}, IndexGroup{5, 4, 2}}, {3, 4, 5, 21, 22, 23, 4, 5}},
        // runs of no length, or a negative one, add nothing
        {{IndexGroup{0, 9, 0}, IndexGroup{0, 2, 1}, IndexGroup{1, 7, -3}}, {2}},
    };
    for (const Case& c : cases) {
        test::CountingAllocator allocator;
        const IndexGroups groups(DynamicArray<IndexGroup>(c.groups.begin(), c.groups.end()));
        const DynamicArray<int> dofs = groups.GetAllDofs(&allocator);
        EXPECT_EQ(std::vector<int>(dofs.begin(), dofs.end()), c.dofs);
        EXPECT_EQ(dofs.get_allocator(), &allocator);
        // one reservation of exactly the expanded count
        EXPECT_EQ(dofs.capacity(), c.dofs.size());
        // No allocation at all is also right, as for an empty list.
        EXPECT_LE(allocator.Calls().size(), 1u);
    }
}

TEST(IndexGroupsTest, GetAllDofsOfTheRunsOfAnIncreasingListGivesTheList) {
    const std::vector<int> lists[] = {{0, 1, 2, 6, 7}, {4}, {3, 5, 7, 8, 9, 10, 11, 40}, {}};
    for (const std::vector<int>& list : lists) {
        for (bool splitAtThree : {false, true}) {
            // Splitting moves only the run borders: 7 to 11 becomes 7 to 9 and 10 to 11, which
            // expands to the same values.
            const IndexGroups groups = CreateIndexGroups(Span<int const>(list), splitAtThree, GetDefaultAllocator());
            const DynamicArray<int> dofs = groups.GetAllDofs(GetDefaultAllocator());
            EXPECT_EQ(std::vector<int>(dofs.begin(), dofs.end()), list);
        }
    }
}

}  // namespace index_groups_test
}  // namespace tavik
