#pragma once
// Lane arithmetic shared by the rod and shell stress kernels: three-vectors of lane values and
// forward-mode derivative numbers (a value with K directional derivatives), so that one templated
// formula gives the plain value and, with derivatives, exactly the same value bits.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/simd.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace tavik::fem::detail {

using Real = Simd<float, 8>;
using Double = Simd<double, 8>;

// the guard of vanishing lengths and 1 + cosine denominators: the smallest normal float
inline Real Tiny() { return Real(FLT_MIN); }
// the floor of eigenvalues and factors of projected Hessians
inline Real Epsilon() { return Real(FLT_EPSILON); }

template <typename N>
struct Vec3T {
    N x, y, z;
};
using Vec3 = Vec3T<Real>;

template <typename N>
[[gnu::always_inline]] inline Vec3T<N> operator+(const Vec3T<N>& a, const Vec3T<N>& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <typename N>
[[gnu::always_inline]] inline Vec3T<N> operator-(const Vec3T<N>& a, const Vec3T<N>& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <typename N>
[[gnu::always_inline]] inline Vec3T<N> operator-(const Vec3T<N>& a) {
    return {-a.x, -a.y, -a.z};
}
template <typename N, typename S>
[[gnu::always_inline]] inline Vec3T<N> operator*(const S& s, const Vec3T<N>& a) {
    return {s * a.x, s * a.y, s * a.z};
}
template <typename N, typename S>
[[gnu::always_inline]] inline Vec3T<N> operator/(const Vec3T<N>& a, const S& s) {
    return {a.x / s, a.y / s, a.z / s};
}
template <typename N>
[[gnu::always_inline]] inline N Dot(const Vec3T<N>& a, const Vec3T<N>& b) {
    return Fma(a.z, b.z, Fma(a.y, b.y, a.x * b.x));
}
// unfused, so that a x a is exactly zero
template <typename N>
[[gnu::always_inline]] inline Vec3T<N> Cross(const Vec3T<N>& a, const Vec3T<N>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 SelectV(Real mask, const Vec3& a, const Vec3& b) {
    return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z)};
}
inline Vec3 MaskV(Real mask, const Vec3& a) { return {a.x & mask, a.y & mask, a.z & mask}; }
inline Real Component(const Vec3& a, int c) { return c == 0 ? a.x : (c == 1 ? a.y : a.z); }

// a value and its derivatives along K directions, lane by lane; its operations are forced
// inline, since out of line every result (K + 1 registers) would go through memory
template <int K>
struct Dual {
    Real v;
    Real d[K];
};

template <int K>
[[gnu::always_inline]] inline Dual<K> Constant(Real v) {
    Dual<K> r{};
    r.v = v;
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator+(const Dual<K>& a, const Dual<K>& b) {
    Dual<K> r;
    r.v = a.v + b.v;
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] + b.d[i];
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator+(const Dual<K>& a, Real b) {
    Dual<K> r = a;
    r.v = a.v + b;
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator-(const Dual<K>& a, const Dual<K>& b) {
    Dual<K> r;
    r.v = a.v - b.v;
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] - b.d[i];
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator-(const Dual<K>& a) {
    Dual<K> r;
    r.v = -a.v;
    for (int i = 0; i < K; ++i) r.d[i] = -a.d[i];
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator*(const Dual<K>& a, const Dual<K>& b) {
    Dual<K> r;
    r.v = a.v * b.v;
    for (int i = 0; i < K; ++i) r.d[i] = Fma(a.d[i], b.v, a.v * b.d[i]);
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator*(Real s, const Dual<K>& a) {
    Dual<K> r;
    r.v = s * a.v;
    for (int i = 0; i < K; ++i) r.d[i] = s * a.d[i];
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator*(const Dual<K>& a, Real s) {
    return s * a;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator/(const Dual<K>& a, const Dual<K>& b) {
    Dual<K> r;
    r.v = a.v / b.v;
    const Real inv = Real(1.0f) / b.v;
    for (int i = 0; i < K; ++i) r.d[i] = Fnma(r.v, b.d[i], a.d[i]) * inv;
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> operator/(const Dual<K>& a, Real s) {
    Dual<K> r;
    r.v = a.v / s;
    const Real inv = Real(1.0f) / s;
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] * inv;
    return r;
}
template <int K>
[[gnu::always_inline]] inline Dual<K> Fma(const Dual<K>& a, const Dual<K>& b, const Dual<K>& c) {
    Dual<K> r;
    r.v = Fma(a.v, b.v, c.v);
    for (int i = 0; i < K; ++i) r.d[i] = Fma(a.d[i], b.v, Fma(a.v, b.d[i], c.d[i]));
    return r;
}
// the derivative is guarded like the lengths it serves: sqrt(0) gets zero derivatives
template <int K>
[[gnu::always_inline]] inline Dual<K> Sqrt(const Dual<K>& a) {
    Dual<K> r;
    r.v = Sqrt(a.v);
    const Real half = Real(0.5f) / Max(r.v, Tiny());
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] * half;
    return r;
}

// max(x, floor) with the derivative of whichever side is taken
inline Real AtLeast(Real x, Real floor) { return Max(x, floor); }
template <int K>
[[gnu::always_inline]] inline Dual<K> AtLeast(const Dual<K>& a, Real floor) {
    Dual<K> r;
    r.v = Max(a.v, floor);
    const Real clamped = a.v < floor;
    for (int i = 0; i < K; ++i) r.d[i] = AndNot(clamped, a.d[i]);
    return r;
}

template <typename N>
[[gnu::always_inline]] inline N Norm(const Vec3T<N>& a) {
    return Sqrt(Dot(a, a));
}

// The per-lane mask of the lanes where `bits` (bit i for lane i) is set.
inline Real LaneMask(unsigned bits) {
    alignas(32) int32_t lanes[8];
    for (int i = 0; i < 8; ++i) lanes[i] = (bits >> i) & 1u ? -1 : 0;
    return Real(_mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes))));
}

// Lane i of the objective grows by lane i of e (converted to double) where `active` holds.
inline void AddObjective(Double* objective, Real e, Real active) { *objective += ToDouble(e & active); }

// Node of slot s (0 <= s < slots) of the stencils of the first W lanes: DoF-table entry
// 12e + 4s over 4 (four DoFs per node, node-major); lanes W to 7 get node 0.
template <int W>
void RodStencilNodes(const NdArray<int, W>& ids, Span<const int> dofs, int slots, int (*nodes)[8]) {
    for (int s = 0; s < slots; ++s)
        for (int i = 0; i < 8; ++i) nodes[s][i] = i < W ? dofs[12 * size_t(ids[i]) + 4 * size_t(s)] / 4 : 0;
}

// Lane i = points[min(index[i], points.size() - 1)] for i < n (when `clampToLast`, else
// points[index[i]]); lanes n to 7 are zero.
inline Vec3 GatherPoints(Span<const NdArray<float, 3>> points, const int* index, int n, bool clampToLast = false) {
    alignas(32) float p[3][8] = {};
    const int last = int(points.size()) - 1;
    for (int i = 0; i < n; ++i) {
        const int k = clampToLast && index[i] > last ? last : index[i];
        for (int c = 0; c < 3; ++c) p[c][i] = points[size_t(k)][c];
    }
    return {Real::Load(p[0]), Real::Load(p[1]), Real::Load(p[2])};
}

// Local values 4s to 4s+2 (rod) or 3s to 3s+2 (shell) as a vector.
template <typename Values>
Vec3 SlotVector(const Values& u, int first) {
    return {u[size_t(first)], u[size_t(first) + 1], u[size_t(first) + 2]};
}

}  // namespace tavik::fem::detail
