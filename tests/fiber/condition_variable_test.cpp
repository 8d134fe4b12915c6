/*
 * Checks that one condition variable serves both fibers and plain threads, through notification,
 * predicate checks and deadlines. In most tests waiters count themselves on a latch while holding
 * the mutex, and the test thread then takes that mutex to change the predicate. Getting the mutex
 * after the latch has filled proves that the waiters have released it inside their wait, so the
 * notification meets real waiters, not ones still on their way.
 */
#include <tavik_core/fiber/condition_variable.h>
#include <tavik_core/fiber/scheduler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fiber_workers.h"

namespace tavik::fiber {
namespace condition_variable_test {

using test::Latch;
using test::Workers;

// waiters of both kinds on one condition variable: fibers on workers and plain threads
TEST(ConditionVariableTest, NotifyAllWakesFibersAndPlainThreads) {
    constexpr int kNumFibers = 16;
    constexpr int kNumThreads = 3;
    Scheduler scheduler(Workers(2));
    std::mutex mutex;
    ConditionVariable condition;
    bool go = false;
    int numWaiting = 0;
    Latch waiting, done;
    auto waiter = [&] {
        Lock lock(mutex);
        ++numWaiting;
        waiting.arrive();
        condition.wait(lock, [&] { return go; });
        // Locals die in reverse order, so the mutex goes before the scheduler. Unlocking before
        // the arrival means a counted waiter no longer touches it.
        lock.unlock();
        done.arrive();
    };
    for (int i = 0; i < kNumFibers; ++i) scheduler.enqueue(Task(waiter));
    std::vector<std::thread> threads;
    for (int i = 0; i < kNumThreads; ++i) threads.emplace_back(waiter);
    ASSERT_TRUE(waiting.waitFor(kNumFibers + kNumThreads));
    {
        Lock lock(mutex);
        go = true;
    }
    condition.notify_all();
    EXPECT_TRUE(done.waitFor(kNumFibers + kNumThreads));
    for (std::thread& thread : threads) thread.join();
}

// each notify_one hands out one permit: no wake-up may be lost, even when several notifications
// arrive before the first woken fiber has run
TEST(ConditionVariableTest, NotifyOneNeverLosesAWakeUp) {
    // With one worker, all 40 waiters must be suspended on the same thread at once; a wait that
    // blocked the worker would leave the latch at 1.
    for (int numWorkers : {1, 3}) {
        constexpr int kNumWaiters = 40;
        Scheduler scheduler(Workers(numWorkers));
        std::mutex mutex;
        ConditionVariable condition;
        int permits = 0;
        Latch waiting, done;
        for (int i = 0; i < kNumWaiters; ++i) {
            scheduler.enqueue(Task([&] {
                Lock lock(mutex);
                waiting.arrive();
                condition.wait(lock, [&] { return permits > 0; });
                // Consumed under the mutex that guarded the check, so one permit releases one
                // waiter. 40 permits match 40 waiters, and a single lost wake-up would leave the
                // count at 39.
                --permits;
                lock.unlock();
                done.arrive();
            }));
        }
        ASSERT_TRUE(waiting.waitFor(kNumWaiters));
        for (int i = 0; i < kNumWaiters; ++i) {
            {
                Lock lock(mutex);
                ++permits;
            }
            condition.notify_one();
        }
        EXPECT_TRUE(done.waitFor(kNumWaiters)) << numWorkers;
    }
}

TEST(ConditionVariableTest, PlainThreadIsWokenByATask) {
    Scheduler scheduler(Workers(1));
    std::mutex mutex;
    ConditionVariable condition;
    bool flag = false;
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        flag = true;
        // Notifying under the lock finishes the use of the condition before the test thread can
        // see the flag, return and destroy it.
        condition.notify_one();
    }));
    Lock lock(mutex);
    // If the task has already run, the predicate holds at once and no notification is needed.
    condition.wait(lock, [&] { return flag; });
    EXPECT_TRUE(flag);
}

TEST(ConditionVariableTest, WaitUntilAnswersFalseAtTheDeadline) {
    Scheduler scheduler(Workers(1));
    std::mutex mutex;
    ConditionVariable condition;
    // on a plain thread
    {
        Lock lock(mutex);
        EXPECT_FALSE(condition.wait_until(lock, Clock::now() + std::chrono::milliseconds(10), [] { return false; }));
        EXPECT_TRUE(lock.owns_lock());
        // The deadline has already passed, yet a predicate that holds still gives true: the result
        // reports the predicate, not the clock.
        EXPECT_TRUE(condition.wait_until(lock, Clock::now() - std::chrono::seconds(1), [] { return true; }));
    }
    // on a fiber
    Latch done;
    // Starts as the opposite of the expected answer, so the check fails unless the fiber's wait
    // stores false.
    bool onFiber = true;
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        onFiber = condition.wait_until(lock, Clock::now() + std::chrono::milliseconds(10), [] { return false; });
        done.arrive();
    }));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(onFiber);
}

// a fiber that timed out leaves the list of waiters: later notifications reach the others
TEST(ConditionVariableTest, TimedOutFiberLeavesTheWaiters) {
    Scheduler scheduler(Workers(1));
    std::mutex mutex;
    ConditionVariable condition;
    bool flag = false;
    Latch waiting, done;
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        condition.wait_until(lock, Clock::now() + std::chrono::milliseconds(5), [] { return false; });
        waiting.arrive();
        condition.wait(lock, [&] { return flag; });
        done.arrive();
    }));
    ASSERT_TRUE(waiting.waitFor(1));
    {
        Lock lock(mutex);
        flag = true;
    }
    // The fiber's second wait is the only one left, so this single notification must be enough to
    // end it.
    condition.notify_one();
    EXPECT_TRUE(done.waitFor(1));
}

}  // namespace condition_variable_test
}  // namespace tavik::fiber
