#pragma once
// Three-float vector arithmetic shared by the geometry sources; each result is rounded in the
// order its formula is written.
#include <tavik/nd_array.h>
#include <tavik_core/utils/simd.h>

#include <cmath>
#include <vector>

namespace tavik::geometry_detail {

using Vec3 = NdArray<float, 3>;

// the smallest normal float, added to a length before dividing by it
inline constexpr float kTinyLength = 1.1754944e-38f;

inline Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 Scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float Dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float LengthSqr(const Vec3& a) { return Dot(a, a); }
// (a, 0) in the lanes of one register
inline Simd<float, 4> ToVec4(const Vec3& a) { return Simd<float, 4>::Set(a[0], a[1], a[2], 0); }

// Measure-weighted mean of element centroids (fused multiply-adds); without elements the origin,
// and with no measure to weigh by (all elements flat) the plain mean, never a division by zero.
inline Vec3 WeightedCentroid(const std::vector<Vec3>& centroids, const std::vector<float>& measures, float total) {
    Vec3 sum{};
    if (centroids.empty()) return sum;
    const bool weighted = total > 0 && std::isfinite(total);
    for (size_t e = 0; e < centroids.size(); ++e)
        for (int k = 0; k < 3; ++k) sum[k] = weighted ? std::fma(centroids[e][k], measures[e], sum[k]) : sum[k] + centroids[e][k];
    const float d = weighted ? total : float(centroids.size());
    return {sum[0] / d, sum[1] / d, sum[2] / d};
}

// Barycentric coordinates of p in the tetrahedron (x0, x1, x2, x3): the inverse of the row-major
// 4 x 4 matrix of the node coordinates over a row of ones (adjugate over determinant, no test
// for a flat element, which gives non-finite values), times (p, 1).
inline NdArray<float, 4> TetBarycentric(const Vec3& x0, const Vec3& x1, const Vec3& x2, const Vec3& x3, const Vec3& p) {
    const float m[16] = {x0[0], x1[0], x2[0], x3[0], x0[1], x1[1], x2[1], x3[1],
                         x0[2], x1[2], x2[2], x3[2], 1, 1, 1, 1};
    float inv[16];
    // cofactors by 2 x 2 minors of the lower and upper row pairs
    const float s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[6] - m[4] * m[2], s2 = m[0] * m[7] - m[4] * m[3];
    const float s3 = m[1] * m[6] - m[5] * m[2], s4 = m[1] * m[7] - m[5] * m[3], s5 = m[2] * m[7] - m[6] * m[3];
    const float c5 = m[10] * m[15] - m[14] * m[11], c4 = m[9] * m[15] - m[13] * m[11], c3 = m[9] * m[14] - m[13] * m[10];
    const float c2 = m[8] * m[15] - m[12] * m[11], c1 = m[8] * m[14] - m[12] * m[10], c0 = m[8] * m[13] - m[12] * m[9];
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    const float r = 1.0f / det;
    inv[0] = (m[5] * c5 - m[6] * c4 + m[7] * c3) * r;
    inv[1] = (-m[1] * c5 + m[2] * c4 - m[3] * c3) * r;
    inv[2] = (m[13] * s5 - m[14] * s4 + m[15] * s3) * r;
    inv[3] = (-m[9] * s5 + m[10] * s4 - m[11] * s3) * r;
    inv[4] = (-m[4] * c5 + m[6] * c2 - m[7] * c1) * r;
    inv[5] = (m[0] * c5 - m[2] * c2 + m[3] * c1) * r;
    inv[6] = (-m[12] * s5 + m[14] * s2 - m[15] * s1) * r;
    inv[7] = (m[8] * s5 - m[10] * s2 + m[11] * s1) * r;
    inv[8] = (m[4] * c4 - m[5] * c2 + m[7] * c0) * r;
    inv[9] = (-m[0] * c4 + m[1] * c2 - m[3] * c0) * r;
    inv[10] = (m[12] * s4 - m[13] * s2 + m[15] * s0) * r;
    inv[11] = (-m[8] * s4 + m[9] * s2 - m[11] * s0) * r;
    inv[12] = (-m[4] * c3 + m[5] * c1 - m[6] * c0) * r;
    inv[13] = (m[0] * c3 - m[1] * c1 + m[2] * c0) * r;
    inv[14] = (-m[12] * s3 + m[13] * s1 - m[14] * s0) * r;
    inv[15] = (m[8] * s3 - m[9] * s1 + m[10] * s0) * r;
    NdArray<float, 4> lambda;
    for (int i = 0; i < 4; ++i) lambda[i] = ((inv[4 * i] * p[0] + inv[4 * i + 1] * p[1]) + inv[4 * i + 2] * p[2]) + inv[4 * i + 3];
    return lambda;
}

inline bool AllNonNegative(const NdArray<float, 4>& lambda) {
    return lambda[0] >= 0 && lambda[1] >= 0 && lambda[2] >= 0 && lambda[3] >= 0;
}

}  // namespace tavik::geometry_detail
