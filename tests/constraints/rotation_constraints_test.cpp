/*
 * Checks the kernels whose residual is a rotation vector, the log of a product X of quaternions.
 * The fixed, target and relative range Jacobian tests work backwards: they choose the residual
 * vector, draw the other rotations at random and solve for the last one so that X is the exp of
 * that vector. ExpectColumn then compares the Jacobian with central differences in which one
 * quaternion is turned on the left. The rod test does the same for an element whose director has
 * to follow its moving tangent. The remaining tests cover degenerate quaternions, signs and the
 * order in which limits are tested.
 */
#include "finite_differences.h"

#include <tavik_core/constraints/rotation_constraints.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace tavik {
namespace rotation_constraints_test {

using namespace finite_differences;
using Vec3 = NdArray<float, 3>;

// Eigen's constructor takes w first while Quaternion's braces take x, y, z, w, so these two
// helpers are where the order changes.
Eigen::Quaterniond ToEigen(const Quaternion& q) { return {q.w, q.x, q.y, q.z}; }
Quaternion FromEigen(const Eigen::Quaterniond& q) { return {float(q.x()), float(q.y()), float(q.z()), float(q.w())}; }
Eigen::Vector3d ToEigen(const ConstraintValue& r) { return {r(0, 0), r(1, 0), r(2, 0)}; }

// exp(v) through Eigen's angle-axis, in double
Eigen::Quaterniond Exp(const Eigen::Vector3d& v) {
    const double angle = v.norm();
    // The zero vector has no axis, and v / angle would divide zero by zero.
    if (angle == 0) return Eigen::Quaterniond::Identity();
    return Eigen::Quaterniond(Eigen::AngleAxisd(angle, v / angle));
}

// log(q) through Eigen's angle-axis, angle in [0, π]
Eigen::Vector3d Log(Eigen::Quaterniond q) {
    // q and -q are the same rotation, and the one with w >= 0 gives the shorter vector. For
    // example w = -cos(0.5) would read as an angle of 2π - 1; after the flip it is 1.
    if (q.w() < 0) q.coeffs() = -q.coeffs();
    const Eigen::AngleAxisd aa(q);
    return aa.angle() * aa.axis();
}

Eigen::Quaterniond RandomRotation(std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, 1.0);
    return Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized();
}

// Residual directions and sizes: both sides of the small-angle switch of Jl⁻¹ (|r|² = 3.437e-4,
// |r| = 0.018539), an ordinary angle and one near π.
struct AngleCase {
    const char* name;
    double angle;
};
// The squares 0.0180² = 3.24e-4 and 0.0191² = 3.65e-4 fall on either side of the switch. The last
// angle stops 0.05 short of π, where the log jumps to the opposite vector; a step of 1e-3 cannot
// carry the residual across that jump.
constexpr AngleCase kAngles[] = {
    {"just below the small-angle switch", 0.0180}, {"just above the small-angle switch", 0.0191},
    {"one radian", 1.0},                            {"near pi", std::numbers::pi - 0.05},
};
// All three components are non-zero and y is negative, so zero limits are violated from above and
// from below. At the smallest angle the x component is about 0.303 * 0.018 = 0.0055, still larger
// than the difference step of 1e-3, so no component changes sign between r(h) and r(-h).
const Eigen::Vector3d kAxis = Eigen::Vector3d(0.3, -0.5, 0.8).normalized();

TEST(RotationConstraints, FixedRotationJacobiansMatchFiniteDifferences) {
    // The generator lives outside the loop, so each angle gets fresh rotations, and adding or
    // reordering cases changes the draws of those that follow.
    std::mt19937 rng(11);
    for (const AngleCase& c : kAngles) {
        SCOPED_TRACE(c.name);
        const Eigen::Vector3d r0 = c.angle * kAxis;
        // With q1 = exp(r0) e3 e2*, the product q1 q2 q3* collapses to exp(r0) for whatever e2 and
        // e3 are drawn, so the expected residual is r0 itself.
        const Eigen::Quaterniond e2 = RandomRotation(rng), e3 = RandomRotation(rng);
        // X = q1 q2 q3* = exp(r0)
        const Quaternion q1 = FromEigen(Exp(r0) * e3 * e2.conjugate()), q2 = FromEigen(e2), q3 = FromEigen(e3);
        ConstraintValue r;
        ConstraintJacobian<3> dQ1, dTarget;
        EvalRotationFixedConstraint(q1, q2, q3, &r, &dQ1, &dTarget);
        EXPECT_LT((ToEigen(r) - r0).norm(), 2e-5);
        for (int k = 0; k < 3; ++k) {
            ExpectColumn(dQ1, k, [&](double h) {
                ConstraintValue v;
                EvalRotationFixedConstraint(RotateLeft(q1, k, h), q2, q3, &v, nullptr, nullptr);
                return v;
            }, "orientation");
            // A left turn exp(ω) of q3 leaves X = q1 q2 q3* on the right, as exp(-ω). The target
            // block is therefore minus the transpose of Jl⁻¹(r), and in general not minus the
            // orientation block, though the two are opposed at r = 0.
            ExpectColumn(dTarget, k, [&](double h) {
                ConstraintValue v;
                EvalRotationFixedConstraint(q1, q2, RotateLeft(q3, k, h), &v, nullptr, nullptr);
                return v;
            }, "target");
        }
    }
}

TEST(RotationConstraints, RelativeRotationTargetJacobiansMatchFiniteDifferences) {
    std::mt19937 rng(12);
    for (const AngleCase& c : kAngles) {
        SCOPED_TRACE(c.name);
        const Eigen::Vector3d r0 = c.angle * kAxis;
        const Eigen::Quaterniond ea = RandomRotation(rng), ec = RandomRotation(rng), ed = RandomRotation(rng);
        // X = c* d* a* b c = exp(r0)
        const Quaternion a = FromEigen(ea), cc = FromEigen(ec), d = FromEigen(ed);
        // Substituting b = a d c exp(r0) c* into X cancels a, d and c from the inside out and
        // leaves exp(r0).
        const Quaternion b = FromEigen(ea * ed * ec * Exp(r0) * ec.conjugate());
        ConstraintValue r;
        ConstraintJacobian<6> J;
        ConstraintJacobian<3> dTarget;
        EvalJointRotationTargetConstraint(a, b, cc, d, &r, &J, &dTarget);
        EXPECT_LT((ToEigen(r) - r0).norm(), 2e-5);
        // Columns 0 to 2 turn body a and 3 to 5 turn body b, so k = 4 turns b about y. There are
        // no translation columns.
        for (int k = 0; k < 6; ++k)
            ExpectColumn(J, k, [&](double h) {
                ConstraintValue v;
                EvalJointRotationTargetConstraint(k < 3 ? RotateLeft(a, k, h) : a, k < 3 ? b : RotateLeft(b, k - 3, h),
                                                  cc, d, &v, nullptr, nullptr);
                return v;
            }, "bodies");
        for (int k = 0; k < 3; ++k)
            ExpectColumn(dTarget, k, [&](double h) {
                ConstraintValue v;
                EvalJointRotationTargetConstraint(a, b, cc, RotateLeft(d, k, h), &v, nullptr, nullptr);
                return v;
            }, "target");
    }
}

TEST(RotationConstraints, RelativeRangeJacobiansMatchFiniteDifferences) {
    std::mt19937 rng(13);
    const Vec3 zero{0, 0, 0};
    for (const AngleCase& c : kAngles) {
        SCOPED_TRACE(c.name);
        const Eigen::Vector3d l0 = c.angle * kAxis;
        const Eigen::Quaterniond ea = RandomRotation(rng), ec = RandomRotation(rng), ed = RandomRotation(rng);
        // X = (c* a* b c) d* = exp(l0)
        const Quaternion a = FromEigen(ea), cc = FromEigen(ec), d = FromEigen(ed);
        // Here d* multiplies X on the right, outside the conjugation by c, whereas the target
        // kernel has it inside. The solved b therefore has d after exp(l0), and the two formulas
        // are not interchangeable.
        const Quaternion b = FromEigen(ea * ec * Exp(l0) * ed * ec.conjugate());
        ConstraintValue r;
        ConstraintJacobian<6> J;
        bool active = false;
        // all limits 0: every component violated, the residual is |l| component-wise
        EvalJointRotationRangeConstraint(a, b, cc, d, zero, zero, &r, &J, active);
        EXPECT_TRUE(active);
        // The y component of l0 is negative, so it is below its zero limit and is reported as 0 -
        // l, which is positive. At one radian, l.y = -0.505 gives 0.505, and the matching Jacobian
        // row changes sign with it.
        EXPECT_LT((ToEigen(r) - l0.cwiseAbs()).norm(), 2e-5);
        for (int k = 0; k < 6; ++k)
            ExpectColumn(J, k, [&](double h) {
                ConstraintValue v;
                bool unused = false;
                EvalJointRotationRangeConstraint(k < 3 ? RotateLeft(a, k, h) : a, k < 3 ? b : RotateLeft(b, k - 3, h),
                                                 cc, d, zero, zero, &v, nullptr, unused);
                return v;
            }, "bodies");
    }
}

TEST(RotationConstraints, RotationRangeJacobianMatchesFiniteDifferences) {
    const Vec3 zero{0, 0, 0};
    for (const AngleCase& c : kAngles) {
        SCOPED_TRACE(c.name);
        const Eigen::Vector3d v0 = c.angle * kAxis;
        const Vec3 v{float(v0[0]), float(v0[1]), float(v0[2])};
        ConstraintValue r;
        ConstraintJacobian<3> J;
        bool active = false;
        EvalRotationRangeConstraint(v, zero, zero, &r, &J, active);
        EXPECT_TRUE(active);
        // the joint rotation turned on the left by exp(ω), its vector taken by Eigen
        for (int k = 0; k < 3; ++k)
            ExpectColumn(J, k, [&](double h) {
                // The kernel takes a rotation vector, so the turned rotation has to come back
                // through Log. Adding h to v directly would measure the derivative with respect to
                // the vector's components and miss Jl⁻¹.
                const Eigen::Vector3d moved = Log(Exp(h * Eigen::Vector3d::Unit(k)) * Exp(v0));
                const Vec3 mv{float(moved[0]), float(moved[1]), float(moved[2])};
                ConstraintValue out;
                bool unused = false;
                EvalRotationRangeConstraint(mv, zero, zero, &out, nullptr, unused);
                return out;
            }, "joint");
    }
}

// A rod element along a tilted direction with a director normal to it; the rigid body, the root
// and the frames are random.
struct RodSetup {
    Quaternion a, c, d;
    TransformRT root;
    // The tests read lanes 0 to 2 as coordinates. MakeRod puts 7 in the fourth lane of x1, so x1 -
    // x0 has a non-zero fourth lane, and a length taken over all four lanes would be wrong.
    Simd<float, 4> x0, x1, m;
    // Entries 0 to 2 are added to x0 and 4 to 6 to x1; entries 3 and 7 are the two twists.
    std::array<float, 8> u;
};

RodSetup MakeRod(std::mt19937& rng) {
    RodSetup s;
    s.a = FromEigen(RandomRotation(rng));
    s.c = FromEigen(RandomRotation(rng));
    s.d = FromEigen(RandomRotation(rng));
    s.root = {FromEigen(RandomRotation(rng)), {0.5f, -1.0f, 2.0f}};
    s.x0 = Simd<float, 4>::Set(0.1f, 0.2f, -0.3f, 0.0f);
    s.x1 = Simd<float, 4>::Set(0.9f, 0.5f, 0.1f, 7.0f);
    s.u = {0.01f, -0.02f, 0.03f, 0.2f, -0.01f, 0.02f, 0.05f, -0.3f};
    // The literals repeat x1 - x0 plus the difference of the displacements set above, giving
    // (0.78, 0.34, 0.42) before normalising. A change to x0, x1 or u has to be made here too, or
    // the director is no longer normal to the deformed element.
    const Eigen::Vector3d t = Eigen::Vector3d(0.8 - 0.01 - 0.01, 0.3 + 0.02 + 0.02, 0.4 + 0.05 - 0.03).normalized();
    // The cross product makes m normal to t. The second vector is arbitrary as long as it is not
    // parallel to t, which would leave nothing to normalise.
    const Eigen::Vector3d m = t.cross(Eigen::Vector3d(0.2, 0.7, -0.4)).normalized();
    s.m = Simd<float, 4>::Set(float(m[0]), float(m[1]), float(m[2]), 0.0f);
    return s;
}

// The residual with the values u and the director carried along without twisting: its component
// along the new tangent is removed (first order: ∂m = −t (m·∂t)), then renormalised.
ConstraintValue RodResidual(const RodSetup& s, const std::array<float, 8>& u, Eigen::Vector3d m) {
    const Eigen::Vector3d e(double(s.x1[0] + u[4]) - (s.x0[0] + u[0]), double(s.x1[1] + u[5]) - (s.x0[1] + u[1]),
                            double(s.x1[2] + u[6]) - (s.x0[2] + u[2]));
    const Eigen::Vector3d t = e.normalized();
    // The order matters: the tangent of the moved nodes comes first, then the projection, then the
    // length. At the unmoved u the director is already normal to t, so the projection changes
    // nothing beyond rounding.
    m = (m - t * t.dot(m)).normalized();
    ConstraintValue r;
    EvalRodElementRotationToRigidConstraint(s.a, s.root, s.x0, s.x1,
                                            Simd<float, 4>::Set(float(m[0]), float(m[1]), float(m[2]), 0.0f),
                                            Span<const float>(u.data(), 8), s.c, s.d, &r, nullptr, nullptr);
    return r;
}

TEST(RotationConstraints, RodElementJacobianMatchesFiniteDifferences) {
    std::mt19937 rng(14);
    for (int seed = 0; seed < 3; ++seed) {
        const RodSetup s = MakeRod(rng);
        const Eigen::Vector3d m(s.m[0], s.m[1], s.m[2]);
        ConstraintValue r;
        ConstraintJacobian<11> J;
        ConstraintJacobian<3> dTarget;
        EvalRodElementRotationToRigidConstraint(s.a, s.root, s.x0, s.x1, s.m, Span<const float>(s.u.data(), 8), s.c,
                                                s.d, &r, &J, &dTarget);
        for (int k = 0; k < 3; ++k) {
            ExpectColumn(J, k, [&](double h) {
                // Only the copy's quaternion changes; the nodes and the director stay, so the
                // difference isolates the body's three columns.
                RodSetup moved = s;
                moved.a = RotateLeft(s.a, k, h);
                return RodResidual(moved, s.u, m);
            }, "rigid body");
            ExpectColumn(dTarget, k, [&](double h) {
                RodSetup moved = s;
                moved.d = RotateLeft(s.d, k, h);
                return RodResidual(moved, s.u, m);
            }, "target");
        }
        // Entries 3 and 7 are left out because they are twists, not positions. The body fills the
        // first three columns, so u[k] sits in column 3 + k; u[5], for example, is in column 8.
        for (int k : {0, 1, 2, 4, 5, 6})
            ExpectColumn(J, 3 + k, [&](double h) {
                std::array<float, 8> u = s.u;
                u[size_t(k)] += float(h);
                return RodResidual(s, u, m);
            }, "node position", 5e-3);
        // the first twist turns the director about the tangent
        const Eigen::Vector3d e(double(s.x1[0] + s.u[4]) - (s.x0[0] + s.u[0]),
                                double(s.x1[1] + s.u[5]) - (s.x0[1] + s.u[1]),
                                double(s.x1[2] + s.u[6]) - (s.x0[2] + s.u[2]));
        const Eigen::Vector3d t = e.normalized();
        // Perturbing u[3] would give a difference of zero, because the residual sees a twist only
        // through the director it is handed. Turning m about the tangent by h stands in for it,
        // and the column is 3 + 3 = 6.
        ExpectColumn(J, 3 + 3, [&](double h) { return RodResidual(s, s.u, Eigen::AngleAxisd(h, t) * m); }, "twist");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(J(i, 3 + 7), 0.0f);
            // Positions enter through the difference of the two nodes, so moving both together
            // changes nothing and the second node's columns are the negated first ones. The column
            // of the second twist is zero.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(J(i, 3 + 4 + k), -J(i, 3 + k));
        }
        // the twist values themselves do not enter the residual
        std::array<float, 8> twisted = s.u;
        twisted[3] += 0.5f;
        twisted[7] -= 0.5f;
        ConstraintValue same;
        EvalRodElementRotationToRigidConstraint(s.a, s.root, s.x0, s.x1, s.m, Span<const float>(twisted.data(), 8),
                                                s.c, s.d, &same, nullptr, nullptr);
        // Exact equality: the twist values may not change the residual even by rounding.
        EXPECT_EQ(ToEigen(same), ToEigen(r));
    }
}

TEST(RotationConstraints, FixedRotationEdgeCases) {
    const Quaternion I;
    struct Case {
        const char* name;
        // Components are x, y, z, w. The negated identity must give zero and not a full turn. {1,
        // 0, 0, 0} is a turn of 2 acos(0) = π about x, where w cannot settle the sign, and the
        // table fixes it at +π. The zero quaternion is no rotation, yet has to give a finite zero.
        Quaternion q1;
        Eigen::Vector3d r;
    } cases[] = {
        {"at the target", I, {0, 0, 0}},
        {"negated identity", {0, 0, 0, -1}, {0, 0, 0}},
        {"half turn with w exactly 0", {1, 0, 0, 0}, {std::numbers::pi, 0, 0}},
        {"zero quaternion", {0, 0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConstraintValue r;
        EvalRotationFixedConstraint(c.q1, I, I, &r, nullptr, nullptr);
        // A NaN residual fails here as well, since NaN < 1e-6 is false.
        EXPECT_LT((ToEigen(r) - c.r).norm(), 1e-6);
    }
    // q1 ⊗ q2 = q3: identity Jacobians
    std::mt19937 rng(3);
    const Quaternion q2 = FromEigen(RandomRotation(rng)), q1 = FromEigen(RandomRotation(rng));
    ConstraintValue r;
    ConstraintJacobian<3> dQ1, dTarget;
    // q3 = q1 q2 makes X the identity, where Jl⁻¹ is the identity matrix too. The product is
    // rounded to float on its way into q3, hence the tolerances.
    EvalRotationFixedConstraint(q1, q2, FromEigen(ToEigen(q1) * ToEigen(q2)), &r, &dQ1, &dTarget);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r(i, 0), 0.0f, 1e-6f);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(dQ1(i, j), i == j ? 1.0f : 0.0f, 1e-6f);
            EXPECT_NEAR(dTarget(i, j), i == j ? -1.0f : 0.0f, 1e-6f);
        }
    }
}

TEST(RotationConstraints, TargetReachedGivesOpposedBodyColumns) {
    std::mt19937 rng(4);
    const Eigen::Quaterniond ea = RandomRotation(rng), ec = RandomRotation(rng), ed = RandomRotation(rng);
    ConstraintValue r;
    ConstraintJacobian<6> J;
    // With b = a d, X reduces to c* c, the identity, whatever c is.
    EvalJointRotationTargetConstraint(FromEigen(ea), FromEigen(ea * ed), FromEigen(ec), FromEigen(ed), &r, &J, nullptr);
    EXPECT_LT(ToEigen(r).norm(), 1e-6);
    // Turning a inserts exp(-ω) between a* and b, exactly where a turn of b inserts exp(ω). To
    // first order only the difference of the two turns counts, which makes the blocks negatives of
    // each other.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(J(i, j), -J(i, 3 + j));
}

// Rotation vector v against per-component limits; both kernels' orders where the limits cross.
struct RangeCase {
    const char* name;
    Vec3 v, lower, upper;
    bool active;
    Vec3 r;
    // The sign applied to each row of Jl⁻¹: 1 when the upper limit is violated, -1 for the lower
    // and 0 for a component inside its limits.
    NdArray<float, 3> rowSign;
};

TEST(RotationConstraints, RotationRangeTable) {
    // One violated component raises the flag while the other rows stay zero: y = 0.7 over 0.5
    // gives 0.2. In the crossed row x = 0.5 lies 0.5 beyond either limit, so the residual cannot
    // show which test won; the row sign of 1 does.
    const RangeCase cases[] = {
        {"inside", {0.1f, -0.1f, 0.2f}, {-1, -1, -1}, {1, 1, 1}, false, {0, 0, 0}, {0, 0, 0}},
        {"only y above", {0.1f, 0.7f, 0.2f}, {-1, -1, -1}, {1, 0.5f, 1}, true, {0, 0.2f, 0}, {0, 1, 0}},
        {"x below", {-1.5f, 0, 0}, {-1, -1, -1}, {1, 1, 1}, true, {0.5f, 0, 0}, {-1, 0, 0}},
        {"lower above upper: upper wins", {0.5f, 0, 0}, {1, -1, -1}, {0, 1, 1}, true, {0.5f, 0, 0}, {1, 0, 0}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConstraintValue r;
        ConstraintJacobian<3> J;
        bool active = !c.active;
        EvalRotationRangeConstraint(c.v, c.lower, c.upper, &r, &J, active);
        EXPECT_EQ(active, c.active);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(r(i, 0), c.r[size_t(i)], 1e-6f);
            // a violated row carries Jl⁻¹'s diagonal (near 1 for these angles) with its sign
            EXPECT_NEAR(J(i, i), c.rowSign[size_t(i)], 0.1f);
            if (c.rowSign[size_t(i)] == 0) {
                for (int j = 0; j < 3; ++j) EXPECT_EQ(J(i, j), 0.0f);
            }
        }
        bool flag = !c.active;
        EvalRotationRangeConstraint(c.v, c.lower, c.upper, nullptr, nullptr, flag);
        EXPECT_EQ(flag, c.active);
    }
}

TEST(RotationConstraints, RelativeRangeTestsTheLowerLimitFirst) {
    const Quaternion I;
    const Quaternion b = FromEigen(Exp({0.5, 0, 0}));
    ConstraintValue r;
    ConstraintJacobian<6> J;
    bool active = false;
    // lower 1 above upper 0 with l = 0.5 between: the lower violation is reported (sign −1)
    EvalJointRotationRangeConstraint(I, b, I, I, {1, -1, -1}, {0, 1, 1}, &r, &J, active);
    EXPECT_TRUE(active);
    EXPECT_NEAR(r(0, 0), 0.5f, 1e-6f);
    // Unflipped, the rotation vector grows with b and shrinks with a, giving -1 for a and 1 for b.
    // The lower violation negates the row, so a positive entry for a shows that the lower limit
    // was chosen; the residual would be 0.5 for either limit.
    EXPECT_GT(J(0, 0), 0.9f);
    EXPECT_LT(J(0, 3), -0.9f);
    // limits enclosing the rotation: flag false, everything zero
    EvalJointRotationRangeConstraint(I, b, I, I, {-1, -1, -1}, {1, 1, 1}, &r, &J, active);
    // r, J and the flag still hold the violated results of the previous call, so these checks pass
    // only if the kernel overwrites them with zeros and clears the flag.
    EXPECT_FALSE(active);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r(i, 0), 0.0f);
        for (int j = 0; j < 6; ++j) EXPECT_EQ(J(i, j), 0.0f);
    }
}

}  // namespace rotation_constraints_test
}  // namespace tavik
