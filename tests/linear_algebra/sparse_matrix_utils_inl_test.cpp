/*
 * Multiplies random compressed-row matrices by dense and by sparse operands and compares the
 * results with Eigen's dense products. Products against Eigen get a rounding tolerance, but
 * different routes to one product, such as Apply and ApplyToRange, other storage orders or other
 * thread counts, must agree exactly. Destinations are often filled with a known value first, so
 * that rows which are skipped, or added to instead of overwritten, become visible. The last two
 * tests cover sparse times sparse, including operands without entries and operands whose sizes do
 * not fit.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/task_scheduler.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/sparse_matrices.h"

namespace tavik {
namespace sparse_matrix_utils_inl_test {

using krylov::Direction;
using test::DenseOf;
using test::EigenDense;
using test::FromEigen;
using test::RandomDense;
using ColMatrix = Matrix<float, -1, -1>;
using RowMatrix = Matrix<float, -1, -1, Direction::RowMajor>;
using Vector = Matrix<float, -1, 1>;

constexpr double kEps = std::numeric_limits<float>::epsilon();
// every length class of both row kernels: empty, the 1 to 3 tail, groups of 4 and 8, odd counts
const std::vector<int> kRowLengths = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31};
// Column counts just below, at and just above 8 and 16, then 25, which is three groups of 8 and
// one left over.
const int kRightHandSides[] = {1, 7, 8, 9, 16, 17, 25};

TEST(SparseProductTest, ColumnMajorProductsMatchEigen) {
    // With 14 listed lengths this gives 42 rows. The 40 columns leave room for the longest row,
    // which has 31 entries.
    const SparseMatrix<float> A = test::RandomCsr<float>(3 * isize(kRowLengths), 40, kRowLengths, 11);
    const EigenDense dense = DenseOf(A);
    for (int numCols : kRightHandSides) {
        const EigenDense X = RandomDense<float>(A.Cols(), numCols, 100 + numCols);
        const ColMatrix x = FromEigen<ColMatrix>(X);
        // The 7s must vanish completely: a product that added to the destination, or that skipped
        // empty rows, would leave them in the result.
        ColMatrix y = FromEigen<ColMatrix>(EigenDense::Constant(A.Rows(), numCols, 7.0));
        A.ApplyToRange(x, y, 0, A.Rows());
        test::ExpectProductNear(DenseOf(y), dense, X, kEps);

        ColMatrix z = FromEigen<ColMatrix>(EigenDense::Constant(A.Rows(), numCols, 7.0));
        A.AsConstView().Apply(x, z);
        // Compared without tolerance: Apply has to give the same bits as ApplyToRange over the
        // full range of rows.
        EXPECT_EQ(DenseOf(z), DenseOf(y)) << numCols;
    }
}

TEST(SparseProductTest, RowMajorProductsMatchEigen) {
    SparseMatrix<float> A = test::RandomCsr<float>(3 * isize(kRowLengths), 40, kRowLengths, 12);
    const EigenDense dense = DenseOf(A);
    for (int numCols : kRightHandSides) {
        const EigenDense X = RandomDense<float>(A.Cols(), numCols, 200 + numCols);
        const RowMatrix x = FromEigen<RowMatrix>(X);
        // row-major source into row-major and column-major destinations
        RowMatrix y;
        // y has no size yet, so the assignment must also give it the rows of A.
        y = A * x;
        EXPECT_EQ(y.Rows(), A.Rows());
        test::ExpectProductNear(DenseOf(y), dense, X, kEps);
        ColMatrix z = FromEigen<ColMatrix>(EigenDense::Constant(A.Rows(), numCols, 3.0));
        SparseMatrixView<float> writable(A);
        // Calls the accessor level directly, to combine a row-major source with a column-major
        // destination. The Store operation must replace the 3s, and the result must equal the
        // row-major one bit for bit.
        writable.AccessorApplyToRange(
            details::MakeAccessor(x),
            details::DestinationAccessor<details::DestOp::Store, details::Accessor<float, 1, -1>>(
                details::MakeWriteAccessor(z)),
            0, A.Rows(), numCols);
        EXPECT_EQ(DenseOf(z), DenseOf(y)) << numCols;
    }
}

TEST(SparseProductTest, DestinationOperationsAddSubtractAndStore) {
    const SparseMatrix<float> A = test::RandomCsr<float>(30, 20, kRowLengths, 13);
    const EigenDense X = RandomDense<float>(20, 1, 14);
    const EigenDense Y0 = RandomDense<float>(30, 1, 15);
    const Vector x = FromEigen<Vector>(X);
    Vector stored;
    stored = A * x;
    test::ExpectProductNear(DenseOf(stored), DenseOf(A), X, kEps);

    // the same row sums, combined into what is there: an empty row adds nothing
    Vector added = FromEigen<Vector>(Y0);
    // The checks below are exact, so each row sum has to be finished before it meets the
    // destination in one addition or subtraction. Accumulating entry by entry into Y0 would round
    // differently.
    added += A * x;
    Vector subtracted = FromEigen<Vector>(Y0);
    subtracted -= A * x;
    for (int r = 0; r < A.Rows(); ++r) {
        EXPECT_EQ(added(r), float(Y0(r)) + stored(r)) << r;
        EXPECT_EQ(subtracted(r), float(Y0(r)) - stored(r)) << r;
        // Equal neighbouring offsets mean an empty row, for which a store must write 0 and not
        // leave the element alone.
        if (A._ptr[r + 1] == A._ptr[r]) {
            EXPECT_EQ(stored(r), 0.0f) << r;
        }
    }
}

TEST(SparseProductTest, RangesTouchOnlyTheirRows) {
    const SparseMatrix<float> A = test::RandomCsr<float>(24, 10, kRowLengths, 16);
    const EigenDense X = RandomDense<float>(10, 3, 17);
    const ColMatrix x = FromEigen<ColMatrix>(X);
    const float sentinel = -123.0f;
    ColMatrix y = FromEigen<ColMatrix>(EigenDense::Constant(24, 3, sentinel));
    // An empty range must leave the destination untouched, even though row 5 exists.
    A.ApplyToRange(x, y, 5, 5);
    EXPECT_EQ(DenseOf(y), EigenDense::Constant(24, 3, sentinel));
    // The range is half-open: rows 5 to 16 are written, while 0 to 4 and 17 to 23 keep the
    // sentinel.
    A.ApplyToRange(x, y, 5, 17);
    const EigenDense exact = DenseOf(A) * X;
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (r < 5 || r >= 17) {
                EXPECT_EQ(y(r, c), sentinel);
            } else {
                EXPECT_NEAR(y(r, c), exact(r, c), 1e-5);
            }
        }
    }
}

TEST(SparseProductTest, AMatrixWithoutRowsGivesAnEmptyResult) {
    const SparseMatrix<float> empty(5, Graph<int, int, DynamicArray>());
    const ColMatrix x = FromEigen<ColMatrix>(RandomDense<float>(5, 2, 18));
    // Starts as 3 x 2 so that the assignment has to shrink it: the rows come from the matrix, 0,
    // and the columns from x, 2.
    ColMatrix y = FromEigen<ColMatrix>(RandomDense<float>(3, 2, 19));
    y = empty * x;
    EXPECT_EQ(y.Rows(), 0);
    EXPECT_EQ(y.Cols(), 2);
}

TEST(SparseProductTest, ResultsAreIdenticalOnAnyNumberOfThreads) {
    // enough work for several chunks of about 50000 operations
    const SparseMatrix<float> A = test::RandomCsr<float>(20000, 3000, kRowLengths, 20);
    const EigenDense X = RandomDense<float>(3000, 16, 21);
    const ColMatrix xc = FromEigen<ColMatrix>(X);
    const RowMatrix xr = FromEigen<RowMatrix>(X);
    ColMatrix reference;
    RowMatrix referenceRows;
    // The pass with 0 workers must come first, because it stores the references that the other
    // passes are compared with.
    for (int workers : {0, 1, 7}) {
        // The products take no scheduler argument; it only has to exist while they run, so each
        // pass creates its own.
        TaskScheduler scheduler(workers);
        ColMatrix y = FromEigen<ColMatrix>(EigenDense::Zero(A.Rows(), 16));
        A.ApplyToRange(xc, y, 0, A.Rows());
        RowMatrix yr;
        yr = A * xr;
        if (workers == 0) {
            reference = y;
            referenceRows = yr;
            continue;
        }
        EXPECT_EQ(DenseOf(y), DenseOf(reference)) << workers;
        EXPECT_EQ(DenseOf(yr), DenseOf(referenceRows)) << workers;
    }
}

TEST(SparseMatrixProductTest, ProductOfTwoSparseMatricesMatchesEigen) {
    // Both lists of row lengths contain 0, so empty rows occur in either operand.
    const SparseMatrix<double> A = test::RandomCsr<double>(50, 40, {0, 1, 3, 6, 9}, 30);
    const SparseMatrix<double> B = test::RandomCsr<double>(40, 35, {2, 0, 5, 1, 8}, 31);
    const SparseMatrix<double> C = A * B;
    EXPECT_EQ(C.Rows(), 50);
    EXPECT_EQ(C.Cols(), 35);
    EXPECT_TRUE(DenseOf(C).isApprox(DenseOf(A) * DenseOf(B), 1e-14));
    // Besides the values, the columns within each row must come out in ascending order, which a
    // dense comparison could not reveal.
    for (int r = 0; r < C.Rows(); ++r)
        EXPECT_TRUE(std::is_sorted(C._idx.begin() + C._ptr[r], C._idx.begin() + C._ptr[r + 1])) << r;

    const SparseMatrix<float> Af = test::RandomCsr<float>(1500, 200, {4, 9, 1}, 32);
    const SparseMatrix<float> Bf = test::RandomCsr<float>(200, 300, {7, 3}, 33);
    SparseMatrix<float> reference;
    for (int workers : {0, 1, 7}) {
        TaskScheduler scheduler(workers);
        // Not const, because the first pass moves it into the reference.
        SparseMatrix<float> Cf = Af * Bf;
        if (workers == 0) {
            test::ExpectProductNear(DenseOf(Cf), DenseOf(Af), DenseOf(Bf), kEps);
            reference = std::move(Cf);
            continue;
        }
        EXPECT_EQ(DenseOf(Cf), DenseOf(reference)) << workers;
    }
}

TEST(SparseMatrixProductTest, EmptyOperandsAndMismatchedSizes) {
    const SparseMatrix<float> A = test::RandomCsr<float>(4, 3, {2}, 40);
    // Three rows without entries match the three columns of A, so the sizes agree and the 4 x 5
    // product is simply empty.
    const SparseMatrix<float> noEntries(5, GraphFromRangeOfRanges(std::vector<std::vector<int>>(3)));
    const SparseMatrix<float> C = A * noEntries;
    EXPECT_EQ(C.Rows(), 4);
    EXPECT_EQ(C.Cols(), 5);
    EXPECT_EQ(C.NumNonZeros(), 0);

    test::AssertCapture capture;
    const SparseMatrix<float> B = test::RandomCsr<float>(5, 2, {1}, 41);
    // A has 3 columns and B has 5 rows. The product reports this once and returns a matrix without
    // entries.
    const SparseMatrix<float> mismatched = A * B;
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "A.Cols() == B.Rows()");
    EXPECT_EQ(reports[0].message, "Inconsistent matrix dimensions");
    EXPECT_EQ(reports[0].file, "tavik_core/include/tavik_core/linear_algebra/sparse_matrix_utils_inl.h");
    EXPECT_EQ(mismatched.NumNonZeros(), 0);
}

}  // namespace sparse_matrix_utils_inl_test
}  // namespace tavik
