#pragma once
// Products of a block of column-major float columns (a Krylov basis or a kept subspace) with
// small coefficient arrays, for the Krylov solvers that carry such blocks. No kernel allocates.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>

namespace tavik::krylov::details {

// out[c] = V(:, c) . w for c < k, V of n rows with leading dimension ldV: four columns per pass
// over w, each in eight fused lanes (the last partial step masked), then one column at a time.
inline void TransposedProduct(float* out, const float* V, int ldV, const float* w, int n, int k) {
    using V8 = Simd<float, 8>;
    int c = 0;
    for (; c + 4 <= k; c += 4) {
        const float* v0 = V + ptrdiff_t(c) * ldV;
        const float* v1 = v0 + ldV;
        const float* v2 = v1 + ldV;
        const float* v3 = v2 + ldV;
        V8 a0{}, a1{}, a2{}, a3{};
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const V8 x = V8::LoadUnaligned(w + i);
            a0 = Fma(V8::LoadUnaligned(v0 + i), x, a0);
            a1 = Fma(V8::LoadUnaligned(v1 + i), x, a1);
            a2 = Fma(V8::LoadUnaligned(v2 + i), x, a2);
            a3 = Fma(V8::LoadUnaligned(v3 + i), x, a3);
        }
        if (i < n) {
            const int rest = n - i;
            const V8 x = V8::LoadPartial(w + i, rest);
            a0 = Fma(V8::LoadPartial(v0 + i, rest), x, a0);
            a1 = Fma(V8::LoadPartial(v1 + i, rest), x, a1);
            a2 = Fma(V8::LoadPartial(v2 + i, rest), x, a2);
            a3 = Fma(V8::LoadPartial(v3 + i, rest), x, a3);
        }
        out[c] = HorizontalSum(a0);
        out[c + 1] = HorizontalSum(a1);
        out[c + 2] = HorizontalSum(a2);
        out[c + 3] = HorizontalSum(a3);
    }
    for (; c < k; ++c) out[c] = Dot(V + ptrdiff_t(c) * ldV, w, n);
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
