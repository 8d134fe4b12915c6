#pragma once
// Rotation vectors (axis times angle) and unit quaternions: the exponential and logarithm of the
// rotation group, shared by the articulated reduced coordinates and the rigid-transform
// integration so that both map rotations the same way.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd.h>

#include <cmath>

namespace tavik {

// Below this angle (radians) a rotation vector has no usable axis.
inline constexpr float kRotationVectorEpsilon = 1e-9f;

// exp(v): (sin(φ/2)·v/φ, cos(φ/2)) with φ = |v|, the half angle's sine and cosine taken in double
// precision; a vector of norm at most 1e-9 gives (v/2, 1), which is not normalised.
inline Quaternion RotationVectorToQuaternion(const NdArray<float, 3>& v) {
    const float phi = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    if (!(phi > kRotationVectorEpsilon)) return {v[0] * 0.5f, v[1] * 0.5f, v[2] * 0.5f, 1.0f};
    const double half = double(phi) * 0.5;
    const double s = std::sin(half);
    return {float(s * double(v[0] / phi)), float(s * double(v[1] / phi)), float(s * double(v[2] / phi)),
            float(std::cos(half))};
}

// log(q): the rotation vector of q after normalising it and flipping it to w >= 0, so the angle is at
// most pi; the half angle is acos(w) or asin(|q.v|), whichever is better conditioned. A vector part
// of norm at most 1e-9 gives a vector along x. `normalized` receives q normalised before the flip,
// the quaternion whose matrix the constraint Jacobians use (both signs give the same matrix).
inline NdArray<float, 3> QuaternionToRotationVector(const Quaternion& q, Quaternion& normalized) {
    normalized = Normalize(q);
    Quaternion r = normalized;
    if (r.w < 0.0f) r = {-r.x, -r.y, -r.z, -r.w};
    const float s = std::sqrt((r.x * r.x + r.y * r.y) + r.z * r.z);
    const float half = s > r.w ? std::acos(r.w) : std::asin(s);
    const float angle = 2.0f * half;
    if (!(s > kRotationVectorEpsilon)) return {angle, 0.0f, 0.0f};
    return {r.x / s * angle, r.y / s * angle, r.z / s * angle};
}

inline NdArray<float, 3> QuaternionToRotationVector(const Quaternion& q) {
    Quaternion normalized;
    return QuaternionToRotationVector(q, normalized);
}

// Below these squared angles LeftJacobian and InverseLeftJacobian take their first-order forms.
inline constexpr float kLeftJacobianSmallAngleSqr = 3.227e-4f;
inline constexpr float kInverseLeftJacobianSmallAngleSqr = 3.437e-4f;

// Jl(r), the left Jacobian of the rotation group, I + a[r]× + b[r]×² with a = (1 − cos θ)/θ² and
// b = (θ − sin θ)/θ³; I + ½[r]× below kLeftJacobianSmallAngleSqr. M[i][j] is row i, column j.
NdArray<float, 3, 3> LeftJacobian(const NdArray<float, 3>& r);
// Jl(r)⁻¹: log(exp(ω) ⊗ exp(r)) ≈ r + Jl(r)⁻¹ ω. I − ½[r]× + b[r]×² with
// b = 1/θ² − (1 + cos θ)/(2θ sin θ), formed in double as its two terms nearly cancel at small θ;
// I − ½[r]× below kInverseLeftJacobianSmallAngleSqr.
NdArray<float, 3, 3> InverseLeftJacobian(const NdArray<float, 3>& r);

// exp(v) as a matrix, R = I + c·[v]× + ½h²·[v]×² with c = sin θ / θ and h = sin(θ/2) / (θ/2),
// each replaced by its series when the fourth power of its angle is below 2^-23.
NdArray<float, 3, 3> RotationVectorToMatrix(const NdArray<float, 3>& v);

// The rotation vector of the rotation matrix whose rows are the first three lanes of `rows`
// (lane 3 ignored); lane 3 of the result is 0. Near the identity a series of θ / (2 sin θ), near a
// half turn the axis from the symmetric part with the sign of the antisymmetric one.
Simd<float, 4> InvRodrigues(const NdArray<Simd<float, 4>, 3>& rows);

// The same rotation with its angle in [−π, π]: a vector longer than π is scaled by
// (fmod(n + π, 2π) − π) / n, n its length over lanes 0-2 (all four lanes are scaled).
Simd<float, 4> RotVectorPiCap(Simd<float, 4> v);
NdArray<float, 3> RotVectorPiCap(NdArray<float, 3> v);

// reference* ⊗ a* ⊗ b ⊗ reference, not normalised: for unit inputs the rotation taking orientation
// a to b, seen in the frame `reference`.
Quaternion RelativeRotation_Reference(Quaternion a, Quaternion b, Quaternion reference);

}  // namespace tavik
