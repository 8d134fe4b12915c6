#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <immintrin.h>
#include <mutex>
#include <vector>

namespace tavik::detail {
namespace {

// the claim index of a loop that takes no more claims
constexpr uint32_t kClaimsClosed = 0xffffffffu;
// tasks of ended loops that may still wait in the queues for one loop state: past this, a loop
// that ends waits until half of them ran, so that a caller faster than the workers cannot grow
// the queues without bound
constexpr int64_t kMaxLateTasks = 16384;
// polls for the last running chunks before the caller waits as a fiber, a few microseconds
constexpr int kFinishPolls = 256;
// how long such a loop waits between looks at the late tasks
constexpr std::chrono::microseconds kLateTaskPoll(50);

// What the chunk tasks of one loop share. A chunk task runs whichever chunks are still unclaimed
// rather than a fixed one, so a thread that gets to the loop keeps taking chunks and the caller
// helps instead of sleeping. Loops borrow these from a pool and give them back while some of
// their tasks may still be queued: a task knows its loop by generation, and one that comes after
// its loop ended sees a newer generation, or closed claims, and does nothing. So a loop waits for
// its chunks, never for tasks that come too late to help.
struct LoopState {
    // generation << 32 | next task chunk; a claim takes a share of what is left, large while much
    // is left and down to one chunk at the end, so that threads seldom meet here and still
    // finish together
    std::atomic<uint64_t> claim{0};
    std::atomic<uint32_t> numChunks{0};     // task chunks open to claims; lowered when enqueuing fails
    std::atomic<uint32_t> claimDivisor{1};  // claims take the unclaimed chunks divided by this
    // the loop's own, set before its generation is published
    uint32_t generation = 0;
    int begin = 0;
    int chunk = 0;
    RangeInvoker invoke = nullptr;
    const void* body = nullptr;
    FirstException* error = nullptr;
    const TaskSemaphore* semaphore = nullptr;
    // chunks finished, less the chunks claimed once the claims closed: whoever brings it to 0
    // releases the caller; on a line of its own, away from the claims
    alignas(64) std::atomic<int64_t> balance{0};
    // tasks queued for any generation that have not run yet
    alignas(64) std::atomic<int64_t> numQueuedTasks{0};
};
static_assert(sizeof(LoopState) <= 192, "three cache lines");

// Loop states never go back to the heap: queued tasks may look at them at any time.
class LoopStatePool {
public:
    LoopState* Take() {
        {
            std::lock_guard lock(_mutex);
            if (!_free.empty()) {
                LoopState* state = _free.back();
                _free.pop_back();
                return state;
            }
        }
        return new LoopState;
    }
    void Give(LoopState* state) {
        std::lock_guard lock(_mutex);
        _free.push_back(state);
    }

private:
    std::mutex _mutex;
    std::vector<LoopState*> _free;
};

LoopStatePool& Pool() {
    static LoopStatePool* pool = new LoopStatePool;
    return *pool;
}

void RunChunk(const RangeInvoker invoke, const void* body, FirstException& error, int first, int last) noexcept {
    try {
        invoke(body, first, last);
    } catch (...) {
        error.Capture();
    }
}

// Runs task chunks of the loop of `generation` until none is left to claim.
void RunClaimedChunks(LoopState& loop, uint32_t generation) noexcept {
    uint64_t claim = loop.claim.load(std::memory_order_acquire);
    for (;;) {
        if (uint32_t(claim >> 32) != generation) return;
        const uint32_t first = uint32_t(claim);
        const uint32_t numChunks = loop.numChunks.load(std::memory_order_relaxed);
        if (first >= numChunks) return;
        const uint32_t count = std::max(1u, (numChunks - first) / loop.claimDivisor.load(std::memory_order_relaxed));
        if (!loop.claim.compare_exchange_weak(claim, claim + count, std::memory_order_acquire)) continue;
        // claimed: the loop cannot end before these chunks are counted below
        for (uint32_t index = first; index < first + count; ++index) {
            const int begin = loop.begin + int(index) * loop.chunk;
            RunChunk(loop.invoke, loop.body, *loop.error, begin, begin + loop.chunk);
        }
        const TaskSemaphore* semaphore = loop.semaphore;
        if (loop.balance.fetch_add(count, std::memory_order_acq_rel) + count == 0) {
            // the Done may release the caller, whose frame holds the semaphore: finish on a copy
            const TaskSemaphore last = *semaphore;
            last.Done(1);
            return;
        }
        claim = loop.claim.load(std::memory_order_acquire);
    }
}

// Returns once half of the most late tasks allowed are left. It waits on the fiber, so that its
// thread runs other tasks meanwhile, late tasks of its own queue among them.
void WaitForLateTasks(const LoopState& loop) {
    // a timed wait on a semaphore that nobody lowers
    const TaskSemaphore pause(1);
    while (loop.numQueuedTasks.load(std::memory_order_relaxed) > kMaxLateTasks / 2) pause.WaitFor(kLateTaskPoll);
}

// Closes the claims and returns once every claimed chunk has finished (and too many late tasks
// have run).
void FinishLoop(LoopState& loop, uint32_t generation, const TaskSemaphore& semaphore) {
    const uint64_t closed = uint64_t(generation) << 32 | kClaimsClosed;
    const int64_t numClaimed = int64_t(uint32_t(loop.claim.exchange(closed, std::memory_order_acq_rel)));
    if (loop.balance.fetch_sub(numClaimed, std::memory_order_acq_rel) != numClaimed) {
        // the chunks still running are mostly short: a few polls are cheaper than a fiber switch
        for (int i = 0; i < kFinishPolls && !semaphore.IsDone(); ++i) _mm_pause();
        semaphore.Wait();
    }
    if (loop.numQueuedTasks.load(std::memory_order_relaxed) > kMaxLateTasks) WaitForLateTasks(loop);
    Pool().Give(&loop);
}

// A chunk task: a reference and a generation, small and trivially copyable, so that the task's
// std::function keeps it inline and enqueuing a chunk allocates nothing.
struct ChunkTask {
    LoopState* loop;
    uint32_t generation;

    void operator()() const {
        RunClaimedChunks(*loop, generation);
        loop->numQueuedTasks.fetch_sub(1, std::memory_order_relaxed);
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
    const TaskSemaphore semaphore(0);
    FirstException error;
    if (plan.numTasks == 0) {
        RunChunk(invoke, body, error, begin, end);
        error.RethrowIfAny();
        return;
    }
    LoopState& loop = *Pool().Take();
    const uint32_t generation = ++loop.generation;
    loop.begin = begin;
    loop.chunk = plan.chunk;
    loop.invoke = invoke;
    loop.body = body;
    loop.error = &error;
    loop.semaphore = &semaphore;
    loop.numChunks.store(uint32_t(plan.numTasks), std::memory_order_relaxed);
    loop.claimDivisor.store(2 * (uint32_t(otherThreads) + 1), std::memory_order_relaxed);
    loop.balance.store(0, std::memory_order_relaxed);
    loop.claim.store(uint64_t(generation) << 32, std::memory_order_release);
    // the finisher of the last claimed chunk takes it back down
    semaphore.Add(1);
    loop.numQueuedTasks.fetch_add(plan.numTasks, std::memory_order_relaxed);
    int numEnqueued = 0;
    try {
        scheduler.AddTaskCopiesNoProfile(ChunkTask{&loop, generation}, plan.numTasks, numEnqueued);
        scheduler.TryToWakeUpMoreWorkers(plan.numWakeUps, std::chrono::nanoseconds(0));
    } catch (...) {
        // enqueuing failed: the chunks of the tasks already out still run, no others
        loop.numChunks.store(uint32_t(numEnqueued), std::memory_order_relaxed);
        loop.numQueuedTasks.fetch_sub(plan.numTasks - numEnqueued, std::memory_order_relaxed);
        RunClaimedChunks(loop, generation);
        FinishLoop(loop, generation, semaphore);
        throw;
    }
    RunChunk(invoke, body, error, begin + plan.numTasks * plan.chunk, end);
    RunClaimedChunks(loop, generation);
    FinishLoop(loop, generation, semaphore);
    error.RethrowIfAny();
}

}  // namespace tavik::detail
