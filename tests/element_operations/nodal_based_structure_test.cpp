/*
 * Checks the tables a nodal structure derives from element connectivity when it is constructed:
 * reverse and node-to-node graphs, block slots, and the sub-tasks with their colours, dependencies
 * and ready masks. Small cases are written as literal rows, turned into graphs, passed to the
 * constructor and read back as plain vectors for exact comparison. An empty second graph makes the
 * constructor derive the sparsity pattern from the elements, while a non-empty one is used as
 * given. The grid case is too large to list, so it checks the properties that the sub-task
 * ordering must have.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/utils/assembly.h>

#include <set>
#include <vector>

#include "support/assert_capture.h"
#include "support/tet_grid_elasticity.h"

namespace tavik {
namespace nodal_based_structure_test {

using IntGraph = Graph<int, int, DynamicArray>;
using Rows = std::vector<std::vector<int>>;

// Row i becomes the targets of node i, in the order given. The zero passed to the builder does not
// limit how many targets can be appended.
IntGraph GraphOf(const Rows& rows) {
    GraphBuilder<int, int> builder(static_cast<int>(rows.size()), 0);
    for (const auto& row : rows) builder.append(row.begin(), row.end());
    return IntGraph(std::move(builder));
}

Rows RowsOf(const IntGraph& graph) {
    Rows rows;
    for (int i = 0; i < graph.NumNodes(); ++i) {
        const Span<const int> row = graph.NodeTargets(i);
        rows.emplace_back(row.begin(), row.end());
    }
    return rows;
}

std::vector<int> Values(const DynamicArray<int32_t>& a) { return {a.begin(), a.end()}; }

// Each element owns stride slots, the square of the largest element's node count. An element with
// n nodes stores local pair (a, b) at offset n * a + b of its slice, using its own n. In "mixed
// sizes" the segment's pair (1, 0) is at 9 + 2 * 1 + 0 = 11 and holds 0, because node 2 comes
// first in node 3's row {2, 3}.
struct SlotCase {
    const char* name;
    Rows elements;
    std::vector<int> slots;
    int stride;
};

TEST(NodalBasedStructureTest, BlockSlotsAreThePositionsInThePatternRows) {
    const SlotCase cases[] = {
        // all four rows of the pattern are {0, 2, 5, 9}
        {"tet", {{5, 2, 9, 0}}, {2, 1, 3, 0, 2, 1, 3, 0, 2, 1, 3, 0, 2, 1, 3, 0}, 16},
        // node 3 listed twice: both occurrences get the same positions (rows {1, 3})
        {"repeated node", {{3, 1, 3}}, {1, 0, 1, 1, 0, 1, 1, 0, 1}, 9},
        // the segment's slice ends in -1 past its 2 x 2 entries
        {"mixed sizes", {{0, 1, 2}, {2, 3}}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 2, 3, 0, 1, -1, -1, -1, -1, -1}, 9},
        {"no elements", {}, {}, 0},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NodalBasedStructure s(GraphOf(c.elements), IntGraph());
        EXPECT_EQ(s.elemBlockSlotStride, c.stride);
        EXPECT_EQ(Values(s.elemBlockSlots), c.slots);
    }
}

TEST(NodalBasedStructureTest, ReverseListsARepeatedNodesElementTwice) {
    const NodalBasedStructure s(GraphOf({{3, 1, 3}}), IntGraph());
    // The reverse graph keeps one entry per occurrence, but the node pattern is sorted and free of
    // duplicates. Unused nodes 0 and 2 still get empty rows, since rows run up to the highest node
    // index.
    EXPECT_EQ(RowsOf(s.nodeToElem), (Rows{{}, {0}, {}, {0, 0}}));
    EXPECT_EQ(RowsOf(s.nodeToNode), (Rows{{}, {1, 3}, {}, {1, 3}}));
}

TEST(NodalBasedStructureTest, EmptyStructureHasNoRowsAndNoWords) {
    const NodalBasedStructure s{IntGraph(), IntGraph()};
    EXPECT_EQ(s.elemToNode.NumNodes(), 0);
    EXPECT_EQ(s.nodeToElem.NumNodes(), 0);
    EXPECT_EQ(s.subTaskToElem.NumNodes(), 0);
    EXPECT_EQ(s.subTaskColors.size(), 0u);
    EXPECT_EQ(s.colorToSubTask.NumNodes(), 0);
    EXPECT_EQ(s.initialReady.size(), 0u);
}

TEST(NodalBasedStructureTest, OneElementIsOneReadySubTask) {
    const NodalBasedStructure s(GraphOf({{4, 0, 7}}), IntGraph());
    EXPECT_EQ(RowsOf(s.subTaskToElem), (Rows{{0}}));
    EXPECT_EQ(Values(s.subTaskColors), (std::vector<int>{0}));
    EXPECT_EQ(RowsOf(s.subTaskDeps), (Rows{{}}));
    ASSERT_EQ(s.initialReady.size(), 1u);
    EXPECT_EQ(s.initialReady[0], 1);
}

// Disjoint elements are one sub-task each, all of colour 0 and ready at once; past 64 the masks take a second word.
TEST(NodalBasedStructureTest, DisjointElementsAreAllInitiallyReady) {
    struct Case {
        int count;
        std::vector<int64_t> ready;
    };
    // Bit t % 64 of word t / 64 stands for sub-task t. With 64 sub-tasks every bit is set, which
    // reads as -1 in a signed word; the 65th is bit 0 of the second word, hence 1.
    for (const Case& c : {Case{64, {-1}}, Case{65, {-1, 1}}}) {
        Rows tets;
        for (int e = 0; e < c.count; ++e) tets.push_back({4 * e, 4 * e + 1, 4 * e + 2, 4 * e + 3});
        const NodalBasedStructure s(GraphOf(tets), IntGraph());
        EXPECT_EQ(s.subTaskToElem.NumNodes(), c.count);
        EXPECT_EQ(s.colorToSubTask.NumNodes(), 1);
        EXPECT_EQ(s.subTaskDeps.NumTargets(), 0);
        EXPECT_EQ(std::vector<int64_t>(s.initialReady.begin(), s.initialReady.end()), c.ready);
    }
}

TEST(NodalBasedStructureTest, AMissingPairIsReportedAndGetsNoSlot) {
    // The capture must exist before the structure, because the reports are raised during
    // construction.
    test::AssertCapture capture;
    // the given pattern lacks the pair (1, 2)
    const NodalBasedStructure s(GraphOf({{0, 1, 2}}), GraphOf({{0, 1, 2}, {0, 1}, {0, 2}}));
    // One missing pair is looked up from both ends, (1, 2) and (2, 1), so it is reported twice.
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Index not found.", "Index not found."}));
    ASSERT_FALSE(capture.Reports().empty());
    EXPECT_EQ(capture.Reports()[0].expression, "it != indices.end() && (*it == n)");
    EXPECT_EQ(Values(s.elemBlockSlots), (std::vector<int>{0, 1, 2, 0, 1, -1, 0, -1, 1}));
}

// On a grid: every element in one sub-task; neighbours coloured apart; every predecessor of lower colour; every
// lower-coloured neighbour reached through predecessor links; masks = predecessors.
TEST(NodalBasedStructureTest, SubTasksOfATetGridAreOrderedAroundEveryNode) {
    const test::TetGrid grid = test::MakeTetGrid(6);
    const NodalBasedStructure s(Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size()));
    const int S = s.subTaskToElem.NumNodes();
    // With too few sub-tasks the ordering checks below would have little to test.
    ASSERT_GT(S, 4);
    std::vector<int> owner(grid.tets.size(), -1);
    for (int t = 0; t < S; ++t)
        for (const int e : s.subTaskToElem.NodeTargets(t)) {
            // A second owner fails here and an element without one fails the count below, so
            // together they prove a partition.
            EXPECT_EQ(owner[static_cast<size_t>(e)], -1);
            owner[static_cast<size_t>(e)] = t;
        }
    EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0);

    const auto color = [&](int t) { return s.subTaskColors[t]; };
    for (int t = 0; t < S; ++t) {
        for (const int p : s.subTaskDeps.NodeTargets(t)) EXPECT_LT(color(p), color(t));
        // everything t must wait for: the closure of its predecessors
        std::set<int> before;
        std::vector<int> stack(s.subTaskDeps.NodeTargets(t).begin(), s.subTaskDeps.NodeTargets(t).end());
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            // Expanding each predecessor once keeps shared ancestors from being walked again and
            // ends the loop even if the links formed a cycle.
            if (!before.insert(p).second) continue;
            for (const int q : s.subTaskDeps.NodeTargets(p)) stack.push_back(q);
        }
        for (const int b : s.subTaskToSubTask.NodeTargets(t)) {
            if (b == t) continue;
            EXPECT_NE(color(b), color(t));
            // A direct link is not required: a colour 0 neighbour of a colour 2 sub-task may be
            // reached through one of colour 1.
            if (color(b) < color(t)) {
                EXPECT_TRUE(before.count(b)) << "sub-task " << t << " neighbour " << b;
            }
        }
        EXPECT_EQ(s.subTaskDeps.NodeTargets(t).empty(), color(t) == 0);
        std::set<int> fromMasks;
        // Each record covers 64 sub-tasks, so bit 3 of word 1 means sub-task 67.
        for (const details::AtomicDetails& r : s.depMasks.NodeTargets(t))
            for (int b = 0; b < 64; ++b)
                if (r.mask >> b & 1) fromMasks.insert(64 * r.word + b);
        EXPECT_EQ(fromMasks, std::set<int>(s.subTaskDeps.NodeTargets(t).begin(), s.subTaskDeps.NodeTargets(t).end()));
    }
}

}  // namespace nodal_based_structure_test
}  // namespace tavik
