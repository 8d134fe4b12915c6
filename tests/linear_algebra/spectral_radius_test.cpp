// The Lanczos estimate of the largest eigenvalue of D^-1 A against Eigen's dense eigenvalues, and
// its failures.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/amg/spectral_radius.h>

#include <Eigen/Eigenvalues>

#include "linear_algebra/amg_test_matrices.h"
#include "support/log_capture.h"
#include "support/sparse_matrices.h"

namespace tavik::krylov {
namespace spectral_radius_test {

template <typename M>
auto Estimate(const M& A, int iterations) {
    using T = std::remove_const_t<typename M::ScalarType>;
    BlockJacobiPrec<T, 3> D;
    D.Update(A);
    return details::EstimateSpectralRadius(A, D, iterations);
}

// lambda_max of D^-1 A, D the block diagonal, by the symmetric form D^-1/2 A D^-1/2
double ExactRadius(const test::EigenDense& A) {
    test::EigenDense D = test::EigenDense::Zero(A.rows(), A.cols());
    for (int b = 0; b < A.rows() / 3; ++b) D.block(3 * b, 3 * b, 3, 3) = A.block(3 * b, 3 * b, 3, 3);
    const Eigen::GeneralizedSelfAdjointEigenSolver<test::EigenDense> solver(A, D);
    return solver.eigenvalues().maxCoeff();
}

TEST(SpectralRadius, IdentityGivesOneAfterOneStep) {
    test::LogCapture log;
    EXPECT_EQ(Estimate(test::amg::BlockDiagonal<float>(0), 8), 0.0f);
    test::amg::BlockRows rows(5);
    for (int i = 0; i < 5; ++i) rows[size_t(i)][i] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const BlockSparseMatrix<float, 3> If = test::amg::FromBlockRows<float>(rows, 5);
    const BlockSparseMatrix<double, 3> Id = test::amg::FromBlockRows<double>(rows, 5);
    EXPECT_EQ(Estimate(If, 8), 1.0f);
    EXPECT_EQ(Estimate(If.AsConstView(), 8), 1.0f);
    EXPECT_EQ(Estimate(Id, 8), 1.0);
    EXPECT_EQ(Estimate(Id.AsConstView(), 1), 1.0);
}

TEST(SpectralRadius, ApproachesTheLargestEigenvalueFromBelow) {
    // Lanczos values interlace the spectrum: never above lambda_max (up to rounding), and after
    // 8 steps on a lattice of 4 x 3 x 3 nodes within a few per cent of it
    const BlockSparseMatrix<double, 3> A = test::amg::ClampedLattice<double>(4, 3, 3);
    const double exact = ExactRadius(test::DenseOf(A));
    const double eight = Estimate(A, 8);
    EXPECT_LE(eight, exact * (1 + 1e-12));
    EXPECT_GT(eight, 0.95 * exact);
    const float single = Estimate(test::amg::ClampedLattice<float>(4, 3, 3), 8);
    EXPECT_NEAR(single, eight, 1e-4 * exact);
    // a single step is the Rayleigh quotient p^T A p / r^T z of the first direction: below 8 steps'
    const double one = Estimate(A, 1);
    EXPECT_GT(one, 0.0);
    EXPECT_LE(one, eight);
    // a budget of no step gives no estimate and no message
    test::LogCapture log;
    EXPECT_EQ(Estimate(A, 0), 0.0);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(SpectralRadius, FailuresWarnAndGiveZero) {
    const BlockSparseMatrix<double, 3> A = test::amg::ClampedLattice<double>(3, 2, 2);
    BlockSparseMatrix<double, 3> negated = A;
    for (double& v : negated._v) v = -v;
    // [[I, 100 I], [100 I, I]] (eigenvalues 101 and -99): CG cannot take 6 conjugate steps on 6
    // unknowns without meeting a non-positive curvature, and 8 are allowed
    test::amg::BlockRows twoNodes(2);
    twoNodes[0][0] = twoNodes[1][1] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    twoNodes[0][1] = twoNodes[1][0] = {100, 0, 0, 0, 100, 0, 0, 0, 100};
    const BlockSparseMatrix<double, 3> indefinite = test::amg::FromBlockRows<double>(twoNodes, 2);
    struct Case {
        const BlockSparseMatrix<double, 3>* matrix;
        const char* warning;
    };
    const BlockSparseMatrix<double, 3> empty;
    for (const Case& c : {Case{&empty, "Could not estimate the largest eigenvalue when building AMG (non-positive "
                                       "initial r^T z).\n"},
                          Case{&negated, "Could not estimate the largest eigenvalue when building AMG (non-positive "
                                         "initial r^T z).\n"},
                          Case{&indefinite, "Could not estimate the largest eigenvalue when building AMG (non-positive "
                                            "or non-finite p^T A p).\n"}}) {
        test::LogCapture log;
        EXPECT_EQ(Estimate(*c.matrix, 8), 0.0);
        EXPECT_EQ(log.Texts(LogChannel::Warning), std::vector<std::string>{c.warning});
    }
}

}  // namespace spectral_radius_test
}  // namespace tavik::krylov
