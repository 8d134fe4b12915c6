/*
 * Checks the products of block sparse matrices with dense operands against a dense double
 * reference computed by Eigen. Each test builds a random matrix, expands it with DenseOf, and runs
 * the kernels through ApplyToRange, Apply, the accessor form or operator*. Comparisons with Eigen
 * allow for rounding in T, while two routes to the same product must agree exactly. Destinations
 * are often filled with a known value first, so that a row wrongly skipped, added to or written
 * shows up.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/task_scheduler.h>

#include <limits>
#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/sparse_matrices.h"

namespace tavik {
namespace block_sparse_matrix_inl_test {

using krylov::Direction;
using test::DenseOf;
using test::EigenDense;
using test::FromEigen;
using test::RandomDense;

// block rows of every length class of the kernels: empty, one, a pair, 7, 8 (+1), 11 (8 + 2 + 1), 17
const std::vector<int> kBlockRowLengths = {0, 1, 2, 3, 7, 8, 9, 11, 17};
const int kRightHandSides[] = {1, 2, 6, 7, 8, 9, 16, 17, 25};

// The fixture holds no state; its type parameter only carries the scalar type and the block size,
// read in each test as Scalar and kB.
template <typename T>
class BlockSparseProductTest : public ::testing::Test {};
TYPED_TEST_SUITE(BlockSparseProductTest, test::BlockForms);

TYPED_TEST(BlockSparseProductTest, ColumnMajorProductsMatchEigen) {
    using T = typename TypeParam::Scalar;
    constexpr int B = TypeParam::kB;
    using Dense = Matrix<T, -1, -1>;
    // 18 block rows for the 9 listed lengths; 20 block columns leave room for the longest row of
    // 17 distinct blocks.
    const BlockSparseMatrix<T, B> A =
        test::RandomBlockSparse<T, B>(2 * isize(kBlockRowLengths), 20, kBlockRowLengths, 5);
    const EigenDense dense = DenseOf(A);
    for (int numCols : kRightHandSides) {
        const EigenDense X = RandomDense<T>(A.Cols(), numCols, 50 + numCols);
        const Dense x = FromEigen<Dense>(X);
        // The 9.0 must vanish everywhere: the product overwrites y, also in block rows without
        // blocks, where the result is zero.
        Dense y = FromEigen<Dense>(EigenDense::Constant(A.Rows(), numCols, 9.0));
        A.ApplyToRange(x, y, 0, A.Rows());
        test::ExpectProductNear(DenseOf(y), dense, X, std::numeric_limits<T>::epsilon());
        Dense z = FromEigen<Dense>(EigenDense::Constant(A.Rows(), numCols, 9.0));
        A.AsConstView().Apply(x, z);
        // Exact on purpose: Apply on the view and the full range on the owner have to give the
        // same values, not merely close ones.
        EXPECT_EQ(DenseOf(z), DenseOf(y)) << numCols;
    }
    // dense block rows of 1 to 5 blocks: the last block column of x is read in pairs and alone,
    // never past x's end, and the matrix's last values never past their end, one column or several
    for (int blockCols = 1; blockCols <= 5; ++blockCols)
        for (int numCols : {1, 6}) {
            // The one listed length equals the number of block columns, so every block is stored
            // and each block row ends at the last column of x.
            const BlockSparseMatrix<T, B> full =
                test::RandomBlockSparse<T, B>(3, blockCols, {blockCols}, 30 + blockCols);
            const EigenDense X = RandomDense<T>(full.Cols(), numCols, 40 + blockCols);
            Dense y = FromEigen<Dense>(EigenDense::Zero(full.Rows(), numCols));
            full.Apply(FromEigen<Dense>(X), y);
            test::ExpectProductNear(DenseOf(y), DenseOf(full), X, std::numeric_limits<T>::epsilon());
        }
    // vectors
    using Vector = Matrix<T, -1, 1>;
    const EigenDense X = RandomDense<T>(A.Cols(), 1, 77);
    Vector y;
    // The vector is sized before the call, as the matrix destinations above are; only the
    // operator* tests leave the sizing to the assignment.
    y.Resize(A.Rows());
    A.Apply(FromEigen<Vector>(X), y);
    test::ExpectProductNear(DenseOf(y), dense, X, std::numeric_limits<T>::epsilon());
}

TYPED_TEST(BlockSparseProductTest, EmptyBlockRowsAreStoredAsZerosAndLeftAloneWhenAdding) {
    using T = typename TypeParam::Scalar;
    constexpr int B = TypeParam::kB;
    using Dense = Matrix<T, -1, -1>;
    // The length list mixes rows of two blocks with empty ones, so both cases meet in one product.
    const BlockSparseMatrix<T, B> A = test::RandomBlockSparse<T, B>(6, 6, {2, 0}, 6);
    for (int numCols : {1, 6}) {
        const EigenDense X = RandomDense<T>(A.Cols(), numCols, 7);
        const EigenDense Y0 = RandomDense<T>(A.Rows(), numCols, 8);
        const Dense x = FromEigen<Dense>(X);
        // Both destinations start from the same random Y0, so storing and adding can be compared
        // entry by entry.
        Dense stored = FromEigen<Dense>(Y0);
        A.Apply(x, stored);
        Dense added = FromEigen<Dense>(Y0);
        using Acc = details::Accessor<T, 1, -1>;
        // The destination accessor decides what happens to a finished row value: with DestOp::Add
        // it is added to what the row holds instead of replacing it.
        A.AsConstView().AccessorApplyToRange(
            details::MakeAccessor(x),
            details::DestinationAccessor<details::DestOp::Add, Acc>(details::MakeWriteAccessor(added)), 0, A.Rows(),
            numCols);
        for (int c = 0; c < numCols; ++c)
            for (int r = 0; r < A.Rows(); ++r) {
                // r / B is the block row of scalar row r, and equal neighbours in _ptr mean it has
                // no blocks. With B = 3, row 4 compares _ptr[2] with _ptr[1].
                const bool empty = A._ptr[r / B + 1] == A._ptr[r / B];
                // In an empty block row the random start value must have been replaced by zero.
                EXPECT_EQ(stored(r, c), empty ? T(0) : stored(r, c)) << r;
                // Exact equality needs the whole row sum to be formed first and added to the
                // destination once; adding term by term would round differently. In empty rows
                // this reduces to Y0 being unchanged.
                EXPECT_EQ(added(r, c), T(Y0(r, c)) + stored(r, c)) << r;
            }
    }
}

TYPED_TEST(BlockSparseProductTest, RangesAreWholeBlockRowsAndTouchOnlyTheirRows) {
    using T = typename TypeParam::Scalar;
    constexpr int B = TypeParam::kB;
    using Dense = Matrix<T, -1, -1>;
    const BlockSparseMatrix<T, B> A = test::RandomBlockSparse<T, B>(5, 4, {2, 1, 3}, 9);
    const EigenDense X = RandomDense<T>(A.Cols(), 2, 10);
    const Dense x = FromEigen<Dense>(X);
    const double sentinel = -321.0;
    Dense y = FromEigen<Dense>(EigenDense::Constant(A.Rows(), 2, sentinel));
    // An empty range, begin equal to end, must write nothing at all.
    A.ApplyToRange(x, y, 2 * B, 2 * B);
    EXPECT_EQ(DenseOf(y), EigenDense::Constant(A.Rows(), 2, sentinel));
    // Covers block rows 1 and 2 of 5, so untouched rows remain on both sides of the range.
    A.ApplyToRange(x, y, B, 3 * B);
    const EigenDense exact = DenseOf(A) * X;
    for (int r = 0; r < A.Rows(); ++r)
        for (int c = 0; c < 2; ++c) EXPECT_NEAR(y(r, c), r < B || r >= 3 * B ? sentinel : exact(r, c), 1e-5) << r;

    // a range off the block boundaries is reported; going on, it shrinks to the whole block rows inside
    test::AssertCapture capture;
    Dense z = FromEigen<Dense>(EigenDense::Constant(A.Rows(), 2, sentinel));
    // The begin lies inside block row 0 and is rounded up to B, while the end is already on a
    // boundary. With B = 3 the range 1 to 6 becomes 3 to 6, and rows 1 and 2 keep the sentinel.
    A.ApplyToRange(x, z, 1, 2 * B);
    const auto reports = capture.Reports();
    // Stops the test here on a wrong count, since the lines below index the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "rowBegin % kBlockSize == 0 && rowEnd % kBlockSize == 0");
    EXPECT_EQ(reports[0].message, "Row ranges must be a multiple of the block size.");
    EXPECT_EQ(reports[0].file, "tavik_core/include/tavik_core/linear_algebra/block_sparse_matrix_inl.h");
    for (int r = 0; r < A.Rows(); ++r)
        for (int c = 0; c < 2; ++c) EXPECT_NEAR(z(r, c), r < B || r >= 2 * B ? sentinel : exact(r, c), 1e-5) << r;
}

// A plain TEST can share the suite name because the typed instances are registered with an index
// suffix, as in BlockSparseProductTest/0.
TEST(BlockSparseProductTest, RowMajorProductsOfThreeByThreeBlocksMatchEigen) {
    using RowMatrix = Matrix<float, -1, -1, Direction::RowMajor>;
    const BlockSparseMatrix<float, 3> A =
        test::RandomBlockSparse<float, 3>(2 * isize(kBlockRowLengths), 20, kBlockRowLengths, 12);
    const EigenDense dense = DenseOf(A);
    for (int numCols : kRightHandSides) {
        const EigenDense X = RandomDense<float>(A.Cols(), numCols, 60 + numCols);
        const RowMatrix x = FromEigen<RowMatrix>(X);
        // Left unsized: the assignment from the product expression has to give y its shape.
        RowMatrix y;
        y = A * x;
        ASSERT_EQ(y.Rows(), A.Rows());
        test::ExpectProductNear(DenseOf(y), dense, X, std::numeric_limits<float>::epsilon());
        RowMatrix z;
        z = A.AsConstView() * x;
        EXPECT_EQ(DenseOf(z), DenseOf(y)) << numCols;
    }
}

TEST(BlockSparseProductTest, ProductShapesFollowTheBlockRows) {
    using RowMatrix = Matrix<float, -1, -1, Direction::RowMajor>;
    const BlockSparseMatrix<float, 3> four = test::RandomBlockSparse<float, 3>(4, 2, {1}, 13);
    // Two block columns of size 3 need 6 rows in x; four block rows give the 12 rows expected of
    // y.
    const RowMatrix x = FromEigen<RowMatrix>(RandomDense<float>(6, 2, 14));
    RowMatrix y;
    y = four * x;
    EXPECT_EQ(y.Rows(), 12);
    EXPECT_EQ(y.Cols(), 2);
    // A default-constructed matrix has no block rows: Apply must get through without work, and the
    // assigned product shrinks y from 12 rows to 0.
    const BlockSparseMatrix<float, 3> none;
    none.Apply(x, y);
    y = none * x;
    EXPECT_EQ(y.Rows(), 0);
}

TEST(BlockSparseProductTest, ResultsAreIdenticalOnAnyNumberOfThreads) {
    const BlockSparseMatrix<float, 3> A3 = test::RandomBlockSparse<float, 3>(6000, 6000, kBlockRowLengths, 20);
    const BlockSparseMatrix<float, 4> A4 = test::RandomBlockSparse<float, 4>(4000, 4000, kBlockRowLengths, 21);
    const Matrix<float, -1, -1> x3 = FromEigen<Matrix<float, -1, -1>>(RandomDense<float>(A3.Cols(), 2, 22));
    const Matrix<float, -1, -1> x4 = FromEigen<Matrix<float, -1, -1>>(RandomDense<float>(A4.Cols(), 2, 23));
    const Matrix<float, -1, -1, Direction::RowMajor> xr =
        FromEigen<Matrix<float, -1, -1, Direction::RowMajor>>(RandomDense<float>(A3.Cols(), 9, 24));
    EigenDense reference[3];
    // 0 has to come first, because that pass fills the reference the other passes are compared
    // with.
    for (int workers : {0, 1, 7}) {
        // The products take no scheduler argument; this object only has to be alive while they
        // run, and it is gone before the next count is tried.
        TaskScheduler scheduler(workers);
        Matrix<float, -1, -1> y3, y4;
        y3.Resize(A3.Rows(), 2);
        y4.Resize(A4.Rows(), 2);
        A3.Apply(x3, y3);
        A4.Apply(x4, y4);
        Matrix<float, -1, -1, Direction::RowMajor> yr;
        yr = A3 * xr;
        // Widening float to double is exact, so equal entries here mean equal float results.
        const EigenDense results[3] = {DenseOf(y3), DenseOf(y4), DenseOf(yr)};
        for (int k = 0; k < 3; ++k) {
            if (workers == 0) {
                reference[k] = results[k];
            } else {
                EXPECT_EQ(results[k], reference[k]) << workers << " workers, product " << k;
            }
        }
    }
}

}  // namespace block_sparse_matrix_inl_test
}  // namespace tavik
