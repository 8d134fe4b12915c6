#include "fiber_impl.h"

#include "worker_impl.h"

#include <tavik_core/utils/debug_inl.h>

#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/context/stack_traits.hpp>

#if defined(TAVIK_ASAN_FIBERS)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(TAVIK_TSAN_FIBERS)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>

namespace tavik::fiber {

namespace detail {

namespace {
// the fiber the thread is leaving, for the fiber it enters to store where it stopped
thread_local FiberImpl* t_switchingFrom = nullptr;
}  // namespace

// a guarded stack that tells the fiber where it lies, for the address sanitizer
struct FiberImpl::RecordingStack {
    boost::context::protected_fixedsize_stack stack;
    FiberImpl* fiber;

    boost::context::stack_context allocate() {
        boost::context::stack_context context = stack.allocate();
        fiber->_stackBottom = static_cast<char*>(context.sp) - context.size;
        fiber->_stackSize = context.size;
        return context;
    }
    void deallocate(boost::context::stack_context& context) noexcept { stack.deallocate(context); }
};

FiberImpl::FiberImpl(WorkerImpl* worker) : worker(worker), _ownsStack(false) {
#if defined(TAVIK_TSAN_FIBERS)
    _tsanFiber = __tsan_get_current_fiber();
#endif
}

FiberImpl::FiberImpl(WorkerImpl* worker, size_t stackSize) : worker(worker), _ownsStack(true) {
    stackSize = std::max(stackSize, boost::context::stack_traits::minimum_size());
#if defined(TAVIK_TSAN_FIBERS)
    // creation already runs the start of the new fiber on its stack: the sanitizer counts it as the
    // new fiber's
    _tsanFiber = __tsan_create_fiber(0);
    void* creator = __tsan_get_current_fiber();
    enterTsanFiber(_tsanFiber);
#endif
    _context = boost::context::fiber(std::allocator_arg,
                                     RecordingStack{boost::context::protected_fixedsize_stack(stackSize), this},
                                     [this](boost::context::fiber&& from) { return run(std::move(from)); });
#if defined(TAVIK_TSAN_FIBERS)
    enterTsanFiber(creator);
#endif
}

FiberImpl::~FiberImpl() {
    TAVIK_ASSERT(!_ownsStack || !_context, "a fiber is destroyed before it ended");
#if defined(TAVIK_TSAN_FIBERS)
    if (_ownsStack) __tsan_destroy_fiber(_tsanFiber);
#endif
}

FiberImpl* FiberImpl::current() {
    WorkerImpl* worker = WorkerImpl::current();
    return worker ? worker->currentFiber() : nullptr;
}

// The thread sanitizer keeps a call stack per fiber and counts every call return after a switch
// announcement against the new fiber. So the announcement sits in the same frame as the jump, with
// nothing but inlined code in between, and an ending fiber's switch is announced by the fiber it
// ends on, once the ending fiber's frames have returned.
void FiberImpl::switchTo(FiberImpl* to) {
    t_switchingFrom = this;
#if defined(TAVIK_TSAN_FIBERS)
    enterTsanFiber(to->_tsanFiber);
#endif
    startAsanSwitch(to);
    onSwitchedIn(std::move(to->_context).resume());
}

boost::context::fiber FiberImpl::run(boost::context::fiber&& from) {
    onSwitchedIn(std::move(from));
    worker->runLoop(this);
    // only the worker's main fiber ends the others
    FiberImpl* to = worker->mainFiber();
    _ended = true;
    t_switchingFrom = this;
    startAsanSwitch(to);
    return std::move(to->_context);
}

void FiberImpl::onSwitchedIn(boost::context::fiber&& from) {
    FiberImpl* previous = t_switchingFrom;
#if defined(TAVIK_TSAN_FIBERS)
    if (previous->_ended) enterTsanFiber(_tsanFiber);
#endif
#if defined(TAVIK_ASAN_FIBERS)
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(_asanFakeStack, &bottom, &size);
    previous->_stackBottom = const_cast<void*>(bottom);
    previous->_stackSize = size;
#endif
    previous->_context = std::move(from);
}

void FiberImpl::startAsanSwitch([[maybe_unused]] FiberImpl* to) {
#if defined(TAVIK_ASAN_FIBERS)
    // an ending fiber keeps its fake stack too: it still returns through frames that may live there
    __sanitizer_start_switch_fiber(&_asanFakeStack, to->_stackBottom, to->_stackSize);
#endif
}

#if defined(TAVIK_TSAN_FIBERS)
void FiberImpl::enterTsanFiber(void* tsanFiber) {
    // everything before on this thread happens before everything after: one sync point per worker,
    // read before the switch, after which the reads would count as the other fiber's
    void* sync = worker;
    __tsan_release(sync);
    __tsan_switch_to_fiber(tsanFiber, __tsan_switch_to_fiber_no_sync);
    __tsan_acquire(sync);
}
#endif

bool FiberImpl::block(Lock& lock, const Clock::time_point* deadline, const std::function<bool()>& pred) {
    TAVIK_ASSERT(this == current(), "a fiber can only wait on the thread that runs it");
    TAVIK_ASSERT(lock.owns_lock(), "the lock must be held when a fiber waits");
    while (!pred()) {
        if (deadline && Clock::now() >= *deadline) return false;
        Lock workerLock(worker->mutex, std::defer_lock);
        LockSpinning(workerLock);
        state = State::Waiting;
        if (deadline) worker->addTimedWaiter(this, *deadline);
        // the worker's mutex stays held until the fiber is off the thread, so no wake-up is lost
        lock.unlock();
        worker->suspend(workerLock, this);
        workerLock.unlock();
        lock.lock();
    }
    return true;
}

bool FiberImpl::wake() {
    Lock workerLock(worker->mutex, std::defer_lock);
    LockSpinning(workerLock);
    if (state != State::Waiting) return false;
    worker->makeReady(this);
    return true;
}

}  // namespace detail

Scheduler::Fiber* Scheduler::Fiber::current() {
    return detail::FiberImpl::current();
}

void Scheduler::Fiber::wait(Lock& lock, const std::function<bool()>& pred) {
    static_cast<detail::FiberImpl*>(this)->block(lock, nullptr, pred);
}

bool Scheduler::Fiber::wait(Lock& lock, Clock::time_point deadline, const std::function<bool()>& pred) {
    return static_cast<detail::FiberImpl*>(this)->block(lock, &deadline, pred);
}

void Scheduler::Fiber::notify() {
    static_cast<detail::FiberImpl*>(this)->wake();
}

}  // namespace tavik::fiber
