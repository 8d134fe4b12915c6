/*
 * Lets fibers and plain threads wait on one condition: fibers queue in a linked list guarded by
 * _mutex and suspend through block, while threads outside a fiber sleep on _condition. Both kinds
 * count in _numWaiting, so a notification with no waiters returns early. Callers wait with their
 * lock held, and both paths recheck the predicate after waking.
 */
#include <tavik_core/fiber/condition_variable.h>

#include "fiber_impl.h"

namespace tavik::fiber {

void ConditionVariable::notify_one() {
    if (_numWaiting == 0) return;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // The newest waiter comes first, as waiters are pushed at the head. A fiber that is not in
        // the waiting state makes wake return false, and the search moves on; a thread is notified
        // only if no fiber was woken.
        for (detail::FiberImpl* fiber = _firstWaiter; fiber; fiber = fiber->nextWaiter)
            if (fiber->wake()) return;
    }
    if (_numWaitingOnCondition > 0) _condition.notify_one();
}

void ConditionVariable::notify_all() {
    if (_numWaiting == 0) return;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        for (detail::FiberImpl* fiber = _firstWaiter; fiber; fiber = fiber->nextWaiter) fiber->wake();
    }
    if (_numWaitingOnCondition > 0) _condition.notify_all();
}

void ConditionVariable::wait(Lock& lock, const std::function<bool()>& pred) {
    wait_until(lock, Clock::time_point::max(), pred);
}

bool ConditionVariable::wait_until(Lock& lock, Clock::time_point deadline, const std::function<bool()>& pred) {
    if (pred()) return true;
    // counted while the lock is held: a notifier that changed the state under it sees the waiter
    ++_numWaiting;
    bool satisfied;
    if (detail::FiberImpl* fiber = detail::FiberImpl::current()) {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            fiber->previousWaiter = nullptr;
            fiber->nextWaiter = _firstWaiter;
            if (_firstWaiter) _firstWaiter->previousWaiter = fiber;
            _firstWaiter = fiber;
        }
        // _mutex must be free during block: a notifier needs it to reach the list and wake this
        // fiber.
        satisfied = fiber->block(lock, deadline == Clock::time_point::max() ? nullptr : &deadline, pred);
        {
            std::lock_guard<std::mutex> guard(_mutex);
            if (fiber->previousWaiter)
                fiber->previousWaiter->nextWaiter = fiber->nextWaiter;
            else
                _firstWaiter = fiber->nextWaiter;
            if (fiber->nextWaiter) fiber->nextWaiter->previousWaiter = fiber->previousWaiter;
        }
    } else {
        ++_numWaitingOnCondition;
        if (deadline == Clock::time_point::max()) {
            _condition.wait(lock, pred);
            satisfied = true;
        } else {
            satisfied = _condition.wait_until(lock, deadline, pred);
        }
        --_numWaitingOnCondition;
    }
    --_numWaiting;
    return satisfied;
}

}  // namespace tavik::fiber
