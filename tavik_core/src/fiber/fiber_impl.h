#pragma once
// Fibers of the scheduler: a stack and a saved context, switched with Boost.Context. Private to
// the scheduler's sources.
#include <tavik_core/fiber/scheduler.h>

#include <boost/context/fiber.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavik::fiber::detail {

class WorkerImpl;

class FiberImpl final : public Scheduler::Fiber {
public:
    // Running: the thread runs it. Waiting: suspended in a wait. Ready: notified or timed out, to be
    // resumed. Idle: parked in the worker's pool, free to run the worker's loop again.
    enum class State { Running, Waiting, Ready, Idle };

    // The calling thread's own stack as a fiber.
    explicit FiberImpl(WorkerImpl* worker);
    // A fiber with a stack of its own that runs the worker's loop when first switched to.
    FiberImpl(WorkerImpl* worker, size_t stackSize);
    // A fiber with a stack must have left its loop.
    ~FiberImpl();

    // The fiber the calling thread runs, or null.
    static FiberImpl* current();

    // Switches the calling thread from this fiber, which it runs, to `to`; returns when this fiber
    // is resumed. No lock of the worker may be held.
    void switchTo(FiberImpl* to);
    // Waits as Fiber::wait, until *deadline when it is not null; answers whether pred() held.
    bool block(Lock& lock, const Clock::time_point* deadline, const std::function<bool()>& pred);
    // Makes this fiber ready when it waits; answers whether it waited.
    bool wake();

    WorkerImpl* const worker;
    std::atomic<State> state{State::Running};  // written under the worker's mutex
    Clock::time_point deadline;                // of a timed wait, while listed with the worker
    bool exitRequested = false;                // an idle fiber told to leave its loop and end
    uint32_t taskOwner = 0;                    // Task::owner of the task it runs; 0 between tasks
    FiberImpl* nextWaiter = nullptr;           // list of a condition variable, under its mutex
    FiberImpl* previousWaiter = nullptr;

private:
    struct RecordingStack;

    boost::context::fiber run(boost::context::fiber&& from);
    // completes a switch into this fiber: stores where the previous fiber stopped
    [[gnu::always_inline]] inline void onSwitchedIn(boost::context::fiber&& from);
    // address sanitizer note made just before a switch from this fiber to `to`
    [[gnu::always_inline]] inline void startAsanSwitch(FiberImpl* to);
    // thread sanitizer note: the calling thread now runs `tsanFiber`
    [[gnu::always_inline]] inline void enterTsanFiber(void* tsanFiber);

    boost::context::fiber _context;  // where this fiber continues when switched to
    const bool _ownsStack;
    bool _ended = false;             // left its loop for good; its stack is freed on the switch out
    void* _stackBottom = nullptr;    // bounds for the address sanitizer; a thread's stack is
    size_t _stackSize = 0;           // learnt when it is first left
    void* _asanFakeStack = nullptr;
    void* _tsanFiber = nullptr;
};

}  // namespace tavik::fiber::detail
