#pragma once
// The peak fused multiply-add rate of one core on 256-bit registers, measured: the yardstick of
// the benchmarks' share-of-peak figures.
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

// Peak FMA rate of one core on 256-bit registers: twelve independent chains, best of five.
template <typename T>
inline double PeakGflops() {
    using V = tavik::Simd<T, 32 / sizeof(T)>;
    const long iterations = 20'000'000;
    const V a(T(1.0000001)), b(T(1e-9));
    double best = 0;
    T sink = 0;
    for (int run = 0; run < 5; ++run) {
        V c0(T(1)), c1(T(1)), c2(T(1)), c3(T(1)), c4(T(1)), c5(T(1));
        V c6(T(1)), c7(T(1)), c8(T(1)), c9(T(1)), c10(T(1)), c11(T(1));
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < iterations; ++i) {
            c0 = tavik::Fma(c0, a, b), c1 = tavik::Fma(c1, a, b), c2 = tavik::Fma(c2, a, b);
            c3 = tavik::Fma(c3, a, b), c4 = tavik::Fma(c4, a, b), c5 = tavik::Fma(c5, a, b);
            c6 = tavik::Fma(c6, a, b), c7 = tavik::Fma(c7, a, b), c8 = tavik::Fma(c8, a, b);
            c9 = tavik::Fma(c9, a, b), c10 = tavik::Fma(c10, a, b), c11 = tavik::Fma(c11, a, b);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(iterations) * 12 * V::kWidth * 2 / seconds * 1e-9);
        sink += tavik::HorizontalSum(c0 + c1 + c2 + c3 + c4 + c5 + c6 + c7 + c8 + c9 + c10 + c11);
    }
    if (sink == T(-1)) std::puts("");
    return best;
}

