#pragma once
// The timed start check of a parallel solve's worker group: every worker learns, with the same
// answer on all of them, whether the whole group came together before the deadline. Either all
// workers go on to iterate or none touches anything.
#include <tavik_core/utils/task_semaphore.h>

#include <chrono>

namespace tavik::krylov {

// Latest moment by which every worker of a group planned for `plannedWorkers` must have arrived:
// 50 us plus 5 us per planned worker after `now`.
std::chrono::system_clock::time_point StartDeadline(std::chrono::system_clock::time_point now, int plannedWorkers);

// Built by the driver for the planned worker count m before the launch; each placed task calls it
// first thing, on the shared object.
struct StartRendezvous {
    explicit StartRendezvous(int plannedWorkers)
        : arrivals(plannedWorkers), confirmations(plannedWorkers), plannedWorkers(plannedWorkers) {}

    // The check of one worker among the workerCount tasks that were placed; isFirst for worker 0,
    // which also arrives and confirms for the planned slots that were never placed. True when the
    // whole group started together. Spins without yielding: until the deadline for the arrivals,
    // then, once arrived and confirmed, until everybody confirmed or somebody withdrew.
    bool operator()(std::chrono::system_clock::time_point deadline, int workerCount, bool isFirst) const;

    TaskSemaphore arrivals;
    TaskSemaphore confirmations;
    int plannedWorkers;
};

}  // namespace tavik::krylov
