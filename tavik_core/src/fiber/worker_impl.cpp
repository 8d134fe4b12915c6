#include "worker_impl.h"

#include <tavik_core/utils/debug_inl.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace tavik::fiber {

namespace detail {

namespace {
thread_local WorkerImpl* t_worker = nullptr;

// how long an idle thread polls for work before it sleeps: longer than the serial stretches
// between the parallel loops of a step and between steps run back to back, so that a loop finds
// its helpers awake; a loop that wakes sleeping workers pays a few microseconds a worker on the
// calling thread and their wake-up latency on top
constexpr auto kSpinDuration = std::chrono::microseconds(500);
// polls of a busy mutex before sleeping on it, a few microseconds in all
constexpr int kLockPolls = 128;
// parked fibers and timed waiters a worker has room for from its start
constexpr size_t kReservedIdleFibers = 16;
// the most tasks one steal takes
constexpr size_t kMaxStolenTasks = 32;
}  // namespace

void LockSpinning(Lock& lock) {
    for (int i = 0; i < kLockPolls; ++i) {
        if (lock.try_lock()) return;
        _mm_pause();
    }
    lock.lock();
}

WorkerImpl::WorkerImpl(Scheduler* scheduler, int index) : scheduler(scheduler), _index(index) {
    _tasks.reserve(kWorkerReservedTasks);
}

WorkerImpl::~WorkerImpl() {
    TAVIK_ASSERT(_numSuspended == 0 && _tasks.empty(), "a worker ends with %d suspended fibers and %d tasks",
                 _numSuspended, int(_tasks.size()));
}

WorkerImpl* WorkerImpl::current() {
    return t_worker;
}

void WorkerImpl::start() {
    _thread = std::thread([this] { threadMain(); });
}

void WorkerImpl::waitUntilStarted() {
    _started.wait(false);
}

void WorkerImpl::join() {
    if (_thread.joinable()) _thread.join();
}

void WorkerImpl::threadMain() {
    t_worker = this;
    _mainFiber = std::make_unique<FiberImpl>(this);
    _current = _mainFiber.get();
    if (scheduler->_config.workerThreadInitializer) scheduler->_config.workerThreadInitializer(_index);
    // room for the first fibers parked and waits timed, so a worker's first waits allocate no list
    _idle.reserve(kReservedIdleFibers);
    _timedWaiters.reserve(kReservedIdleFibers);
    _started.store(true);
    _started.notify_all();
    runLoop(_mainFiber.get());
    destroyIdleFibers();
    t_worker = nullptr;
}

void WorkerImpl::bindCallingThread() {
    t_worker = this;
    _mainFiber = std::make_unique<FiberImpl>(this);
    _current = _mainFiber.get();
}

void WorkerImpl::unbindCallingThread() {
    {
        Lock lock(mutex);
        _stopping = true;
    }
    // the main fiber runs what is left; it returns once nothing is queued or suspended
    runLoop(_mainFiber.get());
    destroyIdleFibers();
    t_worker = nullptr;
}

void WorkerImpl::push(Task&& task) {
    Lock lock(mutex, std::defer_lock);
    LockSpinning(lock);
    pushLocked(lock, std::move(task));
}

void WorkerImpl::pushCopies(const Task& task, uint32_t owner, int count, int& numQueued) {
    if (count <= 0) return;
    Lock lock(mutex, std::defer_lock);
    LockSpinning(lock);
    const int before = numQueued;
    try {
        for (int i = 0; i < count; ++i) {
            Task copy(task);
            copy.owner = owner;
            _tasks.push(std::move(copy));
            ++numQueued;
        }
    } catch (...) {
        if (numQueued != before) notePushed(lock);
        throw;
    }
    notePushed(lock);
}

void WorkerImpl::pushLocked(Lock& lock, Task&& task) {
    _tasks.push(std::move(task));
    notePushed(lock);
}

void WorkerImpl::notePushed(Lock& lock) {
    updateQueued();
    _available.store(false, std::memory_order_relaxed);
    if (_quiescentCounted) {
        _quiescentCounted = false;
        scheduler->_numQuiescentWorkers.fetch_sub(1);
    }
    if (!_sleeping) return;
    // a worker thread outlives every push, so it can be woken after the lock is released
    lock.unlock();
    _condition.notify_one();
}

bool WorkerImpl::reserveIfIdle(uint64_t batch) {
    Lock lock(mutex);
    if (!isAvailable() || _owned || !_tasks.empty() || !_ready.empty()) return false;
    _reservedBy = batch;
    return true;
}

bool WorkerImpl::releaseReservation(uint64_t batch) {
    Lock lock(mutex);
    if (_reservedBy != batch) return false;
    _reservedBy = 0;
    return true;
}

bool WorkerImpl::placeBatchTask(uint64_t batch, const std::function<void(int, int)>& fn, int taskIndex,
                                int taskCount) {
    Lock lock(mutex);
    if (_reservedBy != batch) return false;
    // queued under the same lock that ends the reservation, so no other batch slips in between;
    // same-thread: the task stays on the worker it was placed on
    _reservedBy = 0;
    Task task([fn, taskIndex, taskCount] { fn(taskIndex, taskCount); }, Task::SameThread);
    task.owner = Scheduler::currentOwner();
    pushLocked(lock, std::move(task));
    return true;
}

void WorkerImpl::beginStopping() {
    Lock lock(mutex);
    _stopping = true;
    _condition.notify_one();
}

void WorkerImpl::wakeUp() {
    Lock lock(mutex);
    _condition.notify_one();
}

void WorkerImpl::runLoop(FiberImpl* self) {
    Lock lock(mutex, std::defer_lock);
    LockSpinning(lock);
    while (!self->exitRequested) {
        if (!_timedWaiters.empty()) expireDeadlines();
        if (!_ready.empty()) {
            FiberImpl* next = takeReady();
            park(self);
            switchFromLocked(lock, self, next);
        } else if (!_tasks.empty()) {
            runTask(lock);
        } else if (runOwnerTask(lock)) {
            continue;
        } else if (mayEnd()) {
            if (self == _mainFiber.get()) return;
            // the main fiber is parked (nothing is suspended): the thread ends on it
            FiberImpl* main = unparkMain();
            park(self);
            switchFromLocked(lock, self, main);
        } else {
            waitForWork(lock, nullptr);
        }
    }
}

void WorkerImpl::suspend(Lock& lock, FiberImpl* self) {
    ++_numSuspended;
    while (self->state != FiberImpl::State::Ready) {
        if (!_timedWaiters.empty()) {
            expireDeadlines();
            if (self->state == FiberImpl::State::Ready) break;
        }
        if (!_ready.empty()) {
            // whoever resumes this fiber marks it running
            switchFromLocked(lock, self, takeReady());
            return;
        }
        if (!_tasks.empty()) {
            switchFromLocked(lock, self, takeIdleFiber());
            return;
        }
        waitForWork(lock, self);
    }
    // woken while the thread still ran this fiber
    self->state = FiberImpl::State::Running;
    --_numSuspended;
}

void WorkerImpl::addTimedWaiter(FiberImpl* fiber, Clock::time_point deadline) {
    fiber->deadline = deadline;
    _timedWaiters.push_back(fiber);
}

void WorkerImpl::makeReady(FiberImpl* fiber) {
    removeTimedWaiter(fiber);
    fiber->state = FiberImpl::State::Ready;
    // the fiber the thread still runs (waiting in place) is not listed: it sees its state
    if (fiber != _current) {
        _ready.push(std::move(fiber));
        updateQueued();
    }
    // woken under the lock: a bound thread's worker may end as soon as the lock is free
    if (_sleeping) _condition.notify_one();
}

void WorkerImpl::runTask(Lock& lock) {
    {
        Task task = _tasks.pop();
        updateQueued();
        lock.unlock();
        // a task that waits resumes on this fiber, which no other task runs meanwhile
        FiberImpl* const self = _current;
        self->taskOwner = task.owner;
        task.function();
        self->taskOwner = 0;
    }
    LockSpinning(lock);
}

bool WorkerImpl::isFreeForOwner() const {
    return !isBound() && !_owned && _numSuspended == 0 && _tasks.empty() && _ready.empty();
}

bool WorkerImpl::runOwnerTask(Lock& lock) {
    if (scheduler->_numOwnerTasks.load() == 0 || !isFreeForOwner()) return false;
    Task task;
    if (!scheduler->takeOwnerTask(task)) return false;
    _owned = true;
    _available.store(false, std::memory_order_relaxed);
    lock.unlock();
    // its own worker's: what it queues works for it, not for the thread that started it
    FiberImpl* const self = _current;
    self->taskOwner = 0;
    task.function();
    task = Task();
    LockSpinning(lock);
    _owned = false;
    return true;
}

void WorkerImpl::switchFromLocked(Lock& lock, FiberImpl* from, FiberImpl* to) {
    _current = to;
    lock.unlock();
    from->switchTo(to);
    LockSpinning(lock);
}

FiberImpl* WorkerImpl::takeReady() {
    FiberImpl* fiber = _ready.pop();
    updateQueued();
    fiber->state = FiberImpl::State::Running;
    --_numSuspended;
    return fiber;
}

FiberImpl* WorkerImpl::takeIdleFiber() {
    FiberImpl* fiber;
    if (_idle.empty()) {
        _fibers.push_back(std::make_unique<FiberImpl>(this, scheduler->_config.fiberStackSize));
        fiber = _fibers.back().get();
    } else {
        fiber = _idle.back();
        _idle.pop_back();
    }
    fiber->state = FiberImpl::State::Running;
    return fiber;
}

void WorkerImpl::park(FiberImpl* fiber) {
    fiber->state = FiberImpl::State::Idle;
    _idle.push_back(fiber);
}

FiberImpl* WorkerImpl::unparkMain() {
    _idle.erase(std::find(_idle.begin(), _idle.end(), _mainFiber.get()));
    _mainFiber->state = FiberImpl::State::Running;
    return _mainFiber.get();
}

void WorkerImpl::removeTimedWaiter(FiberImpl* fiber) {
    auto it = std::find(_timedWaiters.begin(), _timedWaiters.end(), fiber);
    if (it == _timedWaiters.end()) return;
    *it = _timedWaiters.back();
    _timedWaiters.pop_back();
}

void WorkerImpl::expireDeadlines() {
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < _timedWaiters.size();) {
        // makeReady unlists the fiber, moving the last one into slot i
        if (_timedWaiters[i]->deadline <= now)
            makeReady(_timedWaiters[i]);
        else
            ++i;
    }
}

void WorkerImpl::waitForWork(Lock& lock, const FiberImpl* waiter) {
    if (hasWork(waiter)) return;
    for (;;) {
        // polled first, also after each wake-up that found nothing: the push that woke us may have
        // been stolen, and a task queued behind it elsewhere is then ours to steal
        _available.store(true, std::memory_order_relaxed);
        // a worker beyond the processors the process may use would only take a core from one
        // that works: it sleeps at once
        if (_index < scheduler->_numPollingWorkers) {
            lock.unlock();
            spin(waiter);
            LockSpinning(lock);
            if (hasWork(waiter)) break;
        }
        noteQuiescence();
        _available.store(true, std::memory_order_relaxed);
        _sleeping = true;
        if (_timedWaiters.empty()) {
            _condition.wait(lock);
        } else {
            const auto deadline = std::min_element(_timedWaiters.begin(), _timedWaiters.end(),
                                                   [](auto* a, auto* b) { return a->deadline < b->deadline; });
            _condition.wait_until(lock, (*deadline)->deadline);
        }
        _sleeping = false;
        if (!_timedWaiters.empty()) expireDeadlines();
        if (hasWork(waiter)) break;
    }
    _available.store(false, std::memory_order_relaxed);
}

bool WorkerImpl::hasWork(const FiberImpl* waiter) const {
    return !_tasks.empty() || !_ready.empty() || (waiter && waiter->state == FiberImpl::State::Ready) ||
           (scheduler->_numOwnerTasks.load() > 0 && isFreeForOwner()) || mayEnd();
}

bool WorkerImpl::mayEnd() const {
    if (!_stopping || !_tasks.empty() || !_ready.empty() || _numSuspended > 0) return false;
    if (!isBound() && scheduler->_numOwnerTasks.load() > 0) return false;
    return isBound() || scheduler->_exitWorkers.load();
}

void WorkerImpl::noteQuiescence() {
    if (isBound() || !_stopping || _quiescentCounted || !_tasks.empty() || !_ready.empty() || _numSuspended > 0 ||
        scheduler->_numOwnerTasks.load() > 0)
        return;
    // the scheduler's destructor waits until every worker is quiescent at the same time
    _quiescentCounted = true;
    if (scheduler->_numQuiescentWorkers.fetch_add(1) + 1 == int(scheduler->_workers.size()))
        scheduler->_numQuiescentWorkers.notify_all();
}

void WorkerImpl::spin(const FiberImpl* waiter) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 1;; ++i) {
        if (_numQueued.load(std::memory_order_relaxed) > 0) return;
        if (waiter && waiter->state.load(std::memory_order_relaxed) == FiberImpl::State::Ready) return;
        for (int k = 0; k < 16; ++k) _mm_pause();
        // steals and yields some tens of microseconds apart: each yield may hand the core to another
        // process for a time slice, and a loop published meanwhile finds this helper gone
        if (i % 64 != 0) continue;
        // an owned worker takes in nothing that could wait beneath its owner
        if (!isBound() && !_owned.load(std::memory_order_relaxed) && steal()) return;
        if (std::chrono::steady_clock::now() - start > kSpinDuration) return;
        // on a busy machine the thread that would give us work may be waiting for this core
        std::this_thread::yield();
    }
}

bool WorkerImpl::steal() {
    // a worker held for a batch keeps itself free for the batch's task
    if (_reservedBy.load(std::memory_order_relaxed) != 0) return false;
    // the oldest tasks of another worker, up to half its queue, so that a backlog on a worker that
    // lost its core drains quickly; never past a task that must stay there; no two worker locks
    // are held at once
    const auto& workers = scheduler->_workers;
    const size_t numWorkers = workers.size();
    for (size_t k = 1; k < numWorkers; ++k) {
        WorkerImpl* victim = workers[(size_t(_index) + k) % numWorkers].get();
        if (victim->_numQueued.load(std::memory_order_relaxed) == 0) continue;
        // busy while stealing: a task enqueued while the stolen ones are on their way must not pick
        // this worker as idle and end up queued behind them
        _available.store(false, std::memory_order_relaxed);
        Lock victimLock(victim->mutex, std::try_to_lock);
        std::array<Task, kMaxStolenTasks> stolen;
        size_t numStolen = 0;
        // a sleeping victim with tasks was woken for them and runs them in a moment; taking them
        // could leave it idle and have later tasks queue up behind the stolen ones
        if (victimLock && !victim->_sleeping) {
            const size_t wanted = std::min(stolen.size(), (victim->_tasks.size() + 1) / 2);
            while (numStolen < wanted && !(victim->_tasks.front().flags & Task::SameThread))
                stolen[numStolen++] = victim->_tasks.pop();
        }
        if (numStolen == 0) {
            _available.store(true, std::memory_order_relaxed);
            continue;
        }
        victim->updateQueued();
        victimLock.unlock();
        Lock lock(mutex, std::defer_lock);
        LockSpinning(lock);
        for (size_t i = 0; i < numStolen; ++i) _tasks.push(std::move(stolen[i]));
        notePushed(lock);
        return true;
    }
    return false;
}

void WorkerImpl::destroyIdleFibers() {
    // each parked fiber leaves its loop and ends back on the main fiber, which runs here
    for (FiberImpl* fiber : _idle) {
        fiber->exitRequested = true;
        _current = fiber;
        _mainFiber->switchTo(fiber);
        _current = _mainFiber.get();
    }
    _idle.clear();
    _fibers.clear();
}

}  // namespace detail

Scheduler::Worker* Scheduler::Worker::getCurrent() {
    return detail::WorkerImpl::current();
}

bool Scheduler::Worker::wait(Lock& lock, const Clock::time_point* deadline, const std::function<bool()>& pred) {
    TAVIK_ASSERT(this == detail::WorkerImpl::current(), "a worker can only wait on its own thread");
    return detail::FiberImpl::current()->block(lock, deadline, pred);
}

}  // namespace tavik::fiber
