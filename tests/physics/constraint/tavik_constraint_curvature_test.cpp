#include <constraint/tavik_constraint_curvature.h>

#include <tavik_core/constraints/position_constraints.h>

#include "constraints/finite_differences.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tavik {
namespace tavik_constraint_curvature_test {

using namespace finite_differences;

// sym(f qᵀ) − (f·q) I with its negative eigenvalues cut, by Eigen's eigensolver in double.
Eigen::Matrix3d ProjectedByEigen(const Eigen::Vector3d& f, const Eigen::Vector3d& q) {
    const Eigen::Matrix3d G = 0.5 * (f * q.transpose() + q * f.transpose()) - f.dot(q) * Eigen::Matrix3d::Identity();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(G);
    return eigen.eigenvectors() * eigen.eigenvalues().cwiseMax(0.0).asDiagonal() * eigen.eigenvectors().transpose();
}

struct CurvatureCase {
    const char* name;
    Eigen::Vector3d f, q;
};

TEST(ConstraintCurvature, RigidPointCurvatureIsThePositivePartOfTheForceTimesTheRotation) {
    std::mt19937 rng(7);
    std::normal_distribution<double> n(0.0, 1.0);
    const auto random = [&] { return Eigen::Vector3d(n(rng), n(rng), n(rng)); };
    const Eigen::Vector3d down(0, -0.1, 0), tilt(1e-4, 0, 0);
    const CurvatureCase cases[] = {
        {"hanging: force against the point, already positive", Eigen::Vector3d(0, 300, 0), down},
        {"upright: force along the point, all negative", Eigen::Vector3d(0, -300, 0), down},
        {"across", Eigen::Vector3d(200, 0, 0), down},
        {"nearly hanging", Eigen::Vector3d(0, 300, 0), down + tilt},
        {"nearly upright", Eigen::Vector3d(0, -300, 0), down + tilt},
        {"random 1", 100 * random(), 0.2 * random()},
        {"random 2", 100 * random(), 0.2 * random()},
        {"random 3", 100 * random(), 0.2 * random()},
        {"no force", Eigen::Vector3d::Zero(), down},
        {"point at the centre", Eigen::Vector3d(0, 300, 0), Eigen::Vector3d::Zero()},
    };
    for (const CurvatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const float f[3] = {float(c.f[0]), float(c.f[1]), float(c.f[2])};
        const float q[3] = {float(c.q[0]), float(c.q[1]), float(c.q[2])};
        float G[9];
        RigidPointCurvature(f, q, G);
        const Eigen::Matrix3d expected = ProjectedByEigen(c.f, c.q);
        // float rounding of entries of size |f||q| (up to ~60); a dropped or kept wrong eigenvalue is of that size
        const double tol = 1e-5 * (1 + c.f.norm() * c.q.norm());
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(G[3 * i + j], expected(i, j), tol) << i << ", " << j;
    }
}

// Two unrotated bodies on a vertical line joined at the point between them, B moved down by
// `stretch` from where the joint closes: stretched, both points sit against the joint force
// (their curvature is positive as it stands); compressed, along it (all negative, cut to zero).
struct Joint {
    TransformRT A, B;
    NdArray<float, 3> pa{0, -0.1f, 0}, pb{0, 0.1f, 0};
};

Joint VerticalJoint(float stretch) {
    Joint j;
    j.B.translation = {0, -0.2f - stretch, 0};
    return j;
}

// The residual and the DResidual with the curvature, stiffness 100, no damping.
void Assemble(const Joint& j, PenaltyResidual<12>& g, PenaltyDResidual<12>* H) {
    CConstraintInfo info;
    info.stiffness = 100;
    ConstraintValue c;
    ConstraintJacobian<12> J;
    EvalRigidSphericalJointConstraint(j.A, j.B, j.pa, j.pb, &c, &J);
    ComputeConstraintObjResDRes<12>(info, true, c, c, J, nullptr, 0.01f, &g, H);
    if (H == nullptr) return;
    const float f[3] = {100 * c(0, 0), 100 * c(1, 0), 100 * c(2, 0)};
    for (int column : {3, 9}) AddRigidPointCurvature<12>(J, f, column, H->data());
}

// The entry by entry form of RigidPointCurvature, for the bit-for-bit check of its row form.
void ScalarCurvature(const float f[3], const float q[3], float G[9]) {
    const float a = f[0] * q[0] + f[1] * q[1] + f[2] * q[2];
    const float fn = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    const float r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    for (int k = 0; k < 9; ++k) G[k] = 0.0f;
    if (!(fn > 0.0f) || !(r > 0.0f)) return;
    const float s = fn * r;
    if (a <= 0.0f) {
        const float n[3] = {r * f[0] - fn * q[0], r * f[1] - fn * q[1], r * f[2] - fn * q[2]};
        const float w = (s + a) / (4.0f * r * fn * (s - a));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                G[3 * i + j] = 0.5f * (f[i] * q[j] + q[i] * f[j]) - (i == j ? a : 0.0f) + w * n[i] * n[j];
        return;
    }
    const float m[3] = {r * f[0] + fn * q[0], r * f[1] + fn * q[1], r * f[2] + fn * q[2]};
    const float w = (s - a) / (4.0f * r * fn * (s + a));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) G[3 * i + j] = w * m[i] * m[j];
}

// both branches, zero force or point, -0 entries, exactly opposed and aligned vectors, huge and
// tiny magnitudes, then random ones; G's three rows of three written and nothing past them
TEST(ConstraintCurvature, RowFormMatchesTheEntryByEntryFormBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    struct Pair {
        float f[3], q[3];
    };
    std::vector<Pair> pairs = {
        {{0, 300, 0}, {0, -0.1f, 0}},   {{0, -300, 0}, {0, -0.1f, 0}},   {{200, 0, 0}, {0, -0.1f, 0}},
        {{0, 0, 0}, {0, -0.1f, 0}},     {{0, 300, 0}, {0, 0, 0}},        {{-0.0f, 300, -0.0f}, {0, -0.1f, -0.0f}},
        {{1, 2, 3}, {2, 4, 6}},         {{1, 2, 3}, {-2, -4, -6}},       {{1e18f, -3e18f, 2e18f}, {1e-3f, 2e-3f, 0}},
        {{1e-20f, 0, 0}, {0, 1e-20f, 0}},
    };
    for (int k = 0; k < 300; ++k) {
        const float scale = k % 3 == 0 ? 1e4f : 1.0f;
        pairs.push_back({{scale * u(rng), scale * u(rng), scale * u(rng)}, {u(rng), u(rng), u(rng)}});
    }
    for (size_t k = 0; k < pairs.size(); ++k) {
        float G[10], expected[9];
        G[9] = 12345.0f;
        RigidPointCurvature(pairs[k].f, pairs[k].q, G);
        ScalarCurvature(pairs[k].f, pairs[k].q, expected);
        EXPECT_EQ(std::memcmp(G, expected, sizeof(expected)), 0) << k;
        EXPECT_EQ(G[9], 12345.0f) << k;
    }
}

TEST(ConstraintCurvature, StretchedJointDResidualIsTheResidualsDerivative) {
    // a stretch of 1 gives a force of 100 and curvature entries of 10 in the rotation blocks
    for (float stretch : {1.0f, 0.1f}) {
        SCOPED_TRACE(stretch);
        const Joint joint = VerticalJoint(stretch);
        PenaltyResidual<12> g;
        PenaltyDResidual<12> H;
        Assemble(joint, g, &H);
        const double step = 1e-3;
        for (int k = 0; k < 12; ++k) {
            Joint plus = joint, minus = joint;
            (k < 6 ? plus.A : plus.B) = Perturb(k < 6 ? joint.A : joint.B, k % 6, step);
            (k < 6 ? minus.A : minus.B) = Perturb(k < 6 ? joint.A : joint.B, k % 6, -step);
            PenaltyResidual<12> gPlus, gMinus;
            Assemble(plus, gPlus, nullptr);
            Assemble(minus, gMinus, nullptr);
            for (int i = 0; i < 12; ++i) {
                // float residuals near 1e2 round at 1e-5 over 2e-3; step² terms of the rotation stay below 1e-3
                const double derivative = (double(gPlus(i, 0)) - gMinus(i, 0)) / (2 * step);
                EXPECT_NEAR(H(i, k), derivative, 0.05 + 2e-3 * std::abs(derivative)) << "entry " << i << ", " << k;
            }
        }
    }
}

TEST(ConstraintCurvature, CompressedJointKeepsTheGaussNewtonProduct) {
    const Joint joint = VerticalJoint(-1.0f);
    PenaltyResidual<12> g;
    PenaltyDResidual<12> H;
    Assemble(joint, g, &H);
    CConstraintInfo info;
    info.stiffness = 100;
    ConstraintValue c;
    ConstraintJacobian<12> J;
    EvalRigidSphericalJointConstraint(joint.A, joint.B, joint.pa, joint.pb, &c, &J);
    PenaltyDResidual<12> product;
    ComputeConstraintObjResDRes<12>(info, true, c, c, J, nullptr, 0.01f, nullptr, &product);
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 12; ++k) EXPECT_NEAR(H(i, k), product(i, k), 1e-4f) << "entry " << i << ", " << k;
}

}  // namespace tavik_constraint_curvature_test
}  // namespace tavik
