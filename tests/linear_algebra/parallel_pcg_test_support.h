#pragma once
// What the parallel PCG tests share: a pinned work cap with a record of the tasks that started,
// and a diagonal preconditioner with a concurrent form that counts its worker applications.
#include <tavik_core/linear_algebra/krylov/parallel_pcg_plan.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>

#include <Eigen/Dense>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

namespace tavik::krylov::parallel_pcg_support {

// Tasks and groups started since the last PinnedWorkers, the size of the last group that
// iterated, and the worker that waits `kLateStart` before its start check (-1: none).
inline std::atomic<int> s_tasksStarted{0};
inline std::atomic<int> s_groupsStarted{0};
inline std::atomic<int> s_lastWorkerCount{0};
inline std::atomic<int> s_lateWorker{-1};
// The start budget of the tests' groups: waking a sleeping worker on a loaded machine can take
// longer than a solve's own 70 us, and a group that misses it runs sequentially.
inline constexpr std::chrono::milliseconds kStartBudget{50};
// far past that budget
inline constexpr std::chrono::milliseconds kLateStart{100};

inline void RecordTaskStart(int workerIndex, int) {
    s_tasksStarted.fetch_add(1);
    if (workerIndex == s_lateWorker.load()) std::this_thread::sleep_for(kLateStart);
}

inline void RecordGroupStart(int workerCount) {
    s_lastWorkerCount.store(workerCount);
    s_groupsStarted.fetch_add(1);
}

// While it lives, solves plan min(workCap, rows, threads) workers (0: the operator's own cap),
// groups have kStartBudget to start, and every task and group start is recorded.
class PinnedWorkers {
public:
    explicit PinnedWorkers(int workCap, int lateWorker = -1) {
        s_tasksStarted.store(0);
        s_groupsStarted.store(0);
        s_lastWorkerCount.store(0);
        s_lateWorker.store(lateWorker);
        SetParallelPcgTestHooks({workCap, kStartBudget, &RecordTaskStart, &RecordGroupStart});
    }
    ~PinnedWorkers() {
        SetParallelPcgTestHooks({});
        s_lateWorker.store(-1);
    }
    PinnedWorkers(const PinnedWorkers&) = delete;
    PinnedWorkers& operator=(const PinnedWorkers&) = delete;

    int TasksStarted() const { return s_tasksStarted.load(); }
    int GroupsStarted() const { return s_groupsStarted.load(); }
    int LastWorkerCount() const { return s_lastWorkerCount.load(); }
};

// Runs solve() until `counter` has moved during a run; gives up after about 1 s and returns the
// last result.
template <typename Solve>
auto SolveUntilCounted(const std::atomic<int>& counter, Solve&& solve) {
    for (int attempt = 0;; ++attempt) {
        const int before = counter.load();
        auto result = solve();
        if (counter.load() != before || attempt == 1000) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs solve() until a group of workers has iterated for it: a solve that finds too few idle
// workers (a fresh one, or one on its way back from the last solve, is not idle yet), or whose
// group misses its start deadline on a loaded machine, runs sequentially instead.
template <typename Solve>
auto SolveSpread(Solve&& solve) {
    return SolveUntilCounted(s_groupsStarted, solve);
}

// M^-1 = diag(d)^-1 on whole vectors and on a worker's rows; from the worker's `zeroFrom`-th
// application on (counted from 0, per worker) its rows of out are 0 instead.
class DiagonalPrec final : public Preconditioner<float> {
public:
    explicit DiagonalPrec(Eigen::VectorXf d, int zeroFrom = INT_MAX) : _d(std::move(d)), _zeroFrom(zeroFrom) {}

    void Solve(InVector in, OutVector out) const override { Apply(in, out, 0, out.Rows(), false); }
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override {
        _concurrentCalls.fetch_add(1);
        const int call = _callsPerWorker[size_t(info.workerIndex)]++;
        Apply(in, out, info.rBegin, info.rEnd, call >= _zeroFrom);
    }
    PreconditionerType GetType() const override { return PreconditionerType::Jacobi; }

    int ConcurrentCalls() const { return _concurrentCalls.load(); }

private:
    void Apply(InVector in, OutVector out, int begin, int end, bool zero) const {
        for (int i = begin; i < end; ++i) out.data()[i] = zero ? 0.0f : in.data()[i] / _d(i);
    }

    Eigen::VectorXf _d;
    int _zeroFrom;
    mutable std::atomic<int> _concurrentCalls{0};
    // one entry per worker index, each written by its worker's thread only
    mutable std::array<int, 64> _callsPerWorker{};
};

}  // namespace tavik::krylov::parallel_pcg_support
