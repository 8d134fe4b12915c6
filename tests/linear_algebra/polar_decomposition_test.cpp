#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/polar_decomposition.h>

#include <Eigen/Dense>
#include <random>

namespace tavik {
namespace polar_decomposition_test {

using Rows = NdArray<Simd<float, 4>, 3>;

Rows FromEigen(const Eigen::Matrix3d& m) {
    Rows r;
    for (int i = 0; i < 3; ++i) r[i] = Simd<float, 4>::Set(float(m(i, 0)), float(m(i, 1)), float(m(i, 2)), 0.0f);
    return r;
}

Eigen::Matrix3d ToEigen(const Rows& r) {
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
    return m;
}

// S against the unique symmetric positive semi-definite root of F^T F (Eigen, double), R = F S^-1,
// and det R = sign(det F). Float inputs of unit size: 1e-4 covers the eigenvector rounding of the
// closed form.
void ExpectPolar(const Eigen::Matrix3d& F) {
    Rows R, S;
    LeftPolarDecomposition3x3(FromEigen(F), R, S);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(F.transpose() * F);
    const Eigen::Matrix3d root = eig.eigenvectors() * eig.eigenvalues().cwiseMax(0).cwiseSqrt().asDiagonal() *
                                 eig.eigenvectors().transpose();
    EXPECT_LT((ToEigen(S) - root).norm(), 1e-4 * (1 + root.norm()));
    const Eigen::Matrix3d r = ToEigen(R);
    EXPECT_LT((r * r.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-5);
    EXPECT_LT((r * ToEigen(S) - F).norm(), 1e-4 * (1 + F.norm()));
    EXPECT_NEAR(r.determinant(), F.determinant() < 0 ? -1.0 : 1.0, 1e-5);
}

TEST(LeftPolarDecomposition3x3, RandomMatricesOfEitherOrientation) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int n = 0; n < 50; ++n) {
        Eigen::Matrix3d F;
        for (int k = 0; k < 9; ++k) F.data()[k] = value(random);
        F += 1.5 * Eigen::Matrix3d::Identity() * (n % 2 == 0 ? 1 : -1);
        ExpectPolar(F);
    }
}

TEST(LeftPolarDecomposition3x3, SpecialCases) {
    // a rotation is its own R with S = I
    const Eigen::Matrix3d rotation = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    ExpectPolar(rotation);
    Rows R, S;
    LeftPolarDecomposition3x3(FromEigen(rotation), R, S);
    EXPECT_LT((ToEigen(R) - rotation).norm(), 1e-5);
    // a stretch is its own S with R = I
    ExpectPolar(Eigen::Vector3d(2, 3, 4).asDiagonal());
    // a mirror: R the reflection, S the identity
    const Eigen::Matrix3d mirror = Eigen::Vector3d(1, 1, -1).asDiagonal();
    LeftPolarDecomposition3x3(FromEigen(mirror), R, S);
    EXPECT_LT((ToEigen(R) - mirror).norm(), 1e-6);
    EXPECT_LT((ToEigen(S) - Eigen::Matrix3d::Identity()).norm(), 1e-6);
    // the zero matrix: a proper rotation and S = 0
    LeftPolarDecomposition3x3(FromEigen(Eigen::Matrix3d::Zero()), R, S);
    EXPECT_NEAR(ToEigen(R).determinant(), 1.0, 1e-6);
    EXPECT_LT(ToEigen(S).norm(), 1e-12);
}

}  // namespace polar_decomposition_test
}  // namespace tavik
