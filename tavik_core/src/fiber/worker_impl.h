#pragma once
// A worker: the queue of tasks and the fibers of one thread, either a worker thread of the scheduler
// or a thread bound to it. Private to the scheduler's sources.
#include "fiber_impl.h"

#include <tavik_core/fiber/detail/ring_queue.h>
#include <tavik_core/fiber/scheduler.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::fiber::detail {

// Takes the unlocked lock, polling it briefly before sleeping on it: a worker's mutex is held for
// a few hundred nanoseconds at most, far less than a sleep and wake-up in the kernel cost.
void LockSpinning(Lock& lock);

class WorkerImpl final : public Scheduler::Worker {
public:
    // index >= 0: a worker thread of the scheduler; -1: the worker of a bound thread.
    WorkerImpl(Scheduler* scheduler, int index);
    ~WorkerImpl();

    // The calling thread's worker, or null.
    static WorkerImpl* current();

    bool isBound() const { return _index < 0; }
    FiberImpl* mainFiber() const { return _mainFiber.get(); }
    FiberImpl* currentFiber() const { return _current; }

    // Worker threads: starts the thread; joins it once the scheduler let it end.
    void start();
    // Returns once the thread has made its start-up allocations and run the initializer.
    void waitUntilStarted();
    void join();
    // Bound threads: makes the calling thread this worker's; the reverse runs what is left first.
    void bindCallingThread();
    void unbindCallingThread();

    // Queues a task; any thread may call.
    void push(Task&& task);
    // Queues `count` copies of the task, working for `owner`, under one lock, adding each to
    // numQueued as it is queued.
    void pushCopies(const Task& task, uint32_t owner, int count, int& numQueued);
    // Sleeping or spinning with nothing queued and not reserved (a hint read without the lock).
    bool isAvailable() const {
        return _available.load(std::memory_order_relaxed) && _reservedBy.load(std::memory_order_relaxed) == 0 &&
               !_owned.load(std::memory_order_relaxed);
    }
    // Running an OwnsWorker task, which keeps the worker to itself.
    bool isOwned() const { return _owned.load(std::memory_order_relaxed); }
    // Reserves this worker for a batch when it is idle and not reserved; answers whether it did.
    bool reserveIfIdle(uint64_t batch);
    // When reserved for the batch: ends the reservation and answers true.
    bool releaseReservation(uint64_t batch);
    // When reserved for the batch: queues a task calling fn(taskIndex, taskCount) in place of the
    // reservation and answers true.
    bool placeBatchTask(uint64_t batch, const std::function<void(int, int)>& fn, int taskIndex, int taskCount);
    // Worker threads: from now on the worker reports when it has nothing left to run.
    void beginStopping();
    // Worker threads: wakes the worker to see that it may end.
    void wakeUp();

    // Runs tasks and resumes ready fibers on `self` until the worker may end (then returns on the
    // main fiber) or `self` is told to end.
    void runLoop(FiberImpl* self);
    // Suspends `self`, which was just marked waiting, until it is ready; the thread runs other work
    // meanwhile. `lock` holds this worker's mutex, also on return.
    void suspend(Lock& lock, FiberImpl* self);
    // The following need this worker's mutex held.
    void addTimedWaiter(FiberImpl* fiber, Clock::time_point deadline);
    void makeReady(FiberImpl* fiber);

    Scheduler* const scheduler;
    std::mutex mutex;

private:
    void threadMain();
    void pushLocked(Lock& lock, Task&& task);
    // After queueing: the worker is busy now, and woken when it sleeps (the lock is then released).
    void notePushed(Lock& lock);
    void runTask(Lock& lock);
    // A worker thread with nothing queued, ready or waiting on it, not owned: it may start an
    // OwnsWorker task. Needs this worker's mutex.
    bool isFreeForOwner() const;
    // Starts a pending OwnsWorker task when this worker is free for one; answers whether it ran one.
    bool runOwnerTask(Lock& lock);
    void switchFromLocked(Lock& lock, FiberImpl* from, FiberImpl* to);
    FiberImpl* takeReady();
    FiberImpl* takeIdleFiber();
    void park(FiberImpl* fiber);
    FiberImpl* unparkMain();
    void removeTimedWaiter(FiberImpl* fiber);
    void expireDeadlines();
    void waitForWork(Lock& lock, const FiberImpl* waiter);
    bool hasWork(const FiberImpl* waiter) const;
    bool mayEnd() const;
    void noteQuiescence();
    void spin(const FiberImpl* waiter);
    bool steal();
    void updateQueued() { _numQueued.store(int(_tasks.size() + _ready.size()), std::memory_order_relaxed); }
    void destroyIdleFibers();

    const int _index;
    std::thread _thread;
    std::condition_variable _condition;  // where the thread sleeps when it has nothing to run

    // under `mutex`
    RingQueue<Task> _tasks;
    RingQueue<FiberImpl*> _ready;
    std::vector<FiberImpl*> _timedWaiters;  // waiting fibers with a deadline
    int _numSuspended = 0;                  // fibers waiting or ready
    bool _sleeping = false;
    bool _stopping = false;
    bool _quiescentCounted = false;
    FiberImpl* _current = nullptr;  // also read without the lock by the worker's own thread

    // only the worker's own thread touches these
    std::unique_ptr<FiberImpl> _mainFiber;
    std::vector<std::unique_ptr<FiberImpl>> _fibers;  // every fiber with a stack of its own
    std::vector<FiberImpl*> _idle;                    // parked fibers, reused last in first out

    std::atomic<bool> _started{false};
    std::atomic<int> _numQueued{0};  // tasks and ready fibers, for spinning without the lock
    std::atomic<bool> _available{false};
    std::atomic<uint64_t> _reservedBy{0};  // the batch this worker is held for; written under `mutex`
    std::atomic<bool> _owned{false};       // an OwnsWorker task runs here; written under `mutex`
};

}  // namespace tavik::fiber::detail
