#pragma once
// Products of a block of column-major float columns (a Krylov basis or a kept subspace) with
// small coefficient arrays, for the Krylov solvers that carry such blocks. No kernel allocates.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>

namespace tavik::krylov::details {

// out[c] = V(:, c) . w for c < k, V of n rows with leading dimension ldV; one eight-lane dot
// per column.
inline void TransposedProduct(float* out, const float* V, int ldV, const float* w, int n, int k) {
    for (int c = 0; c < k; ++c) out[c] = Dot(V + ptrdiff_t(c) * ldV, w, n);
}

// Y (op)= V C for V n x k (leading dimension ldV), C k x cols (ldC) and Y n x cols (ldY), op
// being store, add or subtract; the dense kernel along the rows.
template <tavik::details::DestOp Op>
void BlockProduct(float* Y, int ldY, const float* V, int ldV, const float* C, int ldC, int n, int k, int cols) {
    using tavik::details::Accessor;
    using tavik::details::IntOrEmpty;
    using Destination = tavik::details::DestinationAccessor<Op, Accessor<float, 1, -1>>;
    using Operand = Accessor<const float, 1, -1>;
    if (cols == 1)
        tavik::details::DirectProductSimdAlongM<float>(Destination(Accessor<float, 1, -1>(Y, ldY)), Operand(V, ldV),
                                                       Operand(C, ldC), IntOrEmpty<-1>(n), IntOrEmpty<1>(),
                                                       IntOrEmpty<-1>(k), tavik::details::Multiplier<void>());
    else
        tavik::details::DirectProductSimdAlongM<float>(Destination(Accessor<float, 1, -1>(Y, ldY)), Operand(V, ldV),
                                                       Operand(C, ldC), IntOrEmpty<-1>(n), IntOrEmpty<-1>(cols),
                                                       IntOrEmpty<-1>(k), tavik::details::Multiplier<void>());
}

// y = y - V c for one column c of k coefficients.
inline void SubtractColumns(float* y, const float* V, int ldV, const float* c, int n, int k) {
    BlockProduct<tavik::details::DestOp::Subtract>(y, n, V, ldV, c, k, n, k, 1);
}

// y = y + V c for one column c of k coefficients.
inline void AddColumns(float* y, const float* V, int ldV, const float* c, int n, int k) {
    BlockProduct<tavik::details::DestOp::Add>(y, n, V, ldV, c, k, n, k, 1);
}

// y = V c for one column c of k coefficients; zero when k is 0.
inline void CombineColumns(float* y, const float* V, int ldV, const float* c, int n, int k) {
    BlockProduct<tavik::details::DestOp::Store>(y, n, V, ldV, c, k, n, k, 1);
}

}  // namespace tavik::krylov::details
