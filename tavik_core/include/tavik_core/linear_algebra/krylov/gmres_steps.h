#pragma once
// The steps of restarted GMRES that do not depend on the operator: one Arnoldi orthogonalization,
// the Givens rotation of a Hessenberg column, and the solution update of a cycle. GMRES here is
// right-preconditioned: the basis spans the Krylov space of A M^-1, the correction is M^-1 V y.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/column_block_kernels.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/log.h>

#include <cmath>
#include <utility>

namespace tavik::krylov::details {

// Orthogonalizes w against the k columns of V (n x k) by two classical Gram-Schmidt passes, both
// always run, and writes the projection coefficients into h (k entries, contiguous): h = V^T w,
// w -= V h, t = V^T w, w -= V t, h += t. `scratch` holds k floats; the form without it
// allocates them. dot is accepted for the policy's sake; the passes use the eight-lane kernels.
template <typename Basis, typename Vec, typename Coeffs, typename Dot>
void Orthogonalize(const Basis& V, Vec&& w, Coeffs&& h, Dot dot, float* scratch);
template <typename Basis, typename Vec, typename Coeffs, typename Dot>
void Orthogonalize(const Basis& V, Vec&& w, Coeffs&& h, Dot dot);

// The rotation (c, s) = (a, b) / sqrt(a^2 + b^2) that maps (a, b) to (r, 0). When a^2 + b^2 is
// exactly zero it returns the identity (1, 0) and, above Silent verbosity, logs "Zero vector for
// Givens rotation matrix." on the Error channel. No scaling against overflow or underflow.
template <typename Scalar>
std::pair<Scalar, Scalar> MakeGivens(Scalar a, Scalar b, VerbosityLevel verbosity);

// Solves the leading k x k upper triangle of H (column-major, leading dimension H.Rows()) for
// y in place in g[0..k), then x += M^-1 (V(:, 0..k) y) through prec, z and out being work
// vectors of x's length (z sized to V's rows). A zero diagonal entry H(i, i) ends the solve
// before column i: only the columns in front of it are combined. The factory is not used.
template <typename HMat, typename GVec, typename Prec, typename Basis, typename Work, typename Sol, typename Factory>
void SolveHessenbergSystem(int k, const HMat& H, GVec& g, const Prec& prec, const Basis& V, Work& z, Work& out, Sol& x,
                           Factory factory);

// ---------------------------------------------------------------------------------------------

template <typename Basis, typename Vec, typename Coeffs, typename Dot>
void Orthogonalize(const Basis& V, Vec&& w, Coeffs&& h, Dot, float* scratch) {
    const int n = V.Rows(), k = V.Cols(), ld = V.LeadingDimension();
    TransposedProduct(h.data(), V.data(), ld, w.data(), n, k);
    SubtractColumns(w.data(), V.data(), ld, h.data(), n, k);
    TransposedProduct(scratch, V.data(), ld, w.data(), n, k);
    SubtractColumns(w.data(), V.data(), ld, scratch, n, k);
    for (int i = 0; i < k; ++i) h.data()[i] += scratch[i];
}

template <typename Basis, typename Vec, typename Coeffs, typename Dot>
void Orthogonalize(const Basis& V, Vec&& w, Coeffs&& h, Dot dot) {
    Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0> t;
    t.Resize(V.Cols());
    Orthogonalize(V, w, h, dot, t.data());
}

template <typename Scalar>
std::pair<Scalar, Scalar> MakeGivens(Scalar a, Scalar b, VerbosityLevel verbosity) {
    const Scalar r2 = std::fma(a, a, b * b);
    // a NaN goes on as a rotation of NaNs
    if (r2 != 0) {
        const Scalar r = std::sqrt(r2);
        return {a / r, b / r};
    }
    if (verbosity > VerbosityLevel::Silent) TAVIK_LOG(LogChannel::Error, "Zero vector for Givens rotation matrix.");
    return {Scalar(1), Scalar(0)};
}

template <typename HMat, typename GVec, typename Prec, typename Basis, typename Work, typename Sol, typename Factory>
void SolveHessenbergSystem(int k, const HMat& H, GVec& g, const Prec& prec, const Basis& V, Work& z, Work& out, Sol& x,
                           Factory) {
    const int ldH = H.Rows();
    const float* h = H.data();
    for (int i = 0; i < k; ++i)
        if (h[i + ptrdiff_t(i) * ldH] == 0) {
            // a singular triangle: the columns from i on carry no usable direction
            k = i;
            break;
        }
    float* y = g.data();
    for (int i = k - 1; i >= 0; --i) {
        float s = 0;
        for (int l = i + 1; l < k; ++l) s = std::fma(h[i + ptrdiff_t(l) * ldH], y[l], s);
        y[i] = (y[i] - s) / h[i + ptrdiff_t(i) * ldH];
    }
    const int n = V.Rows();
    if (z.Rows() != n) z.Resize(n);
    CombineColumns(z.data(), V.data(), V.LeadingDimension(), y, n, k);
    prec(z, out);
    Add(x.data(), out.data(), x.Rows());
}

}  // namespace tavik::krylov::details
