/*
 * Checks how a block sparse matrix stores its pattern and values and how it changes hands. The
 * tests build matrices from graphs of block columns, read the arrays _ptr, _idx and _v directly,
 * and expand matrices with DenseOf to compare whole contents. They cover the order of values
 * within a block row, deep copies against views that share storage, the state left after a move,
 * and accumulation of one matrix into another. The last test checks that a variant of owning
 * matrices maps to a variant of views with the same index.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

#include <limits>
#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/counting_allocator.h"
#include "support/sparse_matrices.h"

namespace tavik {
namespace block_sparse_matrix_test {

using IntGraph = Graph<int, int, DynamicArray>;
using test::DenseOf;
using test::EigenDense;
using Rows = std::vector<std::vector<int>>;

template <typename T>
class BlockSparseMatrixTest : public ::testing::Test {};
TYPED_TEST_SUITE(BlockSparseMatrixTest, test::BlockForms);

TYPED_TEST(BlockSparseMatrixTest, PatternsGiveZeroBlocksAndTheLargestRowLength) {
    using T = typename TypeParam::Scalar;
    constexpr int B = TypeParam::kB;
    // No block rows, yet the column count is kept: it comes from the first argument, not from the
    // pattern.
    const BlockSparseMatrix<T, B> none(4, IntGraph());
    EXPECT_EQ(none.BlockRows(), 0);
    EXPECT_EQ(none.Rows(), 0);
    EXPECT_EQ(none.Cols(), 4 * B);
    EXPECT_EQ(none.MaxBlockRowLength(), 0);

    // Each inner list holds the block columns of one block row, so the lengths are 2, 5 and 0: the
    // largest is 5 and the sum 7. With B = 3 that makes 63 values.
    const IntGraph pattern = GraphFromRangeOfRanges(Rows{{0, 1}, {0, 1, 2, 3, 5}, {}});
    const BlockSparseMatrix<T, B> m(6, pattern);
    EXPECT_EQ(m.MaxBlockRowLength(), 5);
    EXPECT_EQ(m.NumNonZeroBlocks(), 7);
    EXPECT_EQ(isize(m._v), 7 * B * B);
    EXPECT_EQ(DenseOf(m), EigenDense::Zero(3 * B, 6 * B));
    // The pattern was passed as an lvalue, so it must still hold its targets after the
    // construction.
    EXPECT_EQ(pattern.NumTargets(), 7);
    EXPECT_EQ(m._idx.get_allocator(), GetDefaultAllocator());
}

TYPED_TEST(BlockSparseMatrixTest, StripLayoutPutsEachScalarRowOfABlockRowSideBySide) {
    using T = typename TypeParam::Scalar;
    constexpr int B = TypeParam::kB;
    // The first block row stores one block, so the values of the second start at B * B.
    BlockSparseMatrix<T, B> m(5, GraphFromRangeOfRanges(Rows{{1}, {0, 2, 4}}));
    // entry (r, c) of the second block of a row of three: B B offset + r 3 B + B + c
    for (int r = 0; r < B; ++r)
        for (int c = 0; c < B; ++c) EXPECT_EQ(m.ValueIndex(1, 1, r, c), B * B * 1 + r * 3 * B + B + c);
    // Every value is its own position in _v, so an entry of the dense form tells where it was read
    // from.
    for (int p = 0; p < isize(m._v); ++p) m._v[p] = T(p);
    // scalar row B + 1 of the matrix is one contiguous run of the three blocks' row 1
    const EigenDense d = DenseOf(m);
    // The blocks sit in block columns 0, 2 and 4, hence 2 * k. With B = 3, k = 2 and c = 1, entry
    // (4, 13) is 9 + 9 + 6 + 1 = 25.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < B; ++c) EXPECT_EQ(d(B + 1, B * (2 * k) + c), double(B * B + 3 * B + B * k + c));
}

TYPED_TEST(BlockSparseMatrixTest, CopiesViewsMovesAndResets) {
    using T = typename TypeParam::Scalar;
    constexpr int B = TypeParam::kB;
    BlockSparseMatrix<T, B> m = test::RandomBlockSparse<T, B>(5, 6, {2, 0, 3}, 7);
    const EigenDense dense = DenseOf(m);

    // Must own its arrays: m is moved from below, while copy goes on serving as the source for
    // views and resets.
    const BlockSparseMatrix<T, B> copy(m);
    EXPECT_EQ(DenseOf(copy), dense);
    EXPECT_EQ(copy.MaxBlockRowLength(), 3);
    const BlockSparseMatrixView<T const, B> view = copy.AsConstView();
    // Same data pointer: a view reads the owner's arrays, so the owner has to outlive it. Building
    // a matrix from the view, further down, allocates anew.
    EXPECT_EQ(view._v.data(), copy._v.data());
    EXPECT_EQ(view.MaxBlockRowLength(), 3);
    EXPECT_EQ(DenseOf(view), dense);
    const BlockSparseMatrix<T, B> fromView(view);
    EXPECT_EQ(DenseOf(fromView), dense);
    EXPECT_NE(fromView._v.data(), copy._v.data());

    // Starts with another shape, so that anything Reset fails to replace would show in the
    // comparisons.
    BlockSparseMatrix<T, B> target(2, GraphFromRangeOfRanges(Rows{{0}}));
    target.Reset(std::move(m));
    EXPECT_EQ(DenseOf(target), dense);
    EXPECT_EQ(target.MaxBlockRowLength(), 3);
    // Reading m after the move is intended: the class promises an empty matrix here, including a
    // cached row length of 0.
    EXPECT_EQ(m.NumNonZeroBlocks(), 0);
    EXPECT_EQ(m.MaxBlockRowLength(), 0);
    target.Reset(copy);
    EXPECT_EQ(DenseOf(target), dense);
    IntGraph pattern = GraphFromRangeOfRanges(Rows{{1}, {}});
    target.Reset(3, pattern);
    EXPECT_EQ(DenseOf(target), EigenDense::Zero(2 * B, 3 * B));
    EXPECT_EQ(pattern.NumTargets(), 1);

    // arrays taken over as they come, with their allocators
    test::CountingAllocator allocator;
    {
        DynamicArray<int> ptr(&allocator), idx(&allocator);
        DynamicArray<T> v(&allocator);
        // Row offsets 0, 1, 3 describe rows of one and two blocks. Reset gets no row length from
        // the caller, so the 2 expected below has to follow from these offsets.
        ptr = std::vector<int>{0, 1, 3};
        idx = std::vector<int>{2, 0, 1};
        v.resize(3 * B * B, T(1));
        target.Reset(3, std::move(ptr), std::move(idx), std::move(v));
        EXPECT_EQ(target.MaxBlockRowLength(), 2);
        EXPECT_EQ(target._v.get_allocator(), &allocator);
        // Gives the arrays back while the allocator still exists. target is declared before
        // allocator and so destroyed after it; without this call its destructor would free memory
        // through a dead allocator.
        target.Reset();
    }
    EXPECT_EQ(allocator.NumLiveBlocks(), 0u);
}

TYPED_TEST(BlockSparseMatrixTest, AccumulationAddsMatchingBlocksAndReportsMissingOnes) {
    using T = typename TypeParam::Scalar;
    constexpr int B = TypeParam::kB;
    // Block row 2 is left empty on purpose; the missing block used further down lies in it.
    BlockSparseMatrix<T, B> m = test::RandomBlockSparse<T, B>(4, 5, {3, 1, 0, 5}, 9);
    const EigenDense before = DenseOf(m);
    const BlockSparseMatrix<T, B> copy(m);
    m += copy;
    // Doubling a binary floating-point number is exact, so no tolerance is needed.
    EXPECT_EQ(DenseOf(m), 2 * before);
    m += copy.AsConstView();
    // 2x + x rounds once in T
    const double eps = std::numeric_limits<T>::epsilon();
    EXPECT_TRUE(DenseOf(m).isApprox(3 * before, eps));

    // a sub-pattern of m's first block rows: only the matching blocks change
    BlockSparseMatrix<T, B> sub(5, GraphFromRangeOfRanges(Rows{{m._idx[m._ptr[0] + 1]}, {}, {}}));
    // The one block of sub is the first in its row but matches the second of three in m. Source
    // and destination therefore differ in position and in strip length, and blocks have to be
    // matched by column index.
    for (auto& v : sub._v) v = T(1);
    EigenDense expected = DenseOf(m);
    // sub has three block rows against four in m, so only the top part of the dense form takes
    // part.
    expected.topRows(sub.Rows()) += DenseOf(sub);
    m += sub;
    EXPECT_TRUE(DenseOf(m).isApprox(expected, eps));
    // Exact, because the only block of sub lies in block row 0 and the rows below must not change.
    EXPECT_EQ(DenseOf(m).bottomRows(m.Rows() - B), expected.bottomRows(m.Rows() - B));

    // a block m does not store is reported and skipped; the next block row is untouched
    test::AssertCapture capture;
    const EigenDense beforeMissing = DenseOf(m);
    BlockSparseMatrix<T, B> missing(5, GraphFromRangeOfRanges(Rows{{}, {}, {4}}));
    for (auto& v : missing._v) v = T(5);
    // Column 4 is within m's size, so the lookup in the empty block row fails, not the size check.
    m += missing;
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Block (2, 4) is not stored in the destination matrix"});
    EXPECT_EQ(capture.Reports()[0].file, "tavik_core/include/tavik_core/linear_algebra/block_sparse_matrix.h");
    EXPECT_EQ(DenseOf(m), beforeMissing);

    // larger operands are reported by their sizes (their blocks outside m are skipped as above)
    const int stored = m._idx[m._ptr[0]];
    // One block row more than m, but its only block is one that m stores. This way the size report
    // is the only one raised; wide does the same with one block column too many.
    const BlockSparseMatrix<T, B> tall(5, GraphFromRangeOfRanges(Rows{{stored}, {}, {}, {}, {}}));
    const BlockSparseMatrix<T, B> wide(6, GraphFromRangeOfRanges(Rows{{stored}}));
    m += tall;
    m += wide;
    const auto reports = capture.Reports();
    // One report from the missing block, then one each from tall and wide, in that order.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].expression, "other.BlockRows() <= this->BlockRows()");
    EXPECT_EQ(reports[2].expression, "other.BlockCols() <= this->BlockCols()");
}

TEST(AsConstViewTest, EveryAlternativeGivesTheViewOfTheSameIndex) {
    // The alternatives are told apart by index: 3 x 3 blocks, 4 x 4 blocks, scalar sparse rows,
    // dense.
    OwningMatrixVariant<float> variants[4];
    variants[0] = test::RandomBlockSparse<float, 3>(3, 3, {1, 2}, 1);
    variants[1] = test::RandomBlockSparse<float, 4>(2, 3, {2, 1}, 2);
    variants[2] = test::RandomCsr<float>(4, 5, {2, 0, 3}, 3);
    Matrix<float, -1, -1> dense;
    dense.Resize(3, 2);
    // 10 * i + j differs for every entry, 21 at (2, 1), so swapped rows and columns would be
    // noticed.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) dense(i, j) = float(10 * i + j);
    variants[3] = dense;
    for (int index = 0; index < 4; ++index) {
        const MatrixViewVariant<float> view = AsConstView<float>(variants[index]);
        // Has to hold before the switch, since std::get on another alternative throws.
        ASSERT_EQ(view.index(), size_t(index));
        switch (index) {
            case 0:
                EXPECT_EQ(DenseOf(std::get<0>(view)), DenseOf(std::get<0>(variants[0])));
                EXPECT_EQ(std::get<0>(view).MaxBlockRowLength(), 2);
                EXPECT_EQ(std::get<0>(view)._v.data(), std::get<0>(variants[0])._v.data());
                break;
            case 1:
                EXPECT_EQ(DenseOf(std::get<1>(view)), DenseOf(std::get<1>(variants[1])));
                break;
            case 2:
                EXPECT_EQ(DenseOf(std::get<2>(view)), DenseOf(std::get<2>(variants[2])));
                break;
            case 3: {
                const auto& v = std::get<3>(view);
                // Equal pointers show that the dense alternative is viewed in place, so the
                // variant must outlive the view.
                EXPECT_EQ(v.data(), std::get<3>(variants[3]).data());
                ASSERT_EQ(v.Rows(), 3);
                ASSERT_EQ(v.Cols(), 2);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 2; ++j) EXPECT_EQ(v(i, j), float(10 * i + j));
                break;
            }
        }
    }
}

}  // namespace block_sparse_matrix_test
}  // namespace tavik
