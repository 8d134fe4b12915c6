#pragma once
// The parallel preconditioned conjugate gradient: PCG run as one task per worker thread for the
// whole solve, each task iterating on its own rows and meeting the others at a spinning barrier
// and in collective dot products (parallel_pcg_worker.h). When too little work, too few free
// workers or a group that does not start together stand in the way, the sequential PCG solves
// the system instead, from the caller's untouched x. The instances in use are compiled once, in
// parallel_pcg_instances.h.
#include <tavik_core/linear_algebra/krylov/parallel_pcg_worker.h>
#include <tavik_core/linear_algebra/krylov/pcg.h>
#include <tavik_core/linear_algebra/krylov/start_rendezvous.h>

#include <functional>

namespace tavik::krylov {

// Solves A x = b as PCG does (same arguments, criteria, result and iteration count; the limit
// gives maxIter + 1), spread over the calling thread and idle workers of its scheduler:
// min(work cap, rows, threads) workers are planned (parallel_pcg_operators.h), at least half of
// them must be placed, and all placed ones must start within 50 us + 5 us per planned worker.
// A solve that runs spread returns worker 0's status; every other solve is PCG's. The criterion
// must carry no recycling bin (a failed check; the bin is then left alone), and prec's
// preconditioner must have a concurrent form. Decisions rest on collective products, so the bits
// of x and of the status depend on the number of workers that ran, not on their timing.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus ParallelPCG(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter,
                               Criterion& status, bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible,
                               Dot dot, Factory factory);

namespace details {

// The driver of ParallelPCG, as a class so that its instances can be compiled once.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
struct ParallelPcgDriver {
    static LinearSolverStatus Run(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter,
                                  Criterion& status, bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible,
                                  Dot dot, Factory factory);

    // Builds the shared state for m planned workers, places the tasks and waits for them; false
    // when the solve did not run spread (nothing placed, or the group did not start together), x
    // then untouched. The work vectors are freed on return.
    static bool RunSpread(int m, const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter,
                          Criterion& status, bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible, Dot dot,
                          LinearSolverStatus& result);
};

}  // namespace details

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus ParallelPCG(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter,
                               Criterion& status, bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible,
                               Dot dot, Factory factory) {
    return details::ParallelPcgDriver<Op, Rhs, Sol, Prec, Dot, Criterion, Factory>::Run(
        A, b, x, prec, maxIter, status, abortIfNotSpd, verbosity, flexible, dot, factory);
}

// ---------------------------------------------------------------------------------------------

namespace details {

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus ParallelPcgDriver<Op, Rhs, Sol, Prec, Dot, Criterion, Factory>::Run(
    const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion& status, bool abortIfNotSpd,
    VerbosityLevel verbosity, bool flexible, Dot dot, Factory factory) {
    static_assert(std::is_same_v<Prec, tavik::details::PrecApplyer<float>>,
                  "the workers apply the preconditioner's concurrent form");
    LinearSolverStatus result{};
    // operands of other sizes go to the sequential solver, which refuses them
    const int n = b.Rows();
    const bool sizesAgree = A.Rows() == n && A.Cols() == n && x.Rows() == n;
    const int m = sizesAgree ? PlanParallelWorkers(ParallelWorkCap(A), ParallelRowLimit(A)) : 0;
    const bool spread = m >= 2 && TaskScheduler::TryGet() != nullptr &&
                        RunSpread(m, A, b, x, prec, maxIter, status, abortIfNotSpd, verbosity, flexible, dot, result);
    if (spread) return result;
    return PCG(A, b, x, prec, maxIter, status, abortIfNotSpd, verbosity, flexible, dot, factory);
}

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
bool ParallelPcgDriver<Op, Rhs, Sol, Prec, Dot, Criterion, Factory>::RunSpread(
    int m, const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion& status,
    bool abortIfNotSpd, VerbosityLevel verbosity, bool flexible, Dot dot, LinearSolverStatus& result) {
    using Shared = ParallelPcgShared<Op, Sol, Dot, Criterion>;
    using Vector = typename Shared::Vector;
    const int n = b.Rows();
    Vector r, q, p, z;
    r.Resize(n);
    q.Resize(n);
    p.Resize(n);
    z.Resize(n);
    Copy(r.data(), b.data(), n);

    // the reference comes from b, on this thread, before any task exists
    if constexpr (Criterion::kNorm == LinearSolverConvergenceNorm::ResidualL2) {
        status.Initialize(dot(r, r));
    } else {
        prec(r, z);
        status.Initialize(Criterion::kNorm == LinearSolverConvergenceNorm::PreconditionedResidualL2 ? dot(z, z)
                                                                                                   : dot(r, z));
    }

    std::atomic<bool> parallelOk{true};
    const ParallelBarrier barrier(m);
    const ParallelDot<float> group(m);
    const std::chrono::system_clock::time_point startDeadline =
        ParallelStartDeadline(std::chrono::system_clock::now(), m);
    const Shared shared{StartRendezvous(m), startDeadline, parallelOk, A, status, barrier, group, x, r, z, p, q,
                        flexible, dot, prec, result, maxIter, abortIfNotSpd, verbosity};
    const TaskSemaphore completion(0);
    const int minimum = (m + 1) / 2;
    // the calling thread counts as one runner and runs task 0 inside the call
    const int placed = TaskScheduler::TryGet()->BatchEnqueueOnAvailableWorkers(
        completion, std::function<void(int, int)>(ParallelPcgTask<Shared>{completion, shared}), minimum, m, true);
    // placement is all or none: below the minimum no task runs, so nothing iterated on x before
    // the sequential solve starts from it
    TAVIK_ASSERT(placed == 0 || placed >= minimum, "%d tasks placed, below the minimum of %d.", placed, minimum);
    if (placed == 0) return false;
    completion.Wait();
    return parallelOk.load();
}

}  // namespace details

}  // namespace tavik::krylov
