#pragma once
// Residuals and Jacobians of the rotational constraints. A residual is a rotation vector (axis
// times angle), the rotation left over between the actual and the wanted orientation; rotation
// columns are derivatives with respect to an increment applied on the left of the named
// orientation (q <- exp(ω) ⊗ q). Outputs as in position_constraints.h: null pointers are skipped,
// the others overwritten entirely; the shared Jacobian work is done only when a Jacobian is asked.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/constraints/constraint_blocks.h>
#include <tavik_core/utils/simd.h>

namespace tavik {

// r = log((q1 ⊗ q2) ⊗ q3*); dQ1 = Jl⁻¹, dTarget = −Jl⁻¹ R(X).
void EvalRotationFixedConstraint(const Quaternion& q1, const Quaternion& q2, const Quaternion& q3, ConstraintValue* r,
                                 ConstraintJacobian<3>* dQ1, ConstraintJacobian<3>* dTarget);

// r = log(c* ⊗ d* ⊗ a* ⊗ b ⊗ c): B's orientation relative to A against the target d, in the
// reference frame c. J = [−JB | JB] (A, then B), dTarget = −Jl⁻¹ R(c* ⊗ d*).
void EvalJointRotationTargetConstraint(const Quaternion& a, const Quaternion& b, const Quaternion& c,
                                       const Quaternion& d, ConstraintValue* r, ConstraintJacobian<6>* J,
                                       ConstraintJacobian<3>* dTarget);

// The material frame [t | m | t × m] of a rod element (reference positions x0, x1 plus the eight
// element values u: node positions and twists) held relative to a rigid body of orientation a, as
// in EvalJointRotationTargetConstraint. The director m is taken as given (unit, normal to the
// element); lanes 3 of the vectors are ignored. J: the body's rotation, then u0 … u7.
void EvalRodElementRotationToRigidConstraint(const Quaternion& a, const TransformRT& root, const Simd<float, 4>& x0,
                                             const Simd<float, 4>& x1, const Simd<float, 4>& m, Span<const float> u,
                                             const Quaternion& c, const Quaternion& d, ConstraintValue* r,
                                             ConstraintJacobian<11>* J, ConstraintJacobian<3>* dTarget);

// l = log(RelativeRotation_Reference(a, b, c) ⊗ d*) within [lower, upper] per component (the lower
// limit tested first): r holds the positive violations, row i of J = s_i [−JB_i | JB_i]. `active`
// is always written; with no violation r and J are zero.
void EvalJointRotationRangeConstraint(const Quaternion& a, const Quaternion& b, const Quaternion& c,
                                      const Quaternion& d, const NdArray<float, 3>& lower,
                                      const NdArray<float, 3>& upper, ConstraintValue* r, ConstraintJacobian<6>* J,
                                      bool& active);

// A joint's rotation vector v within [lower, upper] per component (the upper limit tested first);
// J = diag(s) Jl⁻¹(v), zero rows for components inside. `active` is always written.
void EvalRotationRangeConstraint(const NdArray<float, 3>& v, const NdArray<float, 3>& lower,
                                 const NdArray<float, 3>& upper, ConstraintValue* r, ConstraintJacobian<3>* J,
                                 bool& active);

}  // namespace tavik
