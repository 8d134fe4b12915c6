#pragma once
// Value types of a batch of elements, one element per lane. The lane width is always eight;
// N says how many lanes carry meaning (0 to N - 1). The others are computed like the rest and
// their results ignored, so every N runs the same instructions.
#include <tavik/nd_array.h>
#include <tavik_core/utils/simd.h>

namespace tavik {

template <int N>
struct BatchTypes {
    static_assert(N == 1 || N == 4 || N == 8, "batches hold 1, 4 or 8 elements");
    static constexpr int kLanes = 8;
    static constexpr int kBatchSize = N;

    using Real = Simd<float, 8>;
    using Double = Simd<double, 8>;
    using Real3 = NdArray<Real, 3>;
    // symmetric 3x3 in the order (00, 11, 22, 01, 02, 12)
    using Real6 = NdArray<Real, 6>;
    // row-major: entry (i, j) at 3i + j
    using Real3x3 = NdArray<Real, 3, 3>;
    using Real2x2 = NdArray<Real, 2, 2>;
    // a fourth-order derivative such as dP/dF: [i][j] holds the derivatives of P_ij over F_kl
    using Real3x3x3x3 = NdArray<Real3x3, 3, 3>;
};

}  // namespace tavik
