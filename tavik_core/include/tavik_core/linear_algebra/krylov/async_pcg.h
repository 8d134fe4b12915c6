#pragma once
// The asynchronous preconditioned conjugate gradient: the one product of each iteration runs on
// the workers of a ParallelMatrixVectorProductPool while the calling thread does the iteration's
// vector updates, dot products and stopping test. To have the product's operand ready before the
// rest of the iteration, an ordinary iteration multiplies u = M^-1 s, s = A p being carried by a
// three-term recurrence (and z = M^-1 r likewise), so the product's result is needed only at the
// iteration's end. Every residualReplacementPeriod-th iteration multiplies x instead: the true
// residual b - A x replaces the recurrence and the direction restarts from z. The instances in
// use are compiled once, in async_pcg_instances.h.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/linear_solver_status.h>
#include <tavik_core/linear_algebra/krylov/parallel_matrix_vector_product_pool.h>
#include <tavik_core/linear_algebra/krylov/stopping_criterion.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace tavik::krylov {

// Solves A x = b as PCG does (same arguments, criteria and result; the limit gives maxIter + 1),
// with A's products on a pool of spinning workers and everything else, the preconditioner
// included, on the calling thread. abortIfNotSpd cannot be honoured: true is a failed check and
// the solve runs as if it were false. A non-positive p . Ap is logged (a negative one at verbosity
// Warning, a zero one at Error); a step whose length comes out non-finite leaves x at the last
// finite iterate and ends the solve diverged. A zero r . z ends it not converged. A period below 1
// is a failed check and the solve then replaces no residual. Operands of other sizes are a failed
// check and give the zero status with x untouched.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus AsyncPCG(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion& status,
                            bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible, Dot dot, Factory factory,
                            int32_t residualReplacementPeriod);

namespace details {

// The driver of AsyncPCG, as a class so that its instances can be compiled once.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
struct AsyncPcgDriver {
    static LinearSolverStatus Run(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter,
                                  Criterion& status, bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible,
                                  Dot dot, Factory factory, int32_t residualReplacementPeriod);
};

}  // namespace details

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus AsyncPCG(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion& status,
                            bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible, Dot dot, Factory factory,
                            int32_t residualReplacementPeriod) {
    return details::AsyncPcgDriver<Op, Rhs, Sol, Prec, Dot, Criterion, Factory>::Run(
        A, b, x, prec, maxIter, status, abortIfNotSpd, verbosity, flexible, dot, factory, residualReplacementPeriod);
}

// ---------------------------------------------------------------------------------------------

namespace details {

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus AsyncPcgDriver<Op, Rhs, Sol, Prec, Dot, Criterion, Factory>::Run(
    const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion& status, bool abortIfNotSpd,
    VerbosityLevel verbosity, bool flexible, Dot dot, Factory factory, int32_t residualReplacementPeriod) {
    using Product = OperatorProduct<Op>;
    using Callback = std::function<void()>;
    constexpr bool kResidualL2 = Criterion::kNorm == LinearSolverConvergenceNorm::ResidualL2;
    constexpr bool kInduced = Criterion::kNorm == LinearSolverConvergenceNorm::ResidualPreconditionerInduced;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

    TAVIK_CHECK(!abortIfNotSpd, "Asynchronous PCG does not support aborting if not SPD.");
    const bool replacing = residualReplacementPeriod >= 1;
    TAVIK_CHECK(replacing, "Residual replacement period (%d) must be at least 1.", residualReplacementPeriod);
    // checked once here: the kernels below trust these lengths
    const int n = b.Rows();
    const bool sizesAgree = Product::Rows(A) == n && Product::Cols(A) == n && x.Rows() == n;
    TAVIK_CHECK(sizesAgree, "Operator (%d x %d), right-hand side (%d) and solution (%d) sizes differ.",
                Product::Rows(A), Product::Cols(A), n, x.Rows());
    if (!sizesAgree) return LinearSolverStatus{};

    // declared first, released last: its workers may still read the vectors below until then
    const ParallelMatrixVectorProductPool<Op> pool(A);
    auto r = factory.CreateVector(n);
    Copy(r.data(), b.data(), n);
    auto p = factory.CreateVector(n);
    auto z = factory.CreateVector(n);
    auto sPrev = factory.CreateVector(n);
    auto sOld = factory.CreateVector(n);
    auto s = factory.CreateVector(n);
    auto u = factory.CreateVector(n);
    auto w = factory.CreateVector(n);

    // the criterion's squared value of the current residual: r . r, z . z or r . z
    const auto measure = [&] {
        if constexpr (kResidualL2) return dot(r, r);
        else if constexpr (kInduced) return dot(r, z);
        else return dot(z, z);
    };
    const auto converged = [](IterationStatus verdict) {
        return verdict == IterationStatus::ConvergedAbsolute || verdict == IterationStatus::ConvergedRelative;
    };

    // the reference comes from b, which r still holds
    if constexpr (!kResidualL2) prec(r, z);
    status.Initialize(measure());

    // r = b - A x; the pool's first product places its workers
    pool(x, sPrev);
    Subtract(r.data(), sPrev.data(), n);
    // the workers now spin on their threads: a parallel loop of the preconditioner would queue
    // work there that nobody takes, so this thread runs such loops inline from here on
    std::optional<LocalSingleThreadedScope> singleThreaded;
    if (pool.PoolActive()) singleThreaded.emplace();

    if constexpr (!kResidualL2) prec(r, z);
    IterationStatus iterationStatus = status.CheckStatus(0, measure(), p, sPrev);
    if (iterationStatus != IterationStatus::Continue) return status.Report(0, converged(iterationStatus));
    if constexpr (kResidualL2) prec(r, z);
    Copy(p.data(), z.data(), n);
    // the induced criterion has just measured r . z
    float rz = kInduced ? status.normSq : dot(r, z);
    pool(p, s);
    Zero(sPrev.data(), n);

    float alpha = 0;
    float beta = 0;
    float betaPrev = 0;
    int32_t iteration = 1;
    bool replaceResidual = false;
    bool breakdown = false;
    // alpha came out infinite or NaN: x kept its last finite value
    bool stepFailed = false;

    const auto testStatus = [&] {
        iterationStatus = status.CheckStatus(iteration, measure(), p, sPrev);
        return iterationStatus == IterationStatus::Continue;
    };
    const auto reportBreakdown = [&] {
        if (verbosity >= VerbosityLevel::Error)
            TAVIK_LOG(LogChannel::Error, "Zero preconditioner-dot product at iteration %d.", iteration);
        breakdown = true;
    };
    // s, sPrev, sOld rotate by storage; alpha = rz / (p . A p); x = x + alpha p
    const auto advanceSolution = [&] {
        std::swap(sOld, sPrev);
        std::swap(sPrev, s);
        betaPrev = beta;
        const float d = dot(p, sPrev);
        if (d < 0) {
            if (verbosity >= VerbosityLevel::Warning)
                TAVIK_LOG(LogChannel::Warning, "Matrix A does not seem to be PSD (%e) at iteration %d.", double(d),
                          iteration);
        } else if (d == 0) {
            if (verbosity >= VerbosityLevel::Error)
                TAVIK_LOG(LogChannel::Error, "Zero A-dot product at iteration %d.", iteration);
        }
        alpha = rz / d;
        stepFailed = !std::isfinite(alpha);
        if (!stepFailed) AddScaled(x.data(), alpha, p.data(), n);
    };
    // z = z - alpha u; with flexible, from iteration 2 on, beta first takes r+ . z
    const auto updatePreconditionedResidual = [&] {
        if (flexible && iteration >= 2) beta = dot(r, z);
        SubtractScaled(z.data(), alpha, u.data(), n);
    };
    // a non-finite step is judged as a non-finite value: diverged
    const auto judgeFailedStep = [&] { iterationStatus = status.Judge(kNaN); };

    const Callback beforeProduct = [&] {
        if (replaceResidual) advanceSolution();
        else prec(s, u);
    };
    const Callback duringProduct = [&] {
        if (replaceResidual) return;
        advanceSolution();
        if (stepFailed) return judgeFailedStep();
        SubtractScaled(r.data(), alpha, sPrev.data(), n);
        beta = 0;
        if constexpr (!kResidualL2) updatePreconditionedResidual();
        if (!testStatus()) return;
        if constexpr (kResidualL2) updatePreconditionedResidual();
        const float q = kInduced ? status.normSq : dot(r, z);
        const float rzOld = rz;
        rz = q;
        if (q == 0) return reportBreakdown();
        beta = (q - beta) / rzOld;
        // p = z + beta p; s = (1 + beta) A p - betaPrev A p_prev, finished by `after`
        ScaleAndAdd(p.data(), beta, z.data(), n);
        ScaledDifference(s.data(), 1 + beta, sPrev.data(), betaPrev, sOld.data(), n);
    };
    const Callback afterProduct = [&] {
        if (!replaceResidual) {
            if (iterationStatus == IterationStatus::Continue) SubtractScaled(s.data(), alpha, w.data(), n);
            return;
        }
        if (stepFailed) return judgeFailedStep();
        // the true residual r = b - A x
        Copy(r.data(), b.data(), n);
        Subtract(r.data(), s.data(), n);
        if constexpr (!kResidualL2) prec(r, z);
        if (!testStatus()) return;
        if constexpr (kResidualL2) prec(r, z);
        rz = kInduced ? status.normSq : dot(r, z);
        if (rz == 0) return reportBreakdown();
        // restart along z
        beta = 0;
        Copy(p.data(), z.data(), n);
        pool(p, s);
    };

    for (; iteration <= maxIter; ++iteration) {
        replaceResidual = replacing && iteration % residualReplacementPeriod == 0;
        if (replaceResidual) pool.AsyncApply(x, s, beforeProduct, duringProduct, afterProduct);
        else pool.AsyncApply(u, w, beforeProduct, duringProduct, afterProduct);
        if (iterationStatus != IterationStatus::Continue || breakdown)
            return status.Report(iteration, converged(iterationStatus));
    }
    return status.Report(maxIter + 1, false);
}

}  // namespace details

}  // namespace tavik::krylov
