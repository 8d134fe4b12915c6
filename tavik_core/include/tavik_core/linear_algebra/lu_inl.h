#pragma once
// Definitions of the blocked L U factorization, its solves, inverse and determinant; included
// only by instantiation files.
//
// Right-looking Gaussian elimination by panels of P columns in the natural order (Golub and Van
// Loan, Matrix Computations, 4th ed., 3.2.11): the panel's diagonal block is eliminated with
// rank-one updates, the block row to its right is solved with the block's unit lower triangle,
// the panel below with its upper triangle, and the trailing matrix takes one product.
#include <tavik_core/linear_algebra/dense_factor_kernels_inl.h>
#include <tavik_core/linear_algebra/lu.h>

#include <cmath>

namespace tavik {

namespace details::lu {

using dense_factor::ColAccessor;
using dense_factor::RowAccessor;
using dense_factor::SubtractProduct;

// Factors the panel [k, k + b) of the n x n matrix a (leading dimension ld) and, after a whole
// panel that does not end at n, the trailing matrix's update.
template <int B, typename Factor>
void FactorPanel(blocking::PartitionedArg<B, Factor&> panel) {
    using Scalar = typename Factor::ValueType;
    const int k = panel.start, b = panel.size, n = panel.total;
    const ptrdiff_t ld = panel.arg.LeadingDimension();
    Scalar* a = panel.arg.data();
    Scalar* block = a + k + k * ld;
    // diagonal block: unblocked elimination, skipping an exactly zero pivot
    for (int i = 0; i + 1 < b; ++i) {
        Scalar* column = block + i * ld;
        const Scalar p = column[i];
        if (p == Scalar(0)) continue;
        for (int r = i + 1; r < b; ++r) column[r] /= p;
        column[i] = Scalar(1) / p;
        // a(i+1:b, i+1:b) -= a(i+1:b, i) a(i, i+1:b)
        const int m = b - 1 - i;
        DestinationAccessor<DestOp::Subtract, ColAccessor<Scalar>> trailing(ColAccessor<Scalar>(column + ld + i + 1, ld));
        DirectProductSimdAlongM<Scalar>(trailing, ColAccessor<const Scalar>(column + i + 1, ld),
                                        ColAccessor<const Scalar>(column + ld + i, ld), IntOrEmpty<-1>(m),
                                        IntOrEmpty<-1>(m), IntOrEmpty<-1>(1), Multiplier<void>());
    }
    Scalar& last = block[(b - 1) + (b - 1) * ld];
    if (last != Scalar(0)) last = Scalar(1) / last;
    if (k + b == n) return;

    const int r = n - k - b;
    // U12: a(k+j, c) -= sum over l < j of a(k+j, k+l) a(k+l, c), column by column
    for (int c = k + b; c < n; ++c) dense_factor::UnitLowerSolveInBlock(a + k + c * ld, block, ld, b);
    // L21: a(k+b:n, k+j) -= a(k+b:n, k:k+j) a(k:k+j, k+j), then times the reciprocal pivot
    Scalar* below = a + (k + b) + k * ld;
    for (int j = 0; j < b; ++j) {
        Scalar* column = below + j * ld;
        if (j > 0) {
            DestinationAccessor<DestOp::Subtract, ColAccessor<Scalar>> dest(ColAccessor<Scalar>(column, ld));
            DirectProductSimdAlongM<Scalar>(dest, ColAccessor<const Scalar>(below, ld), ColAccessor<const Scalar>(block + j * ld, ld),
                                            IntOrEmpty<-1>(r), IntOrEmpty<1>(1), IntOrEmpty<-1>(j), Multiplier<void>());
        }
        dense_factor::ScaleRow(column, block[j + j * ld], r);
    }
    // trailing matrix: a(k+b:n, k+b:n) -= L21 U12
    SubtractProduct<-1, -1, B, Scalar>(ColAccessor<Scalar>(a + (k + b) * (1 + ld), ld), ColAccessor<const Scalar>(below, ld),
                                       ColAccessor<const Scalar>(block + b * ld, ld), r, r, b);
}

// Backward block step of U X = Y for the m columns of a column-major right-hand side: the block's
// own upper triangle, then its contribution to all rows above (right-looking, so that U streams
// by contiguous columns).
template <int B, typename Rhs, typename Factor>
void UpperBackwardStep(blocking::PartitionedArg<B, Rhs&> x, blocking::PartitionedArg<B, Factor&> f, int m) {
    using Scalar = typename std::remove_cvref_t<Factor>::ValueType;
    const int a = x.start, len = x.size, n = x.total;
    const ptrdiff_t ld = f.arg.LeadingDimension();
    const Scalar* u = f.arg.data();
    Scalar* X = x.arg.data();
    for (int j = 0; j < m; ++j) dense_factor::UpperSolveInBlock(X + a + ptrdiff_t(j) * n, u + a + a * ld, ld, len);
    if (a == 0) return;
    // x(0:a) -= U(0:a, a:e) x(a:e)
    if (m == 1) dense_factor::SubtractScatter(X, u + a * ld, ld, X + a, a, len);
    else SubtractProduct<-1, -1, B, Scalar>(ColAccessor<Scalar>(X, n), ColAccessor<const Scalar>(u + a * ld, ld),
                                            ColAccessor<const Scalar>(X + a, n), a, m, len);
}

// Forward block step of the inverse, X := L^-1 X, right-looking over the columns 0:e that L^-1
// fills: the block's rows, then their contribution to all rows below.
template <int B, typename Out, typename Factor>
void InverseForwardStep(blocking::PartitionedArg<B, Out&> x, blocking::PartitionedArg<B, Factor&> f) {
    using Scalar = typename Out::ValueType;
    const int a = x.start, len = x.size, e = x.End(), n = x.total;
    const ptrdiff_t ld = f.arg.LeadingDimension();
    const Scalar* l = f.arg.data();
    Scalar* X = x.arg.data();
    // X(a + i, 0:e) -= sum over k < i of L(a + i, a + k) X(a + k, 0:e)
    for (int i = 1; i < len; ++i)
        for (int k = 0; k < i; ++k)
            dense_factor::SubtractScaledRow(X + ptrdiff_t(a + i) * n, X + ptrdiff_t(a + k) * n, l[(a + i) + (a + k) * ld], e);
    // X(e:n, 0:e) -= L(e:n, a:e) X(a:e, 0:e)
    if (e < n)
        SubtractProduct<-1, -1, B, Scalar>(RowAccessor<Scalar>(X + ptrdiff_t(e) * n, n), ColAccessor<const Scalar>(l + e + a * ld, ld),
                                           RowAccessor<const Scalar>(X + ptrdiff_t(a) * n, n), n - e, e, len);
}

// Backward block step of the inverse, X := U^-1 X, left-looking over all columns: the rows
// finished below, then the block's upper triangle, each row times its reciprocal pivot.
template <int B, typename Out, typename Factor>
void InverseBackwardStep(blocking::PartitionedArg<B, Out&> x, blocking::PartitionedArg<B, Factor&> f) {
    using Scalar = typename Out::ValueType;
    const int a = x.start, len = x.size, e = x.End(), n = x.total;
    const ptrdiff_t ld = f.arg.LeadingDimension();
    const Scalar* u = f.arg.data();
    Scalar* X = x.arg.data();
    // X(a:e, :) -= U(a:e, e:n) X(e:n, :)
    if (e < n)
        SubtractProduct<B, -1, -1, Scalar>(RowAccessor<Scalar>(X + ptrdiff_t(a) * n, n), ColAccessor<const Scalar>(u + a + e * ld, ld),
                                           RowAccessor<const Scalar>(X + ptrdiff_t(e) * n, n), len, n, n - e);
    // X(i, :) = (X(i, :) - sum over e > j > i of U(i, j) X(j, :)) / u(i, i)
    for (int i = e - 1; i >= a; --i) {
        Scalar* row = X + ptrdiff_t(i) * n;
        for (int j = i + 1; j < e; ++j) dense_factor::SubtractScaledRow(row, X + ptrdiff_t(j) * n, u[i + j * ld], n);
        dense_factor::ScaleRow(row, u[i + i * ld], n);
    }
}

}  // namespace details::lu

template <typename Scalar, int NumRows, int NumCols, PermuteAlg Permute, int PanelWidth, int InnerWidth>
void LU<Scalar, NumRows, NumCols, Permute, PanelWidth, InnerWidth>::Factorize() {
    const int n = _factors.Rows();
    blocking::ForwardPartition<PanelWidth>(n, [](auto panel) { details::lu::FactorPanel(panel); }, _factors);
    // a pivot whose stored reciprocal is zero or not finite leaves factors that do not solve A
    _status = 0;
    for (int i = 0; i < n; ++i) {
        const ValueType d = _factors(i, i);
        if (d == ValueType(0) || !std::isfinite(d)) ++_status;
    }
}

template <typename Scalar, int NumRows, int NumCols, PermuteAlg Permute, int PanelWidth, int InnerWidth>
template <krylov::Ownership Own>
void LU<Scalar, NumRows, NumCols, Permute, PanelWidth, InnerWidth>::LeftSolveInPlace(VectorArg<Own>& x) const {
    const int n = Order();
    blocking::ForwardPartition<PanelWidth>(
        n, [](auto xb, auto fb) { details::dense_factor::UnitLowerForwardStep(xb, fb, 1); }, x, _factors);
    blocking::BackwardPartition<PanelWidth>(n, [](auto xb, auto fb) { details::lu::UpperBackwardStep(xb, fb, 1); }, x, _factors);
}

template <typename Scalar, int NumRows, int NumCols, PermuteAlg Permute, int PanelWidth, int InnerWidth>
template <krylov::Ownership Own>
void LU<Scalar, NumRows, NumCols, Permute, PanelWidth, InnerWidth>::LeftSolveInPlace(MatrixArg<Own>& B) const {
    const int n = Order();
    const int m = B.Cols();
    if (m == 0) return;
    blocking::ForwardPartition<PanelWidth>(
        n, [m](auto xb, auto fb) { details::dense_factor::UnitLowerForwardStep(xb, fb, m); }, B, _factors);
    blocking::BackwardPartition<PanelWidth>(n, [m](auto xb, auto fb) { details::lu::UpperBackwardStep(xb, fb, m); }, B, _factors);
}

template <typename Scalar, int NumRows, int NumCols, PermuteAlg Permute, int PanelWidth, int InnerWidth>
void LU<Scalar, NumRows, NumCols, Permute, PanelWidth, InnerWidth>::Inverse(InverseArg& X) const {
    const int n = Order();
    details::dense_factor::SetIdentity(X.data(), n);
    // X := L^-1, then X := U^-1 L^-1
    blocking::ForwardPartition<PanelWidth>(n, [](auto xb, auto fb) { details::lu::InverseForwardStep(xb, fb); }, X, _factors);
    blocking::BackwardPartition<PanelWidth>(n, [](auto xb, auto fb) { details::lu::InverseBackwardStep(xb, fb); }, X, _factors);
}

template <typename Scalar, int NumRows, int NumCols, PermuteAlg Permute, int PanelWidth, int InnerWidth>
auto LU<Scalar, NumRows, NumCols, Permute, PanelWidth, InnerWidth>::Determinant() const -> MantissaExponent<ValueType> {
    // the product of the reciprocal pivots, 1 / det, kept as s 2^E with s normalised at every step
    ValueType s = 1;
    int E = 0;
    for (int i = 0; i < Order(); ++i) {
        int e = 0;
        s = std::frexp(s * _factors(i, i), &e);
        E += e;
    }
    if (s == ValueType(0)) return {ValueType(0), 0};
    int e = 0;
    const ValueType mantissa = std::frexp(ValueType(1) / s, &e);
    return {mantissa, e - E};
}

template <typename Scalar, int NumRows, int NumCols, PermuteAlg Permute, int PanelWidth, int InnerWidth>
auto LU<Scalar, NumRows, NumCols, Permute, PanelWidth, InnerWidth>::ScalarDeterminant() const -> ValueType {
    const MantissaExponent<ValueType> det = Determinant();
    const ValueType value = std::ldexp(det.mantissa, det.exponent);
    if (!std::isfinite(value)) details::LogDeterminantOverflow();
    return value;
}

}  // namespace tavik
