/*
 * Instantiates the matrix product kernel for float with 8 and 4 lanes and for double with 4 and 2,
 * so other sources can link to it.
 */
#include <tavik_core/linear_algebra/mat_mat_kernel_inl.h>

namespace tavik::details {

template void MatMatKernel<Simd<float, 8>>(const float*, const float*, float*, int, int, int, int);
template void MatMatKernel<Simd<float, 4>>(const float*, const float*, float*, int, int, int, int);
template void MatMatKernel<Simd<double, 4>>(const double*, const double*, double*, int, int, int, int);
template void MatMatKernel<Simd<double, 2>>(const double*, const double*, double*, int, int, int, int);

}  // namespace tavik::details
