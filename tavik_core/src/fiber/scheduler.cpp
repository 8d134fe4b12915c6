#include <tavik_core/fiber/scheduler.h>

#include "worker_impl.h"

#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tavik::fiber {

namespace {
// workers looked at for an idle one before a task goes to the next in turn
constexpr unsigned kIdleProbeCount = 4;

// thread numbers come back when their thread ends: they stay as few as the threads living at once
struct ThreadNumbers {
    std::mutex mutex;
    std::vector<uint32_t> free;
    uint32_t next = 1;
};

// never destroyed: threads may end after the static objects of the library
ThreadNumbers& TheThreadNumbers() {
    static ThreadNumbers* const numbers = new ThreadNumbers;
    return *numbers;
}

struct ThreadNumber {
    ThreadNumber() {
        ThreadNumbers& numbers = TheThreadNumbers();
        std::lock_guard<std::mutex> guard(numbers.mutex);
        if (numbers.free.empty()) {
            value = numbers.next++;
        } else {
            value = numbers.free.back();
            numbers.free.pop_back();
        }
    }
    ~ThreadNumber() {
        ThreadNumbers& numbers = TheThreadNumbers();
        std::lock_guard<std::mutex> guard(numbers.mutex);
        numbers.free.push_back(value);
    }
    uint32_t value;
};

uint32_t OwnThreadNumber() {
    thread_local const ThreadNumber number;
    return number.value;
}

uint32_t RunningTaskOwner() {
    const detail::WorkerImpl* worker = detail::WorkerImpl::current();
    const detail::FiberImpl* fiber = worker ? worker->currentFiber() : nullptr;
    return fiber ? fiber->taskOwner : 0;
}
}  // namespace

uint32_t Scheduler::currentOwner() {
    const uint32_t owner = RunningTaskOwner();
    return owner != 0 ? owner : OwnThreadNumber();
}

bool Scheduler::runsForAnother() {
    const uint32_t owner = RunningTaskOwner();
    return owner != 0 && owner != OwnThreadNumber();
}

Scheduler::Scheduler(const Config& config) : _config(config) {
    _config.workerThreadCount = std::max(0, config.workerThreadCount);
    _numPollingWorkers = config.pollingWorkerCount < 0 ? _config.workerThreadCount
                                                       : std::min(config.pollingWorkerCount, _config.workerThreadCount);
    _workers.reserve(size_t(_config.workerThreadCount));
    for (int i = 0; i < _config.workerThreadCount; ++i) _workers.push_back(std::make_unique<detail::WorkerImpl>(this, i));
    for (auto& worker : _workers) worker->start();
    // a worker that starts late would otherwise allocate its main fiber inside the caller's first
    // work, which may be measured or must not allocate
    for (auto& worker : _workers) worker->waitUntilStarted();
}

Scheduler::~Scheduler() {
    detail::WorkerImpl* own = detail::WorkerImpl::current();
    if (own && own->scheduler == this) {
        TAVIK_ASSERT(own->isBound(), "a scheduler cannot be destroyed by one of its own workers");
        unbind();
    }
    TAVIK_ASSERT(_numBoundThreads == 0, "a scheduler is destroyed while %d threads are still bound to it",
                 _numBoundThreads.load());
    if (_workers.empty()) return;
    // tasks may queue further tasks on any worker: the workers end only once all of them ran dry
    for (auto& worker : _workers) worker->beginStopping();
    const int numWorkers = int(_workers.size());
    for (int n = _numQuiescentWorkers.load(); n != numWorkers; n = _numQuiescentWorkers.load())
        _numQuiescentWorkers.wait(n);
    _exitWorkers = true;
    for (auto& worker : _workers) worker->wakeUp();
    for (auto& worker : _workers) worker->join();
}

Scheduler* Scheduler::get() {
    detail::WorkerImpl* worker = detail::WorkerImpl::current();
    return worker ? worker->scheduler : nullptr;
}

void Scheduler::bind() {
    TAVIK_ASSERT(detail::WorkerImpl::current() == nullptr, "the thread is already bound to a scheduler");
    if (detail::WorkerImpl::current()) return;
    (new detail::WorkerImpl(this, -1))->bindCallingThread();
    ++_numBoundThreads;
}

void Scheduler::unbind() {
    detail::WorkerImpl* worker = detail::WorkerImpl::current();
    TAVIK_ASSERT(worker && worker->isBound(), "unbind on a thread that is not bound to a scheduler");
    if (!worker || !worker->isBound()) return;
    TAVIK_ASSERT(detail::FiberImpl::current() == worker->mainFiber(), "unbind from inside a task");
    Scheduler* scheduler = worker->scheduler;
    worker->unbindCallingThread();
    delete worker;
    --scheduler->_numBoundThreads;
}

const Scheduler::Config& Scheduler::config() const {
    return _config;
}

void Scheduler::enqueue(Task&& task) {
    // an empty task has nothing to run
    if (!task.function) return;
    if ((task.flags & Task::OwnsWorker) && !_workers.empty()) {
        {
            std::lock_guard<std::mutex> guard(_ownerTasksMutex);
            _ownerTasks.push_back(std::move(task));
            ++_numOwnerTasks;
        }
        // counted before any worker's lock is taken: a worker that tests for work after this sees
        // the task, one that went to sleep before is woken here
        for (auto& worker : _workers) worker->wakeUp();
        return;
    }
    task.owner = currentOwner();
    if ((task.flags & Task::SameThread) || _workers.empty()) {
        detail::WorkerImpl* own = detail::WorkerImpl::current();
        TAVIK_ASSERT(own, "a same-thread task is enqueued on a thread that is neither bound nor a worker");
        if (own) return own->push(std::move(task));
        // the check let execution go on: the task still runs, on a worker or right here
        if (_workers.empty()) return task.function();
    }
    pickWorker()->push(std::move(task));
}

void Scheduler::enqueueCopies(const Task& task, int count, int& numQueued) {
    numQueued = 0;
    if (!task.function) return;
    const int numWorkers = int(_workers.size());
    if ((task.flags & Task::SameThread) || count < numWorkers) {
        for (; numQueued < count; ++numQueued) enqueue(Task(task));
        return;
    }
    const uint32_t owner = currentOwner();
    const unsigned first = _nextWorker.fetch_add(1, std::memory_order_relaxed);
    for (int k = 0; k < numWorkers; ++k) {
        const int share = count / numWorkers + (k < count % numWorkers ? 1 : 0);
        _workers[(first + unsigned(k)) % unsigned(numWorkers)]->pushCopies(task, owner, share, numQueued);
    }
}

detail::WorkerImpl* Scheduler::pickWorker() {
    const unsigned numWorkers = unsigned(_workers.size());
    // a worker's own queue runs only once its current task ends or waits: a task it enqueues goes
    // to another worker when there is one
    detail::WorkerImpl* own = detail::WorkerImpl::current();
    if (numWorkers < 2 || !own || own->scheduler != this || own->isBound()) own = nullptr;
    const unsigned first = _nextWorker.fetch_add(1, std::memory_order_relaxed);
    // an idle polling worker takes the task at once; a sleeping one only when none is idle
    const auto numPolling = unsigned(_numPollingWorkers);
    for (unsigned k = 0; k < std::min(numPolling, kIdleProbeCount); ++k) {
        detail::WorkerImpl* worker = _workers[(first + k) % numPolling].get();
        if (worker != own && worker->isAvailable()) return worker;
    }
    // a worker owned by one task takes nothing else while another can
    for (unsigned k = 0; k < numWorkers; ++k) {
        detail::WorkerImpl* worker = _workers[(first + k) % numWorkers].get();
        if (worker != own && !worker->isOwned()) return worker;
    }
    detail::WorkerImpl* next = _workers[first % numWorkers].get();
    return next != own ? next : _workers[(first + 1) % numWorkers].get();
}

bool Scheduler::takeOwnerTask(Task& task) {
    std::lock_guard<std::mutex> guard(_ownerTasksMutex);
    if (_ownerTasks.empty()) return false;
    task = std::move(_ownerTasks.front());
    _ownerTasks.erase(_ownerTasks.begin());
    --_numOwnerTasks;
    return true;
}

int Scheduler::batchEnqueueOnAvailableWorkers(const std::function<void(int, int)>& fn, int minTasks, int maxTasks,
                                              bool countCallingThread) {
    const int callingThreadTasks = countCallingThread ? 1 : 0;
    const int minPlaced = std::max(0, minTasks - callingThreadTasks);
    const int maxPlaced = std::min(maxTasks - callingThreadTasks, int(_workers.size()));
    if (!fn || maxPlaced <= 0 || maxPlaced < minPlaced) return 0;

    // reserve idle workers first: the tasks learn their count, and below the minimum none is placed
    const uint64_t batch = _nextBatch.fetch_add(1);
    const unsigned numWorkers = unsigned(_workers.size());
    const unsigned first = _nextWorker.fetch_add(1, std::memory_order_relaxed);
    int numReserved = 0;
    for (unsigned k = 0; k < numWorkers && numReserved < maxPlaced; ++k)
        if (_workers[(first + k) % numWorkers]->reserveIfIdle(batch)) ++numReserved;
    const int numPlaced = numReserved >= minPlaced ? numReserved : 0;

    const int taskCount = numPlaced + callingThreadTasks;
    int numEnded = 0;
    for (unsigned k = 0; k < numWorkers && numEnded < numReserved; ++k) {
        detail::WorkerImpl* worker = _workers[(first + k) % numWorkers].get();
        if (numPlaced == 0)
            numEnded += worker->releaseReservation(batch);
        else
            numEnded += worker->placeBatchTask(batch, fn, callingThreadTasks + numEnded, taskCount);
    }
    return numPlaced;
}

}  // namespace tavik::fiber
