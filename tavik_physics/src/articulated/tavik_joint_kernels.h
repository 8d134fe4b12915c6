#pragma once
// Joint terms of an articulated body over one stage, as incremental potentials: each kernel adds
// its value to the objective, its gradient to the residual and its second derivative to the
// Hessian. Single-DoF kernels serve Prismatic and Revolute joints (one coordinate); rigid-body
// kernels serve Free and Spherical joints, whose joint transform moves like a rigid body
// (entries 0-2 translation, 3-5 a world-frame rotation vector applied on the left).
//
// GradTarget 0 differentiates with respect to the current value x, 1 with respect to the stage-
// start value x0 (2, inertia only, as 1). Every kernel adds to the outputs that are not null and
// returns at once when all are null; objective terms are formed in float and added to the double.
#include <tavik/articulated_actor_params.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>

#include <cmath>

namespace tavik {

// Viscous damping ½ (c/h) (x - x0)². Inline, as the next: a chain's assembly runs them per joint.
template <int GradTarget>
void AddSingleDofDamping(float x, float c, float x0, float h, double* objective, float* residual, float* hessian) {
    const float k = c / h;
    const float d = x - x0;
    if (objective) *objective += double(d * d * (k * 0.5f));
    if (residual) *residual += GradTarget == 0 ? k * d : -(k * d);
    if (hessian) *hessian += k;
}

// Joint inertia ½ m ((x - x0)/h - v0)².
template <int GradTarget>
void AddSingleDofInertia(float x, float m, float x0, float v0, float h, double* objective, float* residual,
                         float* hessian) {
    const float e = 1.0f / h;
    if (objective || residual) {
        // a = e (x - x0) - v0, fused
        const float a = std::fma(e, x - x0, -v0);
        if (objective) *objective += double((m * 0.5f) * (a * a));
        if (residual) *residual += GradTarget == 0 ? m * e * a : -(m * e * a);
    }
    if (hessian) *hessian += m * e * e;
}

// Coulomb friction with stiction and a Stribeck fall-off, μ h φ(|x - x0| / h). `fitted` takes the
// secant curvature φ'/s instead of φ''; `project` clamps a negative φ'' to 0.
template <int GradTarget>
void AddSingleDofFriction(bool fitted, bool project, const ArticulatedJointFrictionParams& friction, float h, float x,
                          float x0, double* objective, float* residual, float* hessian);

// Damping of a joint transform: (c/h) (½ |t - t0|² + ¼ ‖R - R0‖²). The Hessian is exact and not
// projected; the translation-rotation blocks are left alone.
template <int GradTarget>
void AddRigidBodyDamping(const TransformRT& x, float c, const TransformRT& x0, float h, double* objective,
                         NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian);

// The friction profile on the linear speed and on the angular speed of a joint transform.
template <int GradTarget>
void AddRigidBodyFriction(bool fitted, bool project, const ArticulatedJointFrictionParams& friction, float h,
                          const TransformRT& x, const TransformRT& x0, double* objective, NdArray<float, 6>* residual,
                          NdArray<float, 6, 6>* hessian);

namespace detail {

// The friction potential per unit force at speed s ≥ 0, φ'(s)/s and φ''(s).
struct FrictionProfile {
    float phi;
    float g;
    float curvature;
};
FrictionProfile EvaluateFrictionProfile(const ArticulatedJointFrictionParams& friction, float s);

}  // namespace detail

}  // namespace tavik
