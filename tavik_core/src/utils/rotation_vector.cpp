/*
 * Converts between rotation vectors and matrices, and supplies the left Jacobian and its inverse,
 * wrapping of long rotation vectors and a relative rotation of quaternions. Quotients that tend to
 * 0/0 at small angles switch to a series or a constant there. The two Jacobians share one matrix
 * form and differ only in its coefficients.
 */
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

// I + a [r]x + b [r]x^2, with [r]x^2 = r r^T - theta^2 I
mat3::Mat3 IdentityPlusSkewTerms(const NdArray<float, 3>& r, float theta2, float a, float b) {
    const mat3::Mat3 skew = mat3::Skew(r);
    mat3::Mat3 M{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float square = r[size_t(i)] * r[size_t(j)] - (i == j ? theta2 : 0.0f);
            M[i][j] = (i == j ? 1.0f : 0.0f) + a * skew[i][j] + b * square;
        }
    return M;
}

// sin(t) / t, by its series where t^4 is below float rounding
float Sinc(float t) { return t * t * t * t < kSeriesThreshold ? 1.0f + t * t / -6.0f : std::sin(t) / t; }

}  // namespace rotation_vector_detail

NdArray<float, 3, 3> LeftJacobian(const NdArray<float, 3>& r) {
    const float theta2 = (r[0] * r[0] + r[1] * r[1]) + r[2] * r[2];
    float a = 0.5f;
    float b = 0.0f;
    // Below the threshold a = 1/2 and b = 0 leave I + [r]x / 2; the dropped term is of second
    // order in r, and no division by a vanishing angle takes place.
    if (theta2 >= kLeftJacobianSmallAngleSqr) {
        const float theta = std::sqrt(theta2);
        // The half-angle form avoids 1 - cos t, which loses its digits to cancellation when t is
        // small.
        const float halfSinc = rotation_vector_detail::Sinc(0.5f * theta);
        // (1 - cos t) / t^2 = sinc(t/2)^2 / 2, (t - sin t) / t^3 = (1 - sinc(t)) / t^2
        a = 0.5f * halfSinc * halfSinc;
        b = (1.0f - rotation_vector_detail::Sinc(theta)) / theta2;
    }
    return rotation_vector_detail::IdentityPlusSkewTerms(r, theta2, a, b);
}

NdArray<float, 3, 3> InverseLeftJacobian(const NdArray<float, 3>& r) {
    const float theta2 = (r[0] * r[0] + r[1] * r[1]) + r[2] * r[2];
    float b = 0.0f;
    if (theta2 >= kInverseLeftJacobianSmallAngleSqr) {
        // Double precision is needed because two large terms nearly cancel: at t = 0.1 they are
        // 100 and about 99.917, leaving roughly 1/12.
        const double t = std::sqrt(double(theta2));
        b = float(1.0 / (t * t) - (1.0 + std::cos(t)) / (2.0 * t * std::sin(t)));
    }
    return rotation_vector_detail::IdentityPlusSkewTerms(r, theta2, -0.5f, b);
}

NdArray<float, 3, 3> RotationVectorToMatrix(const NdArray<float, 3>& v) {
    const float theta2 = mat3::Dot(v, v);
    const float theta = std::sqrt(theta2);
    const float half = 0.5f * theta;
    const float half2 = half * half;
    // A zero vector takes the series in both lines, so h = c = 1 and the result is the identity.
    const float h = half2 * half2 < rotation_vector_detail::kSeriesThreshold ? 1.0f - half2 / 6.0f : std::sin(half) / half;
    const float c = theta2 * theta2 < rotation_vector_detail::kSeriesThreshold ? 1.0f - theta2 / 6.0f : std::sin(theta) / theta;
    const mat3::Mat3 skew = mat3::Skew(v);
    // ½h² = (1 − cos θ) / θ²
    return mat3::Add(mat3::Add(mat3::Identity3(), mat3::Scale(c, skew)), mat3::Scale(0.5f * (h * h), mat3::Mul(skew, skew)));
}

Simd<float, 4> InvRodrigues(const NdArray<Simd<float, 4>, 3>& rows) {
    auto M = [&](int i, int j) { return rows[size_t(i)][j]; };
    // The trace of a rotation is 1 + 2 cos θ. A quarter turn about z has trace 1, hence c = 0, m =
    // (0, 0, 2), and the result is (0, 0, π/2).
    float c = ((M(0, 0) + M(1, 1)) + M(2, 2) - 1.0f) * 0.5f;
    // Rounding can push c slightly outside [-1, 1], where acos would return NaN.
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
        // Row k of M + Mᵀ less 2c on the diagonal is 2(1 - c) times axis[k] times the axis, so v
        // is parallel to the axis. Choosing the largest diagonal keeps axis[k] away from zero.
        v[size_t(k)] = 2.0f * (M(k, k) - c);
        // v fixes the axis only up to sign; m still points along it while θ is below π.
        if (mat3::Dot(v, m) < 0.0f) v = {-v[0], -v[1], -v[2]};
        // Half the length of m is sin θ, and atan2 stays accurate near π, where acos does not.
        const float theta = std::atan2(0.5f * std::sqrt(m2), c);
        return result(v, theta / std::sqrt(mat3::Dot(v, v)));
    }
    const float theta = std::acos(c);
    const float s = std::sqrt(std::fma(-c, c, 1.0f));
    return result(m, theta / (2.0f * s));
}

// Wraps the angle, not the components: length 3π/2 gives f = -1/3, a vector of length π/2 the
// other way, which is the same rotation. The negated test returns NaN input unchanged.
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

// Conjugates act as inverses here, so the inputs must be unit quaternions. The rotation from a to
// b is expressed in the frame of `reference`; equal a and b give the identity.
Quaternion RelativeRotation_Reference(Quaternion a, Quaternion b, Quaternion reference) {
    return Multiply(Multiply(Multiply(Conjugate(reference), Conjugate(a)), b), reference);
}

}  // namespace tavik
