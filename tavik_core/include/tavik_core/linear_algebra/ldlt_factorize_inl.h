#pragma once
// Definition of the blocked L D L^T factorization; included only by instantiation files.
//
// Left-looking by panels of P columns (Golub and Van Loan, Matrix Computations, 4th ed., 4.1.2
// and 4.2.9): each panel is first updated from the finished columns in one product, L reading
// from below the diagonal and D L^T from its mirrored place above it; then its P x P diagonal
// block is factored column by column, the rows below are solved against that block in groups of
// Q columns, and the unscaled values d(c) l(r, c) are mirrored above the diagonal for the later
// panels before being scaled into L. The columns after the last whole panel are factored
// unblocked.
#include <tavik_core/linear_algebra/dense_factor_kernels_inl.h>
#include <tavik_core/linear_algebra/ldlt.h>
#include <tavik_core/utils/simd_transpose8.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik {

namespace details::ldlt {

using dense_factor::ColAccessor;
using dense_factor::RowAccessor;
using dense_factor::SubtractProduct;

// Factors the P x P diagonal block at (j, j) column by column. u[k P + t] receives the unscaled
// value d(k) l(t, k) of column k (meaningful for rows t > k; all zero for a rejected column).
// Rows above the diagonal of the block receive working values. Returns the rejected pivots.
template <int P, typename Scalar, typename PivotTest>
int FactorDiagonalBlock(Scalar* a, ptrdiff_t ld, int j, Scalar* u, PivotTest& rejectPivot) {
    constexpr int W = std::min(kLanes<Scalar>, P);
    constexpr int NV = P / W;
    static_assert(P % W == 0, "a block column is a whole number of registers");
    using V = Simd<Scalar, W>;
    Scalar* block = a + j + j * ld;
    int rejected = 0;
    for (int c = 0; c < P; ++c) {
        Scalar* column = block + c * ld;
        V x[NV];
#pragma GCC unroll 24
        for (int v = 0; v < NV; ++v) x[v] = V::LoadUnaligned(column + v * W);
        // a(t, c) -= l(t, k) d(k) l(c, k)
        for (int k = 0; k < c; ++k) {
            const V dl(u[k * P + c]);
            const Scalar* lk = block + k * ld;
#pragma GCC unroll 24
            for (int v = 0; v < NV; ++v) x[v] = Fnma(V::LoadUnaligned(lk + v * W), dl, x[v]);
        }
#pragma GCC unroll 24
        for (int v = 0; v < NV; ++v) x[v].StoreUnaligned(column + v * W);
        const Scalar p = column[c];
        if (rejectPivot(j + c, p)) {
            column[c] = Scalar(0);
            std::fill(u + c * P, u + (c + 1) * P, Scalar(0));
            ++rejected;
            continue;
        }
        const Scalar s = Scalar(1) / p;
#pragma GCC unroll 24
        for (int v = 0; v < NV; ++v) {
            x[v].StoreUnaligned(u + c * P + v * W);
            (x[v] * V(s)).StoreUnaligned(column + v * W);
        }
        column[c] = s;
    }
    return rejected;
}

// Solves the rows below the diagonal block of the panel at j against the block, in groups of Q
// columns; ls[k P + t] = l(t, k) of the block, zero for a rejected column k. Leaves the unscaled
// values d(c) l(r, c) in those rows.
template <int P, int Q, typename Scalar>
void SolveRowsBelow(Scalar* a, ptrdiff_t ld, int j, int n, const Scalar* ls) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    const int m = n - j - P;
    Scalar* below = a + (j + P) + j * ld;
    for (int c0 = 0; c0 < P; c0 += Q) {
        // from the earlier groups: a(R, c0 + c) -= sum over k < c0 of a(R, k) l(c0 + c, k); a panel
        // of one group has none, and its product instances do not exist
        if constexpr (P > Q) {
            if (c0 > 0)
                SubtractProduct<-1, Q, -1, Scalar>(ColAccessor<Scalar>(below + c0 * ld, ld),
                                                   ColAccessor<const Scalar>(below, ld), RowAccessor<const Scalar>(ls + c0, P),
                                                   m, Q, c0);
        }
        // inside the group: a(r, c) -= sum over k = c0 .. c - 1 of a(r, k) l(c, k)
        for (int r = 0; r < m; r += W) {
            const int lanes = std::min(W, m - r);
            V y[Q];
#pragma GCC unroll 24
            for (int c = 0; c < Q; ++c) y[c] = LoadLanes<W>(below + r + (c0 + c) * ld, 1, lanes);
#pragma GCC unroll 24
            for (int c = 1; c < Q; ++c)
#pragma GCC unroll 24
                for (int k = 0; k < c; ++k) y[c] = Fnma(y[k], V(ls[(c0 + k) * P + c0 + c]), y[c]);
#pragma GCC unroll 24
            for (int c = 0; c < Q; ++c) {
                Scalar* p = below + r + (c0 + c) * ld;
                if (lanes == W) y[c].StoreUnaligned(p);
                else y[c].StorePartial(p, lanes);
            }
        }
    }
}

// Copies the unscaled values of the rows below the panel at j to their mirrored places,
// (c, r) <- d(c) l(r, c), then scales them by the stored reciprocal pivots into L. Squares of W
// rows by W columns are transposed in registers, so both sides are read and written by whole
// vectors; the rows left under the last square (and every row of a panel narrower than a
// register) go W at a time through a small buffer.
template <int P, typename Scalar>
void MirrorAndScaleBelow(Scalar* a, ptrdiff_t ld, int j, int n) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    Scalar s[P];
    for (int c = 0; c < P; ++c) s[c] = a[(j + c) + (j + c) * ld];
    int r0 = j + P;
    if constexpr (P % W == 0) {
        // squares stacked to a cache line of rows, so that every column line is read at once
        constexpr int H = std::max(1, 64 / int(W * sizeof(Scalar)));
        for (; r0 + H * W <= n; r0 += H * W)
            for (int c0 = 0; c0 < P; c0 += W)
                for (int h = 0; h < H; ++h) {
                    const int rh = r0 + h * W;
                    typename V::Register x[W];
                    for (int c = 0; c < W; ++c) {
                        Scalar* column = a + rh + (j + c0 + c) * ld;
                        const V v = V::LoadUnaligned(column);
                        x[c] = v.v;
                        (v * V(s[c0 + c])).StoreUnaligned(column);
                    }
                    if constexpr (W == 8) Transpose8(x);
                    else Transpose4(x);
                    for (int i = 0; i < W; ++i) V(x[i]).StoreUnaligned(a + j + c0 + ptrdiff_t(rh + i) * ld);
                }
    }
    // rows[c W + i] = d(c) l(r0 + i, c)
    alignas(32) Scalar rows[P * W];
    for (; r0 < n; r0 += W) {
        const int lanes = std::min(W, n - r0);
        for (int c = 0; c < P; ++c) {
            Scalar* column = a + r0 + (j + c) * ld;
            const V v = V::LoadPartial(column, lanes);
            v.Store(rows + c * W);
            (v * V(s[c])).StorePartial(column, lanes);
        }
        for (int i = 0; i < lanes; ++i) {
            Scalar* mirrored = a + j + (r0 + i) * ld;
            for (int c = 0; c < P; ++c) mirrored[c] = rows[c * W + i];
        }
    }
}

// Factors the columns j .. n - 1, already updated from the finished columns, unblocked and
// left-looking. Returns the rejected pivots. A positive Fixed is the column count n - j known at
// compile time: the same operations in the same order, with loops the compiler can unroll, for
// the small blocks (a rigid body's 6 x 6 is all of its island's matrix) whose loop control costs
// more than their arithmetic.
template <int Fixed = 0, typename Scalar, typename PivotTest>
int FactorFinalBlock(Scalar* a, ptrdiff_t ld, int j, int n, PivotTest& rejectPivot) {
    const int m = Fixed > 0 ? Fixed : n - j;
    int rejected = 0;
    for (int dc = 0; dc < m; ++dc) {
        const int c = j + dc;
        Scalar* column = a + c * ld;
        // a(r, c) -= l(r, k) d(k) l(c, k), with d(k) l(c, k) mirrored at (k, c)
        for (int dk = 0; dk < dc; ++dk) {
            const Scalar dl = column[j + dk];
            const Scalar* lk = a + (j + dk) * ld;
            for (int r = c; r < j + m; ++r) column[r] = std::fma(-lk[r], dl, column[r]);
        }
        const Scalar p = column[c];
        if (rejectPivot(c, p)) {
            column[c] = Scalar(0);
            for (int r = c + 1; r < j + m; ++r) a[c + r * ld] = Scalar(0);
            ++rejected;
            continue;
        }
        const Scalar s = Scalar(1) / p;
        for (int r = c + 1; r < j + m; ++r) {
            a[c + r * ld] = column[r];
            column[r] *= s;
        }
        column[c] = s;
    }
    return rejected;
}

// FactorFinalBlock (any size) with each column's update made W rows at a time: every entry takes
// the same fused steps in the same order, and the same pivot test, scaling and mirrored copies
// follow, so the factors are the same bits. Short columns spend their time in loop control when
// updated entry by entry; here a step of k costs one masked load and one fused step per W rows.
// Out of line: the many 6 x 6 factorizations (rigid bodies, tree nodes) keep the lean frame of
// their own fixed-size path.
template <typename Scalar, typename PivotTest>
[[gnu::noinline]] int FactorFinalBlockByLanes(Scalar* a, ptrdiff_t ld, int j, int n, PivotTest& rejectPivot) {
    constexpr int W = kLanes<Scalar>;
    using V = Simd<Scalar, W>;
    int rejected = 0;
    // the unscaled values of the lanes in hand: the pivot, then the mirrored copies
    alignas(64) Scalar unscaled[W];
    for (int c = j; c < n; ++c) {
        Scalar* column = a + c * ld;
        bool rejectedColumn = false;
        Scalar s = 0;
        for (int r = c; r < n; r += W) {
            const int lanes = std::min(W, n - r);
            // a(r, c) -= l(r, k) d(k) l(c, k), with d(k) l(c, k) mirrored at (k, c)
            V x = V::LoadPartial(column + r, lanes);
            for (int k = j; k < c; ++k) x = Fnma(V::LoadPartial(a + r + k * ld, lanes), V(column[k]), x);
            x.Store(unscaled);
            if (r == c) {
                rejectedColumn = rejectPivot(c, unscaled[0]);
                s = Scalar(1) / unscaled[0];
            }
            if (rejectedColumn) {
                x.StoreFirst(column + r, lanes);
                continue;
            }
            // l(r, c) = d(c) l(r, c) / d(c), and (c, r) <- d(c) l(r, c); row c's own copy lands on
            // the diagonal, which takes 1 / d(c) last
            (x * V(s)).StoreFirst(column + r, lanes);
            for (int i = 0; i < lanes; ++i) a[c + (r + i) * ld] = unscaled[i];
        }
        if (rejectedColumn) {
            column[c] = Scalar(0);
            for (int r = c + 1; r < n; ++r) a[c + r * ld] = Scalar(0);
            ++rejected;
            continue;
        }
        column[c] = s;
    }
    return rejected;
}

}  // namespace details::ldlt

template <int PanelWidth, int GroupWidth, IsHostMatrix MatrixT, typename PivotTest>
int LDLtFactorize(MatrixT& A, bool stopAtFirstFailure, PivotTest&& rejectPivot) {
    using namespace details::ldlt;
    using Scalar = typename MatrixT::Scalar;
    constexpr int P = PanelWidth;
    constexpr int Q = GroupWidth;
    static_assert(P % Q == 0, "a panel is a whole number of groups");
    constexpr const char* kFailure = "Matrix is singular or needs pivoting.";

    const int n = A.Cols();
    const ptrdiff_t ld = A.LeadingDimension();
    Scalar* a = A.data();
    // multipliers of the current diagonal block, column k at table + k P
    alignas(32) Scalar table[P * P];
    int total = 0;
    int j = 0;
    for (; j + P <= n; j += P) {
        Scalar* panel = a + j + j * ld;
        // a(j:n, j:j+P) -= L(j:n, 0:j) (D L^T)(0:j, j:j+P)
        if (j > 0)
            SubtractProduct<-1, P, -1, Scalar>(ColAccessor<Scalar>(panel, ld), ColAccessor<const Scalar>(a + j, ld),
                                               ColAccessor<const Scalar>(a + j * ld, ld), n - j, P, j);
        const int rejected = FactorDiagonalBlock<P>(a, ld, j, table, rejectPivot);
        if (rejected > 0) {
            total += rejected;
            if (stopAtFirstFailure) {
                details::LogLDLtError(kFailure);
                return total;
            }
        }
        if (j + P == n) continue;
        // d(k) l(t, k) times 1 / d(k) is l(t, k), rounded as the block's own entries
        for (int k = 0; k < P; ++k) {
            const Scalar s = panel[k + k * ld];
            for (int t = 0; t < P; ++t) table[k * P + t] *= s;
        }
        SolveRowsBelow<P, Q>(a, ld, j, n, table);
        MirrorAndScaleBelow<P>(a, ld, j, n);
    }

    const int m = n - j;
    if (m == 0) return total;
    // a(j:n, j:n) -= L(j:n, 0:j) (D L^T)(0:j, j:n)
    if (j > 0)
        SubtractProduct<-1, -1, -1, Scalar>(ColAccessor<Scalar>(a + j + j * ld, ld), ColAccessor<const Scalar>(a + j, ld),
                                            ColAccessor<const Scalar>(a + j * ld, ld), m, m, j);
    const int rejected =
        m == 6 ? FactorFinalBlock<6>(a, ld, j, n, rejectPivot) : FactorFinalBlockByLanes(a, ld, j, n, rejectPivot);
    if (rejected > 0 && stopAtFirstFailure) details::LogLDLtError(kFailure);
    return total + rejected;
}

template <typename Scalar, int NumRows, int NumCols, LDLtEquilibration Equilibration, int PanelWidth, int GroupWidth>
void LDLt<Scalar, NumRows, NumCols, Equilibration, PanelWidth, GroupWidth>::Factorize(bool stopAtFirstFailure) {
    // pivot references |a(i, i)| of the matrix as given, in storage kept for the next matrix
    if (n != 0 && pivotReference.Rows() != n) pivotReference.Resize(n);
    for (int i = 0; i < n; ++i) pivotReference(i) = std::abs(factors(i, i));
    const Scalar* aii = pivotReference.data();
    // rejected unless p and 1 / p are finite and |p| > eps |a(i, i)|; a NaN fails every test
    auto rejectPivot = [aii](int i, Scalar p) {
        constexpr Scalar eps = std::numeric_limits<Scalar>::epsilon();
        return !(std::isfinite(p) && std::isfinite(Scalar(1) / p) && std::abs(p) > eps * aii[i]);
    };
    status = LDLtFactorize<PanelWidth, GroupWidth>(factors, stopAtFirstFailure, rejectPivot);
}

}  // namespace tavik
