#pragma once
// How many workers a parallel PCG solve plans and by when they must have started, and the test
// hooks that steer both: a pinned work cap, so that small systems run spread with a known worker
// count; a start budget, so that groups start together on a loaded machine, where waking a
// sleeping worker can take longer than the solve's own budget; a call at the start of every worker
// task, before its start check, that can hold a task back or see how many run; and a call once a
// group has passed its start check. The hooks are off (0, null) unless a test sets them.
#include <chrono>

namespace tavik::krylov {

struct ParallelPcgTestHooks {
    int workCap = 0;                                                 // > 0: replaces the operator's work cap
    std::chrono::nanoseconds startBudget{0};                         // > 0: replaces the start deadline's budget
    void (*onTaskStart)(int workerIndex, int workerCount) = nullptr;  // called by every placed task
    void (*onGroupStart)(int workerCount) = nullptr;                  // called by worker 0 of a group that iterates
};

// Installs the hooks for the solves that start afterwards; {} removes them. Not for solves in flight.
void SetParallelPcgTestHooks(const ParallelPcgTestHooks& hooks);
ParallelPcgTestHooks GetParallelPcgTestHooks();

namespace details {

// The planned worker count m = min(work cap, rows, threads), threads counting the calling thread
// and the other threads of its scheduler (1 without a scheduler or in single-threaded mode).
int PlanParallelWorkers(int workCap, int rows);

// The start deadline of a group of m planned workers whose clock reads `now`: StartDeadline's,
// or `now` plus the hooks' start budget when one is set.
std::chrono::system_clock::time_point ParallelStartDeadline(std::chrono::system_clock::time_point now, int m);

}  // namespace details

}  // namespace tavik::krylov
