#pragma once
// A condition variable that knows fibers: a waiting fiber suspends and lets its thread run other
// tasks, a waiting plain thread blocks.
#include <tavik_core/fiber/scheduler.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tavik::fiber {

namespace detail {
class FiberImpl;
}

class ConditionVariable {
public:
    // Wakes one waiter (possibly more: waits recheck their predicate).
    void notify_one();
    // Wakes every waiting fiber and plain thread.
    void notify_all();
    // Returns once pred() holds; the lock must be held and is held again on return.
    void wait(Lock& lock, const std::function<bool()>& pred);
    // The same, giving up at the deadline; answers whether pred() held.
    bool wait_until(Lock& lock, Clock::time_point deadline, const std::function<bool()>& pred);

private:
    std::mutex _mutex;                         // guards the list of waiting fibers
    detail::FiberImpl* _firstWaiter = nullptr;  // intrusive list through the fibers
    std::condition_variable _condition;         // where plain threads wait
    std::atomic<int> _numWaiting{0};
    std::atomic<int> _numWaitingOnCondition{0};
};

}  // namespace tavik::fiber
