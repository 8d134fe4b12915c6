#include <constraint/tavik_constraint_penalty.h>

#include <tavik_core/constraints/position_constraints.h>

#include "constraints/finite_differences.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tavik {
namespace tavik_constraint_penalty_test {

using namespace finite_differences;

CConstraintInfo Gains(float k, float d, float s) {
    CConstraintInfo info;
    info.stiffness = k;
    info.damping = d;
    info.saturation = s;
    return info;
}

template <int N>
Eigen::MatrixXd ToEigen(const PenaltyDResidual<N>& H) {
    Eigen::MatrixXd m(N, N);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) m(i, j) = H(i, j);
    return m;
}

// k 100, c = (0.1, 0, 0), c_old = c, J = I, h = 0.1.
struct PenaltyCase {
    const char* name;
    float k, d, s;
    float c0;
    double objective;
    float residual0;
    NdArray<float, 3> fitted, exact;  // diagonals; every off-diagonal entry is zero
};

TEST(ConstraintPenalty, EdgeCaseTable) {
    const PenaltyCase cases[] = {
        {"saturation off", 100, 0, -1, 0.1f, 0.5, 10, {100, 100, 100}, {100, 100, 100}},
        {"below saturation 0.5", 100, 0, 0.5f, 0.1f, 100 * 0.01 * (1 - 0.2 / 3), 18, {180, 180, 180}, {160, 180, 180}},
        {"beyond saturation 0.05", 100, 0, 0.05f, 0.1f, 100 * 0.05 * (0.1 - 0.05 / 3), 5, {50, 50, 50}, {0, 50, 50}},
        {"c = 0, saturation on: twice as stiff", 100, 0, 0.5f, 0.0f, 0, 0, {200, 200, 200}, {200, 200, 200}},
        {"damping only, c = c_old", 0, 1, -1, 0.1f, 0, 0, {10, 10, 10}, {10, 10, 10}},
        {"saturation 0 takes the saturated branch, beyond it", 100, 0, 0.0f, 0.1f, 0.0, 0, {0, 0, 0}, {0, 0, 0}},
    };
    for (const PenaltyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CConstraintInfo info = Gains(c.k, c.d, c.s);
        PenaltyValue<3> value{{c.c0}, {0}, {0}};
        PenaltyJacobian<3> J{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        double objective = -1;
        PenaltyResidual<3> g;
        PenaltyDResidual<3> fitted, exact;
        ComputeConstraintObjResDRes<3>(info, true, value, value, J, &objective, 0.1f, &g, &fitted);
        ComputeConstraintObjResDRes<3>(info, false, value, value, J, nullptr, 0.1f, nullptr, &exact);
        if (c.s == 0.0f) {
            // k s = 0: the force k s h_s c vanishes and with it every stiffness term (h_s = 1/f is finite)
            EXPECT_EQ(objective, 0.0);
            EXPECT_EQ(g(0, 0), 0.0f);
            continue;
        }
        EXPECT_NEAR(objective, c.objective, 1e-6 * (1 + c.objective));
        EXPECT_NEAR(g(0, 0), c.residual0, 1e-4f);
        EXPECT_EQ(g(1, 0), 0.0f);
        EXPECT_EQ(g(2, 0), 0.0f);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(fitted(i, j), i == j ? c.fitted[size_t(i)] : 0.0f, 1e-3f) << i << ", " << j;
                EXPECT_NEAR(exact(i, j), i == j ? c.exact[size_t(i)] : 0.0f, 1e-3f) << i << ", " << j;
            }
    }
}

TEST(ConstraintPenalty, StageStartTermsWithEqualValues) {
    // c = c_old: the objective is ½k|c|², no residual; H = −(d/h) JᵀJ_old
    const PenaltyValue<3> c{{0.1f}, {0.2f}, {0}};
    const PenaltyJacobian<3> J{{1, 0, 0}, {0, 2, 0}, {0, 0, 1}}, JOld{{1, 0, 0}, {0, 1, 0}, {0, 0, 3}};
    double objective = 0;
    PenaltyResidual<3> g;
    PenaltyDResidual<3> H;
    ComputeConstraintStageStartObjResDRes<3>(c, c, J, JOld, &objective, &g, &H, 100, 1, 0.1f);
    EXPECT_NEAR(objective, 0.5 * 100 * 0.05, 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g(i, 0), 0.0f);
    const NdArray<float, 3> diagonal{-10, -20, -30};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(H(i, j), i == j ? diagonal[size_t(i)] : 0.0f);
}

TEST(ConstraintPenalty, SingleValueBeyondSaturationKeepsOnlyDamping) {
    // N = 1, |c| = 2 beyond s = 0.5: fitted (k s / |c| + x) J², exact x J²
    const CConstraintInfo info = Gains(100, 1, 0.5f);
    const PenaltyValue<1> c{{2.0f}}, cOld{{1.5f}};
    const PenaltyJacobian<1> J{{3.0f}};
    PenaltyDResidual<1> fitted, exact;
    PenaltyResidual<1> g;
    ComputeConstraintObjResDRes<1>(info, true, c, cOld, J, nullptr, 0.1f, &g, &fitted);
    ComputeConstraintObjResDRes<1>(info, false, c, cOld, J, nullptr, 0.1f, nullptr, &exact);
    EXPECT_FLOAT_EQ(fitted(0, 0), (100 * 0.5f / 2 + 10) * 9);
    EXPECT_FLOAT_EQ(exact(0, 0), 10 * 9);
    // force k s along c plus damping x (c − c_old), times J
    EXPECT_FLOAT_EQ(g(0, 0), 3 * (50 + 10 * 0.5f));
}

// Rigid spherical joint between two random bodies, now and at the stage start.
struct JointState {
    TransformRT A, B, A0, B0;
    NdArray<float, 3> pa, pb;
};

JointState RandomJoint(std::mt19937& rng, float spread) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    auto transform = [&] {
        const Eigen::Quaternionf q = Eigen::Quaternionf(n(rng), n(rng), n(rng), n(rng)).normalized();
        return TransformRT{{q.x(), q.y(), q.z(), q.w()}, {spread * n(rng), spread * n(rng), spread * n(rng)}};
    };
    JointState s{transform(), transform(), transform(), transform(), {}, {}};
    s.pa = {0.3f, -0.1f, 0.2f};
    s.pb = {-0.2f, 0.1f, 0.1f};
    return s;
}

// DoF k of the twelve: body A's six, then B's.
JointState Move(JointState s, int k, double h, bool stageStart) {
    TransformRT& A = stageStart ? s.A0 : s.A;
    TransformRT& B = stageStart ? s.B0 : s.B;
    if (k < 6) A = Perturb(A, k, h);
    else B = Perturb(B, k - 6, h);
    return s;
}

struct Terms {
    double objective = 0;
    PenaltyResidual<12> g;
    PenaltyDResidual<12> H;
    PenaltyResidual<12> gOld;
    PenaltyDResidual<12> HOld;
};

Terms Evaluate(const JointState& s, const CConstraintInfo& info, float h) {
    ConstraintValue c, cOld;
    ConstraintJacobian<12> J, JOld;
    EvalRigidSphericalJointConstraint(s.A, s.B, s.pa, s.pb, &c, &J);
    EvalRigidSphericalJointConstraint(s.A0, s.B0, s.pa, s.pb, &cOld, &JOld);
    Terms t;
    ComputeConstraintObjResDRes<12>(info, true, c, cOld, J, &t.objective, h, &t.g, &t.H);
    ComputeConstraintStageStartObjResDRes<12>(c, cOld, J, JOld, nullptr, &t.gOld, &t.HOld, info.stiffness,
                                              info.damping, h);
    return t;
}

TEST(ConstraintPenalty, ResidualsAreGradientsAndStageStartDResidualIsTheirDerivative) {
    const float h = 0.01f;
    // |c| of these joints is about 1: saturation off, far above it and beyond it
    for (float s : {-1.0f, 5.0f, 0.3f}) {
        SCOPED_TRACE(s);
        std::mt19937 rng(21);
        const JointState state = RandomJoint(rng, 0.4f);
        const CConstraintInfo info = Gains(100, 2, s);
        const Terms t = Evaluate(state, info, h);
        const double step = 1e-3;
        for (int k = 0; k < 12; ++k) {
            const Terms plus = Evaluate(Move(state, k, step, false), info, h);
            const Terms minus = Evaluate(Move(state, k, -step, false), info, h);
            // objective differences: float rounding of c (6e-8 of values near 1, weighed by gains up to
            // 2e2 and objectives near 1e2) over 2e-3 reaches 1e-3 of the gradient; a wrong sign or a
            // missing term is of the gradient's own size
            const auto tol = [](double v) { return 0.05 + 2e-3 * std::abs(v); };
            EXPECT_NEAR(t.g(k, 0), (plus.objective - minus.objective) / (2 * step), tol(t.g(k, 0))) << "current DoF " << k;
            const Terms plus0 = Evaluate(Move(state, k, step, true), info, h);
            const Terms minus0 = Evaluate(Move(state, k, -step, true), info, h);
            // the stage-start residual is the gradient of the same objective by the stage-start DoFs
            EXPECT_NEAR(t.gOld(k, 0), (plus0.objective - minus0.objective) / (2 * step), tol(t.gOld(k, 0)))
                << "stage-start DoF " << k;
            // column k of the stage-start DResidual: the current residual's change under stage-start DoF k
            for (int i = 0; i < 12; ++i)
                EXPECT_NEAR(t.HOld(i, k), (double(plus0.g(i, 0)) - minus0.g(i, 0)) / (2 * step), tol(t.HOld(i, k)))
                    << "entry " << i << ", " << k;
        }
    }
}

// c = c_lin + J q, linear in six DoFs: its penalty Hessian is exact, so the exact DResidual must
// be the residual's derivative and the fitted one must not be smaller.
TEST(ConstraintPenalty, ExactDResidualIsTheResidualsDerivativeAndFittedIsNotSmaller) {
    std::mt19937 rng(31);
    std::normal_distribution<float> n(0.0f, 1.0f);
    PenaltyJacobian<6> J;
    for (int k = 0; k < 18; ++k) J.data()[k] = n(rng);
    const PenaltyValue<6> cLin{{0.2f}, {-0.1f}, {0.15f}}, cOld{{0.1f}, {0.0f}, {0.1f}};
    auto valueAt = [&](const Eigen::Matrix<double, 6, 1>& q) {
        PenaltyValue<6> c;
        for (int r = 0; r < 3; ++r) {
            double sum = cLin(r, 0);
            for (int j = 0; j < 6; ++j) sum += J(r, j) * q[j];
            c(r, 0) = float(sum);
        }
        return c;
    };
    // |c_lin| = 0.27: far below, just below and beyond saturation; damping on
    for (float s : {-1.0f, 5.0f, 0.3f, 0.1f}) {
        SCOPED_TRACE(s);
        const CConstraintInfo info = Gains(100, 2, s);
        const Eigen::Matrix<double, 6, 1> q = Eigen::Matrix<double, 6, 1>::Zero();
        PenaltyDResidual<6> exact, fitted;
        ComputeConstraintObjResDRes<6>(info, false, valueAt(q), cOld, J, nullptr, 0.01f, nullptr, &exact);
        ComputeConstraintObjResDRes<6>(info, true, valueAt(q), cOld, J, nullptr, 0.01f, nullptr, &fitted);
        const double step = 1e-3;
        for (int k = 0; k < 6; ++k) {
            PenaltyResidual<6> plus, minus;
            const Eigen::Matrix<double, 6, 1> e = Eigen::Matrix<double, 6, 1>::Unit(k) * step;
            ComputeConstraintObjResDRes<6>(info, false, valueAt(q + e), cOld, J, nullptr, 0.01f, &plus, nullptr);
            ComputeConstraintObjResDRes<6>(info, false, valueAt(q - e), cOld, J, nullptr, 0.01f, &minus, nullptr);
            // entries up to ~2e3 (k s h_s + x times |J|²); float residuals near 1e2 round at 1e-5 over 2e-3,
            // and the curvature of ψ′ adds step² terms
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(exact(i, k), (double(plus(i, 0)) - minus(i, 0)) / (2 * step), 0.05 + 1e-4 * std::abs(exact(i, k)))
                    << i << ", " << k;
        }
        const Eigen::MatrixXd gap = ToEigen<6>(fitted) - ToEigen<6>(exact);
        const double smallest = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(0.5 * (gap + gap.transpose())).eigenvalues().minCoeff();
        // float rounding of entries near 1e3
        EXPECT_GE(smallest, -1e-5 * ToEigen<6>(exact).norm());
    }
}

// The joint's DResidual is the Gauss-Newton product Jᵀ(k + x)J, on purpose: the true derivative
// also carries the force f = k c + x (c − c_old) times the curvature of c, which lives only in the
// rotation blocks. Under a left increment ω the rotated pivot p moves by ω × p, so the rotation
// residual p × f (A) or −p × f (B) changes by ±(p fᵀ − (f·p) I) ω. With |f| near 1e2 and |p| near
// 0.3 that term is of order 30, far outside the tolerance: a second missing term, a wrong sign or
// a wrong Gauss-Newton part would show.
TEST(ConstraintPenalty, SphericalJointDResidualLacksOnlyTheForceTimesCurvature) {
    const float h = 0.01f;
    std::mt19937 rng(41);
    const JointState state = RandomJoint(rng, 0.4f);
    const CConstraintInfo info = Gains(100, 2, -1);
    ConstraintValue c, cOld;
    EvalRigidSphericalJointConstraint(state.A, state.B, state.pa, state.pb, &c, nullptr);
    EvalRigidSphericalJointConstraint(state.A0, state.B0, state.pa, state.pb, &cOld, nullptr);
    const float x = info.damping / h;
    Eigen::Vector3d f;
    for (int r = 0; r < 3; ++r) f[r] = info.stiffness * c(r, 0) + x * (c(r, 0) - cOld(r, 0));
    auto rotated = [](const TransformRT& T, const NdArray<float, 3>& p) {
        const Quaternion& q = T.rotation;
        return Eigen::Vector3d(Eigen::Quaterniond(q.w, q.x, q.y, q.z) * Eigen::Vector3d(p[0], p[1], p[2]));
    };
    Eigen::MatrixXd curvature = Eigen::MatrixXd::Zero(12, 12);
    const Eigen::Vector3d pa = rotated(state.A, state.pa), pb = rotated(state.B, state.pb);
    curvature.block<3, 3>(3, 3) = pa * f.transpose() - f.dot(pa) * Eigen::Matrix3d::Identity();
    curvature.block<3, 3>(9, 9) = -(pb * f.transpose() - f.dot(pb) * Eigen::Matrix3d::Identity());
    ASSERT_GT(curvature.norm(), 10.0);
    const Terms t = Evaluate(state, info, h);
    const double step = 1e-3;
    for (int k = 0; k < 12; ++k) {
        const Terms plus = Evaluate(Move(state, k, step, false), info, h);
        const Terms minus = Evaluate(Move(state, k, -step, false), info, h);
        for (int i = 0; i < 12; ++i) {
            const double derivative = (double(plus.g(i, 0)) - minus.g(i, 0)) / (2 * step);
            // float residuals near 1e2 round at 1e-5 over 2e-3; step² terms of the rotation stay below 1e-3
            EXPECT_NEAR(derivative - t.H(i, k), curvature(i, k), 0.05 + 2e-3 * std::abs(derivative))
                << "entry " << i << ", " << k;
        }
    }
}

}  // namespace tavik_constraint_penalty_test
}  // namespace tavik
