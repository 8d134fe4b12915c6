#pragma once
// Definitions of the L D L^T solve and inverse; included only by instantiation files. Both walk
// the rows in blocks of the panel width B: forward from the top (full blocks, then the partial
// one), backward from the bottom (full blocks, then the partial one at the top).
#include <tavik_core/linear_algebra/dense_factor_kernels_inl.h>
#include <tavik_core/linear_algebra/ldlt.h>

#include <algorithm>

namespace tavik {

namespace details::ldlt {

using dense_factor::RowAccessor;

// Backward block step of L^T x = z, z = D^-1 y, left-looking: the block's rows of y scaled by the
// reciprocal pivots on the diagonal (read with the block's own columns, not in a strided pass of
// their own over the whole factor), the dot products with the rows solved below the block
// (contiguous columns of L), then the block's own transposed unit lower triangle.
template <int B, typename Vec, typename Factor>
void TransposedLowerBackwardStep(blocking::PartitionedArg<B, Vec&> x, blocking::PartitionedArg<B, Factor&> f) {
    using Scalar = typename Vec::ValueType;
    const int a = x.start, len = x.size, e = x.End(), n = x.total;
    const ptrdiff_t ld = f.arg.LeadingDimension();
    const Scalar* l = f.arg.data();
    Scalar* X = x.arg.data();
    for (int i = a; i < e; ++i) X[i] *= l[i + i * ld];
    // x(a:e) -= L(e:n, a:e)^T x(e:n)
    if (e < n) dense_factor::SubtractColumnDots(X + a, l + e + a * ld, ld, X + e, n - e, len);
    dense_factor::TransposedUnitLowerSolveInBlock(X + a, l + a + a * ld, ld, len);
}

// Forward block step of the inverse, X := L^-1 X, right-looking: the block's rows over the
// columns 0:e, then their contribution to all rows below through the packed transposed panel
// P(k, j) = L(j, a + k).
template <int B, typename Out, typename Factor, typename Panel>
void InverseForwardStep(blocking::PartitionedArg<B, Out&> x, blocking::PartitionedArg<B, Factor&> f,
                        blocking::PartitionedArg<B, Panel&> panel) {
    using Scalar = typename Out::ValueType;
    const int a = x.start, len = x.size, e = x.End(), n = x.total;
    const ptrdiff_t ld = f.arg.LeadingDimension();
    const Scalar* l = f.arg.data();
    Scalar* X = x.arg.data();
    // X(a + r, 0:e) -= sum over k < r of L(a + r, a + k) X(a + k, 0:e)
    for (int r = 1; r < len; ++r)
        for (int k = 0; k < r; ++k)
            dense_factor::SubtractScaledRow(X + ptrdiff_t(a + r) * n, X + ptrdiff_t(a + k) * n, l[(a + r) + (a + k) * ld], e);
    if (e == n) return;
    constexpr int P = std::remove_cvref_t<Panel>::kRows;
    Scalar* pk = panel.arg.data();
    for (int j = e; j < n; ++j)
        for (int k = 0; k < len; ++k) pk[k + ptrdiff_t(j) * P] = l[j + (a + k) * ld];
    // X(e:n, 0:e) -= L(e:n, a:e) X(a:e, 0:e)
    dense_factor::SubtractProduct<-1, -1, B, Scalar>(RowAccessor<Scalar>(X + ptrdiff_t(e) * n, n),
                                                     RowAccessor<const Scalar>(pk + ptrdiff_t(e) * P, P),
                                                     RowAccessor<const Scalar>(X + ptrdiff_t(a) * n, n), n - e, e, len);
}

// Backward block step of the inverse, X := L^-T X, left-looking, over the columns 0:e only.
template <int B, typename Out, typename Factor>
void InverseBackwardStep(blocking::PartitionedArg<B, Out&> x, blocking::PartitionedArg<B, Factor&> f) {
    using Scalar = typename Out::ValueType;
    const int a = x.start, len = x.size, e = x.End(), n = x.total;
    const ptrdiff_t ld = f.arg.LeadingDimension();
    const Scalar* l = f.arg.data();
    Scalar* X = x.arg.data();
    // X(a:e, 0:e) -= L(e:n, a:e)^T X(e:n, 0:e)
    if (e < n)
        dense_factor::SubtractProduct<B, -1, -1, Scalar>(RowAccessor<Scalar>(X + ptrdiff_t(a) * n, n),
                                                         RowAccessor<const Scalar>(l + e + a * ld, ld),
                                                         RowAccessor<const Scalar>(X + ptrdiff_t(e) * n, n), len, e, n - e);
    // X(a + r, 0:e) -= sum over k > r of L(a + k, a + r) X(a + k, 0:e)
    for (int r = len - 2; r >= 0; --r)
        for (int k = r + 1; k < len; ++k)
            dense_factor::SubtractScaledRow(X + ptrdiff_t(a + r) * n, X + ptrdiff_t(a + k) * n, l[(a + k) + (a + r) * ld], e);
}

}  // namespace details::ldlt

template <typename Scalar, int NumRows, int NumCols, LDLtEquilibration Equilibration, int PanelWidth, int GroupWidth>
template <krylov::Ownership Own>
void LDLt<Scalar, NumRows, NumCols, Equilibration, PanelWidth, GroupWidth>::LeftSolveInPlace(VectorArg<Own>& x) const {
    if (status != 0) {
        details::LogLDLtError("Factorization error prevents to compute the solution.");
        return;
    }
    if (n == 0) return;
    Scalar* X = x.data();
    const Scalar* l = factors.data();
    if (n == 6 && PanelWidth > 6) {
        // one partial block, as below, of a size the compiler knows (a rigid body's system)
        const ptrdiff_t ld = factors.LeadingDimension();
        details::dense_factor::UnitLowerSolveInBlock<Scalar, 6>(X, l, ld, n);
        for (int i = 0; i < 6; ++i) X[i] *= l[i + ptrdiff_t(i) * n];
        details::dense_factor::TransposedUnitLowerSolveInBlock<Scalar, 6>(X, l, ld, n);
        return;
    }
    // the factors of a matrix of a few blocks usually come cold from memory: every line of the
    // lower triangle is asked for before the forward pass reads the first, so that the misses
    // overlap (one block is too short to gain; a matrix past the first-level cache is left to the
    // hardware's streaming)
    if (n > PanelWidth && size_t(n) * size_t(n) * sizeof(Scalar) <= 48 * 1024) {
        const ptrdiff_t ld = factors.LeadingDimension();
        constexpr int kLine = 64 / int(sizeof(Scalar));
        for (int c = 0; c < n; ++c)
            for (int r = c; r < n; r += kLine) __builtin_prefetch(l + r + c * ld);
    }
    // L y = b; past the first-level cache, each block asks for the next block's diagonal triangle
    // first: its columns are read a few values each (too few for the hardware to stream), and their
    // misses would wait one after the other in the next block's short dependent substitution
    const bool prefetchNext = size_t(n) * size_t(n) * sizeof(Scalar) > 48 * 1024;
    blocking::ForwardPartition<PanelWidth>(
        n,
        [prefetchNext](auto xb, auto fb) {
            const int e = xb.End(), total = xb.total;
            if (prefetchNext && e < total) {
                const ptrdiff_t ld = fb.arg.LeadingDimension();
                const Scalar* next = fb.arg.data() + e + e * ld;
                constexpr int kLine = 64 / int(sizeof(Scalar));
                const int len = std::min(PanelWidth, total - e);
                for (int c = 0; c < len; ++c)
                    for (int r = c; r < len; r += kLine) __builtin_prefetch(next + r + c * ld);
            }
            details::dense_factor::UnitLowerForwardStep(xb, fb, 1);
        },
        x, factors);
    // L^T x = D^-1 y, the diagonal holding 1 / d
    blocking::BackwardPartition<PanelWidth>(
        n, [](auto xb, auto fb) { details::ldlt::TransposedLowerBackwardStep(xb, fb); }, x, factors);
}

template <typename Scalar, int NumRows, int NumCols, LDLtEquilibration Equilibration, int PanelWidth, int GroupWidth>
template <krylov::Ownership Own>
void LDLt<Scalar, NumRows, NumCols, Equilibration, PanelWidth, GroupWidth>::InversePostTranspose(InverseArg<Own>& X) const {
    PanelMatrix panel;
    InversePostTranspose(X, panel);
}

template <typename Scalar, int NumRows, int NumCols, LDLtEquilibration Equilibration, int PanelWidth, int GroupWidth>
template <krylov::Ownership Own>
void LDLt<Scalar, NumRows, NumCols, Equilibration, PanelWidth, GroupWidth>::InversePostTranspose(InverseArg<Own>& X,
                                                                                             PanelMatrix& panel) const {
    Scalar* out = X.data();
    details::dense_factor::SetIdentity(out, X.Rows());
    if (status != 0) {
        details::LogLDLtError("Factorization error prevents to compute the inverse.");
        return;
    }
    if (n == 0) return;
    // one packed panel of B rows: the transposed sub-diagonal columns of the current block, each
    // entry written before it is read
    if (panel.Cols() != n) panel.Resize(PanelWidth, n);
    // X := L^-1
    blocking::ForwardPartition<PanelWidth>(
        n, [](auto xb, auto fb, auto pb) { details::ldlt::InverseForwardStep(xb, fb, pb); }, X, factors, panel);
    // X := D^-1 L^-1, lower triangular
    const Scalar* l = factors.data();
    for (int i = 0; i < n; ++i) details::dense_factor::ScaleRow(out + ptrdiff_t(i) * n, l[i + ptrdiff_t(i) * n], n);
    // X := L^-T D^-1 L^-1 on the lower triangle
    blocking::BackwardPartition<PanelWidth>(
        n, [](auto xb, auto fb) { details::ldlt::InverseBackwardStep(xb, fb); }, X, factors);
    // the strict upper triangle mirrors the lower one, so the result is exactly symmetric
    for (int i = 1; i < n; ++i)
        for (int k = 0; k < i; ++k) out[ptrdiff_t(k) * n + i] = out[ptrdiff_t(i) * n + k];
}

}  // namespace tavik
