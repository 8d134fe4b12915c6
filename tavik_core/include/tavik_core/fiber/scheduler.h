#pragma once
// The fiber scheduler: worker threads that run tasks on fibers. A task that waits suspends its
// fiber and its thread runs other tasks meanwhile; a fiber is resumed only on the thread that
// started it. Threads that are not workers take part by binding themselves.
#include <tavik_core/fiber/task_function.h>
#include <tavik_core/fiber/thread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavik::fiber {

using Lock = std::unique_lock<std::mutex>;
using Clock = std::chrono::system_clock;

namespace detail {
class WorkerImpl;
}

// Tasks a worker has room for from its start: one the system does not run for a while (a loaded
// machine) gathers those queued for it meanwhile, and steady stepping must not allocate for them.
inline constexpr size_t kWorkerReservedTasks = 1024;

// A callable with flags.
struct Task {
    // SameThread: the task stays on the enqueuing thread's own queue and runs there.
    // OwnsWorker: the task starts only on a worker thread with nothing else queued, running or
    // waiting on it, and keeps that worker to itself until it ends: meanwhile the worker is given
    // no task, reserves itself for no batch and steals nothing, so the task is never run beneath a
    // waiting fiber nor holds one back, however long it runs between its waits.
    enum Flags : unsigned { None = 0, SameThread = 1, OwnsWorker = 2 };

    Task() = default;
    Task(TaskFunction fn, unsigned flags = None) : function(std::move(fn)), flags(flags) {}

    TaskFunction function;
    unsigned flags = None;
    uint32_t owner = 0;  // Scheduler::currentOwner() of the enqueuer, stamped when queued
};

class Scheduler {
public:
    struct Config {
        int workerThreadCount = 0;                          // 0 or less: no workers (bound threads run their own queue)
        std::function<void(int)> workerThreadInitializer;  // called on each worker with its index, before any task
        size_t fiberStackSize = 256 * 1024;                 // bytes of every fiber stack, at least the platform's minimum
        // workers that poll for work a while when idle and are given tasks first; the others sleep
        // as soon as they run dry (less than 0: every worker polls)
        int pollingWorkerCount = -1;
    };

    // Starts the worker threads; returns once each made its start-up allocations and ran the initializer.
    explicit Scheduler(const Config& config);
    // Runs what is queued, stops and joins the workers. No thread may still be bound.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The scheduler bound to the calling thread (workers included), or null.
    static Scheduler* get();
    // Whom the calling code works for: a thread and the tasks it queues (and theirs) count as one.
    // The number of the thread that queued the running task's first ancestor (an OwnsWorker task
    // counts as its worker's own), else the calling thread's own; never 0, and no two living
    // threads share one.
    static uint32_t currentOwner();
    // Whether currentOwner() is another thread's: the caller runs a task queued for it.
    static bool runsForAnother();
    // Binds to the calling thread, which must not be bound yet; the thread gets a main fiber.
    void bind();
    // Unbinds the calling thread after running its own queue and the fibers it started to the end.
    static void unbind();

    const Config& config() const;
    // The workers that poll when idle (Config::pollingWorkerCount, at most the worker count).
    int numPollingWorkers() const { return _numPollingWorkers; }

    // Gives the task to a worker (an idle polling one if it sees one, else the next in turn, never
    // the calling worker itself while there are others; idle workers also take tasks queued on busy
    // ones), unless it is SameThread or there are no workers: then it
    // goes to the calling thread's own queue (the thread must be bound or a worker). An empty task
    // is dropped. An OwnsWorker task waits for a free worker (see Task) unless there are no workers.
    void enqueue(Task&& task);
    // Queues `count` copies of the task as enqueue would, spread over the workers in even shares
    // with one lock per worker (fewer copies than workers go one by one as enqueue places them).
    // numQueued counts the copies queued so far, also when queueing throws.
    void enqueueCopies(const Task& task, int count, int& numQueued);

    // Places tasks calling fn(taskIndex, taskCount) on idle workers only (sleeping or spinning with
    // nothing queued) and returns how many it placed. With countCallingThread the calling thread is
    // task 0 and counts towards both bounds, the placed tasks being 1 to taskCount - 1; without, they
    // are 0 to taskCount - 1. taskCount lies between minTasks and maxTasks, or nothing is placed
    // (0 returned) when too few idle workers are found. Each placed task stays on its own worker, so
    // they all run at the same time.
    int batchEnqueueOnAvailableWorkers(const std::function<void(int, int)>& fn, int minTasks, int maxTasks,
                                       bool countCallingThread);

    class Fiber {
    public:
        // The fiber the calling thread runs, or null on a thread that is neither bound nor a worker.
        static Fiber* current();
        // Suspends this fiber, the calling one, until notified and pred() holds; the lock is released
        // while suspended and held again on return. The thread runs other tasks meanwhile, its
        // same-thread queue included.
        void wait(Lock& lock, const std::function<bool()>& pred);
        // The same, giving up at the deadline; answers whether pred() held.
        bool wait(Lock& lock, Clock::time_point deadline, const std::function<bool()>& pred);
        // Wakes this fiber if it waits; it is resumed on the thread that started it. Any thread may call.
        void notify();

    protected:
        Fiber() = default;
        ~Fiber() = default;
        Fiber(const Fiber&) = delete;
        Fiber& operator=(const Fiber&) = delete;
    };

    class Worker {
    public:
        // The calling thread's worker (a worker thread's, or a bound thread's own), or null.
        static Worker* getCurrent();
        // Waits on the current fiber like Fiber::wait, until *deadline when it is not null; answers
        // whether pred() held.
        bool wait(Lock& lock, const Clock::time_point* deadline, const std::function<bool()>& pred);

    protected:
        Worker() = default;
        ~Worker() = default;
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;
    };

private:
    friend class detail::WorkerImpl;

    // The worker for a task without SameThread, other than the calling one when it can be; there
    // must be workers.
    detail::WorkerImpl* pickWorker();
    // The oldest OwnsWorker task not yet started, moved into `task`; false when there is none.
    bool takeOwnerTask(Task& task);

    Config _config;
    int _numPollingWorkers = 0;
    std::vector<std::unique_ptr<detail::WorkerImpl>> _workers;
    std::atomic<unsigned> _nextWorker{0};          // round robin over the workers
    std::atomic<uint64_t> _nextBatch{1};           // ids of batches reserving idle workers
    std::atomic<int> _numBoundThreads{0};
    std::atomic<int> _numQuiescentWorkers{0};      // while stopping: workers with nothing left to run
    std::atomic<bool> _exitWorkers{false};         // every worker was quiescent at once: they may end
    std::mutex _ownerTasksMutex;                   // guards _ownerTasks
    std::vector<Task> _ownerTasks;                 // OwnsWorker tasks waiting for a free worker, oldest first
    std::atomic<int> _numOwnerTasks{0};            // their count, read without the lock
};

}  // namespace tavik::fiber
