#include <tavik_core/fiber/scheduler.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/processor_counts.h>

#include <tavik/dynamic_array.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <vector>

// clang's thread-sanitizer runtime defines operator new itself, so under it the heap goes
// uncounted and the tests below skip only their heap checks
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVIK_TEST_HEAP_COUNTED 0
#endif
#endif
#ifndef TAVIK_TEST_HEAP_COUNTED
#define TAVIK_TEST_HEAP_COUNTED 1
#endif

// Counts heap requests per thread, so a test can show that a path allocates nothing, and can
// make the next request of at least some size on this thread fail.
namespace parallel_for_test_heap {
thread_local int t_allocations = 0;
thread_local size_t t_failFromBytes = 0;  // 0: no failure armed
std::atomic<int64_t> g_allocations{0};    // on every thread
constexpr bool kHeapCounted = TAVIK_TEST_HEAP_COUNTED;
}  // namespace parallel_for_test_heap

using parallel_for_test_heap::g_allocations;
using parallel_for_test_heap::kHeapCounted;
using parallel_for_test_heap::t_allocations;
using parallel_for_test_heap::t_failFromBytes;

#if TAVIK_TEST_HEAP_COUNTED
// not inlined, so that the compiler does not pair the malloc inside with a delete elsewhere
__attribute__((noinline)) void* operator new(size_t bytes) {
    ++t_allocations;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (t_failFromBytes != 0 && bytes >= t_failFromBytes) {
        t_failFromBytes = 0;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}
// the no-throw form too, since its blocks come back through the plain delete below
__attribute__((noinline)) void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return operator new(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, size_t) noexcept { std::free(block); }
#endif

namespace tavik {
namespace parallel_for_test {

using namespace std::chrono_literals;

constexpr int kNoMax = 2147483647;

struct Call {
    int first;
    int last;
    bool onCaller;
    friend bool operator<(const Call& a, const Call& b) { return a.first < b.first; }
};

// Runs one loop and returns its body calls sorted by first index.
std::vector<Call> RecordCalls(int begin, int end, const LoopGrain& grain) {
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<Call> calls;
    ParallelForRange("Record", begin, end, grain, [&](int first, int last) {
        std::lock_guard lock(mutex);
        calls.push_back({first, last, std::this_thread::get_id() == caller});
    });
    std::sort(calls.begin(), calls.end());
    return calls;
}

std::vector<Call> RecordCalls(int begin, int end, int minChunk, int maxChunk) {
    return RecordCalls(begin, end, LoopGrain{minChunk, maxChunk});
}

TEST(PlanChunks, SplitsByOtherThreadsWithinLimits) {
    struct Case {
        int n, other, minChunk, maxChunk;
        detail::ChunkPlan expected;
    };
    const Case cases[] = {
        {10, 3, 1, kNoMax, {1, 9, 4}},         // k = 8, one index per chunk
        {10, 3, 4, kNoMax, {4, 2, 0}},         // minimum chunk rules
        {10, 3, 1, 2, {1, 9, 4}},              // maximum above n / k does nothing
        {10, 3, 3, 2, {2, 4, 0}},              // maximum beats minimum
        {100000, 7, 8192, kNoMax, {8192, 12, 0}},
        {100000, 7, 1, kNoMax, {6250, 15, 7}},  // exactly 2 * 7 + 2 chunks
        {8192, 7, 8192, kNoMax, {8192, 0, 0}},  // one chunk: the caller's
        {3, 7, 1, kNoMax, {1, 2, 1}},           // fewer indices than 2 * other + 2
        {0, 3, 1, kNoMax, {0, 0, 0}},           // empty range
        {-4, 3, 1, kNoMax, {1, 0, 0}},          // reversed range
        {10, 3, 1, 0, {0, 0, 0}},               // maximum 0: all on the caller
        {10, 3, 1, -5, {-5, 0, 0}},
        {-10, 3, -2, -1, {-1, 0, 0}},
        {17, 1, 1, kNoMax, {4, 4, 2}},          // last chunk shorter: [16, 17)
    };
    for (const Case& c : cases) {
        const detail::ChunkPlan plan = detail::PlanChunks(c.n, c.other, c.minChunk, c.maxChunk);
        EXPECT_EQ(plan.chunk, c.expected.chunk) << c.n << " " << c.other << " " << c.minChunk << " " << c.maxChunk;
        EXPECT_EQ(plan.numTasks, c.expected.numTasks) << c.n << " " << c.other << " " << c.minChunk;
        EXPECT_EQ(plan.numWakeUps, c.expected.numWakeUps) << c.n << " " << c.other << " " << c.minChunk;
    }
}

TEST(ParallelForRange, ChunksFollowThePlan) {
    struct Case {
        int workers, begin, end, minChunk, maxChunk;
        std::vector<Call> expected;
    };
    const std::vector<Case> cases = {
        {3, 0, 10, 1, kNoMax,
         {{0, 1, false}, {1, 2, false}, {2, 3, false}, {3, 4, false}, {4, 5, false}, {5, 6, false}, {6, 7, false},
          {7, 8, false}, {8, 9, false}, {9, 10, true}}},
        {3, 0, 10, 4, kNoMax, {{0, 4, false}, {4, 8, false}, {8, 10, true}}},
        {3, 0, 10, 3, 2, {{0, 2, false}, {2, 4, false}, {4, 6, false}, {6, 8, false}, {8, 10, true}}},
        {3, 100, 110, 4, kNoMax, {{100, 104, false}, {104, 108, false}, {108, 110, true}}},
        {3, -7, 3, 4, kNoMax, {{-7, -3, false}, {-3, 1, false}, {1, 3, true}}},
        {7, 0, 100000, 8192, kNoMax,
         {{0, 8192, false}, {8192, 16384, false}, {16384, 24576, false}, {24576, 32768, false},
          {32768, 40960, false}, {40960, 49152, false}, {49152, 57344, false}, {57344, 65536, false},
          {65536, 73728, false}, {73728, 81920, false}, {81920, 90112, false}, {90112, 98304, false},
          {98304, 100000, true}}},
        {7, 0, 8192, 8192, kNoMax, {{0, 8192, true}}},
        {3, 5, 5, 1, kNoMax, {{5, 5, true}}},
        {3, 9, 2, 1, kNoMax, {{9, 2, true}}},
        {3, 0, 10, 1, 0, {{0, 10, true}}},
    };
    for (const Case& c : cases) {
        TaskScheduler scheduler(c.workers);
        const std::vector<Call> calls = RecordCalls(c.begin, c.end, c.minChunk, c.maxChunk);
        ASSERT_EQ(calls.size(), c.expected.size()) << c.begin << ".." << c.end << " min " << c.minChunk;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, c.expected[i].first) << i;
            EXPECT_EQ(calls[i].last, c.expected[i].last) << i;
            // task chunks may run anywhere; the caller's chunk runs on the caller
            if (c.expected[i].onCaller) {
                EXPECT_TRUE(calls[i].onCaller) << i;
            }
        }
    }
}

// A range shorter than its grain's spread runs whole on the calling thread and asks the heap for
// nothing, however many threads could help; from the spread on it is cut as without one.
TEST(ParallelForRange, RangeBelowItsSpreadStaysOnTheCaller) {
    struct Case {
        int workers, begin, end;
        LoopGrain grain;
    };
    const Case cases[] = {
        {8, 0, 2, {1, 2, 3}},        // two lane batches: one chunk each without the spread
        {8, 0, 3, {1, 2, 3}},        // at the spread: chunks of one
        {8, 0, 255, {64, kNoMax, 256}},
        {8, 0, 256, {64, kNoMax, 256}},
        {8, 0, 1000, {64, kNoMax, 256}},
        {3, 10, 20, {1, kNoMax, 11}},
        {3, 10, 21, {1, kNoMax, 11}},
        {3, -7, 3, {4, kNoMax, 0}},  // no spread: as ever
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, [" << c.begin << ", " << c.end << "), spread "
                                          << c.grain.minSpread);
        TaskScheduler scheduler(c.workers);
        const int n = c.end - c.begin;
        if (n < c.grain.minSpread) {
            const std::thread::id caller = std::this_thread::get_id();
            int calls = 0, first = 0, last = 0;
            bool onCaller = false;
            const int before = t_allocations;
            ParallelForRange("Short", c.begin, c.end, c.grain, [&](int f, int l) {
                ++calls;
                first = f;
                last = l;
                onCaller = std::this_thread::get_id() == caller;
            });
            if (kHeapCounted) {
                EXPECT_EQ(t_allocations, before);
            }
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(first, c.begin);
            EXPECT_EQ(last, c.end);
            EXPECT_TRUE(onCaller);
            continue;
        }
        const std::vector<Call> calls = RecordCalls(c.begin, c.end, c.grain);
        const detail::ChunkPlan plan = detail::PlanChunks(n, c.workers, c.grain.minChunk, c.grain.maxChunk);
        ASSERT_EQ(calls.size(), size_t(plan.numTasks + 1));
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, c.begin + int(i) * plan.chunk) << i;
            EXPECT_EQ(calls[i].last, i + 1 < calls.size() ? c.begin + int(i + 1) * plan.chunk : c.end) << i;
        }
        EXPECT_TRUE(calls.back().onCaller);
    }
}

// The whole range in one call on the calling thread, with no heap request.
void ExpectInlineWholeRange() {
    int calls = 0;
    int first = -1;
    int last = -1;
    const int before = t_allocations;
    ParallelForRange("Inline", 3, 40, 1, kNoMax, [&](int f, int l) {
        ++calls;
        first = f;
        last = l;
    });
    if (kHeapCounted) {
        EXPECT_EQ(t_allocations, before);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 40);
}

TEST(ParallelForRange, RunsInlineWhenNoOtherThreadCanHelp) {
    std::thread(ExpectInlineWholeRange).join();
    {
        TaskScheduler scheduler(0);
        ExpectInlineWholeRange();
    }
    {
        TaskScheduler scheduler(4);
        scheduler.SetGlobalSingleThreadedMode(true);
        ExpectInlineWholeRange();
        scheduler.SetGlobalSingleThreadedMode(false);
        TaskScheduler::PushLocalSingleThreadedMode();
        ExpectInlineWholeRange();
        TaskScheduler::PopLocalSingleThreadedMode();
    }
    // a scheduler's only worker has nobody else to hand chunks to
    TaskScheduler single(1);
    const TaskSemaphore done(0);
    single.AddTask(done, "OnWorker", ExpectInlineWholeRange);
    done.Wait();
}

TEST(ParallelForRange, WrappersVisitEveryIndexOnce) {
    TaskScheduler scheduler(3);
    for (const int minChunk : {1, 7, 5000}) {
        std::vector<std::atomic<int>> visits(1000);
        ParallelForN("Visit", 1000, minChunk, [&](int i) { ++visits[i]; });
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(visits[i].load(), 1) << i;

        std::vector<int> vector(777, 1);
        ParallelForEach("Double", vector, minChunk, [](int& v) { v *= 2; });
        EXPECT_EQ(std::count(vector.begin(), vector.end(), 2), 777);

        DynamicArray<int> array;
        array.resize(333);
        ParallelForEach("Fill", array, minChunk, [](int& v) { v += 5; });
        EXPECT_EQ(std::count(array.begin(), array.end(), 5), 333);
    }
    // indices of one chunk arrive in ascending order
    std::vector<int> order;
    TaskScheduler::PushLocalSingleThreadedMode();
    ParallelForN("Order", 5, 1, [&](int i) { order.push_back(i); });
    TaskScheduler::PopLocalSingleThreadedMode();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ParallelForRange, ChunkExceptionReachesCallerAfterAllChunks) {
    TaskScheduler scheduler(3);
    constexpr int kN = 64;
    // a task chunk throws: every other chunk still completes
    std::vector<std::atomic<int>> visits(kN);
    try {
        ParallelForRange("ThrowInTask", 0, kN, 8, kNoMax, [&](int first, int last) {
            if (first == 0) throw std::runtime_error("chunk 0");
            for (int i = first; i < last; ++i) ++visits[i];
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "chunk 0");
    }
    for (int i = 0; i < kN; ++i) EXPECT_EQ(visits[i].load(), i < 8 ? 0 : 1) << i;

    // the caller's chunk throws at once: it still waits for the slow task chunks
    std::vector<std::atomic<bool>> finished(kN);
    EXPECT_THROW(ParallelForRange("ThrowInCaller", 0, kN, 8, kNoMax,
                                  [&](int first, int last) {
                                      if (last == kN) throw std::logic_error("caller");
                                      std::this_thread::sleep_for(20ms);
                                      for (int i = first; i < last; ++i) finished[i] = true;
                                  }),
                 std::logic_error);
    for (int i = 0; i < kN - 8; ++i) EXPECT_TRUE(finished[i]) << i;

    // every chunk throws: one of them arrives, nothing terminates
    std::atomic<int> thrown{0};
    EXPECT_THROW(ParallelForRange("ThrowEverywhere", 0, kN, 1, kNoMax,
                                  [&](int first, int) {
                                      ++thrown;
                                      throw first;
                                  }),
                 int);
    EXPECT_EQ(thrown.load(), 8);
}

TEST(ParallelForRange, EnqueueFailureLeavesTheChunksToTheCaller) {
    if (!kHeapCounted) GTEST_SKIP() << "needs the counting operator new";
    TaskScheduler scheduler(1);
    // on one processor the worker sleeps when idle and loops queue no helper for it
    if (scheduler.GetNumPollingWorkers() == 0) GTEST_SKIP() << "needs a worker that helps loops";
    // the only worker is held up and its queue is full, so queueing the loop's helper must grow
    // the queue, and that fails
    std::atomic<bool> blockerStarted{false};
    const TaskSemaphore blocker(0);
    scheduler.AddTask(blocker, "Blocker", [&] {
        blockerStarted = true;
        std::this_thread::sleep_for(50ms);
    });
    while (!blockerStarted) std::this_thread::yield();
    std::atomic<int> fillers{0};
    constexpr int kFillers = int(fiber::kWorkerReservedTasks);
    for (int i = 0; i < kFillers; ++i) scheduler.AddTask(blocker, "Filler", [&] { ++fillers; });
    std::vector<std::atomic<int>> visits(400);
    std::atomic<int> offCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    t_failFromBytes = 256;
    EXPECT_NO_THROW(ParallelForRange("OutOfMemory", 0, 400, 2, 1, [&](int first, int last) {
        offCaller += std::this_thread::get_id() != caller;
        for (int i = first; i < last; ++i) ++visits[i];
    }));
    EXPECT_EQ(t_failFromBytes, 0u);
    // without a helper the caller ran every chunk, each exactly once
    EXPECT_EQ(offCaller.load(), 0);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(visits[i].load(), 1) << i;
    blocker.Wait();
    EXPECT_EQ(fillers.load(), kFillers);
}

TEST(ParallelForRange, ChunksAllocateNothing) {
    TaskScheduler scheduler(3);
    // warm up: the workers' queues and fibers and the loop states reach their working sizes
    for (int r = 0; r < 3; ++r) ParallelForRange("Warm", 0, 64, 2, 1, [](int, int) {});
    constexpr int kLoops = 20;
    const int before = t_allocations;
    std::atomic<int> chunks{0};
    for (int r = 0; r < kLoops; ++r) ParallelForRange("Counted", 0, 64, 2, 1, [&](int, int) { ++chunks; });
    const int allocations = t_allocations - before;
    EXPECT_EQ(chunks.load(), 64 * kLoops);
    // neither per chunk nor per loop: the semaphore and the helpers' records are reused
    if (kHeapCounted) {
        EXPECT_EQ(allocations, 0);
    }
}

TEST(ParallelForRange, CallerOutrunningTheWorkersKeepsTheQueuesBounded) {
    TaskScheduler scheduler(1);
    // the only worker is held up: the caller claims every chunk itself and the loops' helpers
    // stay queued behind the blocker
    std::atomic<bool> firstLoopDone{false};
    std::atomic<bool> blockerDone{false};
    const TaskSemaphore blocker(0);
    scheduler.AddTask(blocker, "Blocker", [&] {
        while (!firstLoopDone) std::this_thread::yield();
        std::this_thread::sleep_for(100ms);
        blockerDone = true;
    });
    std::atomic<int64_t> indices{0};
    int loopsBeforeBlockerDone = 0;
    int allocations = 0;
    for (int loop = 0; loop < 5000; ++loop) {
        const int before = t_allocations;
        ParallelForRange("Late", 0, 10, 2, 1, [&](int first, int last) { indices += last - first; });
        if (loop > 0) allocations += t_allocations - before;
        firstLoopDone = true;
        if (!blockerDone) ++loopsBeforeBlockerDone;
    }
    EXPECT_EQ(indices.load(), 50000);
    EXPECT_GE(loopsBeforeBlockerDone, 1);
    // a helper still queued stands in for the next loop's: the blocked worker's queue never grows
    if (kHeapCounted) {
        EXPECT_EQ(allocations, 0);
    }
    blocker.Wait();
}

// Returns once every worker has started: a worker sets itself up (its main fiber) on its own
// thread, which may first get a core long after the scheduler was made.
void WaitUntilEveryWorkerRuns(TaskScheduler& scheduler, int workers) {
    for (;;) {
        const TaskSemaphore done(0);
        const int placed = scheduler.BatchEnqueueOnAvailableWorkers(
            done, [done](int, int) { done.Done(1); }, workers, workers, false);
        done.Wait();
        if (placed == workers) return;
        std::this_thread::yield();
    }
}

TEST(ParallelForRange, ManyTinyLoopsBackToBackNeitherGrowNorStall) {
    constexpr int kLoops = 100000;
    for (const int workers : {7, 1}) {
        SCOPED_TRACE(workers);
        TaskScheduler scheduler(workers);
        WaitUntilEveryWorkerRuns(scheduler, workers);
        // every loop checks its own sum; the cut varies with the loop, from one chunk to one per index
        const auto runLoops = [](int first, int count) {
            int64_t failures = 0;
            for (int loop = first; loop < first + count; ++loop) {
                const int n = 1 + loop % 17;
                std::atomic<int> sum{0};
                ParallelForRange("Tiny", 0, n, 1 + loop % 3, loop % 5 == 0 ? 1 : kNoMax, [&](int a, int b) {
                    for (int i = a; i < b; ++i) sum.fetch_add(i + 1, std::memory_order_relaxed);
                });
                failures += sum.load() != n * (n + 1) / 2;
            }
            return failures;
        };
        EXPECT_EQ(runLoops(0, 1000), 0);
        // warm: neither the caller nor any worker allocates, so no state, task or semaphore is
        // left behind per loop
        const int64_t before = g_allocations.load();
        const int64_t failures = runLoops(1000, kLoops);
        const int64_t allocations = g_allocations.load() - before;
        EXPECT_EQ(failures, 0);
        if (kHeapCounted) {
            EXPECT_EQ(allocations, 0);
        }
    }
}

// Puts the calling thread's processor mask back on the way out.
class KeptAffinity {
public:
    KeptAffinity() { _kept = sched_getaffinity(0, sizeof(_saved), &_saved) == 0; }
    ~KeptAffinity() {
        if (_kept) sched_setaffinity(0, sizeof(_saved), &_saved);
    }
    KeptAffinity(const KeptAffinity&) = delete;
    KeptAffinity& operator=(const KeptAffinity&) = delete;

private:
    cpu_set_t _saved;
    bool _kept = false;
};

// A scheduler made on a thread pinned to fewer processors than it has workers and callers lets
// only the workers that fit poll and help its loops: on one processor the caller runs every chunk
// of the plan itself, the same chunks as with helpers.
TEST(ParallelForRange, HelpersAreTheWorkersTheProcessorsLeaveRoomFor) {
    const std::vector<int> allowed = detail::AllowedCpus();
    for (const int cpus : {1, 2, 3}) {
        if (int(allowed.size()) < cpus) continue;
        SCOPED_TRACE(::testing::Message() << cpus << " processors");
        const KeptAffinity kept;
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (int k = 0; k < cpus; ++k) CPU_SET(allowed[size_t(k)], &mask);
        ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
        const int usable = detail::UsableLogicalProcessors();
        TaskScheduler scheduler(4);
        EXPECT_EQ(scheduler.GetNumOtherThreads(), 4);
        EXPECT_EQ(scheduler.GetNumPollingWorkers(), std::min(4, usable - 1));
        for (int loop = 0; loop < 20; ++loop) {
            const std::vector<Call> calls = RecordCalls(0, 1000, 32, kNoMax);
            ASSERT_EQ(calls.size(), 10u);
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(calls[i].first, int(i) * 100) << i;
                EXPECT_EQ(calls[i].last, int(i + 1) * 100) << i;
                if (usable == 1) { EXPECT_TRUE(calls[i].onCaller) << i; }
            }
        }
    }
}

TEST(ParallelForRange, EveryIndexRunsOnceWhateverThreadTakesItsChunk) {
    // chunk counts at the edges of the claim words (64 a word) and past the most chunks claimed one
    // by one (512), where a claim takes several; the first chunks are slow, so that helpers run out
    // of their own part of the range and take the others' while the caller is still busy
    struct Case {
        int workers, n, minChunk, maxChunk;
    };
    const Case cases[] = {
        {3, 10, 1, kNoMax}, {8, 1000, 32, kNoMax}, {8, 125, 1, 2},  {4, 65, 1, 1},  {4, 66, 1, 1},
        {4, 129, 1, 1},     {7, 513, 1, 1},        {7, 514, 1, 1},  {7, 2000, 1, 1}, {2, 5001, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, n " << c.n << ", max chunk " << c.maxChunk);
        TaskScheduler scheduler(c.workers);
        std::vector<std::atomic<int>> runs(size_t(c.n));
        for (int loop = 0; loop < 20; ++loop) {
            ParallelForRange("Once", 0, c.n, c.minChunk, c.maxChunk, [&](int first, int last) {
                if (first < c.n / 8 && loop % 2 == 0) std::this_thread::sleep_for(20us);
                for (int i = first; i < last; ++i) runs[size_t(i)].fetch_add(1, std::memory_order_relaxed);
            });
            int wrong = 0;
            for (std::atomic<int>& count : runs) wrong += count.exchange(0) != 1;
            ASSERT_EQ(wrong, 0) << "loop " << loop;
        }
    }
}

TEST(ParallelForRange, NestedExceptionTravelsOutward) {
    TaskScheduler scheduler(4);
    EXPECT_THROW(ParallelForN("Outer", 8, 1,
                              [](int i) {
                                  ParallelForN("Inner", 8, 1, [i](int j) {
                                      if (i == 3 && j == 5) throw std::out_of_range("inner");
                                  });
                              }),
                 std::out_of_range);
}

// sum over i < a, j < b, k < c of (i + 1)(j + 1)(k + 1)
int64_t NestedSum(int64_t a, int64_t b, int64_t c) {
    return a * (a + 1) / 2 * (b * (b + 1) / 2) * (c * (c + 1) / 2);
}

// Loops three deep inside tasks; each task's total must come out exact.
void RunNestedLoops(TaskScheduler& scheduler, int repetitions) {
    constexpr int kTasks = 4, kOuter = 12, kMiddle = 12, kInner = 48;
    for (int r = 0; r < repetitions; ++r) {
        std::array<std::atomic<int64_t>, kTasks> sums{};
        const TaskSemaphore semaphore(0);
        for (int t = 0; t < kTasks; ++t) {
            scheduler.AddTask(semaphore, "Nested", [&sums, t] {
                ParallelForN("Outer", kOuter, 1, [&](int i) {
                    ParallelForRange("Middle", 0, kMiddle, 1, kNoMax, [&](int jFirst, int jLast) {
                        for (int j = jFirst; j < jLast; ++j) {
                            ParallelForRange("Inner", 0, kInner, 4, kNoMax, [&](int kFirst, int kLast) {
                                int64_t partial = 0;
                                for (int k = kFirst; k < kLast; ++k) partial += int64_t(i + 1) * (j + 1) * (k + 1);
                                sums[t] += partial * (t + 1);
                            });
                        }
                    });
                });
            });
        }
        semaphore.Wait();
        for (int t = 0; t < kTasks; ++t) ASSERT_EQ(sums[t].load(), NestedSum(kOuter, kMiddle, kInner) * (t + 1));
    }
}

TEST(ParallelForRange, NestedLoopsInTasksGiveExactSums) {
    for (const int workers : {8, 1}) {
        SCOPED_TRACE(workers);
        TaskScheduler scheduler(workers);
        RunNestedLoops(scheduler, 40);
    }
}

TEST(ParallelSort, SortsWhateverTheDepth) {
    TaskScheduler scheduler(4);
    std::mt19937 random(12345);
    for (const int size : {0, 1, 2, 256, 257, 1000, 50001}) {
        std::vector<int> values(size);
        for (int& v : values) v = static_cast<int>(random() % 1000);
        std::vector<int> expected = values;
        std::sort(expected.begin(), expected.end());
        for (const int depth : {0, 1, 2, 3, 12}) {
            std::vector<int> sorted = values;
            ParallelSort(sorted.data(), sorted.data() + size, std::less<void>(), depth);
            ASSERT_EQ(sorted, expected) << size << " depth " << depth;
        }
        std::vector<int> descending = values;
        ParallelSort(descending.begin(), descending.end(), std::greater<int>(), 2);
        ASSERT_TRUE(std::is_sorted(descending.begin(), descending.end(), std::greater<int>())) << size;
    }
}

// Whether any comparison of a sort ran off the calling thread.
bool SortUsesOtherThreads(int size, int depth) {
    std::vector<int> values(size);
    for (int i = 0; i < size; ++i) values[i] = size - i;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    ParallelSort(values.begin(), values.end(),
                 [&](int a, int b) {
                     if (std::this_thread::get_id() != caller) elsewhere = true;
                     return a < b;
                 },
                 depth);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    return elsewhere;
}

TEST(ParallelSort, HalvesOnlyAbove256ElementsAndWithDepth) {
    TaskScheduler scheduler(2);
    EXPECT_FALSE(SortUsesOtherThreads(256, 5));
    EXPECT_TRUE(SortUsesOtherThreads(257, 1));
    EXPECT_FALSE(SortUsesOtherThreads(100000, 0));
    TaskScheduler::PushLocalSingleThreadedMode();
    EXPECT_FALSE(SortUsesOtherThreads(100000, 4));
    TaskScheduler::PopLocalSingleThreadedMode();
}

TEST(ParallelSort, ComparisonExceptionReachesCaller) {
    TaskScheduler scheduler(2);
    std::vector<int> values(4096);
    for (int i = 0; i < 4096; ++i) values[i] = (i * 7919) % 4096;
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_THROW(ParallelSort(values.begin(), values.end(),
                              [caller](int a, int b) {
                                  if (std::this_thread::get_id() != caller) throw std::runtime_error("less");
                                  return a < b;
                              },
                              3),
                 std::runtime_error);
}

}  // namespace parallel_for_test
}  // namespace tavik
