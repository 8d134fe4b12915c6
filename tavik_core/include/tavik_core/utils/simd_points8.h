#pragma once
// Eight packed three-float points (x0 y0 z0 x1 ... z7, 24 floats) to and from three 8-lane
// vectors of their x, y and z, point i in lane i, in registers.
#include <tavik_core/utils/simd.h>

#include <immintrin.h>

namespace tavik {

namespace detail {

// the eight points' x, y and z from their 24 floats in six quarters of four: quarter q holds
// floats 4q to 4q + 3
inline void DeinterleaveQuarters(const __m128 (&q)[6], Simd<float, 8>& x, Simd<float, 8>& y, Simd<float, 8>& z) {
    // 128-bit halves: points 0-3 in the low lanes, 4-7 in the high ones
    const __m256 m03 = _mm256_insertf128_ps(_mm256_castps128_ps256(q[0]), q[3], 1);
    const __m256 m14 = _mm256_insertf128_ps(_mm256_castps128_ps256(q[1]), q[4], 1);
    const __m256 m25 = _mm256_insertf128_ps(_mm256_castps128_ps256(q[2]), q[5], 1);
    const __m256 xy = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));
    const __m256 yz = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));
    x = Simd<float, 8>(_mm256_shuffle_ps(m03, xy, _MM_SHUFFLE(2, 0, 3, 0)));
    y = Simd<float, 8>(_mm256_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0)));
    z = Simd<float, 8>(_mm256_shuffle_ps(yz, m25, _MM_SHUFFLE(3, 0, 3, 1)));
}

// the inverse of DeinterleaveQuarters
inline void InterleaveQuarters(Simd<float, 8> x, Simd<float, 8> y, Simd<float, 8> z, __m128 (&q)[6]) {
    const __m256 rxy = _mm256_shuffle_ps(x.v, y.v, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 ryz = _mm256_shuffle_ps(y.v, z.v, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 rzx = _mm256_shuffle_ps(z.v, x.v, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 r03 = _mm256_shuffle_ps(rxy, rzx, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r14 = _mm256_shuffle_ps(ryz, rxy, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 r25 = _mm256_shuffle_ps(rzx, ryz, _MM_SHUFFLE(3, 1, 3, 1));
    q[0] = _mm256_castps256_ps128(r03);
    q[1] = _mm256_castps256_ps128(r14);
    q[2] = _mm256_castps256_ps128(r25);
    q[3] = _mm256_extractf128_ps(r03, 1);
    q[4] = _mm256_extractf128_ps(r14, 1);
    q[5] = _mm256_extractf128_ps(r25, 1);
}

// how many of quarter q's four floats lie within the first `floats`
inline int QuarterFloats(int floats, int q) {
    const int m = floats - 4 * q;
    return m < 0 ? 0 : (m > 4 ? 4 : m);
}

}  // namespace detail

// x, y and z of the eight points at p (any alignment)
inline void DeinterleavePoints8(const float* p, Simd<float, 8>& x, Simd<float, 8>& y, Simd<float, 8>& z) {
    const __m128 q[6] = {_mm_loadu_ps(p + 0),  _mm_loadu_ps(p + 4),  _mm_loadu_ps(p + 8),
                         _mm_loadu_ps(p + 12), _mm_loadu_ps(p + 16), _mm_loadu_ps(p + 20)};
    detail::DeinterleaveQuarters(q, x, y, z);
}

// the inverse of DeinterleavePoints8: 24 floats to p (any alignment)
inline void InterleavePoints8(Simd<float, 8> x, Simd<float, 8> y, Simd<float, 8> z, float* p) {
    __m128 q[6];
    detail::InterleaveQuarters(x, y, z, q);
    for (int i = 0; i < 6; ++i) _mm_storeu_ps(p + 4 * i, q[i]);
}

// DeinterleavePoints8 of the first n points at p (0 <= n <= 8), the lanes past n zero; reads only
// their 3n floats, loaded straight into the registers (a copy into a padded buffer first would be
// read back by wider loads than its stores, which the store buffer cannot forward)
inline void DeinterleavePointsFirst(const float* p, int n, Simd<float, 8>& x, Simd<float, 8>& y, Simd<float, 8>& z) {
    __m128 q[6];
    for (int i = 0; i < 6; ++i) {
        const int m = detail::QuarterFloats(3 * n, i);
        q[i] = m == 0 ? _mm_setzero_ps() : Simd<float, 4>::LoadFirst(p + 4 * i, m).v;
    }
    detail::DeinterleaveQuarters(q, x, y, z);
}

// InterleavePoints8 of the first n points (0 <= n <= 8): their 3n floats to p, plain stores only
inline void InterleavePointsFirst(Simd<float, 8> x, Simd<float, 8> y, Simd<float, 8> z, int n, float* p) {
    __m128 q[6];
    detail::InterleaveQuarters(x, y, z, q);
    for (int i = 0; i < 6; ++i) {
        const int m = detail::QuarterFloats(3 * n, i);
        if (m > 0) Simd<float, 4>(q[i]).StoreFirst(p + 4 * i, m);
    }
}

}  // namespace tavik
