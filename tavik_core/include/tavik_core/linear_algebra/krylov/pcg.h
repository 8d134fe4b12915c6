#pragma once
// The sequential preconditioned conjugate gradient: solves A x = b for a symmetric positive
// definite operator in single precision, from the caller's x, stopping on one of the three
// criteria of stopping_criterion.h. The operator enters only through OperatorProduct<Op>
// (operator_product.h); the common instances are compiled once, in pcg_instances.h.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/linear_solver_status.h>
#include <tavik_core/linear_algebra/krylov/operator_product.h>
#include <tavik_core/linear_algebra/krylov/stopping_criterion.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <cstdint>

namespace tavik::krylov {

// Runs at most maxIter iterations of PCG on A x = b, x holding the initial guess on entry and
// the last iterate on return. prec(r, z) forms z = M^-1 r. The criterion's tolerances are read;
// its reference, bounds and last norm are written, and its recycling bin, when present,
// receives (p, A p) of every iteration. With abortIfNotSpd a non-positive p . Ap ends the solve,
// otherwise it is logged (verbosity Warning and up) and the solve goes on. With flexible, beta
// is (r+ . z+ - r+ . z) / (r . z) from the second iteration on.
// Result: iterations k at a stop in iteration k (0 at the initial test), maxIter + 1 when the
// limit is exhausted or maxIter <= 0; converged only on the criterion's verdict; the two norms
// from the criterion. The operator must be square with as many rows as b and x: a mismatch is
// a failed check and returns the zero status with x untouched.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus PCG(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion& status,
                       bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible, Dot dot, Factory factory);

namespace details {

// The iteration of PCG, as a class so that its instances can be compiled once.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
struct PcgIteration {
    static LinearSolverStatus Run(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter,
                                  Criterion& status, bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible,
                                  Dot dot, Factory factory);
};

}  // namespace details

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus PCG(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion& status,
                       bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible, Dot dot, Factory factory) {
    return details::PcgIteration<Op, Rhs, Sol, Prec, Dot, Criterion, Factory>::Run(
        A, b, x, prec, maxIter, status, abortIfNotSpd, verbosity, flexible, dot, factory);
}

// ---------------------------------------------------------------------------------------------

namespace details {

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus PcgIteration<Op, Rhs, Sol, Prec, Dot, Criterion, Factory>::Run(
    const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion& status, bool abortIfNotSpd,
    VerbosityLevel verbosity, bool flexible, Dot dot, Factory factory) {
    using Product = OperatorProduct<Op>;
    constexpr bool kResidualL2 = Criterion::kNorm == LinearSolverConvergenceNorm::ResidualL2;
    constexpr bool kInduced = Criterion::kNorm == LinearSolverConvergenceNorm::ResidualPreconditionerInduced;

    // checked once here: the kernels below trust these lengths
    const int n = b.Rows();
    const bool sizesAgree = Product::Rows(A) == n && Product::Cols(A) == n && x.Rows() == n;
    TAVIK_ASSERT(sizesAgree, "Operator (%d x %d), right-hand side (%d) and solution (%d) sizes differ.",
                 Product::Rows(A), Product::Cols(A), n, x.Rows());
    if (!sizesAgree) return LinearSolverStatus{};

    auto r = factory.CreateVector(n);
    Copy(r.data(), b.data(), n);
    auto Ap = factory.CreateVector(n);
    auto p = factory.CreateVector(n);
    auto z = factory.CreateVector(n);

    // the criterion's squared value of the current residual: r . r, z . z or r . z
    const auto measure = [&] {
        if constexpr (kResidualL2) return dot(r, r);
        else if constexpr (kInduced) return dot(r, z);
        else return dot(z, z);
    };

    // the reference comes from b, which r still holds
    if constexpr (!kResidualL2) prec(r, z);
    status.Initialize(measure());

    // r = b - A x
    Product::Apply(A, x, Ap);
    Subtract(r.data(), Ap.data(), n);
    if constexpr (!kResidualL2) prec(r, z);
    IterationStatus verdict = status.CheckStatus(0, measure(), p, Ap);
    if (verdict != IterationStatus::Continue) return status.Report(0, verdict != IterationStatus::Diverged);
    if constexpr (kResidualL2) prec(r, z);
    Copy(p.data(), z.data(), n);
    // the induced criterion has just measured r . z
    float rz = kInduced ? status.normSq : dot(r, z);
    if (maxIter <= 0) return status.Report(maxIter + 1, false);

    for (int32_t k = 1;; ++k) {
        Product::Apply(A, p, Ap);
        const float pAp = dot(p, Ap);
        if (pAp <= 0) {
            if (abortIfNotSpd) return status.Report(k, false);
            if (verbosity >= VerbosityLevel::Warning)
                TAVIK_LOG(LogChannel::Warning, "Matrix does not seem to be SPD at iteration %d. A-dot product: %e.", k,
                          double(pAp));
        }
        const float alpha = rz / pAp;
        // x = x + alpha p, r = r - alpha A p
        AddScaled(x.data(), alpha, p.data(), n);
        SubtractScaled(r.data(), alpha, Ap.data(), n);

        // flexible (Polak-Ribiere) correction r+ . z, taken before z is replaced
        float c = 0;
        if constexpr (!kResidualL2) {
            if (flexible && k >= 2) c = dot(r, z);
            prec(r, z);
        }
        verdict = status.CheckStatus(k, measure(), p, Ap);
        if (verdict != IterationStatus::Continue) return status.Report(k, verdict != IterationStatus::Diverged);
        if constexpr (kResidualL2) {
            if (flexible && k >= 2) c = dot(r, z);
            prec(r, z);
        }

        const float rzNew = kInduced ? status.normSq : dot(r, z);
        if (rzNew == 0) {
            if (verbosity >= VerbosityLevel::Error)
                TAVIK_LOG(LogChannel::Error, "Zero Preconditioner-dot product at iteration %d", k);
            return status.Report(k, false);
        }
        // p = z + beta p
        const float beta = (rzNew - c) / rz;
        ScaleAndAdd(p.data(), beta, z.data(), n);
        if (k == maxIter) return status.Report(maxIter + 1, false);
        rz = rzNew;
    }
}

}  // namespace details

}  // namespace tavik::krylov
