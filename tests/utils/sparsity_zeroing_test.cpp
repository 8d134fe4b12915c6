/*
 * Checks clearing listed rows, with an optional value on the diagonal, and clearing listed
 * columns, for dense, sparse and block-sparse matrices. Numbered matrices hold no stored zero, so
 * a zero at a stored position after a call means that the call cleared it. ZeroedRows and
 * ZeroedCols build the expected result from a dense copy, so they must run before the matrix is
 * changed. Clearing columns of a sparse matrix also takes either a matrix with the transposed
 * pattern or a list of value positions, and the last test requires identical results for different
 * numbers of workers.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/sparsity_utils.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "support/assert_capture.h"
#include "support/sparse_matrices.h"

namespace tavik {
namespace sparsity_zeroing_test {

using krylov::Direction;
using krylov::Ownership;
using Rows = std::vector<std::vector<int>>;
using Dense = Eigen::MatrixXf;
using test::DenseOf;
using DenseView = Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, 0>;
using IntGraph = Graph<int, int, DynamicArray>;

// a matrix on `pattern` whose stored values are 1, 2, 3, ... in storage order
SparseMatrix<float> Numbered(int cols, const Rows& pattern) {
    SparseMatrix<float> m(cols, GraphFromRangeOfRanges(pattern));
    // Counting from 1 gives each stored entry its own non-zero value, so a misplaced write shows
    // up as well as a missing one.
    for (int k = 0; k < m.NumNonZeros(); ++k) m._v[k] = float(k + 1);
    return m;
}

template <int B>
BlockSparseMatrix<float, B> NumberedBlocks(int blockCols, const Rows& pattern) {
    BlockSparseMatrix<float, B> m(blockCols, GraphFromRangeOfRanges(pattern));
    // Counts single values rather than blocks: each block contributes B x B of them.
    for (int k = 0; k < isize(m._v); ++k) m._v[k] = float(k + 1);
    return m;
}

// whether the matrix stores entry (r, c)
template <typename M>
bool Stores(const M& m, int r, int c) {
    // Block matrices are recognised by their kBlockSize member. Their _ptr and _idx count blocks,
    // so both indices are divided first: with B = 3, entry (4, 4) is looked up as block (1, 1).
    if constexpr (requires { M::kBlockSize; }) {
        constexpr int B = M::kBlockSize;
        for (int k = m._ptr[r / B]; k < m._ptr[r / B + 1]; ++k)
            if (m._idx[k] == c / B) return true;
        return false;
    } else {
        for (int k = m._ptr[r]; k < m._ptr[r + 1]; ++k)
            if (m._idx[k] == c) return true;
        return false;
    }
}

// the reference: listed rows cleared, their stored diagonal set
template <typename M>
Dense ZeroedRows(const M& m, const std::vector<int>& indices, int offset, float diagonalValue) {
    Dense d = DenseOf<float>(m);
    for (int i : indices) {
        const int r = i + offset;
        // The range is tested after the offset is added, so an index outside the matrix can be
        // shifted into it, and the other way round.
        if (r < 0 || r >= m.Rows()) continue;
        d.row(r).setZero();
        // The diagonal needs a stored entry, as clearing never extends the pattern. A diagonal
        // value of 0 leaves the row entirely zero.
        if (diagonalValue != 0.0f && r < m.Cols() && Stores(m, r, r)) d(r, r) = diagonalValue;
    }
    return d;
}

template <typename M>
Dense ZeroedCols(const M& m, const std::vector<int>& indices, int offset) {
    // Columns have no diagonal value, so listed columns simply become zero.
    Dense d = DenseOf<float>(m);
    for (int i : indices)
        if (i + offset >= 0 && i + offset < m.Cols()) d.col(i + offset).setZero();
    return d;
}

TEST(SetZeroOnRowsTest, SparseRowsOnSmallExamples) {
    const Rows full = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}};
    struct Case {
        Rows pattern;
        std::vector<int> indices;
        int offset;
        float diagonalValue;
    };
    // Index 5 with offset -4 clears row 1. The list {-1, 3, 7} lies wholly outside three rows and
    // must change nothing, and listing row 2 twice must give the same result as listing it once.
    const Case cases[] = {
        {full, {1}, 0, 1.0f},
        {full, {1}, 0, 0.0f},
        {full, {-1, 3, 7}, 0, 1.0f},
        {full, {5}, -4, 2.0f},
        {full, {2, 2, 0}, 0, 3.0f},
        {{{0, 1}, {0, 2}, {1}}, {1, 2}, 0, 5.0f},  // rows without their diagonal stay all zero
    };
    for (const Case& c : cases) {
        SparseMatrix<float> m = Numbered(3, c.pattern);
        const Dense expected = ZeroedRows(m, c.indices, c.offset, c.diagonalValue);
        SetZeroOnRows(SparseMatrixView<float>(m), Span<int const>(c.indices), c.offset, c.diagonalValue);
        EXPECT_EQ(DenseOf<float>(m), expected);
    }
    SparseMatrix<float> m = Numbered(3, full);
    // This result is written out by hand, independent of the reference helper. The temporary
    // vector lives until the call returns, which is long enough for the view of it.
    SetZeroOnRows(SparseMatrixView<float>(m), Span<int const>(std::vector<int>{1}), 0, 1.0f);
    EXPECT_EQ(DenseOf<float>(m).row(1), (Eigen::RowVector3f(0, 1, 0)));
}

TEST(SetZeroOnRowsTest, BlockRowsClearWholeStripsOrSingleRows) {
    const Rows pattern = {{0, 1}, {0, 1, 2}, {1, 2}};
    // Rows 3 to 5 make up block row 1, given in both orders; {4} and {3, 4} cover only part of it.
    // {0, 1, 2, 6} mixes a whole block row with a single row, and {2, 3, 4, 5, 9} adds a row
    // before the whole one and an index past the nine rows.
    const std::vector<int> cases[] = {{3, 4, 5}, {5, 4, 3}, {4}, {0, 1, 2, 6}, {3, 4}, {2, 3, 4, 5, 9}};
    for (const std::vector<int>& indices : cases) {
        for (float diagonalValue : {0.0f, 2.5f}) {
            BlockSparseMatrix<float, 3> m = NumberedBlocks<3>(3, pattern);
            const Dense expected = ZeroedRows(m, indices, 0, diagonalValue);
            SetZeroOnRows(BlockSparseMatrixView<float, 3>(m), Span<int const>(indices), 0, diagonalValue);
            EXPECT_EQ(DenseOf<float>(m), expected);
        }
    }
    // the whole block row listed: the diagonal block becomes diagonalValue times the identity
    BlockSparseMatrix<float, 4> m = NumberedBlocks<4>(2, {{1}, {0, 1}});
    const std::vector<int> blockRow1 = {4, 5, 6, 7};
    SetZeroOnRows(BlockSparseMatrixView<float, 4>(m), Span<int const>(blockRow1), 0, 2.0f);
    // Block row 1 stores both blocks: block 0 becomes zero and block 1 becomes twice the identity.
    EXPECT_EQ(DenseOf<float>(m).bottomRows(4),
              (Dense(4, 8) << Dense::Zero(4, 4), 2.0f * Dense::Identity(4, 4)).finished());
}

TEST(SetZeroOnRowsTest, DenseMatricesAndVectors) {
    Dense d = Dense::Constant(4, 2, 7.0f);
    SetZeroOnRows(DenseView(d.data(), 4, 2), Span<int const>(std::vector<int>{2, 0, 9}), 0, 1.0f);
    Dense expected = Dense::Constant(4, 2, 7.0f);
    expected.row(0) << 1.0f, 0.0f;
    expected.row(2) << 0.0f, 0.0f;  // row 2 has no diagonal entry in two columns
    EXPECT_EQ(d, expected);

    Eigen::VectorXf v = Eigen::VectorXf::Constant(5, 3.0f);
    // Offset 1 turns the indices into 2, 4 and 7; the last is past the five entries and is
    // ignored. Leaving out the diagonal value clears without setting anything.
    SetZeroOnRows(Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>(v.data(), 5),
                  Span<int const>(std::vector<int>{1, 3, 6}), 1);
    EXPECT_EQ(v, (Eigen::VectorXf(5) << 3, 3, 0, 3, 0).finished());
}

TEST(SetZeroOnRowsTest, TheVariantDispatchesToItsAlternative) {
    SparseMatrix<float> sparse = Numbered(3, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
    const Dense expected = ZeroedRows(sparse, {0}, 0, 4.0f);
    // Alternative 2 accepts the sparse matrix as a view. The variant is const, yet the writes go
    // through the view into sparse.
    const WritableMatrixViewVariant<float> variant(std::in_place_index<2>, sparse);
    SetZeroOnRows(variant, Span<int const>(std::vector<int>{0}), 0, 4.0f);
    EXPECT_EQ(DenseOf<float>(sparse), expected);
}

TEST(SetZeroOnColsTest, SparseAndBlockColumnsThroughTheTransposedPattern) {
    // a non-symmetric pattern: the pair is its transpose
    const Rows pattern = {{0, 2}, {1}, {0, 1, 3}, {3}};
    // Row c of the transposed pattern names the rows that store column c: column 3 is stored in
    // rows 2 and 3, so row 3 here is {2, 3}.
    const Rows transposed = {{0, 2}, {1, 2}, {0}, {2, 3}};
    // In {1, 9, -1} only column 1 exists, and {4} is just past the last of four columns.
    for (const std::vector<int>& indices : {std::vector<int>{0}, {2, 3}, {1, 9, -1}, {4}}) {
        SparseMatrix<float> m = Numbered(4, pattern);
        // The values of the pair are numbered in its own storage order and differ from those of m;
        // the expected result depends only on m.
        const SparseMatrix<float> pair = Numbered(4, transposed);
        const Dense expected = ZeroedCols(m, indices, 0);
        SetZeroOnCols(SparseMatrixView<float>(m), Span<int const>(indices), 0,
                      MatrixViewVariant<float>(pair.AsConstView()), {});
        EXPECT_EQ(DenseOf<float>(m), expected);
    }
    // Four block columns give twelve single columns. {4, 5} clears part of block column 1, {11, 3}
    // touches two blocks in descending order, and {-2, 12} misses on both sides.
    for (const std::vector<int>& indices : {std::vector<int>{0}, {4, 5}, {11, 3}, {-2, 12}}) {
        BlockSparseMatrix<float, 3> m = NumberedBlocks<3>(4, pattern);
        const BlockSparseMatrix<float, 3> pair = NumberedBlocks<3>(4, transposed);
        const Dense expected = ZeroedCols(m, indices, 0);
        SetZeroOnCols(BlockSparseMatrixView<float, 3>(m), Span<int const>(indices), 0,
                      MatrixViewVariant<float>(pair.AsConstView()), {});
        EXPECT_EQ(DenseOf<float>(m), expected);
    }
    Dense d = Dense::Constant(3, 4, 1.0f);
    // A dense matrix needs no transposed pattern, so a default variant is accepted.
    SetZeroOnCols(DenseView(d.data(), 3, 4), Span<int const>(std::vector<int>{1, 3}), 0, MatrixViewVariant<float>(),
                  {});
    EXPECT_EQ(d.col(1), Eigen::Vector3f::Zero());
    EXPECT_EQ(d.col(3), Eigen::Vector3f::Zero());
    EXPECT_EQ(d.col(0), Eigen::Vector3f::Ones());
}

TEST(SetZeroOnColsTest, AValueCacheClearsExactlyTheListedPositions) {
    SparseMatrix<float> m = Numbered(3, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
    // The cache holds positions in the value array. Column 1 would be positions 1, 4 and 7, but
    // the diagonal positions 0, 4 and 8 are cleared, which proves that a given cache takes
    // precedence over the column list.
    const std::vector<int> cache = {0, 4, 8};
    SetZeroOnCols(SparseMatrixView<float>(m), Span<int const>(std::vector<int>{1}), 0, MatrixViewVariant<float>(),
                  Span<int const>(cache));
    EXPECT_EQ(DenseOf<float>(m), (Dense(3, 3) << 0, 2, 3, 4, 0, 6, 7, 8, 0).finished());
}

TEST(SetZeroOnColsTest, AWrongPairIsReportedUnlessTheMatrixIsEmpty) {
    test::AssertCapture capture;
    // Three rows without entries: with nothing to clear, the default pair is not reported.
    SparseMatrix<float> empty(3, GraphFromRangeOfRanges(Rows(3)));
    SetZeroOnCols(SparseMatrixView<float>(empty), Span<int const>(std::vector<int>{1}), 0, MatrixViewVariant<float>(),
                  {});
    EXPECT_TRUE(capture.Reports().empty());

    SparseMatrix<float> m = Numbered(3, {{0}, {1}, {2}});
    // With the capture in place, execution continues past the report to the access of the missing
    // alternative, which throws.
    EXPECT_THROW(SetZeroOnCols(SparseMatrixView<float>(m), Span<int const>(std::vector<int>{1}), 0,
                               MatrixViewVariant<float>(), {}),
                 std::bad_variant_access);
    BlockSparseMatrix<float, 4> b = NumberedBlocks<4>(1, {{0}});
    EXPECT_THROW(SetZeroOnCols(BlockSparseMatrixView<float, 4>(b), Span<int const>(std::vector<int>{1}), 0,
                               MatrixViewVariant<float>(m.AsConstView()), {}),
                 std::bad_variant_access);
    const auto reports = capture.Reports();
    // Exactly one report for each throwing call.
    ASSERT_EQ(reports.size(), 2u);
    // The text of the checked condition is compared literally, so rewording that condition breaks
    // this test.
    EXPECT_EQ(reports[0].expression, "std::holds_alternative<SparseMatrixView<real const>>(symmetricPair)");
    EXPECT_EQ(reports[1].expression,
              "(std::holds_alternative<BlockSparseMatrixView<real const, kBlockSize>>(symmetricPair))");
}

TEST(SetZeroOnRowsTest, LargeListsGiveTheSameResultOnAnyNumberOfThreads) {
    std::mt19937 random(4);
    Rows pattern(30000);
    // Each row stores its neighbours and its diagonal. Clamping repeats an index at both ends: row
    // 0 starts as {0, 0, 1}, and the next line reduces it to {0, 1}. The repeats are adjacent, as
    // std::unique requires.
    for (int r = 0; r < isize(pattern); ++r) pattern[r] = {std::max(r - 1, 0), r, std::min(r + 1, 29999)};
    for (auto& row : pattern) row.erase(std::unique(row.begin(), row.end()), row.end());
    std::vector<int> indices(20000);
    // Rows may be drawn more than once, so different workers may be given the same row.
    for (int& i : indices) i = int(random() % 30000);
    Dense reference;
    // The run with 0 workers must come first, as it supplies the reference for the others.
    for (int workers : {0, 1, 7}) {
        TaskScheduler scheduler(workers);
        SparseMatrix<float> m = Numbered(30000, pattern);
        SparseMatrix<float> cols = Numbered(30000, pattern);
        SetZeroOnRows(SparseMatrixView<float>(m), Span<int const>(indices), 0, 1.0f);
        // The tridiagonal pattern is its own transpose, so m can act as the pair although its
        // values have already been changed.
        SetZeroOnCols(SparseMatrixView<float>(cols), Span<int const>(indices), 0,
                      MatrixViewVariant<float>(m.AsConstView()), {});
        std::vector<float> values(m._v.begin(), m._v.end());
        values.insert(values.end(), cols._v.begin(), cols._v.end());
        // Joins the values of both matrices into one column, so a single comparison covers rows
        // and columns.
        const Dense result = Eigen::Map<Dense>(values.data(), isize(values), 1);
        if (workers == 0) {
            reference = result;
            // Makes sure the reference run did its work. The first stored entry of a cleared row
            // lies left of the diagonal and must be 0, except in row 0, where it is the diagonal
            // itself and must be 1.
            EXPECT_EQ(m._v[m._ptr[indices[0]]], indices[0] == 0 ? 1.0f : 0.0f);
        } else {
            EXPECT_EQ(result, reference) << workers;
        }
    }
}

}  // namespace sparsity_zeroing_test
}  // namespace tavik
