/*
 * Decides how many workers a parallel solve gets and by what time they must have started. Both
 * answers can be overridden by process-wide test hooks, kept in atomics that are zero or null when
 * unset. The setter has to run before planning for its values to count, since each planning call
 * reads them afresh.
 */
#include <tavik_core/linear_algebra/krylov/parallel_pcg_plan.h>
#include <tavik_core/linear_algebra/krylov/start_rendezvous.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace tavik::krylov {

namespace {

std::atomic<int> s_workCap{0};
std::atomic<int64_t> s_startBudgetNs{0};
std::atomic<void (*)(int, int)> s_onTaskStart{nullptr};
std::atomic<void (*)(int)> s_onGroupStart{nullptr};

}  // namespace

void SetParallelPcgTestHooks(const ParallelPcgTestHooks& hooks) {
    s_workCap.store(hooks.workCap);
    s_startBudgetNs.store(hooks.startBudget.count());
    s_onTaskStart.store(hooks.onTaskStart);
    s_onGroupStart.store(hooks.onGroupStart);
}

ParallelPcgTestHooks GetParallelPcgTestHooks() {
    return {s_workCap.load(), std::chrono::nanoseconds(s_startBudgetNs.load()), s_onTaskStart.load(),
            s_onGroupStart.load()};
}

namespace details {

int PlanParallelWorkers(int workCap, int rows) {
    const TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int threads = scheduler ? scheduler->GetNumOtherThreads() + 1 : 1;
    const int pinned = s_workCap.load();
    // A pinned count replaces workCap but is still bounded by rows and threads: workCap 8, 1000
    // rows and 4 threads give 4, and pinning 2 gives 2. Without a scheduler the result is at most
    // 1.
    return std::min({pinned > 0 ? pinned : workCap, rows, threads});
}

std::chrono::system_clock::time_point ParallelStartDeadline(std::chrono::system_clock::time_point now, int m) {
    const int64_t budget = s_startBudgetNs.load();
    // A positive budget counts from now and ignores m.
    return budget > 0 ? now + std::chrono::nanoseconds(budget) : StartDeadline(now, m);
}

}  // namespace details

}  // namespace tavik::krylov
