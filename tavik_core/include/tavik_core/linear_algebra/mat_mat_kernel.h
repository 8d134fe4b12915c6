#pragma once
// Register-tile kernel of the large dense products: a packed panel of 2W rows times 6 columns
// over the whole inner dimension, the 2W x 6 tile held in twelve vector registers.
#include <tavik_core/utils/simd.h>

namespace tavik::details {

// Overwrites the 2W x 6 tile c (column-major, leading dimension 2W) with a x b over k = 0..K-1.
// Panel element (i, k) is a[k x aStep + i]: a packed panel by default, or 2W rows of a
// column-major matrix read in place with aStep its leading dimension. Right element (k, j) is
// b[k x bStep + j x bColStride]; each tile element is its k terms fused into a running sum from
// zero in increasing k. K <= 0 gives zeros. No alignment is needed; rows of the panel beyond the
// valid ones must be zero or ignored by the caller.
template <typename SimdType>
void MatMatKernel(const typename SimdType::Scalar* a, const typename SimdType::Scalar* b,
                  typename SimdType::Scalar* c, int K, int bStep, int bColStride, int aStep = 2 * SimdType::kWidth);

extern template void MatMatKernel<Simd<float, 8>>(const float*, const float*, float*, int, int, int, int);
extern template void MatMatKernel<Simd<float, 4>>(const float*, const float*, float*, int, int, int, int);
extern template void MatMatKernel<Simd<double, 4>>(const double*, const double*, double*, int, int, int, int);
extern template void MatMatKernel<Simd<double, 2>>(const double*, const double*, double*, int, int, int, int);

}  // namespace tavik::details
