#pragma once
// Restarted GMRES, right-preconditioned, in single precision: solves A x = b for a general
// operator. Within a cycle the Arnoldi basis of A M^-1 grows by one column per step, its
// Hessenberg matrix is kept triangular by one Givens rotation per step and the residual norm is
// read off the rotated right-hand side; x moves only when a cycle ends. The operator enters
// through OperatorProduct<Op> (operator_product.h).
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/gmres_steps.h>
#include <tavik_core/linear_algebra/krylov/linear_solver_status.h>
#include <tavik_core/linear_algebra/krylov/operator_product.h>
#include <tavik_core/linear_algebra/krylov/stopping_criterion.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavik::krylov {

// Runs at most maxIter Arnoldi steps, in cycles of m = min(n, restart > 0 ? min(restart,
// maxIter) : maxIter) steps, from the x given. The criterion copy judges |g_j| against ||b||;
// its bin, when present, receives (M^-1 v_j, the orthogonalized A M^-1 v_j) of every step.
// Result: {0, 0, 0, true} with x zeroed for b = 0; {0, |r0|, |r0|/|b|, verdict} when the initial
// residual stops the solve; {q, |g|, |g|/|b|, verdict} at a stop in step q; {q, ..., false} at a
// breakdown (a redundant direction or a singular rotated column: x gets the columns in front of
// it); {q, 0, 0, true} when a restart finds the residual exactly zero; {maxIter + 1, |g|, |g|/|b|,
// false} when the steps run out. The basis grows by columns as a cycle reaches them. An operator
// that is not square of x's and b's length is a failed check and returns the zero status.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus GMRes(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion status,
                         int32_t restart, VerbosityLevel verbosity, Dot dot, Factory factory);

// ---------------------------------------------------------------------------------------------

namespace details {

// An n-row column-major block whose storage grows, keeping its columns, as columns are asked
// for: by doubling up to a fixed most.
class GrowingBasis {
public:
    using Block = Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;
    using View = Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>;

    GrowingBasis(int rows, int maxCols) : _rows(rows), _maxCols(maxCols) {}

    // Makes columns 0 .. cols - 1 addressable.
    void Reserve(int cols) {
        if (cols <= _block.Cols()) return;
        const int grown = std::min(_maxCols, std::max({cols, 2 * _block.Cols(), 8}));
        Block next;
        next.Resize(_rows, grown);
        if (_block.Cols() > 0) std::memcpy(next.data(), _block.data(), sizeof(float) * size_t(_rows) * _block.Cols());
        _block = std::move(next);
    }
    float* Column(int j) { return _block.data() + ptrdiff_t(j) * _rows; }
    // The first `cols` columns.
    View Leading(int cols) const { return View(_block.data(), _rows, cols); }
    int Rows() const { return _rows; }

private:
    int _rows;
    int _maxCols;
    Block _block;
};

}  // namespace details

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus GMRes(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion status,
                         int32_t restart, VerbosityLevel verbosity, Dot dot, Factory factory) {
    using namespace details;
    using Product = OperatorProduct<Op>;
    using Vector = Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;
    using ColumnView = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
    using Coefficients = Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;

    const int n = x.Rows();
    const bool sizesAgree = Product::Rows(A) == n && Product::Cols(A) == n && b.Rows() == n;
    TAVIK_ASSERT(sizesAgree, "Operator (%d x %d), right-hand side (%d) and solution (%d) sizes differ.",
                 Product::Rows(A), Product::Cols(A), b.Rows(), n);
    if (!sizesAgree) return LinearSolverStatus{};

    Vector r, t, z;
    r.Resize(n);
    t.Resize(n);
    z.Resize(n);
    Copy(r.data(), b.data(), n);
    const float bNorm = dot.Norm(b);
    if (bNorm == 0) {
        if (n > 0) std::memset(x.data(), 0, sizeof(float) * size_t(n));
        return LinearSolverStatus{0, 0.0, 0.0, true};
    }
    status.Initialize(bNorm * bNorm);
    Product::Apply(A, x, t);
    Subtract(r.data(), t.data(), n);
    const float r0Norm = dot.Norm(r);
    IterationStatus verdict = status.CheckStatus(0, r0Norm, r, t);
    if (verdict != IterationStatus::Continue)
        return LinearSolverStatus{0, double(r0Norm), double(r0Norm / bNorm), verdict != IterationStatus::Diverged};

    const int m = std::min(n, restart > 0 ? std::min(restart, maxIter) : maxIter);
    GrowingBasis V(n, m + 1);
    Coefficients H;  // (m + 1) x m: column j is the rotated Hessenberg column of step j
    H.Resize(m + 1, m);
    Vector g, cosines, sines, scratch;
    g.Resize(m + 1);
    cosines.Resize(m);
    sines.Resize(m);
    scratch.Resize(m);
    const auto h = [&](int i, int j) -> float& { return H.data()[i + ptrdiff_t(j) * (m + 1)]; };
    const auto startCycle = [&](float residualNorm) {
        V.Reserve(1);
        g.data()[0] = residualNorm;
        Scale(V.Column(0), 1.0f / residualNorm, r.data(), n);
    };
    const auto update = [&](int k) {
        const auto basis = V.Leading(k);
        SolveHessenbergSystem(k, H, g, prec, basis, z, t, x, factory);
    };
    const auto finish = [&](int32_t steps, int k, bool converged) {
        update(k);
        return status.Report(steps, converged);
    };

    startCycle(r0Norm);
    if (maxIter <= 0) {
        update(0);
        return LinearSolverStatus{maxIter + 1, double(r0Norm), double(r0Norm / bNorm), false};
    }
    const auto breakdown = [&](int32_t step) {
        if (verbosity > VerbosityLevel::Silent)
            TAVIK_LOG(LogChannel::Error, "Redundant Krylov direction without convergence at iteration %d.", step);
    };

    int j = 0;
    for (int32_t q = 1;; ++q) {
        V.Reserve(j + 2);
        prec(ColumnView(V.Column(j), n), z);
        float* w = V.Column(j + 1);
        ApplyInto(A, z, w, t);
        Orthogonalize(V.Leading(j + 1), ColumnView(w, n), ColumnView(&h(0, j), j + 1), dot, scratch.data());
        const float hNorm = dot.Norm(ColumnView(w, n));
        h(j + 1, j) = hNorm;
        for (int i = 0; i < j; ++i) {
            const float c = cosines.data()[i], s = sines.data()[i];
            const float p = h(i, j), pNext = h(i + 1, j);
            h(i, j) = std::fma(s, pNext, c * p);
            h(i + 1, j) = std::fma(-s, p, c * pNext);
        }
        const auto [c, s] = MakeGivens(h(j, j), hNorm, verbosity);
        cosines.data()[j] = c;
        sines.data()[j] = s;
        const float diagonal = h(j, j);
        h(j, j) = std::fma(s, hNorm, c * diagonal);
        h(j + 1, j) = std::fma(-s, diagonal, c * hNorm);
        float* gv = g.data();
        gv[j + 1] = -s * gv[j];
        gv[j] = c * gv[j];

        if (h(j, j) == 0) {
            // the identity rotation of a zero column: this step adds nothing that can be solved
            // for, and its zero estimate is no convergence
            breakdown(q);
            status.normSq = gv[j] * gv[j];
            return finish(q, j, false);
        }
        verdict = status.CheckStatus(q, std::abs(gv[j + 1]), z, ColumnView(w, n));
        if (verdict != IterationStatus::Continue) return finish(q, j + 1, verdict != IterationStatus::Diverged);
        if (hNorm == 0) {
            breakdown(q);
            return finish(q, j + 1, false);
        }
        Scale(w, 1.0f / hNorm, w, n);

        if (j + 1 == m && q < maxIter) {
            update(m);
            Copy(r.data(), b.data(), n);
            Product::Apply(A, x, t);
            Subtract(r.data(), t.data(), n);
            const float rNorm = dot.Norm(r);
            if (rNorm == 0) {
                // x solves the system exactly; a new cycle would divide by this zero
                status.normSq = 0;
                return status.Report(q, true);
            }
            startCycle(rNorm);
            j = 0;
            continue;
        }
        if (q == maxIter) {
            update(j + 1);
            const float estimate = std::abs(gv[j + 1]);
            return LinearSolverStatus{maxIter + 1, double(estimate), double(estimate / bNorm), false};
        }
        ++j;
    }
}

}  // namespace tavik::krylov
