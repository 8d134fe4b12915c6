#include <tavik_core/utils/array_utils_inl.h>

#include <immintrin.h>

namespace tavik::detail {
namespace {

using Simd8 = Simd<float, 8>;
using Simd4 = Simd<float, 4>;

// ((c1 y + x c0) + z c2) + c3: the product first, then two fused steps, then the plain sum
template <typename V>
V Affine(V x, V y, V z, V c0, V c1, V c2, V c3) {
    return Fma(z, c2, Fma(x, c0, c1 * y)) + c3;
}

// 24 floats (x0 y0 z0 x1 ...) of eight points to eight x, eight y and eight z; lanes 0-3 hold
// points 0-3 and lanes 4-7 points 4-7, in the order the shuffles leave them
void Deinterleave(const float* p, __m256& x, __m256& y, __m256& z) {
    const __m256 m03 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 0)), _mm_loadu_ps(p + 12), 1);
    const __m256 m14 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4)), _mm_loadu_ps(p + 16), 1);
    const __m256 m25 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 8)), _mm_loadu_ps(p + 20), 1);
    const __m256 xy = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));
    const __m256 yz = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));
    x = _mm256_shuffle_ps(m03, xy, _MM_SHUFFLE(2, 0, 3, 0));
    y = _mm256_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0));
    z = _mm256_shuffle_ps(yz, m25, _MM_SHUFFLE(3, 0, 3, 1));
}

// the inverse of Deinterleave
void Interleave(__m256 x, __m256 y, __m256 z, float* p) {
    const __m256 rxy = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 ryz = _mm256_shuffle_ps(y, z, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 rzx = _mm256_shuffle_ps(z, x, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 r03 = _mm256_shuffle_ps(rxy, rzx, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r14 = _mm256_shuffle_ps(ryz, rxy, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 r25 = _mm256_shuffle_ps(rzx, ryz, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(p + 0, _mm256_castps256_ps128(r03));
    _mm_storeu_ps(p + 4, _mm256_castps256_ps128(r14));
    _mm_storeu_ps(p + 8, _mm256_castps256_ps128(r25));
    _mm_storeu_ps(p + 12, _mm256_extractf128_ps(r03, 1));
    _mm_storeu_ps(p + 16, _mm256_extractf128_ps(r14, 1));
    _mm_storeu_ps(p + 20, _mm256_extractf128_ps(r25, 1));
}

}  // namespace

void TransformPointsRange(NdArray<float, 3>* dst, const NdArray<float, 3>* src, const NdArray<Simd4, 4>& m,
                          int first, int last) {
    static_assert(sizeof(NdArray<float, 3>) == 3 * sizeof(float), "points are packed");
    // entry j of every column, broadcast: row j of the matrix
    NdArray<Simd8, 4> row[3];
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 4; ++c) row[j][c] = Simd8(m[c][j]);

    int i = first;
    for (; i + 8 <= last; i += 8) {
        __m256 x, y, z;
        Deinterleave(src[i].data(), x, y, z);
        __m256 out[3];
        for (int j = 0; j < 3; ++j)
            out[j] = Affine(Simd8(x), Simd8(y), Simd8(z), row[j][0], row[j][1], row[j][2], row[j][3]).v;
        Interleave(out[0], out[1], out[2], dst[i].data());
    }
    for (; i < last; ++i) {
        const NdArray<float, 3>& p = src[i];
        const Simd4 q = Affine(Simd4(p[0]), Simd4(p[1]), Simd4(p[2]), m[0], m[1], m[2], m[3]);
        for (int j = 0; j < 3; ++j) dst[i][j] = q[j];
    }
}

}  // namespace tavik::detail
