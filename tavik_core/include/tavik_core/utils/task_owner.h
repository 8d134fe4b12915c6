#pragma once
// Whom the calling code works for: a thread and the tasks its calls queue (through any chain of
// tasks) count as one, so that a lock held by the thread admits the tasks it waits for.
#include <tavik_core/fiber/scheduler.h>

#include <cstdint>

namespace tavik {

// The number of the thread whose call queued the running task's first ancestor (a task that owns
// its worker counts as that worker's), else the calling thread's own. No two living threads share
// one; never 0.
inline uint32_t CurrentTaskOwner() { return fiber::Scheduler::currentOwner(); }
// Whether the calling code runs as a task queued for another thread.
inline bool RunsForAnotherThread() { return fiber::Scheduler::runsForAnother(); }

}  // namespace tavik
