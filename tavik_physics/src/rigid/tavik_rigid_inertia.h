#pragma once
// Inertial and external-force terms of one rigid body over a stage, added to a 6-DOF objective,
// residual and Hessian (entries 0-2 translation, 3-5 a world-frame rotation vector applied on the
// left of the rotation). The rigid assembly calls them once per actor with the tensor form; the
// articulated assembly calls the scalar forms once per free or spherical joint.
//
// Every kernel adds to the outputs that are not null and does nothing when all are null. The
// objective's float terms are widened to double only when added.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/utils/simd.h>

namespace tavik {

// Rotational mass data: one number for an isotropic body, or a symmetric 3x3 tensor held as
// three 4-lane columns (lane 3 unused).
using RigidTensor = NdArray<Simd<float, 4>, 3>;

// What the merit form differentiates: the current pose (the Newton solve), or, for the backward
// pass of differentiable steps, the stage-start pose or the stage-start velocity.
enum class RigidGradTarget : int { CurrentPose = 0, StageStartPose = 1, StageStartVelocity = 2 };

// Discrete Newton-Euler equation: the change of the linear and the world angular momentum over the
// stage (I_w w - I_w0 w0, its gyroscopic term included), so a free body keeps both; `inertia` is the
// inertia tensor in the actor frame, rotated by the current and the stage-start rotation. Its
// Hessian is I_w / h^2 scaled on both sides along the stage's turn θ by the square root of cos θ,
// the angular velocity's own derivative there (so I_w / h^2 at the stage start); the tensor's turn
// and the gyroscopic term are left out. Only vcom and omega of `stageStartVel` are read.
template <typename T>
void AddRigidBodyInertiaNewtonEuler(float mass, const T& inertia, float h, const TransformRT& pose,
                                    const TransformRT& stageStartPose, const RigidBodyVel& stageStartVel,
                                    double* objective, NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian);

// Kinetic merit of the whole velocity field of the body; `secondMoment` is the second-moment matrix
// in the actor frame, rotated by the stage-start rotation. For the current pose the residual is the
// exact gradient and the Hessian the symmetric part of its derivative; the two backward targets
// give the derivatives the differentiable step needs.
template <RigidGradTarget Target, typename T>
void AddRigidBodyInertiaFromMerit(float mass, const T& secondMoment, float h, const TransformRT& pose,
                                  const TransformRT& stageStartPose, const RigidBodyVel& stageStartVel,
                                  double* objective, NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian);

// A constant force (DOF indices 0-2) and torque (3-5) given as (index, value) pairs; other indices
// are ignored and a repeated index keeps its last value.
NdArray<float, 6> ExternalLoad(Span<const int> indices, Span<const float> values);

// Work of the ExternalLoad of (indices, values). The torque's work uses the axial vector of the
// antisymmetric part of R(q)·R(q0)^T (sin θ times the axis).
void AddRigidBodyExternalForces(const TransformRT& pose, const TransformRT& stageStartPose, Span<const int> indices,
                                Span<const float> values, double* objective, NdArray<float, 6>* residual);

}  // namespace tavik
