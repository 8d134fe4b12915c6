#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <immintrin.h>
#include <mutex>
#include <new>
#include <vector>

namespace tavik::detail {
namespace {

// the claim index of a loop that takes no more claims
constexpr uint32_t kClaimsClosed = 0xffffffffu;
// polls for the last running chunks before the caller waits as a fiber, a few microseconds
constexpr int kFinishPolls = 256;

// What the helpers of one loop share: the loop is published here and every helper claims chunks
// from it until none is left, so a loop sends one task per thread that can help, not one per
// chunk. Loop states are pooled and reused; a helper task names the state, not the loop, and
// serves whichever loop the state holds when the task runs. A task that comes after its loop
// ended finds the claims closed, or helps the next loop of the same state. So a loop waits for its
// chunks, never for tasks, and tasks still queued count towards the next loop's helpers: queues
// stay bounded however far a caller outruns the workers.
struct LoopState {
    // generation << 32 | next task chunk; a claim takes a share of what is left, large while much
    // is left and down to one chunk at the end, so that threads seldom meet here and still
    // finish together. Claims and the counts they read are sequentially consistent: a claim that
    // succeeds proves the loop it read its counts from is still open.
    std::atomic<uint64_t> claim{0};
    std::atomic<uint32_t> numChunks{0};     // task chunks open to claims
    std::atomic<uint32_t> claimDivisor{1};  // claims take the unclaimed chunks divided by this
    // the loop's own, set before its generation is published
    uint32_t generation = 0;
    int begin = 0;
    int chunk = 0;
    RangeInvoker invoke = nullptr;
    const void* body = nullptr;
    FirstException* error = nullptr;
    // chunks finished, less the chunks claimed once the claims closed: whoever brings it to 0
    // releases the caller; on a line of its own, away from the claims
    alignas(64) std::atomic<int64_t> balance{0};
    // helper tasks queued for this state that have not run yet
    std::atomic<int> numQueuedTasks{0};
    // the caller waits here; made once with the state, so a warm loop allocates nothing
    const TaskSemaphore finished{0};
};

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

// Runs task chunks of whichever loop the state holds until none is left to claim.
void RunClaimedChunks(LoopState& loop) noexcept {
    uint64_t claim = loop.claim.load();
    for (;;) {
        const uint32_t first = uint32_t(claim);
        const uint32_t numChunks = loop.numChunks.load();
        if (first >= numChunks) return;
        const uint32_t count = std::max(1u, (numChunks - first) / loop.claimDivisor.load());
        if (!loop.claim.compare_exchange_weak(claim, claim + count)) continue;
        // claimed: the loop cannot end before these chunks are counted below, so its fields hold
        const RangeInvoker invoke = loop.invoke;
        const void* body = loop.body;
        FirstException& error = *loop.error;
        const int begin = loop.begin + int(first) * loop.chunk;
        const int chunk = loop.chunk;
        for (uint32_t index = 0; index < count; ++index) {
            const int chunkBegin = begin + int(index) * chunk;
            RunChunk(invoke, body, error, chunkBegin, chunkBegin + chunk);
        }
        if (loop.balance.fetch_add(count, std::memory_order_acq_rel) + count == 0) {
            // the caller may take the next loop into this state as soon as it is released
            loop.finished.Done(1);
            return;
        }
        claim = loop.claim.load();
    }
}

// Closes the claims and returns once every claimed chunk has finished.
void FinishLoop(LoopState& loop) {
    const uint64_t closed = uint64_t(loop.generation) << 32 | kClaimsClosed;
    const int64_t numClaimed = int64_t(uint32_t(loop.claim.exchange(closed)));
    if (loop.balance.fetch_sub(numClaimed, std::memory_order_acq_rel) != numClaimed) {
        // the chunks still running are mostly short: a few polls are cheaper than a fiber switch
        for (int i = 0; i < kFinishPolls && !loop.finished.IsDone(); ++i) _mm_pause();
        loop.finished.Wait();
    } else {
        // every claimed chunk finished before the close: no finisher took the count back
        loop.finished.Done(1);
    }
    Pool().Give(&loop);
}

// A helper task: just the state, small and trivially copyable, so that the task's std::function
// keeps it inline and enqueuing allocates nothing.
struct ChunkTask {
    LoopState* loop;

    void operator()() const {
        // counted off first: from here on the task no longer stands in for a helper to come
        loop->numQueuedTasks.fetch_sub(1, std::memory_order_relaxed);
        RunClaimedChunks(*loop);
    }
};
static_assert(sizeof(ChunkTask) <= 16 && std::is_trivially_copyable_v<ChunkTask>, "fits std::function's buffer");

// Opens the claims of a new loop in `loop`.
void PublishLoop(LoopState& loop, const ChunkPlan& plan, int otherThreads, int begin, RangeInvoker invoke,
                 const void* body, FirstException& error) {
    const uint32_t generation = ++loop.generation;
    loop.begin = begin;
    loop.chunk = plan.chunk;
    loop.invoke = invoke;
    loop.body = body;
    loop.error = &error;
    loop.numChunks.store(uint32_t(plan.numTasks));
    loop.claimDivisor.store(2 * (uint32_t(otherThreads) + 1));
    loop.balance.store(0, std::memory_order_relaxed);
    // the finisher of the last claimed chunk takes it back down
    loop.finished.Add(1);
    loop.claim.store(uint64_t(generation) << 32);
}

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
    FirstException error;
    if (plan.numTasks == 0) {
        RunChunk(invoke, body, error, begin, end);
        error.RethrowIfAny();
        return;
    }
    LoopState& loop = *Pool().Take();
    PublishLoop(loop, plan, otherThreads, begin, invoke, body, error);
    // one helper per thread that could help, less those still queued from earlier loops; each
    // helper wakes its worker, so no separate wake-up tasks are sent
    const int numHelpers = std::min(plan.numTasks, otherThreads);
    const int numToQueue = numHelpers - std::min(numHelpers, loop.numQueuedTasks.load(std::memory_order_relaxed));
    loop.numQueuedTasks.fetch_add(numToQueue, std::memory_order_relaxed);
    int numQueued = 0;
    try {
        scheduler.AddTaskCopiesNoProfile(ChunkTask{&loop}, numToQueue, numQueued);
    } catch (const std::bad_alloc&) {
        // helpers only speed the loop up: the chunks of one that could not be queued are claimed
        // by the others and the caller, and the loop still completes every index
        loop.numQueuedTasks.fetch_sub(numToQueue - numQueued, std::memory_order_relaxed);
    }
    RunChunk(invoke, body, error, begin + plan.numTasks * plan.chunk, end);
    RunClaimedChunks(loop);
    FinishLoop(loop);
    error.RethrowIfAny();
}

}  // namespace tavik::detail
