#pragma once
// Element-wise kernels over whole arrays, each one parallel loop with chunks of at least 8192
// elements (smaller arrays run on the calling thread without a task).
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/simd.h>

#include <cmath>
#include <type_traits>

namespace tavik {

namespace details {
inline constexpr int kArrayKernelMinChunk = 8192;
}  // namespace details

namespace detail {
// The transform of points [first, last): eight at a time through 8-lane registers, the rest
// one by one through 4-lane ones; both round every component in the same order.
void TransformPointsRange(NdArray<float, 3>* dst, const NdArray<float, 3>* src, const NdArray<Simd<float, 4>, 4>& m,
                          int first, int last);
}  // namespace detail

// x[i] = alpha x[i].
template <typename T, typename SizeType = unsigned long>
void ArrayMulEquals(Span<T> x, T alpha) {
    T* v = x.data();
    ParallelForRange("MulAlphaEquals", 0, isize(x), details::kArrayKernelMinChunk, detail::kNoMaxChunk,
                     [v, alpha](int first, int last) {
                         for (int i = first; i < last; ++i) v[i] = alpha * v[i];
                     });
}

// out[i] = a[i] + b[i] over out's size; out may be a or b itself.
template <typename T, typename SizeType = unsigned long>
void ArrayAdd(Span<T> out, Span<const T> a, Span<const T> b) {
    T* o = out.data();
    const T* pa = a.data();
    const T* pb = b.data();
    ParallelForRange("Add", 0, isize(out), details::kArrayKernelMinChunk, detail::kNoMaxChunk,
                     [=](int first, int last) {
                         for (int i = first; i < last; ++i) o[i] = pa[i] + pb[i];
                     });
}

// out[i] = a[i] - b[i] over out's size; out may be a or b itself.
template <typename T, typename SizeType = unsigned long>
void ArraySub(Span<T> out, Span<const T> a, Span<const T> b) {
    T* o = out.data();
    const T* pa = a.data();
    const T* pb = b.data();
    ParallelForRange("Sub", 0, isize(out), details::kArrayKernelMinChunk, detail::kNoMaxChunk,
                     [=](int first, int last) {
                         for (int i = first; i < last; ++i) o[i] = pa[i] - pb[i];
                     });
}

// out[i] = in[i].x c0 + in[i].y c1 + in[i].z c2 with the matrix given by its columns (lane 3
// unused); out may be in itself. Only <false, float, 3>.
template <bool kTransposed, typename T, int N>
void ArrayRotateVectors_MatT(Span<NdArray<T, 3>> out, Span<const NdArray<T, 3>> in, const NdArray<Simd<T, 4>, N>& m) {
    static_assert(!kTransposed && std::is_same_v<T, float> && (N == 3 || N == 4), "only the untransposed float form");
    static_assert(sizeof(NdArray<float, 3>) == 3 * sizeof(float), "vectors are packed");
    float* o = reinterpret_cast<float*>(out.data());
    const float* v = reinterpret_cast<const float*>(in.data());
    ParallelForRange("RotateVectors", 0, isize(out), details::kArrayKernelMinChunk, detail::kNoMaxChunk,
                     [o, v, &m](int first, int last) {
                         using S8 = Simd<float, 8>;
                         // entry j of each column broadcast: row j of the rotation
                         S8 row[3][3];
                         for (int j = 0; j < 3; ++j)
                             for (int c = 0; c < 3; ++c) row[j][c] = S8(m[c][j]);
                         int i = first;
                         // eight vectors: all 24 values are read before any is written
                         for (; i + 8 <= last; i += 8) {
                             const S8 x = S8::LoadStrided(v + 3 * i, 3);
                             const S8 y = S8::LoadStrided(v + 3 * i + 1, 3);
                             const S8 z = S8::LoadStrided(v + 3 * i + 2, 3);
                             S8 r[3];
                             for (int j = 0; j < 3; ++j) r[j] = x * row[j][0] + y * row[j][1] + z * row[j][2];
                             for (int j = 0; j < 3; ++j) r[j].StoreStrided(o + 3 * i + j, 3);
                         }
                         for (; i < last; ++i) {
                             const float x = v[3 * i], y = v[3 * i + 1], z = v[3 * i + 2];
                             for (int j = 0; j < 3; ++j) o[3 * i + j] = x * m[0][j] + y * m[1][j] + z * m[2][j];
                         }
                     });
}

// Displacements re-expressed under the affine map M given by its four columns (lane 3 unused):
// dst_i = M (ref_i + src_i, 1) - ref_i, so every displaced point moves to its image while the rest
// coordinates stay. Flat arrays of 3 floats per node; dst may be src. Eight nodes at a time with
// fused multiply-adds, the rest one by one; single-threaded. Sizes that differ, or a length that is
// no multiple of 3, are a failed check and write nothing.
template <bool kTransposed, typename T>
void ArrayTransformDisplacements_MatT(Span<T> dst, Span<const T> src, Span<const T> refCoordsFlat,
                                      const NdArray<Simd<T, 4>, 4>& m) {
    static_assert(!kTransposed && std::is_same_v<T, float>, "only the untransposed float transform exists");
    TAVIK_ASSERT((dst.size() == src.size()) && (dst.size() == refCoordsFlat.size()), "Size mismatch");
    TAVIK_ASSERT(refCoordsFlat.size() % 3 == 0, "Expected 3D coordinates");
    if (dst.size() != src.size() || dst.size() != refCoordsFlat.size() || dst.size() % 3 != 0) return;
    using S8 = Simd<float, 8>;
    const int n = isize(dst) / 3;
    float* o = dst.data();
    const float* u = src.data();
    const float* X = refCoordsFlat.data();
    S8 col[4][3];
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 3; ++j) col[c][j] = S8(m[c][j]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        S8 x[3], p[3];
        for (int j = 0; j < 3; ++j) {
            x[j] = S8::LoadStrided(X + 3 * i + j, 3);
            p[j] = x[j] + S8::LoadStrided(u + 3 * i + j, 3);
        }
        for (int j = 0; j < 3; ++j) {
            const S8 image = Fma(col[2][j], p[2], Fma(col[1][j], p[1], Fma(col[0][j], p[0], col[3][j])));
            (image - x[j]).StoreStrided(o + 3 * i + j, 3);
        }
    }
    for (; i < n; ++i) {
        float p[3];
        for (int j = 0; j < 3; ++j) p[j] = X[3 * i + j] + u[3 * i + j];
        for (int j = 0; j < 3; ++j)
            o[3 * i + j] =
                std::fma(m[2][j], p[2], std::fma(m[1][j], p[1], std::fma(m[0][j], p[0], m[3][j]))) - X[3 * i + j];
    }
}

// The rotation of flat arrays of 3 floats per node (dst may be src); sizes that differ, or a length
// that is no multiple of 3, are a failed check and write nothing.
template <bool kTransposed, typename T, int N>
void ArrayRotateVectors_MatT(Span<T> dst, Span<const T> src, const NdArray<Simd<T, 4>, N>& m) {
    TAVIK_ASSERT(dst.size() == src.size(), "Size mismatch");
    TAVIK_ASSERT(dst.size() % 3 == 0, "Expected 3D coordinates");
    if (dst.size() != src.size() || dst.size() % 3 != 0) return;
    ArrayRotateVectors_MatT<kTransposed, T, N>(
        Span<NdArray<T, 3>>(reinterpret_cast<NdArray<T, 3>*>(dst.data()), dst.size() / 3),
        Span<const NdArray<T, 3>>(reinterpret_cast<const NdArray<T, 3>*>(src.data()), src.size() / 3), m);
}

// dst[i] = M (src[i], 1) for every point, in parallel chunks of at least 8192 points. M is
// given by its four columns, lane 3 unused. dst and src have one size and do not overlap; on
// differing sizes the failed check is reported and nothing is written. Only <false, float>.
template <bool kTransposed, typename T>
void ArrayTransformPoints_MatT(Span<NdArray<T, 3>> dst, Span<const NdArray<T, 3>> src,
                               const NdArray<Simd<T, 4>, 4>& m) {
    static_assert(!kTransposed && std::is_same_v<T, float>, "only the untransposed float transform exists");
    TAVIK_ASSERT(dst.size() == src.size());
    // going on past a failed check would read or write beyond the shorter array
    if (dst.size() != src.size() || dst.empty()) return;
    ParallelForRange("TransformPoints", 0, isize(dst), details::kArrayKernelMinChunk, detail::kNoMaxChunk,
                     [&](int first, int last) { detail::TransformPointsRange(dst.data(), src.data(), m, first, last); });
}

}  // namespace tavik
