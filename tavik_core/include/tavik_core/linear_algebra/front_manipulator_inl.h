#pragma once
// Definition of FrontManipulator: the left-looking factorization of a supernode's stair block and
// the rank update that forms its front. Included only by the multifrontal instance files.
//
// Panel D of the block is first updated by every earlier panel I (A_DD -= L_DI D_I L_DI^T, one
// product each with D_I L_DI^T packed in the scratch), then its top square is factored by the
// blocked dense L D L^T and the rows below it are solved, B := B L11^-T D^-1.
#include <tavik_core/linear_algebra/dense_factor_kernels_inl.h>
#include <tavik_core/linear_algebra/ldlt_factorize_inl.h>
#include <tavik_core/linear_algebra/multifrontal.h>

#include <cmath>

namespace tavik {

namespace details::multifrontal {

using dense_factor::ColAccessor;
using dense_factor::RowAccessor;

// C (op)= A B through the product dispatch, all sizes at run time.
template <DestOp Op, typename Scalar, typename DestAcc, typename Lhs, typename Rhs>
void Product(const DestAcc& c, const Lhs& a, const Rhs& b, int m, int n, int k) {
    DestinationAccessor<Op, DestAcc> dest(c);
    DoProduct<Scalar>(dest, a, b, IntOrEmpty<-1>(m), IntOrEmpty<-1>(n), IntOrEmpty<-1>(k), Multiplier<void>());
}

// C (op)= A B for the tall panels of a block or a front: the large product that prefetches, when
// the sizes take the large product, else Product (the kernel Product would choose, the same sums).
template <DestOp Op, typename Scalar, typename Rhs>
void TallProduct(const ColAccessor<Scalar>& c, const ColAccessor<const Scalar>& a, const Rhs& b, int m, int n, int k) {
    if (UseLargeProduct(m, n, k)) {
        const DestinationAccessor<Op, ColAccessor<Scalar>> dest(c);
        product::AssertNoOverlap(dest, a, b, m, n, k);
        TallLargeProductDriver<Scalar>(dest, a, b, m, n, k);
    } else {
        Product<Op, Scalar>(c, a, b, m, n, k);
    }
}

// Rows of a tall destination updated by several panels in a row, one run at a time: a run and
// the panels' rows it meets stay in the second-level cache between the panels' products. A run
// is kRowRun rows, the last one up to twice that; every run of a destination of at least
// kRowRun rows keeps the large product's kernel, and each element sees the panels in the same
// order, so the sums are those of whole-height products.
inline constexpr int kRowRun = 256;

inline int RowRun(int rowsLeft) { return rowsLeft < 2 * kRowRun ? rowsLeft : kRowRun; }

// A pivot whose reciprocal cannot carry the factorization on: zero, infinite, NaN or so small
// that 1/d overflows.
template <typename Scalar>
bool IsBadPivot(Scalar d) {
    return !(std::isfinite(d) && d != Scalar(0) && std::isfinite(Scalar(1) / d));
}

// b(:, t) -= sum over k < t of b(:, k) l(t, k) for t < len: the forward substitution of
// B := B L^-T inside one block of len <= 24 columns, W rows of B at a time in registers.
template <typename Scalar>
void SubstituteOnRight(Scalar* b, ptrdiff_t ldb, int m, const Scalar* l, ptrdiff_t ldl, int len) {
    constexpr int Wl = kLanes<Scalar>;
    using V = Simd<Scalar, Wl>;
    for (int r = 0; r < m; r += Wl) {
        const int lanes = std::min(Wl, m - r);
        V y[dense_factor::kMaxBlock];
        for (int t = 0; t < len; ++t) {
            V yt = LoadLanes<Wl>(b + r + t * ldb, 1, lanes);
            for (int k = 0; k < t; ++k) yt = Fnma(y[k], V(l[t + k * ldl]), yt);
            y[t] = yt;
            if (lanes == Wl) yt.StoreUnaligned(b + r + t * ldb);
            else yt.StorePartial(b + r + t * ldb, lanes);
        }
    }
}

// B := B L^-T for the m x c block B (leading dimension ldb) and the c x c unit lower L (ldl), in
// blocks of 24 columns: the finished columns' contribution as one product, then the block's own
// triangle.
template <typename Scalar>
void ApplyLmTOnRight(Scalar* b, ptrdiff_t ldb, int m, const Scalar* l, ptrdiff_t ldl, int c) {
    if (m <= 0) return;
    for (int a = 0; a < c; a += dense_factor::kMaxBlock) {
        const int s = std::min(dense_factor::kMaxBlock, c - a);
        // B(:, a:a+s) -= B(:, 0:a) L(a:a+s, 0:a)^T
        if (a > 0)
            Product<details::DestOp::Subtract, Scalar>(ColAccessor<Scalar>(b + a * ldb, int(ldb)), ColAccessor<const Scalar>(b, int(ldb)),
                                              RowAccessor<const Scalar>(l + a, int(ldl)), m, s, a);
        SubstituteOnRight(b + a * ldb, ldb, m, l + a + a * ldl, ldl, s);
    }
}

}  // namespace details::multifrontal

template <typename Scalar, int W>
FrontManipulator<Scalar, W>::FrontManipulator() : _scratch(new Scalar[kCapacity]) {}

template <typename Scalar, int W>
int FrontManipulator<Scalar, W>::ToLD(StairMatrixView<Scalar, W>& view) {
    using namespace details::multifrontal;
    using SquareView = Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, -1>;
    const int m = int(view.rows);
    const int n = int(view.cols);
    const int w0 = int(view.firstPanelWidth);
    if (n == 0) return 0;
    Scalar* ws = _scratch.get();
    int bad = 0;
    // accepts every pivot; counts those the factor cannot be used with
    auto countPivot = [&bad](int, Scalar d) {
        bad += IsBadPivot(d) ? 1 : 0;
        return false;
    };
    const int numPanels = 1 + (n - w0 + W - 1) / W;
    for (int D = 0; D < numPanels; ++D) {
        const int eD = D == 0 ? 0 : w0 + W * (D - 1);
        const int c = D == 0 ? w0 : std::min(W, n - eD);
        const int r = m - eD;
        Scalar* panel = view.PanelStart(uint64_t(D));
        // left-looking: panel_D -= panel_I(o:o+r, :) D_I panel_I(o:o+c, :)^T, every I on one run
        // of rows before the next run
        for (int i0 = 0, rows = 0; D > 0 && i0 < r; i0 += rows) {
            rows = RowRun(r - i0);
            for (int I = 0; I < D; ++I) {
                const int eI = I == 0 ? 0 : w0 + W * (I - 1);
                const int rI = m - eI;
                const int o = eD - eI;
                const Scalar* pI = view.PanelStart(uint64_t(I));
                for (int l = 0; l < W; ++l) {
                    const Scalar d = Scalar(1) / pI[l + l * rI];
                    const Scalar* column = pI + o + l * rI;
                    for (int k = 0; k < c; ++k) ws[l + k * W] = column[k] * d;
                }
                TallProduct<details::DestOp::Subtract, Scalar>(ColAccessor<Scalar>(panel + i0, r),
                                                           ColAccessor<const Scalar>(pI + o + i0, rI),
                                                           ColAccessor<const Scalar>(ws, W), rows, c, W);
            }
        }
        SquareView square(panel, c, c, r);
        LDLtFactorize<24, 6>(square, false, countPivot);
        // rows below the square: B := B L11^-T D^-1
        Scalar* below = panel + c;
        ApplyLmTOnRight(below, r, r - c, panel, r, c);
        for (int j = 0; j < c; ++j) details::dense_factor::ScaleRow(below + j * r, panel[j + j * r], r - c);
    }
    return bad;
}

template <typename Scalar, int W>
void FrontManipulator<Scalar, W>::RankNUpdate(StairMatrixView<Scalar, W>& view, Front<W, true>& front, bool overwrite) {
    using namespace details::multifrontal;
    Scalar* ws = _scratch.get();
    // every view panel on one run of a front panel's rows before the next run
    for (const DensePanel<Scalar> Q : FrontPanels<Scalar>(front)) {
        for (int i0 = 0, rows = 0; i0 < Q.rows; i0 += rows) {
            rows = view.cols > uint64_t(W) ? RowRun(Q.rows - i0) : Q.rows;
            bool store = overwrite;
            for (const DensePanel<Scalar> P : view.Panels()) {
                // the rows of P that are Q's rows
                const Scalar* A = P.data + (P.rows - Q.rows);
                // ws = D_P A(0:cq, :)^T, row-major cp x cq
                for (int i = 0; i < P.cols; ++i) {
                    const Scalar d = Scalar(1) / P.data[i + i * P.rows];
                    for (int k = 0; k < Q.cols; ++k) ws[i * Q.cols + k] = d * A[k + i * P.rows];
                }
                if (store)
                    TallProduct<details::DestOp::StoreNegated, Scalar>(ColAccessor<Scalar>(Q.data + i0, Q.rows),
                                                                   ColAccessor<const Scalar>(A + i0, P.rows),
                                                                   RowAccessor<const Scalar>(ws, Q.cols), rows, Q.cols,
                                                                   P.cols);
                else
                    TallProduct<details::DestOp::Subtract, Scalar>(ColAccessor<Scalar>(Q.data + i0, Q.rows),
                                                               ColAccessor<const Scalar>(A + i0, P.rows),
                                                               RowAccessor<const Scalar>(ws, Q.cols), rows, Q.cols, P.cols);
                store = false;
            }
        }
    }
}

}  // namespace tavik
