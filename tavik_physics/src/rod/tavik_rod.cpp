// Rod element tangents and frame-axis transport.
#include <rod/tavik_rod.h>

#include <algorithm>
#include <cmath>

namespace tavik::rod {

namespace {

// the smallest normal float: keeps zero lengths and opposite tangents from dividing by zero
constexpr float kTiny = 1.17549435e-38f;

using Vec3 = NdArray<float, 3>;

float Dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

NdArray<float, 3> ComputeRodElementTangent(Span<const NdArray<float, 3>> restPositions,
                                           ConstDisplacementView displacements, int e) {
    const int j = (e + 1) % int(restPositions.size());
    const float* u = displacements.data();
    const Vec3& Xe = restPositions[size_t(e)];
    const Vec3& Xj = restPositions[size_t(j)];
    // d = (X_j + u_j) - (X_e + u_e), then d / (|d| + 2^-126)
    Vec3 d;
    for (int i = 0; i < 3; ++i) d[size_t(i)] = (Xj[size_t(i)] + u[4 * j + i]) - (Xe[size_t(i)] + u[4 * e + i]);
    const float length = std::sqrt(Dot(d, d)) + kTiny;
    return {d[0] / length, d[1] / length, d[2] / length};
}

NdArray<float, 3> TransportFrameAxis(const NdArray<float, 3>& axis, const NdArray<float, 3>& oldTangent,
                                     const NdArray<float, 3>& newTangent, float twist) {
    // a* = c a + v x a + v (v . a) / max(1 + c, 2^-126) with c = t . t', v = t x t'
    const float c = Dot(oldTangent, newTangent);
    const Vec3 v = Cross(oldTangent, newTangent);
    const Vec3 vxa = Cross(v, axis);
    const float k = Dot(v, axis) / std::max(1.0f + c, kTiny);
    Vec3 moved;
    for (size_t i = 0; i < 3; ++i) moved[i] = (c * axis[i] + vxa[i]) + v[i] * k;
    // a' = cos φ a* + sin φ (t' x a*) + (1 - cos φ)(t' . a*) t'
    const float cosPhi = std::cos(twist);
    const float sinPhi = std::sin(twist);
    const Vec3 txa = Cross(newTangent, moved);
    const float along = (1.0f - cosPhi) * Dot(newTangent, moved);
    Vec3 out;
    for (size_t i = 0; i < 3; ++i) out[i] = (cosPhi * moved[i] + sinPhi * txa[i]) + along * newTangent[i];
    return out;
}

}  // namespace tavik::rod
