#pragma once
// Kernels shared by the blocked dense LDLt and LU: block products, triangular sweeps inside one
// block of rows, and row updates of the inverses. Included only by their instantiation files.
// Every update x <- x - a b is one fused multiply-add; sums run over increasing k.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/partitioned_arg.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavik::details::dense_factor {

template <typename Scalar>
using ColAccessor = Accessor<Scalar, 1, -1>;
template <typename Scalar>
using RowAccessor = Accessor<Scalar, -1, 1>;

// C -= A B for a destination accessor C (M x N), through the product dispatch. Sizes fixed at
// compile time are given by M, N and K (-1: run time).
template <int M, int N, int K, typename Scalar, typename DestAcc, typename Lhs, typename Rhs>
void SubtractProduct(const DestAcc& c, const Lhs& a, const Rhs& b, int m, int n, int k) {
    DestinationAccessor<DestOp::Subtract, DestAcc> dest(c);
    DoProduct<Scalar>(dest, a, b, IntOrEmpty<M>(m), IntOrEmpty<N>(n), IntOrEmpty<K>(k), Multiplier<void>());
}

// y[0:M] -= L[0:M, 0:K] x[0:K] for a column-major L (leading dimension ld): K contiguous column
// streams, 4W rows at a time in eight running sums (two per register of rows, fed by alternate
// columns) so that the fused adds overlap.
template <typename Scalar>
void SubtractScatter(Scalar* y, const Scalar* l, ptrdiff_t ld, const Scalar* x, int M, int K) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    int r = 0;
    for (; r + 4 * W <= M; r += 4 * W) {
        V even[4], odd[4];
        int k = 0;
        for (; k + 2 <= K; k += 2) {
            const V x0(x[k]), x1(x[k + 1]);
            const Scalar* l0 = l + k * ld + r;
            const Scalar* l1 = l0 + ld;
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) {
                even[v] = Fma(V::LoadUnaligned(l0 + v * W), x0, even[v]);
                odd[v] = Fma(V::LoadUnaligned(l1 + v * W), x1, odd[v]);
            }
        }
        if (k < K) {
            const V x0(x[k]);
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) even[v] = Fma(V::LoadUnaligned(l + k * ld + r + v * W), x0, even[v]);
        }
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) (V::LoadUnaligned(y + r + v * W) - (even[v] + odd[v])).StoreUnaligned(y + r + v * W);
    }
    // the last rows one register at a time, the final partial one masked
    for (; r < M; r += W) {
        const int lanes = std::min(W, M - r);
        V even, odd;
        int k = 0;
        for (; k + 2 <= K; k += 2) {
            even = Fma(V::LoadPartial(l + k * ld + r, lanes), V(x[k]), even);
            odd = Fma(V::LoadPartial(l + (k + 1) * ld + r, lanes), V(x[k + 1]), odd);
        }
        if (k < K) even = Fma(V::LoadPartial(l + k * ld + r, lanes), V(x[k]), even);
        (V::LoadPartial(y + r, lanes) - (even + odd)).StorePartial(y + r, lanes);
    }
}

// y[t] -= sum over k < K of l(k, t) x[k] for t < rows, l column-major (leading dimension ld):
// dot products along the contiguous columns, four columns and two runs of W at a time.
template <typename Scalar>
void SubtractColumnDots(Scalar* y, const Scalar* l, ptrdiff_t ld, const Scalar* x, int K, int rows) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    int t = 0;
    for (; t + 4 <= rows; t += 4) {
        const Scalar* c[4] = {l + t * ld, l + (t + 1) * ld, l + (t + 2) * ld, l + (t + 3) * ld};
        V s0[4], s1[4];
        int k = 0;
        for (; k + 2 * W <= K; k += 2 * W) {
            const V x0 = V::LoadUnaligned(x + k), x1 = V::LoadUnaligned(x + k + W);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                s0[i] = Fma(V::LoadUnaligned(c[i] + k), x0, s0[i]);
                s1[i] = Fma(V::LoadUnaligned(c[i] + k + W), x1, s1[i]);
            }
        }
        for (; k < K; k += W) {
            const int lanes = std::min(W, K - k);
            const V x0 = V::LoadPartial(x + k, lanes);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) s0[i] = Fma(V::LoadPartial(c[i] + k, lanes), x0, s0[i]);
        }
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) y[t + i] -= HorizontalSum(s0[i] + s1[i]);
    }
    for (; t < rows; ++t) {
        const Scalar* c = l + t * ld;
        V s;
        for (int k = 0; k < K; k += W) {
            const int lanes = std::min(W, K - k);
            s = Fma(V::LoadPartial(c + k, lanes), V::LoadPartial(x + k, lanes), s);
        }
        y[t] -= HorizontalSum(s);
    }
}

// The longest block a triangular solve works on: the widest panel.
inline constexpr int kMaxBlock = 24;

// x := L^-1 x inside one block of len <= kMaxBlock rows: L the unit lower triangle at l (leading
// dimension ld). Sub-blocks of four rows from the top, each solving its own triangle and then
// updating the rows below it in the block, keep the chains of dependent updates short. x is worked
// on in a zero-padded copy so that every update of the rows below is a whole register (masked
// stores would stall the next sub-block's reads).
// A positive Fixed is len known at compile time (the same operations, unrollable loops).
template <typename Scalar, int Fixed = 0>
void UnitLowerSolveInBlock(Scalar* x, const Scalar* l, ptrdiff_t ld, int len) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    if constexpr (Fixed > 0) len = Fixed;
    TAVIK_ASSERT(len <= kMaxBlock, "block of %d rows", len);
    alignas(32) Scalar xb[kMaxBlock + W] = {};
    std::copy_n(x, len, xb);
    for (int start = 0; start < len; start += 4) {
        const int end = std::min(len, start + 4);
        // x(t) -= l(t, k) x(k) for start <= k < t < end; a whole sub-block spelled out, as the
        // compiler vectorizes the loop of at most three updates with more tests than updates
        if (end - start == 4) {
            const Scalar* c = l + start + start * ld;
            Scalar* xs = xb + start;
            xs[1] = std::fma(-c[1], xs[0], xs[1]);
            xs[2] = std::fma(-c[2], xs[0], xs[2]);
            xs[3] = std::fma(-c[3], xs[0], xs[3]);
            xs[2] = std::fma(-c[2 + ld], xs[1], xs[2]);
            xs[3] = std::fma(-c[3 + ld], xs[1], xs[3]);
            xs[3] = std::fma(-c[3 + 2 * ld], xs[2], xs[3]);
        } else {
            for (int k = start; k + 1 < end; ++k)
                for (int t = k + 1; t < end; ++t) xb[t] = std::fma(-l[t + k * ld], xb[k], xb[t]);
        }
        // x(t) -= sum over start <= k < end of l(t, k) x(k) for t >= end
        for (int t = end; t < len; t += W) {
            const int lanes = std::min(W, len - t);
            V xt = V::LoadUnaligned(xb + t);
            for (int k = start; k < end; ++k) xt = Fnma(V::LoadPartial(l + t + k * ld, lanes), V(xb[k]), xt);
            xt.StoreUnaligned(xb + t);
        }
    }
    std::copy_n(xb, len, x);
}

// x := L^-T x inside one block: L the len x len unit lower triangle at l (leading dimension ld).
// Sub-blocks of four rows from the bottom, each first taking the dot products of its columns
// with the rows solved below it, then its own triangle. A positive Fixed is len known at compile
// time, as for UnitLowerSolveInBlock.
template <typename Scalar, int Fixed = 0>
void TransposedUnitLowerSolveInBlock(Scalar* x, const Scalar* l, ptrdiff_t ld, int len) {
    if constexpr (Fixed > 0) len = Fixed;
    for (int end = len; end > 0; end -= 4) {
        const int start = std::max(0, end - 4);
        if (end < len) SubtractColumnDots(x + start, l + end + start * ld, ld, x + end, len - end, end - start);
        // x(t) -= sum over k > t of l(k, t) x(k), a whole sub-block spelled out as in
        // UnitLowerSolveInBlock
        if (end - start == 4) {
            const Scalar* c = l + start + start * ld;
            Scalar* xs = x + start;
            xs[2] = std::fma(-c[3 + 2 * ld], xs[3], xs[2]);
            Scalar x1 = std::fma(-c[2 + ld], xs[2], xs[1]);
            xs[1] = std::fma(-c[3 + ld], xs[3], x1);
            Scalar x0 = std::fma(-c[1], xs[1], xs[0]);
            x0 = std::fma(-c[2], xs[2], x0);
            xs[0] = std::fma(-c[3], xs[3], x0);
        } else {
            for (int t = end - 2; t >= start; --t) {
                const Scalar* lt = l + t * ld;
                Scalar xt = x[t];
                for (int k = t + 1; k < end; ++k) xt = std::fma(-lt[k], x[k], xt);
                x[t] = xt;
            }
        }
    }
}

// x := U^-1 x inside one block of len <= kMaxBlock rows: U the upper triangle at u (leading
// dimension ld) whose diagonal holds reciprocal pivots; as UnitLowerSolveInBlock, on a padded copy.
template <typename Scalar>
void UpperSolveInBlock(Scalar* x, const Scalar* u, ptrdiff_t ld, int len) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    TAVIK_ASSERT(len <= kMaxBlock, "block of %d rows", len);
    alignas(32) Scalar xb[kMaxBlock + W] = {};
    std::copy_n(x, len, xb);
    for (int i = len - 1; i >= 0; --i) {
        const Scalar* ui = u + i * ld;
        xb[i] *= ui[i];
        const V xi(xb[i]);
        // x(t) -= u(t, i) x(i) for t < i
        for (int t = 0; t < i; t += W)
            Fnma(V::LoadPartial(ui + t, std::min(W, i - t)), xi, V::Load(xb + t)).Store(xb + t);
    }
    std::copy_n(xb, len, x);
}

// Forward block step of L Y = B for the m columns of a column-major right-hand side (leading
// dimension = its row count n): the block's own unit lower triangle, then its contribution to all
// rows below (right-looking, so that L streams by contiguous columns). L is the strict lower
// triangle of the factor matrix.
template <int B, typename Rhs, typename Factor>
void UnitLowerForwardStep(blocking::PartitionedArg<B, Rhs&> x, blocking::PartitionedArg<B, Factor&> f, int m) {
    using Scalar = std::remove_const_t<typename std::remove_cvref_t<Factor>::Scalar>;
    const int i = x.start, len = x.size, e = x.End(), n = x.total;
    const ptrdiff_t ld = f.arg.LeadingDimension();
    const Scalar* l = f.arg.data();
    Scalar* X = x.arg.data();
    for (int j = 0; j < m; ++j) UnitLowerSolveInBlock(X + i + ptrdiff_t(j) * n, l + i + i * ld, ld, len);
    if (e == n) return;
    // x(e:n) -= L(e:n, i:e) x(i:e)
    if (m == 1) SubtractScatter(X + e, l + e + i * ld, ld, X + i, n - e, len);
    else SubtractProduct<-1, -1, B, Scalar>(ColAccessor<Scalar>(X + e, n), ColAccessor<const Scalar>(l + e + i * ld, ld),
                                            ColAccessor<const Scalar>(X + i, n), n - e, m, len);
}

// dst[0:count] -= s src[0:count].
template <typename Scalar>
void SubtractScaledRow(Scalar* dst, const Scalar* src, Scalar s, int count) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    const V sv(s);
    int c = 0;
    for (; c + W <= count; c += W) Fnma(V::LoadUnaligned(src + c), sv, V::LoadUnaligned(dst + c)).StoreUnaligned(dst + c);
    if (c < count) {
        const int lanes = count - c;
        Fnma(V::LoadPartial(src + c, lanes), sv, V::LoadPartial(dst + c, lanes)).StorePartial(dst + c, lanes);
    }
}

// row[0:count] *= s.
template <typename Scalar>
void ScaleRow(Scalar* row, Scalar s, int count) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    const V sv(s);
    int c = 0;
    for (; c + W <= count; c += W) (V::LoadUnaligned(row + c) * sv).StoreUnaligned(row + c);
    if (c < count) (V::LoadPartial(row + c, count - c) * sv).StorePartial(row + c, count - c);
}

// The n x n row-major X (leading dimension n) set to the identity.
template <typename Scalar>
void SetIdentity(Scalar* X, int n) {
    if (!X) return;
    std::fill(X, X + ptrdiff_t(n) * n, Scalar(0));
    for (int i = 0; i < n; ++i) X[ptrdiff_t(i) * n + i] = Scalar(1);
}

}  // namespace tavik::details::dense_factor
