#include <tavik_core/linear_algebra/krylov/parallel_pcg_operators.h>
#include <tavik_core/utils/graph.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik::krylov::details {
namespace parallel_pcg_operators_test {

using Rows = std::vector<std::vector<int>>;
using DenseView = Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>;

// `rows` rows whose entry counts add up to `values`, spread as evenly as rows allow.
Rows PatternWithValues(int rows, int values) {
    Rows pattern(static_cast<size_t>(rows));
    for (int v = 0; v < values; ++v) pattern[size_t(v % rows)].push_back(v / rows);
    return pattern;
}

TEST(ParallelPcgOperators, SparseWorkCapCountsOneWorkerPer12500StoredValues) {
    const struct {
        int values;
        int cap;
    } cases[] = {{24999, 1}, {25000, 2}, {37499, 2}, {37500, 3}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        const SparseMatrix<float> csr(4, GraphFromRangeOfRanges<int, int>(PatternWithValues(4, c.values)));
        EXPECT_EQ(ParallelWorkCap(csr.AsConstView()), c.cap);
        EXPECT_EQ(ParallelRowLimit(csr.AsConstView()), 4);
    }
    // block views count scalars, 9 per stored 3x3 block: 2778 blocks = 25,002 values
    const BlockSparseMatrix<float, 3> bsr(3000, GraphFromRangeOfRanges<int, int>(PatternWithValues(3, 2778)));
    EXPECT_EQ(ParallelWorkCap(bsr.AsConstView()), 2);
    EXPECT_EQ(ParallelRowLimit(bsr.AsConstView()), 9);
}

TEST(ParallelPcgOperators, DenseWorkCapIsOneWorkerPer50000ElementsIn64Bits) {
    static const float element = 0.0f;
    const struct {
        int rows;
        int cols;
        int cap;
    } cases[] = {{316, 316, 1}, {400, 250, 2}, {1000, 1000, 20},
                 // 2 rows cols wraps in 32 bits: the cap must still grow with the size
                 {46341, 46341, 42949}, {65536, 65536, 85899}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        // only the shape is read
        const DenseView view(&element, c.rows, c.cols);
        EXPECT_EQ(ParallelWorkCap(view), c.cap);
        EXPECT_EQ(ParallelRowLimit(view), c.rows);
    }
}

TEST(ParallelPcgOperators, LowRankFactorEntriesCountAsStoredValues) {
    // a block view with 9 values and 2000 block rows: alone sequential
    const BlockSparseMatrix<float, 3> bsr(2000, GraphFromRangeOfRanges<int, int>(PatternWithValues(2000, 1)));
    LowRankAugmentedMatrix<BlockSparseMatrixView<const float, 3>> lowRank(bsr.AsConstView(), 4);
    EXPECT_EQ(ParallelWorkCap(lowRank), 0);
    // (6000 + 6000) x 3 + 9 = 36,009 values
    lowRank.numUpdates = 3;
    EXPECT_EQ(ParallelWorkCap(lowRank), 2);
    EXPECT_EQ(ParallelRowLimit(lowRank), 6000);
    EXPECT_EQ(ParallelRowBoundaries(lowRank, 4), (std::vector<int>{0, 1500, 3000, 4500, 6000}));
}

TEST(ParallelPcgOperators, RowBoundariesAreEqualSharesOnBlockBoundaries) {
    const Rows diagonal10 = PatternWithValues(10, 10);
    const BlockSparseMatrix<float, 3> bsr10(10, GraphFromRangeOfRanges<int, int>(diagonal10));
    EXPECT_EQ(ParallelRowBoundaries(bsr10.AsConstView(), 3), (std::vector<int>{0, 9, 18, 30}));
    // more workers than block rows: empty ranges, every boundary a multiple of 3
    const BlockSparseMatrix<float, 3> bsr3(3, GraphFromRangeOfRanges<int, int>(PatternWithValues(3, 3)));
    EXPECT_EQ(ParallelRowBoundaries(bsr3.AsConstView(), 8), (std::vector<int>{0, 0, 0, 3, 3, 3, 6, 6, 9}));
    const BlockSparseMatrix<float, 4> bsr4(5, GraphFromRangeOfRanges<int, int>(PatternWithValues(5, 5)));
    EXPECT_EQ(ParallelRowBoundaries(bsr4.AsConstView(), 2), (std::vector<int>{0, 8, 20}));
    // uniform for compressed rows and dense
    const SparseMatrix<float> csr(7, GraphFromRangeOfRanges<int, int>(PatternWithValues(7, 7)));
    EXPECT_EQ(ParallelRowBoundaries(csr.AsConstView(), 3), (std::vector<int>{0, 2, 4, 7}));
    static const float element = 0.0f;
    EXPECT_EQ(ParallelRowBoundaries(DenseView(&element, 10, 1), 4), (std::vector<int>{0, 2, 5, 7, 10}));
}

}  // namespace parallel_pcg_operators_test
}  // namespace tavik::krylov::details
