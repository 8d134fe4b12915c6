#pragma once
// The task scheduler: spreads the engine's parallel work over the worker threads of the fiber
// scheduler. Each thread that runs engine work has a current scheduler in thread-local state;
// workers get it when they start, other threads by binding themselves.
#include <tavik_core/fiber/task_function.h>
#include <tavik_core/utils/task_semaphore.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace tavik {

namespace fiber {
class Scheduler;
}

class TaskScheduler {
public:
    // The most threads the scheduler supports; worker and processor counts are clamped to it.
    static constexpr int kMaxNumThreads = 256;

    struct Config {
        int numThreads = DefaultNumThreads();
        int fiberStackSize = 262144;
    };

    // Starts `numThreads` workers with the default fiber stack size and binds the calling thread.
    explicit TaskScheduler(int numThreads);
    // Starts the configured workers (clamped to 0..256, with a warning past 256 or past what the
    // machine runs at once) and binds the calling thread.
    explicit TaskScheduler(const Config& config);
    // Undoes one binding of the calling thread, then stops and joins the workers.
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Makes this the calling thread's current scheduler; bindings are counted.
    void BindThisThread();
    // Undoes one BindThisThread; does nothing on a thread whose current scheduler is another.
    void UnbindThisThread();

    // The calling thread's binding as it stands, to be put back after a call bound to another
    // scheduler (its bind and unbind pair leave the thread with none).
    struct ThreadBinding {
        TaskScheduler* scheduler = nullptr;
        int refCount = 0;
        bool marlAlreadyBound = false;
        int localSingleThreadedCount = 0;
    };
    static ThreadBinding SaveThreadBinding();
    static void RestoreThreadBinding(const ThreadBinding& binding);

    // The calling thread's current scheduler, or null.
    static TaskScheduler* TryGet();
    // The same, for callers that know the thread is bound.
    static TaskScheduler* Get() { return TryGet(); }
    // Whether the calling thread is a worker thread of a scheduler.
    static bool IsCurrentThreadAWorker();

    // Worker count, or 0 in global or local single-threaded mode.
    int GetNumThreads() const;
    // Threads other than the caller that can run tasks now (never below 0); at 0 callers run
    // their work on the calling thread.
    int GetNumOtherThreads() const;
    // Of the workers, those that poll for work when idle, so that a loop's helpers start at once:
    // as many as the processors the process may use leave beside the thread that made the
    // scheduler. The others sleep when idle; more threads than processors would only take turns.
    int GetNumPollingWorkers() const;
    // The calling worker thread's index among its scheduler's workers, -1 on other threads.
    static int CurrentWorkerIndex();

    // Switches the global single-threaded mode, seen by every thread at its next count query.
    void SetGlobalSingleThreadedMode(bool on);
    // Enters local single-threaded mode on the calling thread (nested, counted).
    static void PushLocalSingleThreadedMode();
    // Leaves one level of local single-threaded mode; a pop without a push is a failed check.
    static void PopLocalSingleThreadedMode();
    // Whether the calling thread is in local single-threaded mode.
    static bool IsLocalSingleThreaded();

    // Enqueues one task; `sameThread` keeps it on the calling thread's queue, where it runs when
    // that thread waits. Completion is signalled by the task itself.
    void AddTaskNoProfile(std::function<void()>&& task, bool sameThread);
    // Enqueues `count` copies of one task without the same-thread flag, as `count` calls of
    // AddTaskNoProfile would, but with one queue lock per worker; numAdded counts the copies
    // enqueued so far, also when enqueuing throws.
    void AddTaskCopiesNoProfile(const std::function<void()>& task, int count, int& numAdded);
    // Starts `task` on a worker thread of its own, which it keeps until it ends: the worker has
    // nothing else queued, running or waiting when the task starts and takes nothing in meanwhile
    // (fiber::Task::OwnsWorker). For long-lived loops; without workers it queues on the calling thread.
    void AddTaskOwningWorker(std::function<void()>&& task);
    // As AddTaskNoProfile, keeping the task on the calling thread in single-threaded mode.
    void AddTaskVerboseProfile(std::string_view name, std::function<void()>&& task);
    // Runs `f` as a task counted by `semaphore` (one Add, one Done). Without a current scheduler
    // or other threads `f` runs inline and the semaphore is left untouched.
    template <typename F>
    void AddTask(TaskSemaphore semaphore, std::string_view name, F&& f);
    // Enqueues `count` tasks that spin for `duration`, to wake idle workers.
    void TryToWakeUpMoreWorkers(int count, std::chrono::nanoseconds duration);
    // Places up to `maxTasks` tasks calling fn(taskIndex, taskCount) on idle workers and returns
    // how many it placed, n; each must end with semaphore.Done(1), which then counts exactly the n
    // tasks. The tasks get the indices 0 to n - 1, each once, and all run at the same time. With
    // countCallingThread the calling thread counts as one runner and runs task 0 itself, inside
    // this call. Places nothing (0 returned, no task runs) when fewer than minTasks could run;
    // returns 0 without touching the semaphore when fewer than minTasks (minus one with
    // countCallingThread) other threads exist.
    int BatchEnqueueOnAvailableWorkers(TaskSemaphore semaphore, std::function<void(int, int)>&& fn, int minTasks,
                                       int maxTasks, bool countCallingThread);

    // Logical processors the process may run on (its affinity mask, within its cgroup's CPU
    // limit), at most 256 (0 when unknown).
    static int GetNumSupportedLogicalProcessors();
    // Physical cores among those, at most 256; computed on the first call and kept.
    static int GetNumSupportedPhysicalProcessors();

    // Reports the exception being handled, which escaped a task, as a failed check; traps when the
    // check's handler asks for it. Call from a catch block.
    static void ReportTaskException();

private:
    static int DefaultNumThreads();
    // AddTaskNoProfile for any callable: one that fits the task's own buffer takes no heap block.
    void EnqueueTask(fiber::TaskFunction&& task, bool sameThread);
    void InitializeWorkerThread(int workerIndex);

    std::unique_ptr<fiber::Scheduler> _fiberScheduler;
    std::atomic<bool> _globalSingleThreaded{false};

    static thread_local TaskScheduler* s_currentScheduler;
    static thread_local int s_currentSchedulerRefCount;
    static thread_local bool s_marlAlreadyBound;
    static thread_local bool s_isCurrentThreadAWorker;
    static thread_local int s_workerIndex;
    static thread_local int s_localSingleThreadedCount;
};

template <typename F>
void TaskScheduler::AddTask(TaskSemaphore semaphore, std::string_view, F&& f) {
    if (TryGet() == nullptr || GetNumOtherThreads() == 0) {
        f();
        return;
    }
    semaphore.Add(1);
    // the global switch may have turned on since the test above: then the caller's own queue
    // takes the task and runs it when the caller waits
    EnqueueTask(
        [semaphore = std::move(semaphore), f = std::forward<F>(f)]() mutable {
            // a throwing task still counts as done, or its waiter would wait for ever
            try {
                f();
            } catch (...) {
                ReportTaskException();
            }
            semaphore.Done(1);
        },
        GetNumThreads() == 0);
}

}  // namespace tavik
