/*
 * Wraps a fiber scheduler and tracks, in thread-local state, which scheduler each thread belongs
 * to. Workers are registered by an initializer as they start, while other threads bind and unbind
 * with a reference count. The thread counts reported to callers drop to zero in single-threaded
 * mode, global or local, without stopping the workers. Tasks go to the fiber scheduler singly, as
 * copies, or as a batch that the calling thread may join.
 */
#include <tavik_core/utils/task_scheduler.h>

#include <tavik_core/fiber/scheduler.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/processor_counts.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

namespace tavik {

thread_local TaskScheduler* TaskScheduler::s_currentScheduler = nullptr;
thread_local int TaskScheduler::s_currentSchedulerRefCount = 0;
thread_local bool TaskScheduler::s_marlAlreadyBound = false;
thread_local bool TaskScheduler::s_isCurrentThreadAWorker = false;
thread_local int TaskScheduler::s_workerIndex = -1;
thread_local int TaskScheduler::s_localSingleThreadedCount = 0;

int TaskScheduler::DefaultNumThreads() { return detail::UsableLogicalProcessors(); }

TaskScheduler::TaskScheduler(int numThreads) : TaskScheduler(Config{numThreads, 262144}) {}

TaskScheduler::TaskScheduler(const Config& config) {
    if (config.numThreads > kMaxNumThreads) {
        TAVIK_LOG(LogChannel::Warning,
                  "The requested number of threads (%d) is larger than the maximum supported (%d) and will be "
                  "clamped to %d.",
                  config.numThreads, kMaxNumThreads, kMaxNumThreads);
    }
    const int hardwareThreads = static_cast<int>(std::thread::hardware_concurrency());
    // `hardware_concurrency` may return 0 when the count is unknown, and then there is nothing to
    // compare with.
    if (hardwareThreads > 0 && config.numThreads > hardwareThreads) {
        TAVIK_LOG(LogChannel::Warning,
                  "The requested number of threads (%d) is larger than the maximum number of threads that can run "
                  "concurrently on the machine (%d). This may degrade simulation performance.",
                  config.numThreads, hardwareThreads);
    }

    fiber::Scheduler::Config fiberConfig;
    // This is where the announced clamp happens; it also turns a negative request into 0 workers.
    fiberConfig.workerThreadCount = std::clamp(config.numThreads, 0, kMaxNumThreads);
    // The initializer captures `this`, so the object must stay at its address while workers can
    // start.
    fiberConfig.workerThreadInitializer = [this](int workerIndex) { InitializeWorkerThread(workerIndex); };
    fiberConfig.fiberStackSize = static_cast<size_t>(static_cast<ptrdiff_t>(config.fiberStackSize));
    fiberConfig.pollingWorkerCount = std::max(detail::UsableLogicalProcessors() - 1, 0);
    _fiberScheduler = std::make_unique<fiber::Scheduler>(fiberConfig);

    // Comes last because binding may call into `_fiberScheduler`.
    BindThisThread();
}

TaskScheduler::~TaskScheduler() {
    // Drops the reference taken in the constructor while the fiber scheduler still exists. The
    // explicit reset then destroys it before any other member goes.
    UnbindThisThread();
    _fiberScheduler.reset();
}

// Touches only thread-locals and the address of this object, so it does not depend on
// `_fiberScheduler` being assigned yet. The reference taken here keeps balanced bind and unbind
// calls inside a task from ever reaching zero on a worker.
void TaskScheduler::InitializeWorkerThread(int workerIndex) {
    s_currentScheduler = this;
    s_isCurrentThreadAWorker = true;
    s_workerIndex = workerIndex;
    ++s_currentSchedulerRefCount;
    fiber::Thread::setName("Tavik Worker %d", workerIndex);
}

void TaskScheduler::BindThisThread() {
    if (s_currentScheduler == this) {
        ++s_currentSchedulerRefCount;
        return;
    }
    // a thread moved here from another scheduler keeps that one's fiber scheduler bound
    s_currentScheduler = this;
    s_currentSchedulerRefCount = 1;
    // Single-threaded pushes made under a previous scheduler do not carry over to this one.
    s_localSingleThreadedCount = 0;
    // Remembers whether a fiber scheduler was bound before, so that the last unbind releases only
    // a binding made here.
    s_marlAlreadyBound = fiber::Scheduler::get() != nullptr;
    if (!s_marlAlreadyBound) _fiberScheduler->bind();
}

void TaskScheduler::UnbindThisThread() {
    // Unbinding from a scheduler the thread is not bound to does nothing, so the count of another
    // scheduler is not disturbed.
    if (s_currentScheduler != this) return;
    if (--s_currentSchedulerRefCount > 0) return;
    s_localSingleThreadedCount = 0;
    s_currentScheduler = nullptr;
    if (!s_marlAlreadyBound) fiber::Scheduler::unbind();
}

TaskScheduler::ThreadBinding TaskScheduler::SaveThreadBinding() {
    return {s_currentScheduler, s_currentSchedulerRefCount, s_marlAlreadyBound, s_localSingleThreadedCount};
}

// Puts back the four saved thread-locals only; it neither binds nor unbinds a fiber scheduler. The
// binding holds a plain pointer, so the saved scheduler must still be alive.
void TaskScheduler::RestoreThreadBinding(const ThreadBinding& binding) {
    s_currentScheduler = binding.scheduler;
    s_currentSchedulerRefCount = binding.refCount;
    s_marlAlreadyBound = binding.marlAlreadyBound;
    s_localSingleThreadedCount = binding.localSingleThreadedCount;
}

TaskScheduler* TaskScheduler::TryGet() { return s_currentScheduler; }

bool TaskScheduler::IsCurrentThreadAWorker() { return s_isCurrentThreadAWorker; }


int TaskScheduler::GetNumThreads() const {
    if (_globalSingleThreaded.load() || s_localSingleThreadedCount > 0) return 0;
    return _fiberScheduler->config().workerThreadCount;
}

int TaskScheduler::GetNumOtherThreads() const {
    const int numThreads = GetNumThreads();
    // A worker does not count itself: with 8 threads it sees 7 others, while an outside thread
    // sees 8. In single-threaded mode the -1 is raised to 0.
    return std::max(s_isCurrentThreadAWorker ? numThreads - 1 : numThreads, 0);
}

int TaskScheduler::GetNumPollingWorkers() const { return _fiberScheduler->numPollingWorkers(); }

int TaskScheduler::CurrentWorkerIndex() { return s_workerIndex; }

// Affects every thread that asks this scheduler for its thread count, whereas the push and pop
// pair affects the calling thread alone.
void TaskScheduler::SetGlobalSingleThreadedMode(bool on) { _globalSingleThreaded.exchange(on); }

void TaskScheduler::PushLocalSingleThreadedMode() { ++s_localSingleThreadedCount; }

void TaskScheduler::PopLocalSingleThreadedMode() {
    TAVIK_ASSERT(s_localSingleThreadedCount > 0,
                 "PopLocalSingleThreadedMode must be preceded by PushLocalSingleThreadedMode.");
    --s_localSingleThreadedCount;
}

bool TaskScheduler::IsLocalSingleThreaded() { return s_localSingleThreadedCount > 0; }

void TaskScheduler::AddTaskNoProfile(std::function<void()>&& task, bool sameThread) {
    EnqueueTask(std::move(task), sameThread);
}

void TaskScheduler::EnqueueTask(fiber::TaskFunction&& task, bool sameThread) {
    _fiberScheduler->enqueue(fiber::Task(std::move(task), sameThread ? fiber::Task::SameThread : fiber::Task::None));
}

void TaskScheduler::AddTaskOwningWorker(std::function<void()>&& task) {
    _fiberScheduler->enqueue(fiber::Task(std::move(task), fiber::Task::OwnsWorker));
}

void TaskScheduler::AddTaskCopiesNoProfile(const std::function<void()>& task, int count, int& numAdded) {
    _fiberScheduler->enqueueCopies(fiber::Task(task), count, numAdded);
}

// Must be called from within a catch handler: the bare `throw` raises the current exception again
// to read its message, and without one it ends the program.
void TaskScheduler::ReportTaskException() {
    std::string what = "an exception of unknown type";
    try {
        throw;
    } catch (const std::exception& e) {
        what = Format("the exception \"%s\"", e.what());
    } catch (...) {
    }
    if (OnAssertionFailure(__FILE__, __LINE__, "task did not throw", "A task threw %s; it counts as done.",
                           what.c_str()))
        __builtin_trap();
}

void TaskScheduler::AddTaskVerboseProfile(std::string_view, std::function<void()>&& task) {
    // With no threads to report, the task is asked to stay on the calling thread.
    AddTaskNoProfile(std::move(task), GetNumThreads() == 0);
}

void TaskScheduler::TryToWakeUpMoreWorkers(int count, std::chrono::nanoseconds duration) {
    int numAdded = 0;
    AddTaskCopiesNoProfile(
        [duration] {
            // Each copy spins instead of sleeping, which keeps its worker occupied for the whole
            // duration.
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < duration) {
            }
        },
        count, numAdded);
}

int TaskScheduler::BatchEnqueueOnAvailableWorkers(TaskSemaphore semaphore, std::function<void(int, int)>&& fn,
                                                  int minTasks, int maxTasks, bool countCallingThread) {
    const int callerTasks = countCallingThread ? 1 : 0;
    if (GetNumOtherThreads() < minTasks - callerTasks || maxTasks < 1 || !fn) return 0;
    // Added before any task is placed, so a task that finishes at once cannot bring the count down
    // before the rest is counted.
    semaphore.Add(maxTasks);
    // with the caller counted, the fiber scheduler places tasks 1 to n - 1 on other workers and
    // leaves task 0 to the calling thread; it places none when it cannot reach the minimum
    const int placedOnWorkers = _fiberScheduler->batchEnqueueOnAvailableWorkers(
        fn, minTasks, GetNumThreads() == 0 ? 1 : maxTasks, countCallingThread);
    // The caller also runs alone when no worker was free, provided one task is enough.
    const bool callerRuns = countCallingThread && (placedOnWorkers > 0 || minTasks <= 1);
    const int placed = placedOnWorkers + (callerRuns ? 1 : 0);
    // tasks that found no idle worker count as finished
    semaphore.Done(maxTasks - placed);
    // the others already run; task 0 spins with them on this thread, before anyone waits here
    if (callerRuns) fn(0, placed);
    return placed;
}

}  // namespace tavik
