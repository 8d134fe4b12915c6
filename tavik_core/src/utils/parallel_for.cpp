#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <immintrin.h>
#include <mutex>
#include <new>
#include <vector>

namespace tavik::detail {
namespace {

// polls for the last running chunks before the caller waits as a fiber, a few microseconds
constexpr int kFinishPolls = 256;
// claim units a loop tracks one by one, at most: a loop of more task chunks claims a few at a time
constexpr uint32_t kMaxUnits = 512;
constexpr uint32_t kClaimWords = kMaxUnits / 64;

// A helper's place among the threads of a loop, kept for the thread's life: a worker's index, or
// for another thread a number taken as it first helps. A loop's range falls into one home per
// thread, the same fraction of the range in every loop, so that the per-body passes of a step
// find their bodies in the cache of the thread that ran them in the pass before rather than on
// another core. Only a hint: a home whose thread comes late is run by the others.
uint32_t HelperNumber() {
    static std::atomic<uint32_t> next{0};
    thread_local const uint32_t number = TaskScheduler::CurrentWorkerIndex() >= 0
                                             ? uint32_t(TaskScheduler::CurrentWorkerIndex())
                                             : next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

// What the helpers of one loop share: the loop is published here and every helper claims chunks
// from it until none is left, so a loop sends one task per thread that can help, not one per
// chunk. Loop states are pooled and reused; a helper task names the state, not the loop, and
// serves whichever loop the state holds when the task runs. A task that comes after its loop
// ended finds the claims closed, or helps the next loop of the same state. So a loop waits for its
// chunks, never for tasks, and tasks still queued count towards the next loop's helpers: queues
// stay bounded however far a caller outruns the workers.
// One word of claim bits on a cache line of its own: a home of 64 units or fewer lies in one or
// two words, so threads claiming in their own homes do not pass lines between their cores.
struct alignas(64) ClaimWord {
    std::atomic<uint64_t> bits{0};
};

struct LoopState {
    // bit u set: claim unit u is taken, or is no unit of the open loop (every bit once closed).
    // Claims are sequentially consistent: a claim that takes a clear bit proves that the loop the
    // state holds is open and the unit is one of its own, whichever loop the claimer planned from.
    std::array<ClaimWord, kClaimWords> claimed{};
    // the plan as claimers read it before they claim (relaxed: a stale plan only picks a worse unit)
    std::atomic<int> count{0};         // indices in the whole range, the caller's chunk too
    std::atomic<int> chunk{0};         // indices per task chunk
    std::atomic<int> numChunks{0};     // task chunks
    std::atomic<int> unitChunks{1};    // task chunks per claim unit
    std::atomic<uint32_t> numUnits{0};
    std::atomic<int> numThreads{1};    // the caller and the threads that could help
    // the loop's own, set before its claims are published
    int begin = 0;
    RangeInvoker invoke = nullptr;
    const void* body = nullptr;
    FirstException* error = nullptr;
    // units finished, less the units claimed once the claims closed: whoever brings it to 0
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

// Takes unit `unit` when it is still free; answers whether this thread has it now.
bool Claim(LoopState& loop, uint32_t unit) {
    const uint64_t bit = uint64_t(1) << (unit % 64);
    return (loop.claimed[unit / 64].bits.fetch_or(bit) & bit) == 0;
}

// The units of the loop's plan whose middle lies in the home of thread `place`, as claim words:
// home p of t threads is the p-th of t equal parts of the range, the caller's the last. The
// middles ascend with the unit, so a home is one run of units, found by bisection.
std::array<uint64_t, kClaimWords> HomeUnits(const LoopState& loop, uint32_t place) {
    std::array<uint64_t, kClaimWords> home{};
    const int64_t chunk = loop.chunk.load(std::memory_order_relaxed);
    const int64_t count = std::max(loop.count.load(std::memory_order_relaxed), 1);
    const int64_t unitChunks = loop.unitChunks.load(std::memory_order_relaxed);
    const int64_t numThreads = loop.numThreads.load(std::memory_order_relaxed);
    const uint32_t numUnits = std::min(loop.numUnits.load(std::memory_order_relaxed), kMaxUnits);
    // the first unit whose middle lies in home `p` or a later one
    const auto firstFrom = [&](int64_t p) {
        uint32_t lo = 0, hi = numUnits;
        while (lo < hi) {
            const uint32_t unit = (lo + hi) / 2;
            const int64_t middle = (2 * int64_t(unit) + 1) * unitChunks * chunk / 2;
            if (middle * numThreads / count >= p) hi = unit;
            else lo = unit + 1;
        }
        return lo;
    };
    const uint32_t first = firstFrom(place), end = firstFrom(int64_t(place) + 1);
    for (uint32_t word = first / 64; word < kClaimWords && word * 64 < end; ++word) {
        const uint32_t from = std::max(first, word * 64) - word * 64, to = std::min(end, word * 64 + 64) - word * 64;
        home[word] = (to == 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1) & ~((uint64_t(1) << from) - 1);
    }
    return home;
}

// A free unit to try: the first free one of this thread's home, else the last free one (the far
// end of a home whose thread starts at its front); kMaxUnits when none is free.
uint32_t PickUnit(const LoopState& loop, const std::array<uint64_t, kClaimWords>& home) {
    // only the home's own words are read first: the others' lines stay with their claimers
    for (uint32_t word = 0; word < kClaimWords; ++word) {
        if (home[word] == 0) continue;
        const uint64_t free = home[word] & ~loop.claimed[word].bits.load();
        if (free != 0) return word * 64 + uint32_t(std::countr_zero(free));
    }
    // words past the plan's units are all taken
    const uint32_t numUnits = std::min(loop.numUnits.load(std::memory_order_relaxed), kMaxUnits);
    for (uint32_t word = (numUnits + 63) / 64; word-- > 0;) {
        const uint64_t free = ~loop.claimed[word].bits.load();
        if (free != 0) return word * 64 + 63 - uint32_t(std::countl_zero(free));
    }
    return kMaxUnits;
}

// Runs task chunks of whichever loop the state holds until none is left to claim, those of the
// thread's home first: the caller's home is the last, the helpers' the others in turn. The
// units run are counted once, at the end: a claimed unit keeps the loop from ending until then.
void RunClaimedChunks(LoopState& loop, bool caller) noexcept {
    const auto numThreads = uint32_t(loop.numThreads.load(std::memory_order_relaxed));
    const uint32_t place = caller ? numThreads - 1 : HelperNumber() % std::max(numThreads - 1, 1u);
    std::array<uint64_t, kClaimWords> home = HomeUnits(loop, place);
    int64_t numRun = 0;
    for (;;) {
        const uint32_t unit = PickUnit(loop, home);
        if (unit == kMaxUnits) break;
        if (!Claim(loop, unit)) continue;
        home[unit / 64] &= ~(uint64_t(1) << (unit % 64));
        // claimed: the loop cannot end before this unit is counted below, so its fields hold
        const int chunk = loop.chunk.load(std::memory_order_relaxed);
        const int unitChunks = loop.unitChunks.load(std::memory_order_relaxed);
        const int first = int(unit) * unitChunks;
        const int last = std::min(first + unitChunks, loop.numChunks.load(std::memory_order_relaxed));
        for (int index = first; index < last; ++index) {
            const int chunkBegin = loop.begin + index * chunk;
            RunChunk(loop.invoke, loop.body, *loop.error, chunkBegin, chunkBegin + chunk);
        }
        ++numRun;
    }
    // the caller may take the next loop into this state as soon as it is released
    if (numRun > 0 && loop.balance.fetch_add(numRun, std::memory_order_acq_rel) + numRun == 0) loop.finished.Done(1);
}

// Closes the claims and returns once every claimed chunk has finished.
void FinishLoop(LoopState& loop) {
    const uint32_t numUnits = loop.numUnits.load(std::memory_order_relaxed);
    int64_t numClaimed = numUnits;
    // the words past the loop's units were set when it was published and no claim clears a bit
    for (uint32_t word = 0; word < (numUnits + 63) / 64; ++word)
        numClaimed -= std::popcount(~loop.claimed[word].bits.exchange(~uint64_t(0)));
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
        RunClaimedChunks(*loop, false);
    }
};
static_assert(sizeof(ChunkTask) <= 16 && std::is_trivially_copyable_v<ChunkTask>, "fits std::function's buffer");

// Opens the claims of a new loop in `loop`: its task chunks go in claim units, one chunk each
// unless there are more than kMaxUnits.
void PublishLoop(LoopState& loop, const ChunkPlan& plan, int numHelpers, int begin, int end, RangeInvoker invoke,
                 const void* body, FirstException& error) {
    const int unitChunks = (plan.numTasks + int(kMaxUnits) - 1) / int(kMaxUnits);
    const auto numUnits = uint32_t((plan.numTasks + unitChunks - 1) / unitChunks);
    loop.begin = begin;
    loop.invoke = invoke;
    loop.body = body;
    loop.error = &error;
    loop.count.store(end - begin, std::memory_order_relaxed);
    loop.chunk.store(plan.chunk, std::memory_order_relaxed);
    loop.numChunks.store(plan.numTasks, std::memory_order_relaxed);
    loop.unitChunks.store(unitChunks, std::memory_order_relaxed);
    loop.numUnits.store(numUnits, std::memory_order_relaxed);
    loop.numThreads.store(numHelpers + 1, std::memory_order_relaxed);
    loop.balance.store(0, std::memory_order_relaxed);
    // the finisher of the last claimed unit takes it back down
    loop.finished.Add(1);
    // every bit past the loop's units stays set: no claimer can take a unit the loop lacks
    for (uint32_t word = 0; word < kClaimWords; ++word) {
        const uint32_t first = word * 64;
        const uint32_t inWord = numUnits > first ? std::min(numUnits - first, 64u) : 0;
        loop.claimed[word].bits.store(inWord == 64 ? 0 : ~uint64_t(0) << inWord);
    }
}

}  // namespace

ChunkPlan PlanChunks(int n, int otherThreads, int minChunk, int maxChunk) {
    // about two chunks per other thread plus two, so late threads still find work
    const int k = std::min(2 * otherThreads + 2, n);
    const int chunk = k == 0 ? n : std::min(maxChunk, std::max(minChunk, n / k));
    const int numTasks = n > 0 && chunk > 0 ? (n - 1) / chunk : 0;
    return {chunk, numTasks, minChunk == 1 ? numTasks / 2 : 0};
}

void RunChunked(TaskScheduler& scheduler, int otherThreads, int begin, int end, const LoopGrain& grain,
                RangeInvoker invoke, const void* body) {
    const ChunkPlan plan = PlanChunks(end - begin, otherThreads, grain.minChunk, grain.maxChunk);
    FirstException error;
    if (plan.numTasks == 0) {
        RunChunk(invoke, body, error, begin, end);
        error.RethrowIfAny();
        return;
    }
    // one helper per thread that could help and polls for work (a sleeping one would start late
    // and take a processor from one that works), less those still queued from earlier loops; each
    // helper wakes its worker, so no separate wake-up tasks are sent. The chunks do not depend on
    // the helpers.
    const int numHelpers = std::min({plan.numTasks, otherThreads, scheduler.GetNumPollingWorkers()});
    LoopState& loop = *Pool().Take();
    PublishLoop(loop, plan, numHelpers, begin, end, invoke, body, error);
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
    const int callerBegin = begin + plan.numTasks * plan.chunk;
    RunChunk(invoke, body, error, callerBegin, end);
    RunClaimedChunks(loop, true);
    FinishLoop(loop);
    error.RethrowIfAny();
}

}  // namespace tavik::detail
