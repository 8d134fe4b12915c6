/*
 * Checks how sparsity patterns, stored as row offsets with sorted column lists, are built from
 * element connectivity, coordinate pairs or plain row lists, and how stored zeros are pruned from
 * sparse matrices. Nodes, Offsets and Entries unpack results into nested vectors that compare with
 * literals, while ReferencePattern derives the expected pattern independently for inputs too large
 * to write by hand. Tests of refused input hold an AssertCapture while the call runs and then read
 * the collected reports, so an AssertCapture must be created before the call it observes.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/sparsity_utils.h>
#include <tavik_core/utils/task_scheduler.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/sparse_matrices.h"

namespace tavik {
namespace sparsity_patterns_test {

using IntGraph = Graph<int, int, DynamicArray>;
using Rows = std::vector<std::vector<int>>;
using test::Csr;

Rows Nodes(const IntGraph& g) {
    Rows nodes;
    // Rows without columns are kept as empty vectors, so a comparison also checks the number of
    // rows.
    for (int i = 0; i < g.NumNodes(); ++i) nodes.emplace_back(g.NodeTargets(i).begin(), g.NodeTargets(i).end());
    return nodes;
}

// The raw offsets tell a graph with no offsets at all from one with zero rows and the single
// offset 0.
std::vector<int> Offsets(const IntGraph& g) { return {g.GetOffsets().begin(), g.GetOffsets().end()}; }

Local2GlobalMap MapOf(const std::vector<NdArray<int, 3>>& triangles, int numFields) {
    Local2GlobalMap map;
    map.InitializeFromElementNodeConnectivity(Span<const NdArray<int, 3>>(triangles), numFields);
    return map;
}

// the pattern of a map by brute force: every pair of indices of one element
Rows ReferencePattern(const Local2GlobalMap& map, int numRows) {
    // Sets sort the columns and drop repeats, which is the form expected of the graph rows.
    // numRows must exceed the largest global index, as rows[r] is not range checked.
    std::vector<std::set<int>> rows(numRows);
    for (int e = 0; e < map.GetNumElements(); ++e)
        for (int r : map.GetGlobalIndices(e))
            for (int c : map.GetGlobalIndices(e)) rows[r].insert(c);
    Rows result;
    for (const auto& row : rows) result.emplace_back(row.begin(), row.end());
    return result;
}

TEST(MakeSparsityGraphTest, TwoTrianglesThroughAMap) {
    const Local2GlobalMap map = MapOf({{0, 1, 2}, {1, 2, 3}}, 1);
    // Nodes 1 and 2 belong to both triangles, so their rows are the union {0, 1, 2, 3}; nodes 0
    // and 3 see one triangle each.
    const Rows expected = {{0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(Nodes(MakeSparsityGraph(map, std::nullopt)), expected);
    Rows withEmpty = expected;
    // A requested count above the largest index adds empty rows at the end, here rows 4 and 5.
    withEmpty.resize(6);
    EXPECT_EQ(Nodes(MakeSparsityGraph(map, 6)), withEmpty);

    // M starts with two rows for a pattern of four, so it has to grow, and its -1 fill would be
    // visible if stale slots reached the graph.
    Rows M(2, std::vector<int>(8, -1));
    EXPECT_EQ(Nodes(MakeSparsityGraph(map, M, std::nullopt)), expected);
    // the rows are reused: a second map overwrites them in place
    const Local2GlobalMap other = MapOf({{3, 0, 1}}, 1);
    EXPECT_EQ(Nodes(MakeSparsityGraph(other, M, 5)), (Rows{{0, 1, 3}, {0, 1, 3}, {}, {0, 1, 3}, {}}));
    // Both maps reach index 3, so M holds four rows; the fifth row requested above exists only in
    // the graph.
    EXPECT_EQ(M.size(), 4u);
}

TEST(MakeSparsityGraphTest, ReusableRowsGrowInsteadOfDroppingEntries) {
    // node 0 of this fan is in four triangles: with three fields its row collects 36 indices
    const Local2GlobalMap map = MapOf({{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}, 3);
    test::AssertCapture capture;
    // Both dimensions are too small: one row instead of 15, and 8 slots where 36 are needed.
    Rows M(1, std::vector<int>(8, 0));
    const IntGraph g = MakeSparsityGraph(map, M, std::nullopt);
    EXPECT_TRUE(capture.Reports().empty());
    // Five nodes with three fields each give 15 rows.
    EXPECT_EQ(Nodes(g), ReferencePattern(map, 15));
    // Four triangles with nine indices each make 36 entries, collected before repeats are removed:
    // the finished row can have at most 15 distinct columns.
    EXPECT_GE(M[0].size(), 36u);
}

TEST(MakeSparsityGraphTest, ReusableRowsThatAreEmptyGiveTheEmptyGraph) {
    Rows M;
    // The map has a triangle, but an M without rows gives a graph without even the leading 0
    // offset, and M is not grown. A caller who wants a pattern must pass at least one row.
    const IntGraph g = MakeSparsityGraph(MapOf({{0, 1, 2}}, 1), M, std::nullopt);
    EXPECT_TRUE(Offsets(g).empty());
    EXPECT_TRUE(M.empty());
}

TEST(MakeSparsityGraphTest, CoordinatesAndRows) {
    // The pair {2, 5} appears twice and ahead of {2, 3}, so row 2 shows both merging and sorting.
    // Row 1 has no pair and must still appear.
    const std::vector<NdArray<int, 2>> coordinates = {{2, 5}, {0, 1}, {2, 5}, {2, 3}};
    EXPECT_EQ(Nodes(MakeSparsityGraph(coordinates, std::nullopt)), (Rows{{1}, {}, {3, 5}}));
    EXPECT_EQ(Nodes(MakeSparsityGraph(coordinates, 5)), (Rows{{1}, {}, {3, 5}, {}, {}}));
    EXPECT_EQ(Offsets(MakeSparsityGraph(std::vector<NdArray<int, 2>>{}, 4)), (std::vector<int>{0, 0, 0, 0, 0}));
    // With neither coordinates nor a row count there are zero rows, which still leaves the one
    // offset 0.
    EXPECT_EQ(Offsets(MakeSparsityGraph(std::vector<NdArray<int, 2>>{}, std::nullopt)), std::vector<int>{0});

    EXPECT_EQ(Nodes(MakeSparsityGraph(Rows{{4, 1, 4}, {}, {2, 0}}, std::nullopt)), (Rows{{1, 4}, {}, {0, 2}}));
    EXPECT_EQ(Nodes(MakeSparsityGraph(Rows{{1}}, 3)), (Rows{{1}, {}, {}}));
    EXPECT_EQ(Offsets(MakeSparsityGraph(Rows{}, 2)), (std::vector<int>{0, 0, 0}));
}

TEST(MakeSparsityGraphTest, RowCountsBelowTheInputAreReported) {
    struct Case {
        // Lambdas without captures convert to this pointer, which delays each call until the loop
        // has its own capture in place.
        IntGraph (*make)();
        std::string expression;
        std::string message;
    };
    const Case cases[] = {
        {[] {
             // The largest row index is 2, so three rows are needed and two are refused.
             return MakeSparsityGraph(std::vector<NdArray<int, 2>>{{2, 5}, {0, 1}}, 2);
         },
         "numRowsOpt.value() >= numGraphRows", "Input rows don't match coordinates"},
        {[] {
             return MakeSparsityGraph(Rows{{0}, {1}, {2}}, 1);
         },
         "numRowsOpt.value() >= numGraphRows", "Input rows don't match coordinates."},
        {[] { return MakeSparsityGraph(Rows{{0}}, -1); }, "numRowsOpt.value() >= 0",
         "Number of rows must be non-negative."},
        {[] {
             return MakeSparsityGraph(MapOf({{0, 1, 2}}, 1), 2);
         },
         "numRowsOpt.value() >= numGraphRows", "Input rows don't match coordinates"},
        {[] {
             // The overload with reusable rows checks against a different variable, hence the
             // different expression text.
             Rows M(1, std::vector<int>(4));
             return MakeSparsityGraph(MapOf({{0, 1, 2}}, 1), M, 1);
         },
         "numRowsOpt.value() >= numRows", "Input rows don't match coordinates"},
    };
    for (const Case& c : cases) {
        test::AssertCapture capture;
        c.make();
        const auto reports = capture.Reports();
        // Stops the test here if the count is off, since reports[0] is read next.
        ASSERT_EQ(reports.size(), 1u) << c.message;
        EXPECT_EQ(reports[0].expression, c.expression);
        EXPECT_EQ(reports[0].message, c.message);
    }
    // a refused negative count leaves the rows as given
    test::AssertCapture capture;
    EXPECT_EQ(Nodes(MakeSparsityGraph(Rows{{0}, {}}, -1)), (Rows{{0}, {}}));
}

TEST(MakeSparsityGraphTest, LargeMapsGiveTheSamePatternOnAnyNumberOfThreads) {
    // A fixed seed gives the same triangles on each run. A triangle may name a node twice, which
    // adds repeated indices within one element.
    std::mt19937 random(3);
    std::vector<NdArray<int, 3>> triangles(3000);
    for (auto& t : triangles) t = {int(random() % 900), int(random() % 900), int(random() % 900)};
    const Local2GlobalMap map = MapOf(triangles, 3);
    // The second value of the range serves as an exclusive end, so it can be used directly as the
    // number of rows.
    const int numRows = map.GetGlobalRange()[1];
    const Rows expected = ReferencePattern(map, numRows);
    EXPECT_EQ(Nodes(MakeSparsityGraph(map, std::nullopt)), expected);
    for (int workers : {1, 2, 8}) {
        // The scheduler lives for one pass of the loop, so both calls below run while it exists.
        TaskScheduler scheduler(workers);
        EXPECT_EQ(Nodes(MakeSparsityGraph(map, std::nullopt)), expected) << workers;
        // With 900 nodes, a node occurs in ten triangles on average and collects about 90 indices,
        // so 27 slots force rows to grow while several workers may be running.
        Rows M(1, std::vector<int>(27));
        EXPECT_EQ(Nodes(MakeSparsityGraph(map, M, std::nullopt)), expected) << workers;
    }
}

TEST(MakeDenseSparsityGraphTest, FullPatterns) {
    const IntGraph g = MakeDenseSparsityGraph(2, 3);
    EXPECT_EQ(Offsets(g), (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(Nodes(g), (Rows{{0, 1, 2}, {0, 1, 2}}));
    // Zero or negative row counts give no offsets at all, unlike the empty coordinate list above,
    // which gives a single 0.
    EXPECT_TRUE(Offsets(MakeDenseSparsityGraph(0, 3)).empty());
    EXPECT_TRUE(Offsets(MakeDenseSparsityGraph(-2, 3)).empty());
    // Rows without columns are still rows: two of them need three offsets.
    EXPECT_EQ(Offsets(MakeDenseSparsityGraph(2, 0)), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(MakeDenseSparsityGraph(2, 0).NumTargets(), 0);
}

TEST(AppendNonZeroCoordinatesTest, ShiftsRowsAndColumnsByTheOffset) {
    std::vector<NdArray<int, 2>> coordinates = {{0, 0}};
    // The entry already in the list stays in front, and the offset is added to both indices: (0,
    // 1) becomes (10, 11).
    AppendNonZeroCoordinates(coordinates, GraphFromRangeOfRanges(Rows{{0, 1}, {1}}), 10);
    EXPECT_EQ(coordinates, (std::vector<NdArray<int, 2>>{{0, 0}, {10, 10}, {10, 11}, {11, 11}}));
    // stacked patterns form a block-diagonal pattern
    AppendNonZeroCoordinates(coordinates, GraphFromRangeOfRanges(Rows{{1}, {0}}), 12);
    // Offset 12 moves the last entry (1, 0) to (13, 12), so the final row is 13 and holds column
    // 12 alone.
    EXPECT_EQ(Nodes(MakeSparsityGraph(coordinates, std::nullopt)).back(), std::vector<int>{12});
}

std::vector<std::vector<std::pair<int, float>>> Entries(const SparseMatrix<float>& m) {
    std::vector<std::vector<std::pair<int, float>>> rows(m.Rows());
    for (int r = 0; r < m.Rows(); ++r)
        for (int k = m._ptr[r]; k < m._ptr[r + 1]; ++k) rows[r].emplace_back(m._idx[k], m._v[k]);
    return rows;
}

TEST(DuplicateAndPruneTest, SingleEntriesDropZerosOfEitherSignAndKeepNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SparseMatrix<float> m = Csr(4, {{{0, 1.0f}, {1, 0.0f}, {3, -0.0f}}, {}, {{2, nan}, {3, 2.0f}}});
    // Block sizes below 1 must act like 1 and test each entry by itself.
    for (int blockSize : {1, 0, -4}) {
        const SparseMatrix<float> pruned = DuplicateAndPrune(m.AsConstView(), blockSize);
        EXPECT_EQ(pruned.Rows(), 3);
        EXPECT_EQ(pruned.Cols(), 4);
        const auto rows = Entries(pruned);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0], (std::vector<std::pair<int, float>>{{0, 1.0f}}));
        EXPECT_TRUE(rows[1].empty());
        ASSERT_EQ(rows[2].size(), 2u);
        // NaN never equals itself, so this entry can't be compared as a pair like the others.
        EXPECT_TRUE(std::isnan(rows[2][0].second));
        EXPECT_EQ(rows[2][1], (std::pair<int, float>{3, 2.0f}));
    }
}

// three rows storing the 3 x 3 blocks at block columns `blockCols` with the given values
SparseMatrix<float> BlockRow3(const std::vector<int>& blockCols, const std::vector<float>& blockValues) {
    // All three rows list the same columns in the same order, as whole blocks require. The factor
    // 1 + r + c is never zero, so a block is zero exactly when its block value is.
    std::vector<std::vector<std::pair<int, float>>> rows(3);
    for (size_t b = 0; b < blockCols.size(); ++b)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) rows[r].emplace_back(3 * blockCols[b] + c, blockValues[b] * float(1 + r + c));
    return Csr(9, rows);
}

TEST(DuplicateAndPruneTest, BlocksOfThreeSurviveOnAnySetBit) {
    SparseMatrix<float> m = BlockRow3({0, 1, 2}, {1.0f, 0.0f, 0.0f});
    // block 2 holds only -0 values: its bits are set, so it stays
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m._v[m._ptr[r] + 6 + c] = -0.0f;
    const SparseMatrix<float> pruned = DuplicateAndPrune(m.AsConstView(), 3);
    const auto rows = Entries(pruned);
    ASSERT_EQ(rows.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        // Block 1 holds only +0 and is dropped, which leaves two blocks of three columns in each
        // row.
        ASSERT_EQ(rows[r].size(), 6u);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(rows[r][c], (std::pair<int, float>{c, float(1 + r + c)}));
            EXPECT_EQ(rows[r][3 + c].first, 6 + c);
            // -0 compares equal to +0, so only the sign bit proves that the values were carried
            // over unchanged.
            EXPECT_TRUE(std::signbit(rows[r][3 + c].second));
        }
    }
    EXPECT_EQ(std::vector<int>(pruned._ptr.begin(), pruned._ptr.end()), (std::vector<int>{0, 6, 12, 18}));
}

TEST(DuplicateAndPruneTest, OtherBlockSizesDropBlocksThatCompareEqualToZero) {
    // two rows of 2 x 2 blocks: block 0 all -0, block 1 with one non-zero in the second row
    const SparseMatrix<float> m =
        Csr(4, {{{0, -0.0f}, {1, -0.0f}, {2, 0.0f}, {3, 0.0f}}, {{0, -0.0f}, {1, 0.0f}, {2, 0.0f}, {3, 5.0f}}});
    // Block 0 goes although the sign bits of its -0 values are set, unlike with size three. Block
    // 1 is kept whole: the 5 in its second row also saves the zeros in its first.
    const auto rows = Entries(DuplicateAndPrune(m.AsConstView(), 2));
    EXPECT_EQ(rows, (std::vector<std::vector<std::pair<int, float>>>{{{2, 0.0f}, {3, 0.0f}}, {{2, 0.0f}, {3, 5.0f}}}));
}

TEST(DuplicateAndPruneTest, RowsThatAreNotWholeBlocksAreReportedAndPrunedOneByOne) {
    test::AssertCapture capture;
    // Three rows can't be split into pairs. Rows 0 and 1 still form a block and keep their zeros,
    // while the leftover row 2 is pruned entry by entry and loses its 0 in column 0.
    const SparseMatrix<float> m = Csr(2, {{{0, 1.0f}, {1, 0.0f}}, {{0, 0.0f}, {1, 2.0f}}, {{0, 0.0f}, {1, 3.0f}}});
    const auto rows = Entries(DuplicateAndPrune(m.AsConstView(), 2));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"3 rows are not a whole number of 2 x 2 blocks"});
    EXPECT_EQ(rows, (std::vector<std::vector<std::pair<int, float>>>{
                        {{0, 1.0f}, {1, 0.0f}}, {{0, 0.0f}, {1, 2.0f}}, {{1, 3.0f}}}));
}

}  // namespace sparsity_patterns_test
}  // namespace tavik
