#pragma once
// The body every worker task of one parallel PCG solve runs, and the record through which the
// driver (parallel_pcg.h) hands it the solve. All workers run the same recurrence in lockstep,
// each on its own contiguous rows, and take every decision on values that the collective dot
// product hands all of them bit for bit, so they leave at the same step through the same exit.
// Worker 0 alone logs and writes the result.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/linear_solver_status.h>
#include <tavik_core/linear_algebra/krylov/parallel_check_status.h>
#include <tavik_core/linear_algebra/krylov/parallel_dot.h>
#include <tavik_core/linear_algebra/krylov/parallel_pcg_operators.h>
#include <tavik_core/linear_algebra/krylov/parallel_pcg_plan.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/start_rendezvous.h>
#include <tavik_core/linear_algebra/krylov/stopping_criterion.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_scheduler.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace tavik::krylov::details {

// What the workers of one solve share: the start check by value, everything else by reference
// to the driver's locals and arguments, valid until the driver's wait on its completion returns.
// The settings, the operator and the caller's criterion are read only; each worker writes only
// its own rows of x, r, z, p and q; worker 0 alone writes the result.
template <typename Op, typename Sol, typename Dot, typename Criterion>
struct ParallelPcgShared {
    using Vector = Matrix<float, -1, 1>;

    StartRendezvous startRendezvous;
    const std::chrono::system_clock::time_point& startDeadline;
    std::atomic<bool>& parallelOk;  // cleared by every worker of a group that did not start together
    const Op& op;
    const Criterion& status;  // reference set by the driver; each worker judges its own copy
    const ParallelBarrier& barrier;
    const ParallelDot<float>& parallelDot;
    Sol& x;     // initial guess, then solution
    Vector& r;  // b on entry, then the residual
    Vector& z;  // M^-1 r
    Vector& p;  // search direction
    Vector& q;  // A x, then A p
    const bool& flexible;
    const Dot& dot;
    const tavik::details::PrecApplyer<float>& prec;
    LinearSolverStatus& result;
    const int32_t& maxIter;
    const bool& abortIfNotSpd;
    const VerbosityLevel& verbosity;

    // ParallelPcgWorker: the whole solve of worker workerIndex among the workerCount placed tasks,
    // starting with the start check; a group that did not start together touches nothing.
    void operator()(int workerIndex, int workerCount) const;

    // The recurrence on this worker's rows with its own copies of the criterion, barrier and dot
    // product; the status every worker computes at its exit (worker 0's becomes the result).
    LinearSolverStatus Iterate(Criterion& criterion, const ParallelDot<float>& group,
                               const ParallelWorkerInfo& info) const;
};

// The task handed to the scheduler: the worker in local single-threaded mode, so that the
// products' and preconditioners' parallel loops run inline on its thread, then one count down of
// the driver's completion. Its copies hold their own completion handle.
template <typename Shared>
struct ParallelPcgTask {
    TaskSemaphore completion;
    const Shared& shared;

    void operator()(int workerIndex, int workerCount) const {
        TaskScheduler::PushLocalSingleThreadedMode();
        // also when the worker throws, or the driver would wait for ever
        const struct End {
            const TaskSemaphore& completion;
            ~End() {
                TaskScheduler::PopLocalSingleThreadedMode();
                completion.Done(1);
            }
        } end{completion};
        shared(workerIndex, workerCount);
    }
};

// ---------------------------------------------------------------------------------------------

template <typename Op, typename Sol, typename Dot, typename Criterion>
void ParallelPcgShared<Op, Sol, Dot, Criterion>::operator()(int workerIndex, int workerCount) const {
    const ParallelPcgTestHooks hooks = GetParallelPcgTestHooks();
    if (hooks.onTaskStart) hooks.onTaskStart(workerIndex, workerCount);
    const bool isFirst = workerIndex == 0;
    if (!startRendezvous(startDeadline, workerCount, isFirst)) {
        parallelOk.exchange(false);
        return;
    }
    if (isFirst && hooks.onGroupStart) hooks.onGroupStart(workerCount);
    // private copies fitted to the workers that run
    const std::vector<int> bounds = ParallelRowBoundaries(op, workerCount);
    Criterion criterion(status);
    ParallelBarrier ownBarrier(barrier);
    ownBarrier.ShrinkGroup(workerCount);
    ParallelDot<float> group(parallelDot);
    group.ShrinkGroup(workerCount, isFirst);
    const ParallelWorkerInfo info{workerIndex, workerCount, bounds[size_t(workerIndex)],
                                  bounds[size_t(workerIndex) + 1], &ownBarrier};
    const LinearSolverStatus outcome = Iterate(criterion, group, info);
    if (isFirst) result = outcome;
}

template <typename Op, typename Sol, typename Dot, typename Criterion>
LinearSolverStatus ParallelPcgShared<Op, Sol, Dot, Criterion>::Iterate(Criterion& criterion,
                                                                        const ParallelDot<float>& group,
                                                                        const ParallelWorkerInfo& info) const {
    constexpr bool kResidualL2 = Criterion::kNorm == LinearSolverConvergenceNorm::ResidualL2;
    constexpr bool kInduced = Criterion::kNorm == LinearSolverConvergenceNorm::ResidualPreconditionerInduced;
    using In = Preconditioner<float>::InVector;
    using Out = Preconditioner<float>::OutVector;
    const int w = info.workerIndex;
    const int begin = info.rBegin;
    const int end = info.rEnd;
    const int rows = end - begin;
    const ParallelBarrier& sync = *info.barrier;
    Dot policy = dot;
    // z = M^-1 r on this worker's rows; the preconditioner may wait on the barrier in info
    const auto precondition = [&] {
        prec.preconditioner->ConcurrentSolve(In(r.data(), r.Rows()), Out(z.data(), z.Rows()), info);
    };
    const auto check = [&] { return ParallelCheckStatus(criterion, group, r, z, begin, end, w); };
    const auto stops = [](IterationStatus verdict) { return verdict != IterationStatus::Continue; };
    const auto report = [&](int32_t iterations, IterationStatus verdict) {
        return criterion.Report(iterations, verdict != IterationStatus::Diverged);
    };

    // r = b - A x on own rows; x is read whole and written by nobody before several reductions
    ParallelRangeProduct(op, x, q, begin, end);
    Subtract(r.data() + begin, q.data() + begin, rows);
    IterationStatus verdict = IterationStatus::Continue;
    if constexpr (kResidualL2) {
        verdict = check();
        if (stops(verdict)) return report(0, verdict);
    }
    // every row of r is complete before the preconditioner reads any
    sync.Wait();
    precondition();
    if constexpr (!kResidualL2) {
        verdict = check();
        if (stops(verdict)) return report(0, verdict);
    }
    Copy(p.data() + begin, z.data() + begin, rows);
    // the induced criterion has just reduced r . z
    float rho = kInduced ? criterion.normSq : group.Dot(policy, r, z, begin, end, w);
    if (maxIter <= 0) return criterion.Report(maxIter + 1, false);

    for (int32_t k = 1;; ++k) {
        // every row of p is complete before the product reads it whole
        sync.Wait();
        ParallelRangeProduct(op, p, q, begin, end);
        const float pAp = group.Dot(policy, p, q, begin, end, w);
        if (pAp <= 0) {
            if (abortIfNotSpd) return criterion.Report(k, false);
            if (w == 0 && verbosity >= VerbosityLevel::Warning)
                TAVIK_LOG(LogChannel::Warning, "Matrix does not seem to be SPD at iteration %d. A-dot product: %e.", k,
                          double(pAp));
        }
        const float alpha = rho / pAp;
        // x = x + alpha p, r = r - alpha A p
        AddScaled(x.data() + begin, alpha, p.data() + begin, rows);
        SubtractScaled(r.data() + begin, alpha, q.data() + begin, rows);
        if constexpr (kResidualL2) {
            verdict = check();
            if (stops(verdict)) return report(k, verdict);
        }
        // flexible (Polak-Ribiere) correction r+ . z with the old z; either it or the barrier
        // completes r and every read of the old z before the preconditioner replaces it
        float c = 0;
        if (flexible && k >= 2) c = group.Dot(policy, r, z, begin, end, w);
        else sync.Wait();
        precondition();
        if constexpr (!kResidualL2) {
            verdict = check();
            if (stops(verdict)) return report(k, verdict);
        }
        const float rhoNew = kInduced ? criterion.normSq : group.Dot(policy, r, z, begin, end, w);
        if (rhoNew == 0) {
            if (w == 0 && verbosity >= VerbosityLevel::Error)
                TAVIK_LOG(LogChannel::Error, "Zero Preconditioner-dot product at iteration %d.", k);
            return criterion.Report(k, false);
        }
        // p = z + beta p
        const float beta = (rhoNew - c) / rho;
        ScaleAndAdd(p.data() + begin, beta, z.data() + begin, rows);
        rho = rhoNew;
        if (k >= maxIter) return criterion.Report(maxIter + 1, false);
    }
}

}  // namespace tavik::krylov::details
