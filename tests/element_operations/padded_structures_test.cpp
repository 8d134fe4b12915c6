#include <gtest/gtest.h>
#include <tavik_core/element_operations/padded_structures.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>

#include <vector>

namespace tavik {
namespace padded_structures_test {

Graph<int, int, DynamicArray> Rows(const std::vector<std::vector<int>>& rows) {
    GraphBuilder<int, int> builder(int(rows.size()), 0);
    for (const std::vector<int>& row : rows) builder.append(row.begin(), row.end());
    return Graph<int, int, DynamicArray>(std::move(builder));
}

std::vector<int> Targets(const Graph<int, int, DynamicArray>& g, int i) {
    const Span<const int> t = g.NodeTargets(i);
    return std::vector<int>(t.begin(), t.end());
}

// Shell stencils t0 t1 t2 (nodes 0, 1, 2) with the vertices across their edges: all three
// neighbours, edge 1 on the boundary, an isolated triangle.
TEST(PaddedStructures, ShellRowsRepeatTheFirstNodeInEmptySlots) {
    const auto connectivity = Rows({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 5}, {0, 1, 2}});
    const auto slots = Rows({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 5}, {0, 1, 2}});
    const DynamicArray<NdArray<int, 6>> padded = BuildPaddedConnectivity<6>(connectivity, slots);
    ASSERT_EQ(padded.size(), 3u);
    EXPECT_EQ(padded[0], (NdArray<int, 6>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(padded[1], (NdArray<int, 6>{0, 1, 2, 3, 0, 5}));
    EXPECT_EQ(padded[2], (NdArray<int, 6>{0, 1, 2, 0, 0, 0}));
    // the schedule's adjacency is that of the real stencils: node 0 of the isolated triangle alone
    const NodalBasedStructure isolated = BuildPaddedNodalBasedStructure<6>(Rows({{7, 8, 9}}), Rows({{0, 1, 2}}));
    EXPECT_EQ(Targets(isolated.nodeToNode, 7), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(Targets(isolated.elemToNode, 0), (std::vector<int>{7, 8, 9, 7, 7, 7}));
}

TEST(PaddedStructures, NoRowsGiveNothing) {
    const Graph<int, int, DynamicArray> none;
    EXPECT_TRUE(BuildPaddedConnectivity<3>(none, none).empty());
    EXPECT_EQ(BuildPaddedNodalBasedStructure<3>(none, none).elemToNode.NumNodes(), 0);
}

// Rod stencils of three slots, the last element of an open rod with two nodes only.
TEST(PaddedStructures, RodRows) {
    const DynamicArray<NdArray<int, 3>> padded =
        BuildPaddedConnectivity<3>(Rows({{0, 1, 2}, {1, 2}}), Rows({{0, 1, 2}, {0, 1}}));
    EXPECT_EQ(padded[1], (NdArray<int, 3>{1, 2, 1}));
}

// Two diagonal 3 x 3 blocks of a 6 x 6 pattern.
TEST(PaddedStructures, BlockedStructureOfTwoDiagonalBlocks) {
    const std::vector<int> offsets{0, 3, 6, 9, 12, 15, 18};
    const std::vector<int> columns{0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4, 5, 3, 4, 5};
    Span<const int> offsetSpan(offsets.data(), offsets.size()), columnSpan(columns.data(), columns.size());
    const BlockViewStructure<3, int, int> blocks = BlockedStructure<3, int, int>(6, offsetSpan, columnSpan);
    EXPECT_EQ(blocks.numBlockCols, 2);
    EXPECT_EQ(std::vector<int>(blocks.ptr.begin(), blocks.ptr.end()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(std::vector<int>(blocks.idx.begin(), blocks.idx.end()), (std::vector<int>{0, 1}));
}

}  // namespace padded_structures_test
}  // namespace tavik
