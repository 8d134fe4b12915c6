/*
 * Checks the joint kernels in two ways: their residuals and Hessians against central differences
 * of their own objective and residual, and friction against closed values at rest and around its
 * fall-off speed. Each derivative test wraps a kernel in a function that takes a runtime target
 * and returns freshly zeroed results; a helper then moves one input by a small step either way and
 * compares. Target 0 differentiates by the current state x, target 1 by the earlier state x0. The
 * single-coordinate half works on plain floats, the rigid-body half on transforms with six
 * increments. The tests share helpers but no state, so they can run in any order.
 */
#include <articulated/tavik_joint_kernels.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <vector>

namespace tavik {
namespace tavik_joint_kernels_test {

// Starts at zero because the kernels write through pointers into it, so what is read back is one
// call's contribution. The objective is double: a central difference subtracts two nearly equal
// values, and float would lose most of the digits that remain.
struct Scalar {
    double objective = 0.0;
    float residual = 0.0f;
    float hessian = 0.0f;
};

// A single-DoF kernel at (x, x0) for one gradient target.
using ScalarKernel = std::function<Scalar(int target, float x, float x0)>;

// The arguments are not in the order of the struct's fields: here stiction comes before the
// fall-off speed, in the aggregate after it. All are floats, so a swap would still compile.
// Stiction adds to coulomb, so 1.5 and 0.5 give the peak force 2 that the friction tests expect.
ArticulatedJointFrictionParams Friction(float coulomb, float stiction, float falloff, float stribeck) {
    return {0.0f, coulomb, falloff, stiction, stribeck};
}

// Checks residual = d objective / d(x or x0) and Hessian = d residual / d(x or x0) by central
// differences of step e; both are O(e²) accurate, the float objective adds ~1e-7 |objective| / e.
void ExpectDerivatives(const ScalarKernel& kernel, int target, float x, float x0, float e, double tolerance) {
    // Moves only the input that the target differentiates by and holds the other, so one helper
    // covers both targets.
    const auto at = [&](float dx) { return target == 0 ? kernel(target, x + dx, x0) : kernel(target, x, x0 + dx); };
    const Scalar center = at(0.0f), plus = at(e), minus = at(-e);
    const double gradient = (plus.objective - minus.objective) / (2.0 * e);
    const double curvature = (double(plus.residual) - double(minus.residual)) / (2.0 * e);
    // The bound is absolute for small values and relative for large ones: at tolerance 2e-3 a
    // curvature of 0 may be off by 0.002, one of 1000 by about 2.
    EXPECT_NEAR(center.residual, gradient, tolerance * (1.0 + std::fabs(gradient))) << "target " << target;
    EXPECT_NEAR(center.hessian, curvature, tolerance * (1.0 + std::fabs(curvature))) << "target " << target;
}

TEST(JointKernels, SingleDofResidualAndHessianAreDerivatives) {
    const float h = 0.01f;
    struct Case {
        const char* name;
        ScalarKernel kernel;
        float x, x0;
    };
    // The target is a template argument of the kernel, so the runtime value can only choose
    // between two instantiations.
    const ScalarKernel damping = [h](int target, float x, float x0) {
        Scalar s;
        (target == 0 ? AddSingleDofDamping<0> : AddSingleDofDamping<1>)(x, 3.0f, x0, h, &s.objective, &s.residual, &s.hessian);
        return s;
    };
    const ScalarKernel inertia = [h](int target, float x, float x0) {
        Scalar s;
        (target == 0 ? AddSingleDofInertia<0> : AddSingleDofInertia<1>)(x, 0.5f, x0, 0.7f, h, &s.objective, &s.residual,
                                                                         &s.hessian);
        return s;
    };
    // Builds a kernel for one parameter set. The inner lambda captures h and params by value, as
    // it outlives this call. Both flags are false to get the plain second derivative; a clamped or
    // fitted Hessian would not match the differences where the curvature is negative.
    const auto friction = [h](ArticulatedJointFrictionParams params) -> ScalarKernel {
        return [h, params](int target, float x, float x0) {
            Scalar s;
            (target == 0 ? AddSingleDofFriction<0> : AddSingleDofFriction<1>)(false, false, params, h, x, x0, &s.objective,
                                                                               &s.residual, &s.hessian);
            return s;
        };
    };
    // The speed is |x - x0| / h, so with h = 0.01 a gap of 0.02 means 2. The Stribeck case has x
    // below x0, which also covers a negative direction of motion.
    const Case cases[] = {
        {"damping", damping, 0.3f, 0.25f},
        {"inertia", inertia, 0.3f, 0.2f},
        // speed 2 below the fall-off speed 5: the quadratic ramp
        {"friction ramp", friction(Friction(1.5f, 0.5f, 5.0f, 0.0f)), 0.32f, 0.30f},
        // speed 3 past the fall-off speed 1 with a Stribeck width 2
        {"friction Stribeck", friction(Friction(1.5f, 0.5f, 1.0f, 2.0f)), 0.27f, 0.30f},
        // speed 3 past the fall-off with no Stribeck width: flat force, zero curvature
        {"friction Coulomb", friction(Friction(1.5f, 0.5f, 1.0f, 0.0f)), 0.33f, 0.30f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A step of 1e-4 shifts the speed by 0.01, far less than the distance of each friction
        // case from its fall-off speed, so both samples stay on one branch of the profile. A case
        // placed at the kink would fail.
        for (int target : {0, 1}) ExpectDerivatives(c.kernel, target, c.x, c.x0, 1e-4f, 2e-3);
    }
}

TEST(JointKernels, FrictionAtRestIsCurvatureOnly) {
    const float h = 0.01f;
    const ArticulatedJointFrictionParams friction = Friction(1.5f, 0.5f, 0.2f, 0.3f);
    // Coulomb plus stiction, 1.5 + 0.5.
    const float mu = 2.0f;
    for (bool fitted : {false, true})
        for (bool project : {false, true}) {
            Scalar s;
            // Equal positions give zero speed, hence no energy and no force, but a finite
            // stiffness: 2 · 2 / (0.2 · 0.01) = 2000. It is positive, so neither flag may change
            // it.
            AddSingleDofFriction<0>(fitted, project, friction, h, 0.4f, 0.4f, &s.objective, &s.residual, &s.hessian);
            EXPECT_EQ(s.objective, 0.0);
            EXPECT_EQ(s.residual, 0.0f);
            EXPECT_FLOAT_EQ(s.hessian, 2.0f * mu / (0.2f * h));
            // the rigid-body form: both diagonal blocks, nothing coupled
            const TransformRT pose{{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}, {1, 2, 3}};
            double objective = 0.0;
            NdArray<float, 6> residual{};
            NdArray<float, 6, 6> hessian{};
            // The same pose goes in twice, so the relative motion must come out as exactly zero
            // even for a rotated pose with rounded quaternion entries. Translation and rotation
            // share the parameters, hence one value on all six diagonal entries.
            AddRigidBodyFriction<0>(fitted, project, friction, h, pose, pose, &objective, &residual, &hessian);
            EXPECT_EQ(objective, 0.0);
            for (size_t i = 0; i < 6; ++i) {
                EXPECT_EQ(residual[i], 0.0f);
                for (size_t j = 0; j < 6; ++j)
                    EXPECT_FLOAT_EQ(hessian[i][j], i == j ? 2.0f * mu / (0.2f * h) : 0.0f) << i << ", " << j;
            }
        }
    // no fall-off speed: nothing at all
    Scalar none;
    // The stiffness at rest, 2μ / (v_f h), has no finite value for v_f = 0, so this input has to
    // be caught before the division.
    AddSingleDofFriction<0>(false, false, Friction(1.5f, 0.5f, 0.0f, 0.0f), h, 0.4f, 0.4f, &none.objective,
                            &none.residual, &none.hessian);
    EXPECT_EQ(none.objective, 0.0);
    EXPECT_EQ(none.residual, 0.0f);
    EXPECT_EQ(none.hessian, 0.0f);
}

TEST(JointKernels, FrictionForceAroundTheFallOff) {
    const ArticulatedJointFrictionParams friction = Friction(1.5f, 0.5f, 1.0f, 0.0f);
    // force μ φ'(s) = μ g s: nearly μ just below v_f, coulomb just above
    const detail::FrictionProfile below = detail::EvaluateFrictionProfile(friction, 0.999f);
    // Without a Stribeck width the stiction part drops out at once, so the force jumps from about
    // 2 to 1.5 across v_f = 1.
    const detail::FrictionProfile above = detail::EvaluateFrictionProfile(friction, 1.001f);
    EXPECT_NEAR(2.0f * below.g * 0.999f, 2.0f, 1e-5f);
    EXPECT_NEAR(2.0f * above.g * 1.001f, 1.5f, 1e-6f);
    // with a Stribeck width the curvature just past v_f is negative: project clamps it, fitted takes g
    const ArticulatedJointFrictionParams stribeck = Friction(1.5f, 0.5f, 1.0f, 0.5f);
    const detail::FrictionProfile past = detail::EvaluateFrictionProfile(stribeck, 1.2f);
    // Stops the test if the curvature is not negative, since the clamped and unclamped cases below
    // would then no longer differ as expected.
    ASSERT_LT(past.curvature, 0.0f);
    const float h = 0.01f;
    // Expected Hessians are μ k / h = 200 k: the true negative curvature without flags, 0 when
    // projected, and the secant g when fitted.
    for (const auto& [fitted, project, k] : {std::tuple{false, false, past.curvature}, std::tuple{false, true, 0.0f},
                                             std::tuple{true, false, past.g}}) {
        float hessian = 0.0f;
        // 0.012 / 0.01 is the speed 1.2 at which the profile was evaluated above. Null objective
        // and residual pointers ask for the Hessian alone.
        AddSingleDofFriction<0>(fitted, project, stribeck, h, 0.012f, 0.0f, nullptr, nullptr, &hessian);
        EXPECT_FLOAT_EQ(hessian, 2.0f * k / h) << fitted << project;
    }
    // far past it the force tends to coulomb
    EXPECT_NEAR(2.0f * detail::EvaluateFrictionProfile(stribeck, 10.0f).g * 10.0f, 1.5f, 1e-5f);
}

// The derivative tests run targets 0 and 1 only; exact equality here extends their result for
// target 1 to target 2.
TEST(JointKernels, InertiaTargetTwoIsTargetOne) {
    float r1 = 0.0f, r2 = 0.0f, h1 = 0.0f, h2 = 0.0f;
    double o1 = 0.0, o2 = 0.0;
    AddSingleDofInertia<1>(0.3f, 0.5f, 0.2f, 0.7f, 0.01f, &o1, &r1, &h1);
    AddSingleDofInertia<2>(0.3f, 0.5f, 0.2f, 0.7f, 0.01f, &o2, &r2, &h2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(o1, o2);
    EXPECT_EQ(h1, h2);
}

// ---------------------------------------------------------------------------------------------
// rigid-body joints: derivatives along translations and left rotation increments

struct Rigid {
    // Entries 0 to 2 belong to translation, 3 to 5 to rotation, the same numbering as k in Moved.
    double objective = 0.0;
    NdArray<float, 6> residual{};
    NdArray<float, 6, 6> hessian{};
};

using RigidKernel = std::function<Rigid(int target, const TransformRT& x, const TransformRT& x0)>;

// Applies increment k: 0 to 2 shift the translation, 3 to 5 turn about a fixed axis by multiplying
// from the left. Multiplying from the right would turn about the body's own axes and test another
// gradient. The work is done in double and rounded once at the end.
TransformRT Moved(const TransformRT& T, int k, double e) {
    // Eigen's constructor takes w first, while the transform stores x, y, z, w.
    Eigen::Quaterniond q(T.rotation.w, T.rotation.x, T.rotation.y, T.rotation.z);
    Eigen::Vector3d t(T.translation[0], T.translation[1], T.translation[2]);
    if (k < 3) t[k] += e;
    else q = Eigen::Quaterniond(Eigen::AngleAxisd(e, Eigen::Vector3d::Unit(k - 3))) * q;
    return {{float(q.x()), float(q.y()), float(q.z()), float(q.w())}, {float(t.x()), float(t.y()), float(t.z())}};
}

// Normalizes the axis, as Eigen's AngleAxis needs a unit vector; callers can pass one such as {1,
// 2, 3}.
TransformRT Pose(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis.normalized()));
    return {{float(q.x()), float(q.y()), float(q.z()), float(q.w())}, {float(t.x()), float(t.y()), float(t.z())}};
}

// residual = central differences of the objective; `symmetricHessian`: Hessian = the symmetric
// part of the central differences of the residual (a rotation gradient's derivative along left
// increments is not symmetric away from a stationary point)
void ExpectRigidDerivatives(const RigidKernel& kernel, int target, const TransformRT& x, const TransformRT& x0,
                            bool checkHessian, double tolerance) {
    // Larger than the scalar step because poses are rounded to float: an entry just below 1 is off
    // by up to 3e-8, about 3e-5 of this step.
    const double e = 1e-3;
    const Rigid center = kernel(target, x, x0);
    Eigen::Matrix<double, 6, 6> D;
    for (int k = 0; k < 6; ++k) {
        const Rigid plus = target == 0 ? kernel(target, Moved(x, k, e), x0) : kernel(target, x, Moved(x0, k, e));
        const Rigid minus = target == 0 ? kernel(target, Moved(x, k, -e), x0) : kernel(target, x, Moved(x0, k, -e));
        const double gradient = (plus.objective - minus.objective) / (2 * e);
        EXPECT_NEAR(center.residual[size_t(k)], gradient, tolerance * (1 + std::fabs(gradient))) << "entry " << k;
        // Column k holds how all six residual entries respond to increment k.
        for (int i = 0; i < 6; ++i) D(i, k) = (double(plus.residual[size_t(i)]) - double(minus.residual[size_t(i)])) / (2 * e);
    }
    if (!checkHessian) return;
    const Eigen::Matrix<double, 6, 6> S = 0.5 * (D + D.transpose());
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(center.hessian[size_t(i)][size_t(j)], S(i, j), tolerance * (1 + std::fabs(S(i, j)))) << i << ", " << j;
}

TEST(JointKernels, RigidBodyResidualsAreGradients) {
    const float h = 0.01f;
    const RigidKernel damping = [h](int target, const TransformRT& x, const TransformRT& x0) {
        Rigid r;
        (target == 0 ? AddRigidBodyDamping<0> : AddRigidBodyDamping<1>)(x, 0.2f, x0, h, &r.objective, &r.residual, &r.hessian);
        return r;
    };
    const auto friction = [h](ArticulatedJointFrictionParams params) -> RigidKernel {
        return [h, params](int target, const TransformRT& x, const TransformRT& x0) {
            Rigid r;
            (target == 0 ? AddRigidBodyFriction<0> : AddRigidBodyFriction<1>)(false, false, params, h, x, x0, &r.objective,
                                                                               &r.residual, &r.hessian);
            return r;
        };
    };
    const TransformRT x0 = Pose(0.7, {1, 2, 3}, {0.1, 0.2, 0.3});
    // 0.3 rad and 0.05 m apart: angular speed 30, linear speed ~5
    const Eigen::Quaterniond q0(x0.rotation.w, x0.rotation.x, x0.rotation.y, x0.rotation.z);
    // The increment is on the left of q0, so the rotation from x0 to the moved pose is 0.3 rad
    // about this axis, at an angle that all three rotation entries can't reduce to one coordinate.
    const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(0, 1, -1).normalized())) * q0;
    const TransformRT moved{{float(q.x()), float(q.y()), float(q.z()), float(q.w())}, {0.13f, 0.16f, 0.32f}};
    // damping: residual and Hessian exact
    for (int target : {0, 1}) ExpectRigidDerivatives(damping, target, moved, x0, true, 2e-3);
    // friction past the fall-off (with a Stribeck width) and on the ramp: residuals exact
    for (int target : {0, 1}) {
        // The shift (0.03, -0.04, 0.02) is about 0.054 long, a speed of 5.4. That and the angular
        // 30 both exceed the fall-off speed 1, and both stay below the 100 of the next call, so
        // each call tests one branch for both parts.
        ExpectRigidDerivatives(friction(Friction(1.5f, 0.5f, 1.0f, 4.0f)), target, moved, x0, false, 2e-3);
        ExpectRigidDerivatives(friction(Friction(1.5f, 0.5f, 100.0f, 0.0f)), target, moved, x0, false, 2e-3);
    }
}

TEST(JointKernels, RigidDampingTargetOneSwapsTheTransforms) {
    const TransformRT a = Pose(0.7, {1, 2, 3}, {0.1, 0.2, 0.3});
    const TransformRT b = Pose(-0.4, {0, 1, 0}, {-0.3, 0.0, 0.5});
    Rigid r0, r1;
    // Both calls differentiate by b: as the first transform under target 0, as the second under
    // target 1. Results match only because damping depends on the relative motion symmetrically,
    // and the exact comparison requires the same arithmetic in both.
    AddRigidBodyDamping<0>(b, 0.2f, a, 0.01f, &r0.objective, &r0.residual, &r0.hessian);
    AddRigidBodyDamping<1>(a, 0.2f, b, 0.01f, &r1.objective, &r1.residual, &r1.hessian);
    EXPECT_EQ(r0.objective, r1.objective);
    EXPECT_EQ(r0.residual, r1.residual);
    EXPECT_EQ(r0.hessian, r1.hessian);
    // the coupling blocks stay zero
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 3; j < 6; ++j) EXPECT_EQ(r0.hessian[i][j] + r0.hessian[j][i], 0.0f);
}

}  // namespace tavik_joint_kernels_test
}  // namespace tavik
