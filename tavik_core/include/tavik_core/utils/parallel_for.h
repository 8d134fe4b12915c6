#pragma once
// Parallel loops: every parallel loop of the engine cuts its index range into chunks here,
// publishes all chunks but the last for claiming, enqueues one helper task per thread that can
// help and runs the last chunk on the calling thread. Helpers run whichever chunks are still
// unclaimed, and so does the caller once its own chunk is done. Without a bound scheduler or
// other threads, or below the loop's spread, the whole range runs inline; once warm, no loop
// allocates.
#include <tavik/span.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <string_view>

namespace tavik {

namespace detail {
inline constexpr int kNoMaxChunk = 2147483647;
}  // namespace detail

// How finely a loop is cut: chunks of at least `minChunk` and at most `maxChunk` indices (which
// wins), and no helper at all for a range of fewer than `minSpread` indices, whose work is below
// what a helper costs (its queueing and wake-up, the caller's join, and the loop's data moving to
// the helper's core and back, some microseconds in all).
struct LoopGrain {
    int minChunk = 1;
    int maxChunk = detail::kNoMaxChunk;
    int minSpread = 0;
};

// Runs body(first, last) over disjoint chunks covering [begin, end), concurrently and in any
// order, and returns when all are done. Chunks hold about n / (2 * otherThreads + 2) indices,
// within the grain's limits; a range below its spread runs whole on the calling thread. An
// exception thrown by a chunk reaches the caller after every chunk has finished; the first one
// caught is rethrown.
template <typename F>
void ParallelForRange(std::string_view name, int begin, int end, const LoopGrain& grain, const F& body);

// The same with LoopGrain{minChunk, maxChunk}: spread whenever other threads can help.
template <typename F>
void ParallelForRange(std::string_view name, int begin, int end, int minChunk, int maxChunk, const F& body);

// Runs body(i) for i in [0, n), ascending within each chunk.
template <typename F>
void ParallelForN(std::string_view name, int n, int minChunk, const F& body);

// Runs body(container[i]) on every element (by reference); the container needs size() and [].
template <typename C, typename F>
void ParallelForEach(std::string_view name, C&& container, int minChunk, const F& body);

// Sorts [first, last) by `less`, halving ranges of more than 256 elements over scheduler tasks
// for at most `depth` levels and merging the sorted halves.
template <typename It, typename Less>
void ParallelSort(It first, It last, Less less, int depth);

namespace detail {

// How a range of n indices is cut when `otherThreads` threads can help.
struct ChunkPlan {
    int chunk;        // indices per task chunk
    int numTasks;     // chunks open to claims by helpers and caller; the caller runs the rest first
    int numWakeUps;   // wake-ups due with one task per chunk; the helpers wake their workers instead
};
ChunkPlan PlanChunks(int n, int otherThreads, int minChunk, int maxChunk);

// Keeps the first exception thrown by any of several concurrent pieces of work.
class FirstException {
public:
    // Call from a catch block; later exceptions are dropped.
    void Capture() noexcept {
        if (!_taken.exchange(true)) _error = std::current_exception();
    }
    // Rethrows the kept exception, if any; only after every piece has finished.
    void RethrowIfAny() const {
        if (_error) std::rethrow_exception(_error);
    }

private:
    std::atomic<bool> _taken{false};
    std::exception_ptr _error;
};

// The type-erased task path of ParallelForRange.
using RangeInvoker = void (*)(const void* body, int first, int last);
void RunChunked(TaskScheduler& scheduler, int otherThreads, int begin, int end, const LoopGrain& grain,
                RangeInvoker invoke, const void* body);

template <typename F>
void InvokeRange(const void* body, int first, int last) {
    (*static_cast<const F*>(body))(first, last);
}

}  // namespace detail

template <typename F>
void ParallelForRange(std::string_view, int begin, int end, const LoopGrain& grain, const F& body) {
    // a range of one chunk, or too short to pay a helper, runs on the caller whatever the helpers:
    // no scheduler to look up
    if (end - begin <= std::min(grain.minChunk, grain.maxChunk) || end - begin < grain.minSpread) {
        body(begin, end);
        return;
    }
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int otherThreads = scheduler ? scheduler->GetNumOtherThreads() : 0;
    if (otherThreads == 0) {
        body(begin, end);
        return;
    }
    detail::RunChunked(*scheduler, otherThreads, begin, end, grain, &detail::InvokeRange<F>, &body);
}

template <typename F>
void ParallelForRange(std::string_view name, int begin, int end, int minChunk, int maxChunk, const F& body) {
    ParallelForRange(name, begin, end, LoopGrain{minChunk, maxChunk}, body);
}

template <typename F>
void ParallelForN(std::string_view name, int n, int minChunk, const F& body) {
    ParallelForRange(name, 0, n, minChunk, detail::kNoMaxChunk, [&body](int first, int last) {
        for (int i = first; i < last; ++i) body(i);
    });
}

template <typename C, typename F>
void ParallelForEach(std::string_view name, C&& container, int minChunk, const F& body) {
    ParallelForRange(name, 0, isize(container), minChunk, detail::kNoMaxChunk,
                     [&container, &body](int first, int last) {
                         for (int i = first; i < last; ++i) body(container[i]);
                     });
}

template <typename It, typename Less>
void ParallelSort(It first, It last, Less less, int depth) {
    const auto count = std::distance(first, last);
    if (count <= 256 || depth == 0) {
        std::sort(first, last, less);
        return;
    }
    const It middle = first + count / 2;
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    if (scheduler == nullptr || scheduler->GetNumOtherThreads() == 0) {
        ParallelSort(first, middle, less, depth - 1);
        ParallelSort(middle, last, less, depth - 1);
    } else {
        // the first half may run elsewhere: whatever happens, wait for it before leaving
        TaskSemaphore semaphore(0);
        detail::FirstException error;
        scheduler->AddTask(semaphore, "ParallelSort", [first, middle, less, depth, &error] {
            try {
                ParallelSort(first, middle, less, depth - 1);
            } catch (...) {
                error.Capture();
            }
        });
        try {
            ParallelSort(middle, last, less, depth - 1);
        } catch (...) {
            error.Capture();
        }
        semaphore.Wait();
        error.RethrowIfAny();
    }
    std::inplace_merge(first, middle, last, less);
}

}  // namespace tavik
