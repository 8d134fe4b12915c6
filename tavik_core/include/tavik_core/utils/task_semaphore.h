#pragma once
// Joining parallel work: the task semaphore counts outstanding tasks, the parallel barrier
// holds back a fixed group of participants that run at the same time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sched.h>

namespace tavik {

// A copyable handle to a shared count of outstanding tasks. Schedulers add to it, each task
// reports itself done, and a waiter returns once the count is zero. Waiting on a fiber lets
// its thread run other tasks meanwhile; a plain thread blocks.
class TaskSemaphore {
public:
    // Shared state; its implementation is private to the scheduler's sources.
    struct Data {
        virtual ~Data() = default;
    };

    // A new shared state holding `count`.
    explicit TaskSemaphore(int count = 0);

    // Raises the count by n; wakes nobody.
    void Add(int n) const;
    // Lowers the count by n; true when it became exactly 0, which wakes every waiter.
    // Lowering it below 0 is a failed check; the count then stays negative.
    bool Done(int n) const;
    // Whether the count is 0.
    bool IsDone() const;
    // Returns once the count is 0.
    void Wait() const;
    // As Wait, giving up after `timeout`; true when the count reached 0.
    bool WaitFor(std::chrono::nanoseconds timeout) const;

private:
    std::shared_ptr<Data> _data;
};

// Spins until `predicate` holds, yielding the processor once per `slice` of spinning.
template <typename Predicate>
void BusyWaitFor(Predicate&& predicate, std::chrono::nanoseconds slice);

// Holds back n participants that run at the same time on different threads until all have
// arrived. Create it once and give each participant its own copy; copies share the arrivals.
// Waiting spins: a participant queued behind a waiting one on the same thread never arrives.
class ParallelBarrier {
public:
    explicit ParallelBarrier(int numParticipants)
        : _numParticipants(numParticipants),
          _arrivals(std::make_shared<std::atomic<uint64_t>>(0)),
          _target(static_cast<uint64_t>(numParticipants)) {}

    // Returns when all participants have arrived at this use of the barrier.
    void Wait() const {
        if (_numParticipants == 1) return;
        const uint64_t arrival = _arrivals->fetch_add(1) + 1;
        if (arrival < _target) BusyWaitFor([this] { return _arrivals->load() >= _target; }, kSpinSlice);
        _target += static_cast<uint64_t>(_numParticipants);
    }

    // Re-targets this copy from the participant count it was built for to the numRunning
    // participants that actually run; each of them does so on its own copy before its first wait.
    // The k-th wait then ends once the shared counter reaches k * numRunning.
    void ShrinkGroup(int numRunning) {
        _target = _target + static_cast<uint64_t>(numRunning) - static_cast<uint64_t>(_numParticipants);
        _numParticipants = numRunning;
    }

    int GetParticipantCount() const { return _numParticipants; }
    // Arrivals of all participants over all uses so far (never reset).
    uint64_t GetArrivalCount() const { return _arrivals->load(); }
    // The arrival count that ends this copy's next wait.
    uint64_t GetTarget() const { return _target; }

private:
    static constexpr std::chrono::nanoseconds kSpinSlice{1000000};

    int _numParticipants;
    std::shared_ptr<std::atomic<uint64_t>> _arrivals;
    mutable uint64_t _target;
};

template <typename Predicate>
void BusyWaitFor(Predicate&& predicate, std::chrono::nanoseconds slice) {
    using Clock = std::chrono::steady_clock;
    // a short pause between tests keeps the shared line from being hammered
    const auto pause = [] {
        for (int i = 0; i < 50; ++i) asm volatile("nop");
    };
    Clock::time_point sliceStart = Clock::now();
    while (!predicate()) {
        if (Clock::now() - sliceStart >= slice) {
            sched_yield();
            sliceStart = Clock::now();
        }
        pause();
    }
}

}  // namespace tavik
