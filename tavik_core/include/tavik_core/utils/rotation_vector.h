#pragma once
// Rotation vectors (axis times angle) and unit quaternions: the exponential and logarithm of the
// rotation group, shared by the articulated reduced coordinates and the rigid-transform
// integration so that both map rotations the same way.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/utils/quaternion_ops.h>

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
// of norm at most 1e-9 gives a vector along x.
inline NdArray<float, 3> QuaternionToRotationVector(const Quaternion& q) {
    Quaternion r = Normalize(q);
    if (r.w < 0.0f) r = {-r.x, -r.y, -r.z, -r.w};
    const float s = std::sqrt((r.x * r.x + r.y * r.y) + r.z * r.z);
    const float half = s > r.w ? std::acos(r.w) : std::asin(s);
    const float angle = 2.0f * half;
    if (!(s > kRotationVectorEpsilon)) return {angle, 0.0f, 0.0f};
    return {r.x / s * angle, r.y / s * angle, r.z / s * angle};
}

}  // namespace tavik
