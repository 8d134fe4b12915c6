#include <tavik_core/utils/mat3_ops.h>
#include <tavik_core/utils/rotation_vector.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace rotation_vector_detail {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// 2^-23: below it the fourth power of an angle leaves no trace in a float series
constexpr float kSeriesThreshold = 1.1920929e-7f;

// adj(a) / det(a)
mat3::Mat3 Inverse3(const mat3::Mat3& a) {
    mat3::Mat3 adj;
    adj[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    adj[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    adj[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    adj[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    adj[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    adj[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    adj[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    adj[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    adj[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const float det = (a[0][0] * adj[0][0] + a[0][1] * adj[1][0]) + a[0][2] * adj[2][0];
    return mat3::Scale(1.0f / det, adj);
}

}  // namespace rotation_vector_detail

NdArray<float, 3, 3> InverseLeftJacobian(const NdArray<float, 3>& r, const NdArray<float, 3, 3>& R) {
    const mat3::Mat3 skew = mat3::Skew(r);
    if (mat3::Dot(r, r) < kInverseLeftJacobianSmallAngleSqr) return mat3::Sub(mat3::Identity3(), mat3::Scale(0.5f, skew));
    const mat3::Mat3 rrT = mat3::Outer(r, r);
    const mat3::Mat3 A = mat3::Add(mat3::Sub(R, mat3::Identity3()), rrT);
    const mat3::Mat3 B = mat3::Add(skew, rrT);
    return mat3::Mul(B, rotation_vector_detail::Inverse3(A));
}

NdArray<float, 3, 3> RotationVectorToMatrix(const NdArray<float, 3>& v) {
    const float theta2 = mat3::Dot(v, v);
    const float theta = std::sqrt(theta2);
    const float half = 0.5f * theta;
    const float half2 = half * half;
    const float h = half2 * half2 < rotation_vector_detail::kSeriesThreshold ? 1.0f - half2 / 6.0f : std::sin(half) / half;
    const float c = theta2 * theta2 < rotation_vector_detail::kSeriesThreshold ? 1.0f - theta2 / 6.0f : std::sin(theta) / theta;
    const mat3::Mat3 skew = mat3::Skew(v);
    // ½h² = (1 − cos θ) / θ²
    return mat3::Add(mat3::Add(mat3::Identity3(), mat3::Scale(c, skew)), mat3::Scale(0.5f * (h * h), mat3::Mul(skew, skew)));
}

Simd<float, 4> InvRodrigues(const NdArray<Simd<float, 4>, 3>& rows) {
    auto M = [&](int i, int j) { return rows[size_t(i)][j]; };
    float c = ((M(0, 0) + M(1, 1)) + M(2, 2) - 1.0f) * 0.5f;
    c = std::min(std::max(c, -1.0f), 1.0f);
    // 2 sin θ · axis
    const mat3::Vec3 m{M(2, 1) - M(1, 2), M(0, 2) - M(2, 0), M(1, 0) - M(0, 1)};
    const float m2 = mat3::Dot(m, m);
    auto result = [](const mat3::Vec3& v, float f) { return Simd<float, 4>::Set(v[0] * f, v[1] * f, v[2] * f, 0.0f); };
    // θ / (2 sin θ) ≈ ½ + θ²/12, with 4 sin²θ ≈ ‖m‖²
    if (c > 0.9991f) return result(m, 0.5f + m2 / 48.0f);
    if (c < -0.9991f) {
        // near a half turn m vanishes: the axis comes from the largest diagonal of M + Mᵀ
        int k = M(1, 1) > M(0, 0) ? 1 : 0;
        if (M(2, 2) > M(k, k)) k = 2;
        mat3::Vec3 v{M(k, 0) + M(0, k), M(k, 1) + M(1, k), M(k, 2) + M(2, k)};
        v[size_t(k)] = 2.0f * (M(k, k) - c);
        if (mat3::Dot(v, m) < 0.0f) v = {-v[0], -v[1], -v[2]};
        const float theta = std::atan2(0.5f * std::sqrt(m2), c);
        return result(v, theta / std::sqrt(mat3::Dot(v, v)));
    }
    const float theta = std::acos(c);
    const float s = std::sqrt(std::fma(-c, c, 1.0f));
    return result(m, theta / (2.0f * s));
}

Simd<float, 4> RotVectorPiCap(Simd<float, 4> v) {
    const float n = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    if (!(n > rotation_vector_detail::kPi)) return v;
    const float f = (std::fmod(n + rotation_vector_detail::kPi, rotation_vector_detail::kTwoPi) - rotation_vector_detail::kPi) / n;
    for (int i = 0; i < 4; ++i) v[i] *= f;
    return v;
}

NdArray<float, 3> RotVectorPiCap(NdArray<float, 3> v) {
    const float n = std::sqrt(mat3::Dot(v, v));
    if (!(n > rotation_vector_detail::kPi)) return v;
    const float f = (std::fmod(n + rotation_vector_detail::kPi, rotation_vector_detail::kTwoPi) - rotation_vector_detail::kPi) / n;
    for (float& x : v) x *= f;
    return v;
}

Quaternion RelativeRotation_Reference(Quaternion a, Quaternion b, Quaternion reference) {
    return Multiply(Multiply(Multiply(Conjugate(reference), Conjugate(a)), b), reference);
}

}  // namespace tavik
