#pragma once
// Definition of the register-tile kernel; included only by its instantiation file.
#include <tavik_core/linear_algebra/mat_mat_kernel.h>

namespace tavik::details {

template <typename SimdType>
void MatMatKernel(const typename SimdType::Scalar* a, const typename SimdType::Scalar* b,
                  typename SimdType::Scalar* c, int K, int bStep, int bColStride, int aStep) {
    using V = SimdType;
    constexpr int W = V::kWidth;
    // twelve accumulators: tile column j is c0[j] (rows 0..W-1) and c1[j] (rows W..2W-1)
    V c00, c01, c02, c03, c04, c05;
    V c10, c11, c12, c13, c14, c15;
    const ptrdiff_t s1 = bColStride, s2 = 2 * s1, s3 = 3 * s1, s4 = 4 * s1, s5 = 5 * s1;
    for (int k = 0; k < K; ++k) {
        const V a0 = V::LoadUnaligned(a);
        const V a1 = V::LoadUnaligned(a + W);
        // c(:, j) += a(:, k) x b(k, j)
        V bj(b[0]);
        c00 = Fma(a0, bj, c00);
        c10 = Fma(a1, bj, c10);
        bj = V(b[s1]);
        c01 = Fma(a0, bj, c01);
        c11 = Fma(a1, bj, c11);
        bj = V(b[s2]);
        c02 = Fma(a0, bj, c02);
        c12 = Fma(a1, bj, c12);
        bj = V(b[s3]);
        c03 = Fma(a0, bj, c03);
        c13 = Fma(a1, bj, c13);
        bj = V(b[s4]);
        c04 = Fma(a0, bj, c04);
        c14 = Fma(a1, bj, c14);
        bj = V(b[s5]);
        c05 = Fma(a0, bj, c05);
        c15 = Fma(a1, bj, c15);
        a += aStep;
        b += bStep;
    }
    // column by column, rows 0..W-1 then W..2W-1
    c00.StoreUnaligned(c + 0 * W);
    c10.StoreUnaligned(c + 1 * W);
    c01.StoreUnaligned(c + 2 * W);
    c11.StoreUnaligned(c + 3 * W);
    c02.StoreUnaligned(c + 4 * W);
    c12.StoreUnaligned(c + 5 * W);
    c03.StoreUnaligned(c + 6 * W);
    c13.StoreUnaligned(c + 7 * W);
    c04.StoreUnaligned(c + 8 * W);
    c14.StoreUnaligned(c + 9 * W);
    c05.StoreUnaligned(c + 10 * W);
    c15.StoreUnaligned(c + 11 * W);
}

}  // namespace tavik::details
