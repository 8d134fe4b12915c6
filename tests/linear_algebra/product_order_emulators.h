#pragma once
// Scalar emulators of the summation orders of the dense product drivers, one std::fma or one
// rounded operation at a time, and values that make any other order show in the bits.
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "support/spread_values.h"

namespace tavik::test {

template <typename T>
auto Bits(T x) {
    return std::bit_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>(x);
}

// The sum of a(0) b(0) .. a(K-1) b(K-1) along M: a chain from +0 for a K fixed below 12, else
// groups t = a1 b1, fma(a0, b0, t), fma(a2, b2, t), fma(a3, b3, t) added to the sum, then one
// fma per remaining term.
template <typename T, typename A, typename B>
T EmulatedSum(A a, B b, int K, bool chain) {
    T sum = T(0);
    int k = 0;
    if (!chain) {
        for (; k + 4 <= K; k += 4) {
            T t = a(k + 1) * b(k + 1);
            t = std::fma(a(k), b(k), t);
            t = std::fma(a(k + 2), b(k + 2), t);
            t = std::fma(a(k + 3), b(k + 3), t);
            sum = sum + t;
        }
    }
    for (; k < K; ++k) sum = std::fma(a(k), b(k), sum);
    return sum;
}

// The sum along K: lane l of W (8 float, 4 double) the fma chain from +0 of the terms with
// k = l mod W in increasing k, the lanes then added as ((x0 + x4) + (x2 + x6)) + ((x1 + x5) +
// (x3 + x7)) for float and (x0 + x2) + (x1 + x3) for double.
template <typename T, typename A, typename B>
T EmulatedAlongKSum(A a, B b, int K) {
    constexpr int W = sizeof(T) == 4 ? 8 : 4;
    T x[W] = {};
    for (int k = 0; k < K; ++k) x[k % W] = std::fma(a(k), b(k), x[k % W]);
    if constexpr (W == 8) {
        const T s0 = x[0] + x[4], s1 = x[1] + x[5], s2 = x[2] + x[6], s3 = x[3] + x[7];
        return (s0 + s2) + (s1 + s3);
    } else {
        return (x[0] + x[2]) + (x[1] + x[3]);
    }
}

// The sum of the large product: one fma chain from +0 in increasing k.
template <typename T, typename A, typename B>
T EmulatedChainSum(A a, B b, int K) {
    T sum = T(0);
    for (int k = 0; k < K; ++k) sum = std::fma(a(k), b(k), sum);
    return sum;
}

}  // namespace tavik::test
