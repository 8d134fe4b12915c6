#pragma once
// Rotation arithmetic on quaternions (x, y, z, w) and rigid transforms. Conventions: the
// Hamilton product; a unit quaternion q rotates p as p + q.w·t + q.v × t with t = 2 (q.v × p),
// and R(q) is the matrix of that map. Each result is rounded in the order its formula is
// written, with no fused operation. Rotations take q to be of unit length and never
// renormalise it.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/utils/simd.h>

#include <cmath>

namespace tavik {

namespace detail {
// a × b
inline NdArray<float, 3> Cross(float ax, float ay, float az, const NdArray<float, 3>& b) {
    return {ay * b[2] - az * b[1], az * b[0] - ax * b[2], ax * b[1] - ay * b[0]};
}
}  // namespace detail

// Hamilton product a ⊗ b (b applied first): vector part a.w·b.v + b.w·a.v + a.v × b.v,
// scalar part a.w·b.w − a.v·b.v.
inline Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
    const NdArray<float, 3> cross = detail::Cross(a.x, a.y, a.z, {b.x, b.y, b.z});
    return {(a.w * b.x + b.w * a.x) + cross[0], (a.w * b.y + b.w * a.y) + cross[1],
            (a.w * b.z + b.w * a.z) + cross[2], a.w * b.w - ((a.x * b.x + a.y * b.y) + a.z * b.z)};
}

// (−x, −y, −z, w): for a unit quaternion, the inverse rotation.
inline Quaternion Conjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// q / (|q| + 2^-126): the smallest normal float keeps a zero quaternion zero instead of NaN.
inline Quaternion Normalize(const Quaternion& q) {
    const float d = std::sqrt(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w) + 1.1754944e-38f;
    return {q.x / d, q.y / d, q.z / d, q.w / d};
}

// R(q)·p: t = 2 (q.v × p), then p + q.w·t + q.v × t.
inline NdArray<float, 3> Rotate(const Quaternion& q, const NdArray<float, 3>& p) {
    const NdArray<float, 3> c = detail::Cross(q.x, q.y, q.z, p);
    const NdArray<float, 3> t{2.0f * c[0], 2.0f * c[1], 2.0f * c[2]};
    const NdArray<float, 3> vt = detail::Cross(q.x, q.y, q.z, t);
    return {(p[0] + q.w * t[0]) + vt[0], (p[1] + q.w * t[1]) + vt[1], (p[2] + q.w * t[2]) + vt[2]};
}

namespace detail {
// a × b on lanes 0 to 2 as Cross rounds it: (a.yzx·b.zxy) − (a.zxy·b.yzx); lane 3 is a.w·b.w − a.w·b.w.
inline Simd<float, 4> Cross4(Simd<float, 4> a, Simd<float, 4> b) {
    const auto yzx = [](Simd<float, 4> v) { return Simd<float, 4>(_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(3, 0, 2, 1))); };
    const auto zxy = [](Simd<float, 4> v) { return Simd<float, 4>(_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(3, 1, 0, 2))); };
    return yzx(a) * zxy(b) - zxy(a) * yzx(b);
}

// Cross4 on each four-lane half.
inline Simd<float, 8> Cross4(Simd<float, 8> a, Simd<float, 8> b) {
    const auto yzx = [](Simd<float, 8> v) { return Simd<float, 8>(_mm256_permute_ps(v.v, _MM_SHUFFLE(3, 0, 2, 1))); };
    const auto zxy = [](Simd<float, 8> v) { return Simd<float, 8>(_mm256_permute_ps(v.v, _MM_SHUFFLE(3, 1, 0, 2))); };
    return yzx(a) * zxy(b) - zxy(a) * yzx(b);
}
}  // namespace detail

// R(q) as three columns, the images of e_x, e_y and e_z by Rotate, lane 3 zero: the column
// form the array kernels take. Each column is Rotate's sequence of roundings lane by lane.
inline NdArray<Simd<float, 4>, 3> RotationColumns(const Quaternion& q) {
    using V = Simd<float, 4>;
    const V v = V::Set(q.x, q.y, q.z, 0.0f);
    const V w(q.w);
    // lane 3 would carry q.w·0, NaN for an infinite q.w
    const V xyz(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
    NdArray<V, 3> columns;
    for (int j = 0; j < 3; ++j) {
        const V p(_mm_castsi128_ps(_mm_setr_epi32(j == 0 ? 0x3f800000 : 0, j == 1 ? 0x3f800000 : 0,
                                                  j == 2 ? 0x3f800000 : 0, 0)));
        const V t = V(2.0f) * detail::Cross4(v, p);
        columns[j] = V(_mm_and_ps(((p + w * t) + detail::Cross4(v, t)).v, xyz.v));
    }
    return columns;
}

// p in lanes 0 to 2, lane 3 zero: two loads (of two floats and of one) that stay within p.
inline Simd<float, 4> PointLanes(const NdArray<float, 3>& p) {
    const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p.data())));
    return Simd<float, 4>(_mm_movelh_ps(xy, _mm_load_ss(p.data() + 2)));
}

// T's translation as PointLanes loads it: each load within one of StoreTransformLanes's stores.
inline Simd<float, 4> TranslationLanes(const TransformRT& T) { return PointLanes(T.translation); }

// R(q)·p in lanes 0 to 2 as Rotate rounds it, q's (x, y, z, w) in lanes (lane 3 of the result is
// not defined).
inline Simd<float, 4> RotateLanes(Simd<float, 4> q, Simd<float, 4> p) {
    using V = Simd<float, 4>;
    const V t = V(2.0f) * detail::Cross4(q, p);
    return (p + V(_mm_permute_ps(q.v, _MM_SHUFFLE(3, 3, 3, 3))) * t) + detail::Cross4(q, t);
}

inline Simd<float, 4> RotateLanes(const Quaternion& q, Simd<float, 4> p) {
    return RotateLanes(Simd<float, 4>::LoadUnaligned(&q.x), p);
}

// RotateLanes on each four-lane half: two points rotated for the instructions of one.
inline Simd<float, 8> RotateLanes(Simd<float, 8> q, Simd<float, 8> p) {
    using V = Simd<float, 8>;
    const V t = V(2.0f) * detail::Cross4(q, p);
    return (p + V(_mm256_permute_ps(q.v, _MM_SHUFFLE(3, 3, 3, 3))) * t) + detail::Cross4(q, t);
}

// R A Rᵀ of a 3 x 3 tensor A by rows (lane 3 of each row zero), R = R(q): each entry the sum
// ((0 + p_0) + p_1) + p_2 of its products in order, for R A and then for (R A) Rᵀ. Row i of
// (R A) Rᵀ is Σ_k (R A)_ik times column k of R, so every factor is a lane broadcast in registers
// (rows assembled from scalars through memory stall each load on its stores).
inline NdArray<Simd<float, 4>, 3> RotateTensorRows(const Quaternion& q, const NdArray<Simd<float, 4>, 3>& A) {
    using V = Simd<float, 4>;
    const NdArray<V, 3> r = RotationColumns(q);  // r[k] lane i = R_ik
    const auto lane = [](V v, int k) { return V(_mm_permutevar_ps(v.v, _mm_set1_epi32(k))); };
    const V zero(0.0f);
    NdArray<V, 3> out;
    for (int i = 0; i < 3; ++i) {
        const V RA = ((zero + lane(r[0], i) * A[0]) + lane(r[1], i) * A[1]) + lane(r[2], i) * A[2];
        const V row = ((zero + lane(RA, 0) * r[0]) + lane(RA, 1) * r[1]) + lane(RA, 2) * r[2];
        out[i] = V(_mm_blend_ps(row.v, _mm_setzero_ps(), 0x8));
    }
    return out;
}

// R(q) as a row-major 3 x 3 matrix (m[i][j] = row i, column j), its columns computed by Rotate.
inline NdArray<float, 3, 3> QuaternionToMatrix(const Quaternion& q) {
    NdArray<float, 3, 3> m;
    for (int j = 0; j < 3; ++j) {
        NdArray<float, 3> axis{};
        axis[j] = 1.0f;
        const NdArray<float, 3> c = Rotate(q, axis);
        for (int i = 0; i < 3; ++i) m[i][j] = c[i];
    }
    return m;
}

// T(p) = R(T.rotation)·p + T.translation.
inline NdArray<float, 3> TransformPoint(const TransformRT& T, const NdArray<float, 3>& p) {
    NdArray<float, 3> out = Rotate(T.rotation, p);
    for (int i = 0; i < 3; ++i) out[i] += T.translation[i];
    return out;
}

// a ∘ b, which applies b first: rotation a.rotation ⊗ b.rotation, translation a(b.translation).
inline TransformRT Compose(const TransformRT& a, const TransformRT& b) {
    return {Multiply(a.rotation, b.rotation), TransformPoint(a, b.translation)};
}

// A transform in registers: the rotation's (x, y, z, w), the translation in lanes 0 to 2 (lane 3 is
// not read).
struct TransformLanes {
    Simd<float, 4> rotation;
    Simd<float, 4> translation;
};

inline TransformLanes LoadTransformLanes(const TransformRT& T) {
    return {Simd<float, 4>::LoadUnaligned(&T.rotation.x), TranslationLanes(T)};
}

// The rotation with one store, the translation with one of two floats and one of one: each load
// of LoadTransformLanes then reads from a single store.
inline void StoreTransformLanes(const TransformLanes& T, TransformRT& out) {
    T.rotation.StoreUnaligned(&out.rotation.x);
    T.translation.StoreFirst(out.translation.data(), 3);
}

// Multiply(a, b) bit for bit on the quaternions' lanes (x, y, z, w).
inline Simd<float, 4> MultiplyLanes(Simd<float, 4> qa, Simd<float, 4> qb) {
    using V = Simd<float, 4>;
    const V wa(_mm_permute_ps(qa.v, _MM_SHUFFLE(3, 3, 3, 3)));
    const V wb(_mm_permute_ps(qb.v, _MM_SHUFFLE(3, 3, 3, 3)));
    // a ⊗ b: vector part (a.w·b.v + b.w·a.v) + a.v × b.v, scalar part a.w·b.w − a.v·b.v
    const V v = (wa * qb + wb * qa) + detail::Cross4(qa, qb);
    alignas(16) float products[4];  // x x, y y, z z, w w
    (qa * qb).Store(products);
    const float w = products[3] - ((products[0] + products[1]) + products[2]);
    return V(_mm_blend_ps(v.v, _mm_set1_ps(w), 0x8));
}

// Compose(a, b) bit for bit, each result lane rounded as Compose rounds it, in four-float lanes:
// a third of the scalar form's instructions, and a loop of it is not widened by the compiler
// into a few kilobytes of code (short per-link loops are bound by instruction fetch).
inline TransformLanes ComposeLanes(const TransformLanes& a, const TransformLanes& b) {
    // a(b.translation) = R(a.rotation)·b.translation + a.translation
    return {MultiplyLanes(a.rotation, b.rotation), RotateLanes(a.rotation, b.translation) + a.translation};
}

inline TransformRT ComposeLanes(const TransformRT& a, const TransformRT& b) {
    TransformRT out;
    StoreTransformLanes(ComposeLanes(LoadTransformLanes(a), LoadTransformLanes(b)), out);
    return out;
}

// Normalize(q) bit for bit on a quaternion's lanes (x, y, z, w): one division of four lanes.
inline Simd<float, 4> NormalizeLanes(Simd<float, 4> q) {
    alignas(16) float squares[4];
    (q * q).Store(squares);
    const float d = std::sqrt(((squares[0] + squares[1]) + squares[2]) + squares[3]) + 1.1754944e-38f;
    return q / Simd<float, 4>(d);
}

// The inverse of a transform with a unit rotation q: rotation q*, translation R(q*)·(−t).
inline TransformRT Inverse(const TransformRT& T) {
    const Quaternion inverse = Conjugate(T.rotation);
    return {inverse, Rotate(inverse, {-T.translation[0], -T.translation[1], -T.translation[2]})};
}

// The affine map as four columns: those of RotationColumns, then the translation with lane 3
// one (the columns of the 4 × 4 homogeneous matrix, whose last row is (0, 0, 0, 1)).
inline NdArray<Simd<float, 4>, 4> TransformColumns(const TransformRT& T) {
    const NdArray<Simd<float, 4>, 3> r = RotationColumns(T.rotation);
    const NdArray<float, 3>& t = T.translation;
    return {r[0], r[1], r[2], Simd<float, 4>::Set(t[0], t[1], t[2], 1.0f)};
}

}  // namespace tavik
