/*
 * Checks a thin QR factorization of row-major float matrices by its defining properties and
 * against Eigen's Householder QR in double precision. Constructing a QR object does the whole
 * factorization, and the tests then read its Q and R members. Inputs are the identity, seeded
 * random matrices, a strided view, dependent columns, and wide or empty shapes. Exact comparisons
 * stand where no rounding may enter, and tolerances stand elsewhere.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/qr.h>

#include "support/assert_capture.h"

#include <Eigen/Dense>

#include <cmath>
#include <random>

namespace qr_test {

using namespace tavik;

using RowMat = Matrix<float, -1, -1, krylov::Direction::RowMajor>;
using QR = ThinQR<float, -1, -1, QrAlgorithm::ModifiedGramSchmidt>;

RowMat Random(int m, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    RowMat A;
    A.Resize(m, n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) A(i, j) = d(rng);
    return A;
}

// Widens to double, so the products and norms taken afterwards add rounding far below the float
// errors being measured.
template <typename M>
Eigen::MatrixXd ToEigen(const M& A) {
    Eigen::MatrixXd E(A.Rows(), A.Cols());
    for (int i = 0; i < A.Rows(); ++i)
        for (int j = 0; j < A.Cols(); ++j) E(i, j) = A(i, j);
    return E;
}

// |(I - P) Q|_F with P the projector on span(Eigen's thin Q): bounds the sine of the largest
// principal angle between the two column spaces
double SubspaceGap(const Eigen::MatrixXd& ours, const Eigen::MatrixXd& A) {
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(A);
    // householderQ() stands for the full m x m factor; multiplying by the m x n identity keeps its
    // first n columns, so a 9x3 input gives a 9x3 basis.
    const Eigen::MatrixXd Q = qr.householderQ() * Eigen::MatrixXd::Identity(A.rows(), A.cols());
    // Comparing spans instead of entries makes the result independent of column signs, which two
    // QR algorithms may choose differently.
    return (ours - Q * (Q.transpose() * ours)).norm();
}

TEST(ThinQR, TheIdentityFactorsIntoIdentities) {
    RowMat I{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const QR qr(I);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(qr.Q(i, j), i == j ? 1.0f : 0.0f);
            EXPECT_EQ(qr.R(i, j), i == j ? 1.0f : 0.0f);
        }
}

TEST(ThinQR, RandomTallMatricesSpanEigensSubspaceWithOrthonormalColumns) {
    struct Case {
        int m, n;
    };
    // sizes around the eight-lane blocks, square, and one column
    for (const Case c : {Case{9, 3}, Case{16, 16}, Case{17, 5}, Case{100, 12}, Case{301, 35}, Case{7, 1}}) {
        // The seed depends on the size, so cases get different streams: 9x3 uses 9 * 131 + 3 =
        // 1182.
        const RowMat A = Random(c.m, c.n, unsigned(c.m * 131 + c.n));
        const QR qr(A);
        ASSERT_EQ(qr.Q.Rows(), c.m);
        ASSERT_EQ(qr.Q.Cols(), c.n);
        const Eigen::MatrixXd Q = ToEigen(qr.Q), R = ToEigen(qr.R), E = ToEigen(A);
        // float rounding of well-conditioned random columns: a few hundred ulps at most
        const double tol = 2e-5 * std::sqrt(double(c.n));
        EXPECT_LT((Q.transpose() * Q - Eigen::MatrixXd::Identity(c.n, c.n)).norm(), tol) << c.m << "x" << c.n;
        EXPECT_LT((Q * R - E).norm() / E.norm(), tol) << c.m << "x" << c.n;
        EXPECT_LT(SubspaceGap(Q, E), tol) << c.m << "x" << c.n;
        for (int i = 0; i < c.n; ++i)
            for (int j = 0; j < i; ++j) EXPECT_EQ(qr.R(i, j), 0.0f);
        // A positive diagonal fixes the sign of each column, which makes the factorization of a
        // full-rank matrix unique.
        for (int l = 0; l < c.n; ++l) EXPECT_GT(qr.R(l, l), 0.0f);
    }
}

TEST(ThinQR, AColumnBlockOfAWiderMatrixIsReadThroughItsStride) {
    const RowMat wide = Random(40, 10, 5);
    // Entry (i, j) of the view is wide(i, 3 + j). Code that took the width 4 for the stride would
    // read wide(0, 7) as entry (1, 0). The view doesn't own its data, so wide has to outlive it.
    const Matrix<const float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, -1> block(
        wide.data() + 3, 40, 4, wide.LeadingDimension());
    RowMat packed;
    packed.Resize(40, 4);
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 4; ++j) packed(i, j) = wide(i, 3 + j);
    const QR fromBlock(block), fromPacked(packed);
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(fromBlock.Q(i, j), fromPacked.Q(i, j));
}

TEST(ThinQR, DependentColumnsGiveZeroColumnsNeverNaN) {
    // column 1 repeats column 0, column 3 combines columns 0 and 2, column 4 holds values whose
    // squares underflow; columns 0, 2 and 5 are independent
    RowMat A = Random(50, 6, 11);
    for (int i = 0; i < 50; ++i) {
        A(i, 1) = A(i, 0);
        A(i, 3) = 0.5f * A(i, 0) - 2.0f * A(i, 2);
        // Entries are at most 1e-30 in size, so their squares are at most 1e-60, below the
        // smallest float subnormal of about 1.4e-45: the squared norm is zero although the column
        // is not.
        A(i, 4) = 1e-30f * A(i, 4);
    }
    const QR qr(A);
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(qr.Q(i, j))) << i << " " << j;
    // Zero is required exactly: normalizing a remainder that is mere rounding noise would give a
    // unit column in an arbitrary direction.
    for (int j : {1, 3, 4})
        for (int i = 0; i < 50; ++i) EXPECT_EQ(qr.Q(i, j), 0.0f) << i << " " << j;
    // the remainders of the dependent columns: float rounding of unit-sized columns
    EXPECT_NEAR(qr.R(1, 1), 0.0f, 1e-5f);
    EXPECT_NEAR(qr.R(3, 3), 0.0f, 1e-5f);
    const Eigen::MatrixXd Q = ToEigen(qr.Q);
    // Column 5 comes after all the dependent ones, so this also shows that zeroed columns leave
    // later ones orthonormal.
    for (int a : {0, 2, 5})
        for (int b : {0, 2, 5}) EXPECT_NEAR(Q.col(a).dot(Q.col(b)), a == b ? 1.0 : 0.0, 1e-5) << a << " " << b;
    // a zero column stays zero with a zero diagonal
    RowMat B = Random(50, 3, 12);
    for (int i = 0; i < 50; ++i) B(i, 1) = 0;
    const QR qrB(B);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(qrB.Q(i, 1), 0.0f);
    EXPECT_EQ(qrB.R(1, 1), 0.0f);
    EXPECT_NEAR(Eigen::VectorXd(ToEigen(qrB.Q).col(2)).norm(), 1.0, 1e-6);
}

TEST(ThinQR, WideMatricesAreRefusedAndEmptyOnesGiveEmptyFactors) {
    {
        test::AssertCapture capture;
        const QR qr(Random(2, 3, 1));
        // Fatal on mismatch, because the next line indexes the first report.
        ASSERT_EQ(capture.Messages(), std::vector<std::string>{"Thin QR factorization requires a thin (or square) matrix."});
        EXPECT_EQ(capture.Reports()[0].expression, "A.Rows() >= A.Cols()");
        EXPECT_EQ(qr.Q.Rows(), 0);
    }
    RowMat empty;
    // 5x0 meets the rows >= columns condition, so it is factored without a report and Q keeps its
    // five rows.
    empty.Resize(5, 0);
    const QR qr(empty);
    EXPECT_EQ(qr.Q.Rows(), 5);
    EXPECT_EQ(qr.Q.Cols(), 0);
    EXPECT_EQ(qr.R.Rows(), 0);
}

}  // namespace qr_test
