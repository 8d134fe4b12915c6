#pragma once
// An 8 x 8 float transpose in registers: eight rows of eight values become eight lanes.
#include <immintrin.h>

namespace tavik {

// r[l] holds lane l's eight values; afterwards r[m] holds value m of the eight lanes.
inline void Transpose8(__m256 (&r)[8]) {
    __m256 t[8], u[8];
    for (int p = 0; p < 4; ++p) {
        t[2 * p] = _mm256_unpacklo_ps(r[2 * p], r[2 * p + 1]);
        t[2 * p + 1] = _mm256_unpackhi_ps(r[2 * p], r[2 * p + 1]);
    }
    for (int p = 0; p < 2; ++p) {
        u[4 * p] = _mm256_shuffle_ps(t[4 * p], t[4 * p + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * p + 1] = _mm256_shuffle_ps(t[4 * p], t[4 * p + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[4 * p + 2] = _mm256_shuffle_ps(t[4 * p + 1], t[4 * p + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * p + 3] = _mm256_shuffle_ps(t[4 * p + 1], t[4 * p + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int m = 0; m < 4; ++m) {
        r[m] = _mm256_permute2f128_ps(u[m], u[m + 4], 0x20);
        r[m + 4] = _mm256_permute2f128_ps(u[m], u[m + 4], 0x31);
    }
}

}  // namespace tavik
