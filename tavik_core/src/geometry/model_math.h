#pragma once
// Small vector and quaternion rules the model operations share: finiteness, renormalisation of
// almost-unit vectors and quaternions, and the rotation matrix of a quaternion.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/utils/all_finite.h>

#include <algorithm>
#include <cmath>

namespace tavik::model::detail {

// added to a length before dividing by it, so degenerate data yields zeros, not infinities
inline constexpr float kTiny = 1.1754944e-38f;

inline float Length(const NdArray<float, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline float Length(const Quaternion& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

// v / (|v| + tiny) unless |v| is within 1e-6 of 1
inline void Renormalise(float* v, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    const float length = std::sqrt(sum);
    if (std::fabs(1.0f - length) <= 1e-6f) return;
    const float scale = 1.0f / (length + kTiny);
    for (int i = 0; i < n; ++i) v[i] *= scale;
}

// renormalised as above; (0, 0, 0, -1), signed zeros counting as zeros, becomes the identity
inline Quaternion NormalizeModelQuaternion(const Quaternion& q) {
    float v[4] = {q.x, q.y, q.z, q.w};
    Renormalise(v, 4);
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == -1) v[3] = 1;
    return {v[0], v[1], v[2], v[3]};
}

inline bool IsIdentityOrNegated(const Quaternion& q) {
    return q.x == 0 && q.y == 0 && q.z == 0 && (q.w == 1 || q.w == -1);
}

// rows of the rotation matrix of q (q need not be unit)
inline NdArray<float, 3, 3> RotationMatrix(const Quaternion& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

}  // namespace tavik::model::detail
