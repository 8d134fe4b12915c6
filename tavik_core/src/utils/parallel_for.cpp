#include <tavik_core/utils/parallel_for.h>

namespace tavik::detail {
namespace {

// What the chunk tasks of one loop share; it lives in the caller's frame, which outlives them.
struct LoopState {
    RangeInvoker invoke;
    const void* body;
    int chunk;
    TaskSemaphore semaphore;
    FirstException error;
};

void RunChunk(LoopState& loop, int first, int last) noexcept {
    try {
        loop.invoke(loop.body, first, last);
    } catch (...) {
        loop.error.Capture();
    }
}

// A chunk task: a reference and an index, small and trivially copyable, so that the task's
// std::function keeps it inline and enqueuing a chunk allocates nothing.
struct ChunkTask {
    LoopState* loop;
    int first;

    void operator()() const {
        RunChunk(*loop, first, first + loop->chunk);
        // the last Done may release the caller, whose frame holds the loop: finish on a copy of
        // the handle, taken while the loop is surely alive
        const TaskSemaphore semaphore = loop->semaphore;
        semaphore.Done(1);
    }
};
static_assert(sizeof(ChunkTask) <= 16 && std::is_trivially_copyable_v<ChunkTask>, "fits std::function's buffer");

}  // namespace

ChunkPlan PlanChunks(int n, int otherThreads, int minChunk, int maxChunk) {
    // about two chunks per other thread plus two, so late threads still find work
    const int k = std::min(2 * otherThreads + 2, n);
    const int chunk = k == 0 ? n : std::min(maxChunk, std::max(minChunk, n / k));
    const int numTasks = n > 0 && chunk > 0 ? (n - 1) / chunk : 0;
    return {chunk, numTasks, minChunk == 1 ? numTasks / 2 : 0};
}

void RunChunked(TaskScheduler& scheduler, int otherThreads, int begin, int end, int minChunk, int maxChunk,
                RangeInvoker invoke, const void* body) {
    const ChunkPlan plan = PlanChunks(end - begin, otherThreads, minChunk, maxChunk);
    LoopState loop{invoke, body, plan.chunk, TaskSemaphore(0), {}};
    loop.semaphore.Add(plan.numTasks);
    int numEnqueued = 0;
    try {
        for (; numEnqueued < plan.numTasks; ++numEnqueued)
            scheduler.AddTaskNoProfile(ChunkTask{&loop, begin + numEnqueued * plan.chunk}, false);
        scheduler.TryToWakeUpMoreWorkers(plan.numWakeUps, std::chrono::nanoseconds(0));
    } catch (...) {
        // enqueuing failed: the chunks already out refer to this frame
        loop.semaphore.Done(plan.numTasks - numEnqueued);
        loop.semaphore.Wait();
        throw;
    }
    RunChunk(loop, begin + plan.numTasks * plan.chunk, end);
    if (plan.numTasks > 0) loop.semaphore.Wait();
    loop.error.RethrowIfAny();
}

}  // namespace tavik::detail
