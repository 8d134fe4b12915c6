#pragma once
// Products of a block of column-major float columns (a Krylov basis or a kept subspace) with
// small coefficient arrays, for the Krylov solvers that carry such blocks. No kernel allocates.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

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

// Calls f.template operator()<w>() for the width w (1 to 8) of a group of columns, a constant so
// that the group's accumulators and coefficients stay in registers.
template <typename F>
void WithColumnGroupWidth(int width, F&& f) {
    switch (width) {
        case 1: f.template operator()<1>(); break;
        case 2: f.template operator()<2>(); break;
        case 3: f.template operator()<3>(); break;
        case 4: f.template operator()<4>(); break;
        case 5: f.template operator()<5>(); break;
        case 6: f.template operator()<6>(); break;
        case 7: f.template operator()<7>(); break;
        default: f.template operator()<8>(); break;
    }
}

// out[j] = column j of the column-major group a (leading dimension ld, `rows` rows) dotted with x,
// or out[j] minus that, for the kWidth columns. The operands are parameters, not captures: the
// vector stores may alias memory, locals they cannot.
template <bool kSubtract, int kWidth>
void ColumnGroupDotsOf(const float* a, int64_t ld, int rows, const float* x, float* out) {
    using V = Simd<float, 8>;
    V acc[kWidth];
    for (int j = 0; j < kWidth; ++j) acc[j] = V(0.0f);
    int i = 0;
    for (; i + 8 <= rows; i += 8) {
        const V xi = V::LoadUnaligned(x + i);
        for (int j = 0; j < kWidth; ++j) acc[j] = Fma(V::LoadUnaligned(a + j * ld + i), xi, acc[j]);
    }
    if (i < rows) {
        const V xi = V::LoadPartial(x + i, rows - i);
        for (int j = 0; j < kWidth; ++j) acc[j] = Fma(V::LoadPartial(a + j * ld + i, rows - i), xi, acc[j]);
    }
    for (int j = 0; j < kWidth; ++j) {
        const float sum = HorizontalSum(acc[j]);
        out[j] = kSubtract ? out[j] - sum : sum;
    }
}

// out[j] = column j of the column-major A (leading dimension ld, `rows` rows) dotted with x, or
// out[j] minus that, for j < cols: up to eight columns share each load of x, in one fixed order.
template <bool kSubtract>
void ColumnGroupDots(const float* A, int64_t ld, int rows, int cols, const float* x, float* out) {
    for (int j0 = 0; j0 < cols; j0 += 8)
        WithColumnGroupWidth(std::min(8, cols - j0), [&]<int kWidth>() {
            ColumnGroupDotsOf<kSubtract, kWidth>(A + j0 * ld, ld, rows, x, out + j0);
        });
}

// y = from - a t over `rows` rows (from may be y) for the kWidth columns of the column-major group
// a (leading dimension ld), each element taking them in order, fused.
template <int kWidth>
void SubtractColumnGroupOf(const float* a, int64_t ld, int rows, const float* t, const float* from, float* y) {
    using V = Simd<float, 8>;
    V coefficient[kWidth];
    for (int j = 0; j < kWidth; ++j) coefficient[j] = V(t[j]);
    int i = 0;
    for (; i + 8 <= rows; i += 8) {
        V acc = V::LoadUnaligned(from + i);
        for (int j = 0; j < kWidth; ++j) acc = Fnma(coefficient[j], V::LoadUnaligned(a + j * ld + i), acc);
        acc.StoreUnaligned(y + i);
    }
    for (; i < rows; ++i) {
        float acc = from[i];
        for (int j = 0; j < kWidth; ++j) acc = std::fma(-t[j], a[j * ld + i], acc);
        y[i] = acc;
    }
}

// y = from - A t over `rows` rows (from may be y), A column-major (leading dimension ld) with
// `cols` columns: each element takes its columns in order, fused, up to eight columns per pass.
inline void SubtractColumnGroups(const float* A, int64_t ld, int rows, int cols, const float* t, const float* from,
                                 float* y) {
    for (int j0 = 0; j0 < cols; j0 += 8, from = y)
        WithColumnGroupWidth(std::min(8, cols - j0), [&]<int kWidth>() {
            SubtractColumnGroupOf<kWidth>(A + j0 * ld, ld, rows, t + j0, from, y);
        });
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
