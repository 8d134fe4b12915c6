// The numeric phase of the mixed scalar and 3 x 3 block products, and the transpose, against the
// dense products of their 3 x 3 expansions.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_products.h>

#include <functional>

#include "support/sparse_matrices.h"

namespace tavik::krylov {
namespace amg_products_test {

using test::DenseOf;
using test::EigenDense;

// The scalar matrix S acting on three unknowns per node: S kron I3.
template <typename M>
EigenDense Expanded(const M& S) {
    const EigenDense d = DenseOf(S);
    EigenDense e = EigenDense::Zero(3 * d.rows(), 3 * d.cols());
    for (int i = 0; i < d.rows(); ++i)
        for (int j = 0; j < d.cols(); ++j)
            for (int k = 0; k < 3; ++k) e(3 * i + k, 3 * j + k) = d(i, j);
    return e;
}

template <typename Left, typename Right>
BlockSparseMatrix<std::remove_const_t<typename Right::ScalarType>, 3> PatternFor(const Left& a, const Right& b,
                                                                                int cols) {
    return BlockSparseMatrix<std::remove_const_t<typename Right::ScalarType>, 3>(
        cols, Traverse(details::PatternOf(a), details::PatternOf(b)).SortTargets(std::less<int>()));
}

// Each entry within (terms + 2) eps of the sum of its terms' magnitudes.
void ExpectNearProduct(const EigenDense& actual, const EigenDense& a, const EigenDense& b, double eps) {
    test::ExpectProductNear(actual, a, b, eps);
}

template <typename T>
void CheckScalarTimesBlock() {
    const double eps = std::numeric_limits<T>::epsilon();
    struct Case {
        int coarse, fine;
        std::vector<int> rLengths, aLengths;
    };
    // rows of R without entries (length 0), a single entry, and many paths into one block
    for (const Case& c : {Case{1, 1, {1}, {1}}, Case{4, 9, {0, 3, 5}, {2, 4}}, Case{7, 20, {6, 1}, {5, 0, 3}}}) {
        const SparseMatrix<T> R = test::RandomCsr<T>(c.coarse, c.fine, c.rLengths, 11);
        const BlockSparseMatrix<T, 3> A = test::RandomBlockSparse<T, 3>(c.fine, c.fine, c.aLengths, 12);
        BlockSparseMatrix<T, 3> RA = PatternFor(R, A, A.BlockCols());
        details::SparseMatProduct(R, A.AsConstView(), RA);
        ExpectNearProduct(DenseOf(RA), Expanded(R), DenseOf(A), eps);
        // the owning right factor refills the same values bit for bit
        BlockSparseMatrix<T, 3> again = RA;
        std::fill(again._v.begin(), again._v.end(), T(7));
        details::SparseMatProduct(R, A, again);
        EXPECT_TRUE(std::equal(RA._v.begin(), RA._v.end(), again._v.begin()));

        const SparseMatrix<T> P = Transpose(R);
        BlockSparseMatrix<T, 3> RAP = PatternFor(RA, P, P.Cols());
        details::SparseMatProduct(RA, P, RAP);
        ExpectNearProduct(DenseOf(RAP), DenseOf(RA), Expanded(P), eps);
    }
}

TEST(AmgProducts, MixedProductsEqualTheProductsOfTheExpandedScalarFactor) {
    CheckScalarTimesBlock<float>();
    CheckScalarTimesBlock<double>();
}

TEST(AmgProducts, CancellingValuesStayStoredAsZeros) {
    // R = [1 -1] on two fine nodes with equal blocks: the single block of R A is an explicit zero
    const SparseMatrix<float> R = test::Csr(2, {{{0, 1.0f}, {1, -1.0f}}});
    BlockSparseMatrix<float, 3> A(1, GraphFromRangeOfRanges(std::vector<std::vector<int>>{{0}, {0}}));
    std::fill(A._v.begin(), A._v.end(), 2.5f);
    BlockSparseMatrix<float, 3> RA = PatternFor(R, A, 1);
    details::SparseMatProduct(R, A, RA);
    ASSERT_EQ(RA.NumNonZeroBlocks(), 1);
    for (float v : RA._v) EXPECT_EQ(v, 0.0f);
}

TEST(AmgProducts, NothingStoredMeansNoChunkAndNoWork) {
    struct Case {
        int rows, stored, chunk;
    };
    // 250 stored blocks or fewer: one chunk of all rows; many: at least one row; none: no loop
    for (const Case& c : {Case{10, 250, 10}, Case{10, 2500, 1}, Case{1, 5, 1}, Case{100, 1000, 25}, Case{5, 0, 0},
                          Case{0, 0, 0}})
        EXPECT_EQ(details::ProductChunk(c.rows, c.stored), c.chunk) << c.rows << " " << c.stored;
    // rows but no stored block in the factors or the result: nothing is touched
    const SparseMatrix<float> R(3, GraphFromRangeOfRanges(std::vector<std::vector<int>>{{}, {}}));
    const BlockSparseMatrix<float, 3> A(3, GraphFromRangeOfRanges(std::vector<std::vector<int>>{{}, {}, {}}));
    BlockSparseMatrix<float, 3> RA = PatternFor(R, A, 3);
    EXPECT_EQ(RA.BlockRows(), 2);
    details::SparseMatProduct(R, A, RA);
    details::SparseMatProduct(RA, Transpose(R), RA);
    EXPECT_EQ(RA.NumNonZeroBlocks(), 0);
}

TEST(AmgProducts, TransposeSortsEveryRow) {
    const SparseMatrix<double> M = test::RandomCsr<double>(9, 6, {3, 0, 5, 1}, 21);
    const SparseMatrix<double> T = Transpose(M);
    EXPECT_EQ(T.Rows(), 6);
    EXPECT_EQ(T.Cols(), 9);
    EXPECT_EQ(DenseOf(T), EigenDense(DenseOf(M).transpose()));
    for (int r = 0; r < T.Rows(); ++r) EXPECT_TRUE(std::is_sorted(T._idx.begin() + T._ptr[r], T._idx.begin() + T._ptr[r + 1]));
    EXPECT_EQ(Transpose(SparseMatrix<double>()).Rows(), 0);
}

}  // namespace amg_products_test
}  // namespace tavik::krylov
