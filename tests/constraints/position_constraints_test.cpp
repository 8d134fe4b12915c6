/*
 * Checks the position constraint kernels against two independent references. Residuals are
 * compared with the same transforms applied through Eigen in double, and Jacobian columns with
 * central differences, for which ExpectColumn re-evaluates the kernel with one DoF moved by ±h.
 * Shift moves a point coordinate and Perturb a body DoF, so the conditional arguments in the
 * lambdas spell out the column layout of each Jacobian. Further tests use simple or equal
 * transforms, where results can be compared exactly, and cover argument order, null outputs and
 * the prismatic limits.
 */
#include "finite_differences.h"

#include <tavik_core/constraints/position_constraints.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace tavik {
namespace position_constraints_test {

using namespace finite_differences;
using Vec3 = NdArray<float, 3>;

// A unit rotation and a translation drawn from `rng` (fixed seeds below).
TransformRT RandomTransform(std::mt19937& rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    // Four independent normal draws, once normalised, give a uniformly distributed rotation.
    // Eigen's constructor takes w first, whereas the braces of the return value list x, y, z, w.
    const Eigen::Quaternionf q = Eigen::Quaternionf(n(rng), n(rng), n(rng), n(rng)).normalized();
    return {{q.x(), q.y(), q.z(), q.w()}, {n(rng), n(rng), n(rng)}};
}

Vec3 RandomPoint(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    return {u(rng), u(rng), u(rng)};
}

// T(p) in double through Eigen: the residuals' independent reference
Eigen::Vector3d Apply(const TransformRT& T, const Vec3& p) {
    const Eigen::Quaterniond q(T.rotation.w, T.rotation.x, T.rotation.y, T.rotation.z);
    return q * Eigen::Vector3d(p[0], p[1], p[2]) + Eigen::Vector3d(T.translation[0], T.translation[1], T.translation[2]);
}

// Widening float to double is exact, so the comparisons see the kernel's own rounding and none
// from this conversion.
Eigen::Vector3d ToEigen(const ConstraintValue& r) { return {r(0, 0), r(1, 0), r(2, 0)}; }
Eigen::Vector3d ToEigen(const Vec3& p) { return {p[0], p[1], p[2]}; }

Vec3 Shift(Vec3 p, int k, double h) {
    // p is a copy, so the caller's point keeps its value for the other columns. The step is
    // rounded in float: for coordinates below 1 that is at most about 6e-8, or 6e-5 of a step of
    // 1e-3, well inside ExpectColumn's tolerance.
    p[size_t(k)] += float(h);
    return p;
}

constexpr int kSeeds = 5;

TEST(PositionConstraints, ResidualsMatchTransformsAndJacobiansMatchFiniteDifferences) {
    for (int seed = 0; seed < kSeeds; ++seed) {
        // Each seed has its own generator, so a failing seed can be rerun alone. The joint frame
        // and offset of the prismatic block are drawn from it last, so an extra draw further up
        // changes their values too.
        std::mt19937 rng(1234 + seed);
        const TransformRT A = RandomTransform(rng), B = RandomTransform(rng);
        const Vec3 p = RandomPoint(rng), q = RandomPoint(rng), target = RandomPoint(rng);
        SCOPED_TRACE(seed);

        // node fixed
        ConstraintValue r;
        ConstraintJacobian<3> dNode, dTarget;
        // The target is subtracted as it stands, while the node goes through A first. The node
        // block is therefore A's rotation matrix and the target block is minus the identity.
        EvalDeformableNodeFixedConstraint(A, p, target, &r, &dNode, &dTarget);
        EXPECT_LT((ToEigen(r) - (Apply(A, p) - ToEigen(target))).norm(), 1e-5);
        for (int k = 0; k < 3; ++k) {
            // The lambda passes null Jacobians, so the reference derivative comes from residuals
            // alone. The same pattern is used for the other kernels below.
            ExpectColumn(dNode, k, [&](double h) {
                ConstraintValue v;
                EvalDeformableNodeFixedConstraint(A, Shift(p, k, h), target, &v, nullptr, nullptr);
                return v;
            }, "node fixed, node");
            ExpectColumn(dTarget, k, [&](double h) {
                ConstraintValue v;
                EvalDeformableNodeFixedConstraint(A, p, Shift(target, k, h), &v, nullptr, nullptr);
                return v;
            }, "node fixed, target");
        }

        // node to node
        ConstraintJacobian<6> J6;
        // Columns 0 to 2 belong to p, in A's frame, and 3 to 5 to q, in B's frame. For k = 4 the
        // point p stays put and q[1] is shifted.
        EvalDeformableNodeToDeformableNodeConstraint(A, B, p, q, &r, &J6);
        EXPECT_LT((ToEigen(r) - (Apply(A, p) - Apply(B, q))).norm(), 1e-5);
        for (int k = 0; k < 6; ++k)
            ExpectColumn(J6, k, [&](double h) {
                ConstraintValue v;
                EvalDeformableNodeToDeformableNodeConstraint(A, B, k < 3 ? Shift(p, k, h) : p,
                                                             k < 3 ? q : Shift(q, k - 3, h), &v, nullptr);
                return v;
            }, "node to node");

        // node to rigid: the body A, the node p in B's root frame, the rigid point q
        ConstraintJacobian<9> J9;
        // Columns 0 to 2 are the translation of A, 3 to 5 its left rotation increment and 6 to 8
        // the node. B has no columns; it enters as a fixed frame.
        EvalDeformableNodeToRigidConstraint(A, B, p, q, &r, &J9);
        EXPECT_LT((ToEigen(r) - (Apply(A, q) - Apply(B, p))).norm(), 1e-5);
        for (int k = 0; k < 9; ++k)
            ExpectColumn(J9, k, [&](double h) {
                ConstraintValue v;
                EvalDeformableNodeToRigidConstraint(k < 6 ? Perturb(A, k, h) : A, B, k < 6 ? p : Shift(p, k - 6, h), q,
                                                    &v, nullptr);
                return v;
            }, "node to rigid");

        // rigid point fixed
        ConstraintJacobian<6> dBody;
        // Perturb turns the rotation and leaves the translation alone, so the increment pivots
        // about the body's origin. A rotation column is then e × (R p), with the rotated offset R
        // p in place of p itself.
        EvalRigidPositionFixedConstraint(A, p, target, &r, &dBody, &dTarget);
        EXPECT_LT((ToEigen(r) - (Apply(A, p) - ToEigen(target))).norm(), 1e-5);
        for (int k = 0; k < 6; ++k)
            ExpectColumn(dBody, k, [&](double h) {
                ConstraintValue v;
                EvalRigidPositionFixedConstraint(Perturb(A, k, h), p, target, &v, nullptr, nullptr);
                return v;
            }, "rigid fixed, body");
        for (int k = 0; k < 3; ++k)
            ExpectColumn(dTarget, k, [&](double h) {
                ConstraintValue v;
                EvalRigidPositionFixedConstraint(A, p, Shift(target, k, h), &v, nullptr, nullptr);
                return v;
            }, "rigid fixed, target");

        // rigid point to target transform
        ConstraintJacobian<6> dTargetT;
        // One point p is carried by both transforms, so the residual vanishes when they coincide,
        // and both get six columns in Perturb's order.
        EvalRigidPositionToRigidTargetConstraint(A, B, p, &r, &dBody, &dTargetT);
        EXPECT_LT((ToEigen(r) - (Apply(A, p) - Apply(B, p))).norm(), 1e-5);
        for (int k = 0; k < 6; ++k) {
            ExpectColumn(dBody, k, [&](double h) {
                ConstraintValue v;
                EvalRigidPositionToRigidTargetConstraint(Perturb(A, k, h), B, p, &v, nullptr, nullptr);
                return v;
            }, "rigid to target, body");
            ExpectColumn(dTargetT, k, [&](double h) {
                ConstraintValue v;
                EvalRigidPositionToRigidTargetConstraint(A, Perturb(B, k, h), p, &v, nullptr, nullptr);
                return v;
            }, "rigid to target, target");
        }

        // spherical joint
        ConstraintJacobian<12> J12;
        // Body A owns columns 0 to 5 and body B columns 6 to 11, each as translation then
        // rotation. For k = 10, Perturb(B, 4, h) turns B about y.
        EvalRigidSphericalJointConstraint(A, B, p, q, &r, &J12);
        EXPECT_LT((ToEigen(r) - (Apply(A, p) - Apply(B, q))).norm(), 1e-5);
        for (int k = 0; k < 12; ++k)
            ExpectColumn(J12, k, [&](double h) {
                ConstraintValue v;
                EvalRigidSphericalJointConstraint(k < 6 ? Perturb(A, k, h) : A, k < 6 ? B : Perturb(B, k - 6, h), p, q,
                                                  &v, nullptr);
                return v;
            }, "spherical");

        // prismatic joint, with the axial limit violated so that every row is a derivative
        const Quaternion qJ = RandomTransform(rng).rotation;
        const Vec3 o = RandomPoint(rng);
        // the axial coordinate through Eigen: (R(q_J) R_Aᵀ (p_B − t_A) − o).z
        const Eigen::Quaterniond eJ(qJ.w, qJ.x, qJ.y, qJ.z), eA(A.rotation.w, A.rotation.x, A.rotation.y, A.rotation.z);
        const double s = (eJ * eA.conjugate() * (ToEigen(B.translation) - ToEigen(A.translation)) - ToEigen(o))[2];
        // The limit lies 0.5 below the axial coordinate, so the small moves made by the
        // differences stay on the violated side. A limit near s would put the kink between r(h)
        // and r(-h), and with no violation row 2 would be zero and leave its derivative unchecked.
        const float upper = float(s) - 0.5f;
        // Only B's translation is passed, as B's orientation does not enter the residual. That
        // leaves nine columns: six for A and three for the position of B.
        EXPECT_TRUE(EvalRigidPrismaticJointConstraint(A, B.translation, qJ, o, upper, std::nullopt, &r, &J9));
        EXPECT_NEAR(r(2, 0), 0.5f, 1e-5f);
        for (int k = 0; k < 9; ++k)
            ExpectColumn(J9, k, [&](double h) {
                ConstraintValue v;
                EvalRigidPrismaticJointConstraint(k < 6 ? Perturb(A, k, h) : A,
                                                  k < 6 ? B.translation : Shift(B.translation, k - 6, h), qJ, o, upper,
                                                  std::nullopt, &v, nullptr);
                return v;
            }, "prismatic");
    }
}

TEST(PositionConstraints, IdentityTransformsGiveTheBareBlocks) {
    const TransformRT I;
    const Vec3 node{1, 2, 3}, target{0.5f, -1, 2};
    ConstraintValue r;
    ConstraintJacobian<3> dNode, dTarget;
    EvalDeformableNodeFixedConstraint(I, node, target, &r, &dNode, &dTarget);
    for (int i = 0; i < 3; ++i) {
        // Exact comparison works because the identity transform adds no rounding and these values
        // are exact in float: the residual is (0.5, 3, 1).
        EXPECT_EQ(r(i, 0), node[size_t(i)] - target[size_t(i)]);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(dNode(i, j), i == j ? 1.0f : 0.0f);
            EXPECT_EQ(dTarget(i, j), i == j ? -1.0f : 0.0f);
        }
    }

    const Vec3 a{1, 0, 0}, b{0, 2, 0};
    ConstraintJacobian<12> J;
    EvalRigidSphericalJointConstraint(I, I, a, b, &r, &J);
    EXPECT_EQ(ToEigen(r), Eigen::Vector3d(1, -2, 0));
    // rotation blocks −[a]× and +[b]×
    const Eigen::Vector3d ea = ToEigen(a), eb = ToEigen(b);
    // Columns 3 to 5 are A's rotation and 9 to 11 B's. With a = (1, 0, 0), j = 1 gives colA = (0,
    // 0, -1); with b = (0, 2, 0), j = 2 gives colB = (2, 0, 0). The cross products can produce
    // negative zeros, which compare equal to zero.
    for (int j = 0; j < 3; ++j) {
        const Eigen::Vector3d e = Eigen::Vector3d::Unit(j);
        const Eigen::Vector3d colA = -ea.cross(e), colB = eb.cross(e);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(J(i, 3 + j), colA[i]);
            EXPECT_EQ(J(i, 9 + j), colB[i]);
            EXPECT_EQ(J(i, j), i == j ? 1.0f : 0.0f);
            EXPECT_EQ(J(i, 6 + j), i == j ? -1.0f : 0.0f);
        }
    }
}

TEST(PositionConstraints, NodeToRigidMapsTheThirdArgumentByTheSecondTransform) {
    const TransformRT body{{}, {1, 0, 0}}, root{{}, {0, 5, 0}};
    // The two points differ in z alone, so exchanging them flips the sign of the z residual and
    // nothing else: 2 - 1 = 1 against 1 - 2 = -1.
    const Vec3 node{0, 0, 1}, local{0, 0, 2};
    ConstraintValue r, swapped;
    EvalDeformableNodeToRigidConstraint(body, root, node, local, &r, nullptr);
    EvalDeformableNodeToRigidConstraint(body, root, local, node, &swapped, nullptr);
    // body(local) − root(node) = (1, 0, 2) − (0, 5, 1)
    EXPECT_EQ(ToEigen(r), Eigen::Vector3d(1, -5, 1));
    EXPECT_EQ(ToEigen(swapped), Eigen::Vector3d(1, -5, -1));
}

TEST(PositionConstraints, TargetTransformEqualToTheBodyGivesZeroAndOpposedBlocks) {
    std::mt19937 rng(7);
    const TransformRT T = RandomTransform(rng);
    ConstraintValue r;
    ConstraintJacobian<6> dBody, dTarget;
    EvalRigidPositionToRigidTargetConstraint(T, T, {0.3f, -0.2f, 0.9f}, &r, &dBody, &dTarget);
    for (int i = 0; i < 3; ++i) {
        // Zero is demanded exactly, without a tolerance, so the body and target sides have to
        // round alike: the same point under the same transform must give the same bits.
        EXPECT_EQ(r(i, 0), 0.0f);
        for (int j = 0; j < 6; ++j) EXPECT_EQ(dBody(i, j) + dTarget(i, j), 0.0f);
    }
}

TEST(PositionConstraints, NullOutputsAreNotWritten) {
    const TransformRT I;
    const Vec3 p{1, 2, 3};
    // every kernel with all outputs null: nothing to write, no crash
    EvalDeformableNodeFixedConstraint(I, p, p, nullptr, nullptr, nullptr);
    EvalDeformableNodeToDeformableNodeConstraint(I, I, p, p, nullptr, nullptr);
    EvalDeformableNodeToRigidConstraint(I, I, p, p, nullptr, nullptr);
    EvalRigidPositionToRigidTargetConstraint(I, I, p, nullptr, nullptr, nullptr);
    EvalRigidSphericalJointConstraint(I, I, p, p, nullptr, nullptr);
    // one output given, the other left as it was
    ConstraintValue r;
    ConstraintJacobian<3> dTarget;
    for (int k = 0; k < 9; ++k) dTarget.data()[k] = 42.0f;
    EvalRigidPositionFixedConstraint(I, p, {0, 0, 0}, &r, nullptr, nullptr);
    EvalDeformableNodeFixedConstraint(I, p, p, &r, nullptr, nullptr);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(dTarget.data()[k], 42.0f);
    // the prismatic flag is returned without outputs: body B at axial 2 above the upper limit 1
    EXPECT_TRUE(EvalRigidPrismaticJointConstraint(I, {0, 0, 2}, {}, {0, 0, 0}, 1.0f, std::nullopt, nullptr, nullptr));
}

// Body B on A's free axis (joint frame = A's frame, no offset) at axial position s.
struct PrismaticCase {
    const char* name;
    float s;
    // An empty optional switches that side of the limit off; it is not the same as a limit of
    // zero.
    std::optional<float> upper, lower;
    bool active;
    // Expected row 2 of the residual. It keeps its sign, unlike the range kernels' violations: s =
    // -1.25 under a lower limit of -1 gives -1.25 - (-1) = -0.25.
    float axial;
};

TEST(PositionConstraints, PrismaticLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A coordinate exactly on a limit counts as inactive. In the crossed row s = 0.5 violates both
    // limits, and the expected +0.5 is s - upper, where the lower test would have given 0.5 - 1 =
    // -0.5.
    const PrismaticCase cases[] = {
        {"no limits", 5.0f, std::nullopt, std::nullopt, false, 0.0f},
        {"on the upper limit", 1.0f, 1.0f, -1.0f, false, 0.0f},
        {"on the lower limit", -1.0f, 1.0f, -1.0f, false, 0.0f},
        {"above the upper limit", 1.5f, 1.0f, -1.0f, true, 0.5f},
        {"below the lower limit", -1.25f, 1.0f, -1.0f, true, -0.25f},
        {"both limits zero", 0.5f, 0.0f, 0.0f, true, 0.5f},
        {"upper below lower: the upper test wins", 0.5f, 0.0f, 1.0f, true, 0.5f},
        {"NaN activates neither", nan, 1.0f, -1.0f, false, 0.0f},
    };
    for (const PrismaticCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConstraintValue r;
        ConstraintJacobian<9> J;
        const TransformRT I;
        // B sits off the axis by 0.25 and -0.5, both exact in float. Rows 0 and 1 must report this
        // offset whether or not the axial limit is active.
        const bool active = EvalRigidPrismaticJointConstraint(I, {0.25f, -0.5f, c.s}, {}, {0, 0, 0}, c.upper, c.lower, &r, &J);
        EXPECT_EQ(active, c.active);
        EXPECT_EQ(r(2, 0), c.axial);
        // Comparisons with NaN are false, so neither limit triggers and row 2 must still be a
        // plain zero. The other rows are skipped because a NaN coordinate can spread through the
        // rotation product, 0 times NaN being NaN.
        if (std::isnan(c.s)) continue;
        EXPECT_EQ(r(0, 0), 0.25f);
        EXPECT_EQ(r(1, 0), -0.5f);
        // row 2 is −e_z for A's translation and e_z for B's when active, zero otherwise
        EXPECT_EQ(J(2, 2), c.active ? -1.0f : 0.0f);
        EXPECT_EQ(J(2, 8), c.active ? 1.0f : 0.0f);
        // Rows 0 and 1 are equality rows, present in the active and inactive cases alike. Column 0
        // is A's x translation and column 7 = 6 + 1 is B's y translation.
        EXPECT_EQ(J(0, 0), -1.0f);
        EXPECT_EQ(J(1, 7), 1.0f);
    }
}

}  // namespace position_constraints_test
}  // namespace tavik
