// Rod element tangents and frame-axis transport.
#include <shape/tavik_rod.h>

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
    // The modulo lets the closing element of a loop end at node 0: with 4 nodes, element 3 runs
    // from node 3 to node 0.
    const int j = (e + 1) % int(restPositions.size());
    const float* u = displacements.data();
    const Vec3& Xe = restPositions[size_t(e)];
    const Vec3& Xj = restPositions[size_t(j)];
    // d = (X_j + u_j) - (X_e + u_e), then d / (|d| + 2^-126)
    Vec3 d;
    // Displacements hold four floats per node, so node j's xyz start at 4 * j. The fourth, the
    // twist, plays no part in the tangent.
    for (int i = 0; i < 3; ++i) d[size_t(i)] = (Xj[size_t(i)] + u[4 * j + i]) - (Xe[size_t(i)] + u[4 * e + i]);
    // Adding the tiny constant leaves ordinary lengths unchanged in float precision, while a zero
    // length gives 0 / kTiny = 0 instead of NaN.
    const float length = std::sqrt(Dot(d, d)) + kTiny;
    return {d[0] / length, d[1] / length, d[2] / length};
}

NdArray<float, 3> TransportFrameAxis(const NdArray<float, 3>& axis, const NdArray<float, 3>& oldTangent,
                                     const NdArray<float, 3>& newTangent, float twist) {
    // a* = c a + v x a + v (v . a) / max(1 + c, 2^-126) with c = t . t', v = t x t'
    const float c = Dot(oldTangent, newTangent);
    const Vec3 v = Cross(oldTangent, newTangent);
    const Vec3 vxa = Cross(v, axis);
    // For tangents turning from x to y, c is 0 and v is z. An axis along x then becomes v x a = y,
    // while an axis along z has k = 1 and stays z, as it lies on the rotation axis.
    const float k = Dot(v, axis) / std::max(1.0f + c, kTiny);
    Vec3 moved;
    for (size_t i = 0; i < 3; ++i) moved[i] = (c * axis[i] + vxa[i]) + v[i] * k;
    // a' = cos φ a* + sin φ (t' x a*) + (1 - cos φ)(t' . a*) t'
    const float cosPhi = std::cos(twist);
    const float sinPhi = std::sin(twist);
    const Vec3 txa = Cross(newTangent, moved);
    // Zero for an axis exactly perpendicular to the tangent; the term keeps the rotation correct
    // for one that is slightly off.
    const float along = (1.0f - cosPhi) * Dot(newTangent, moved);
    Vec3 out;
    for (size_t i = 0; i < 3; ++i) out[i] = (cosPhi * moved[i] + sinPhi * txa[i]) + along * newTangent[i];
    return out;
}

void ApplyLieDeltaToPose(Span<const NdArray<float, 3>> restPositions, ConstDisplacementView oldDisplacements,
                         Span<const NdArray<float, 3>> oldFrameAxes, ConstDisplacementView increment,
                         DisplacementView newDisplacements, Span<NdArray<float, 3>> newFrameAxes) {
    const int n = newDisplacements.Rows();
    const float* u = oldDisplacements.data();
    const float* d = increment.data();
    float* out = newDisplacements.data();
    // The whole array, twists included, is summed before the element loop, because a tangent reads
    // both end nodes of its element.
    for (int i = 0; i < n; ++i) out[i] = u[i] + d[i];
    const ConstDisplacementView moved(out, n);
    for (size_t e = 0; e < oldFrameAxes.size(); ++e) {
        const Vec3 oldTangent = ComputeRodElementTangent(restPositions, oldDisplacements, int(e));
        const Vec3 newTangent = ComputeRodElementTangent(restPositions, moved, int(e));
        // Slot 4 * e + 3 holds the element's twist. Only the increment is passed, since the old
        // axis is the starting point of the rotation.
        newFrameAxes[e] = TransportFrameAxis(oldFrameAxes[e], oldTangent, newTangent, d[4 * e + 3]);
    }
}

void ComputeRodNodeCurvatureBinormals(Span<const NdArray<float, 3>> nodes, bool closed, Span<NdArray<float, 3>> out) {
    const int n = int(nodes.size());
    const int first = closed ? 0 : 1;
    const int last = closed ? n : n - 1;
    // An open rod's ends lack one neighbour, so they are set here and the loop below covers the
    // interior nodes only. With a single node both writes hit the same entry.
    if (!closed && n > 0) {
        out[0] = {0, 0, 0};
        out[size_t(n - 1)] = {0, 0, 0};
    }
    for (int i = first; i < last; ++i) {
        const Vec3& x = nodes[size_t(i)];
        // Adding n before the modulo keeps the index non-negative: node 0 of a 5-node loop gets
        // node 4 as its predecessor.
        const Vec3& p = nodes[size_t((i - 1 + n) % n)];
        const Vec3& q = nodes[size_t((i + 1) % n)];
        const Vec3 a{x[0] - p[0], x[1] - p[1], x[2] - p[2]};
        const Vec3 b{q[0] - x[0], q[1] - x[1], q[2] - x[2]};
        const float la = std::sqrt(Dot(a, a));
        const float lb = std::sqrt(Dot(b, b));
        const Vec3 ta{a[0] / (la + kTiny), a[1] / (la + kTiny), a[2] / (la + kTiny)};
        const Vec3 tb{b[0] / (lb + kTiny), b[1] / (lb + kTiny), b[2] / (lb + kTiny)};
        const Vec3 c = Cross(ta, tb);
        // The scaled vector has length 2 tan(angle / 2) for unit tangents. A right-angle bend
        // between unit edges gives scale 2 and Voronoi length 1, so a binormal of length 2.
        const float scale = 2.0f / std::max(1.0f + Dot(ta, tb), kTiny);
        // two coincident neighbours have no Voronoi length: guarded, so the binormal stays finite
        const float voronoi = std::max(0.5f * (la + lb), kTiny);
        out[size_t(i)] = {c[0] * scale / voronoi, c[1] * scale / voronoi, c[2] * scale / voronoi};
    }
}

}  // namespace tavik::rod
