#include <tavik_core/fiber/condition_variable.h>
#include <tavik_core/fiber/scheduler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/fiber_workers.h"

namespace tavik::fiber {
namespace worker_impl_test {

using test::Latch;
using test::Workers;

// result of Worker::wait with the given deadline and a predicate that never holds; the worker has
// nothing else to do, so it must wake up by itself at the deadline
TEST(WorkerTest, WaitEndsAtTheDeadlineOnAWorker) {
    Scheduler scheduler(Workers(1));
    std::mutex mutex;
    Latch done;
    bool result = true;
    Clock::duration waited{};
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + std::chrono::milliseconds(30);
        result = Scheduler::Worker::getCurrent()->wait(lock, &deadline, [] { return false; });
        waited = Clock::now() - start;
        EXPECT_TRUE(lock.owns_lock());
        done.arrive();
    }));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(result);
    EXPECT_GE(waited, std::chrono::milliseconds(30));
}

TEST(WorkerTest, WaitEndsAtTheDeadlineOnABoundThread) {
    Scheduler scheduler(Workers(0));
    scheduler.bind();
    std::mutex mutex;
    Lock lock(mutex);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(30);
    EXPECT_FALSE(Scheduler::Worker::getCurrent()->wait(lock, &deadline, [] { return false; }));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    // a deadline in the past with a predicate that holds answers true
    const Clock::time_point past = start - std::chrono::seconds(1);
    EXPECT_TRUE(Scheduler::Worker::getCurrent()->wait(lock, &past, [] { return true; }));
    lock.unlock();
    Scheduler::unbind();
}

// a bound thread's timed wait runs its same-thread tasks, one of which satisfies it
TEST(WorkerTest, TimedWaitOnABoundThreadRunsItsQueue) {
    Scheduler scheduler(Workers(0));
    scheduler.bind();
    std::mutex mutex;
    bool flag = false;
    Scheduler::Fiber* main = Scheduler::Fiber::current();
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        flag = true;
        main->notify();
    }));
    Lock lock(mutex);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(30);
    EXPECT_TRUE(Scheduler::Worker::getCurrent()->wait(lock, &deadline, [&] { return flag; }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    lock.unlock();
    Scheduler::unbind();
}

// many timed waits with different deadlines on one worker while other tasks keep it busy
TEST(WorkerTest, TimedWaitsExpireWhileTheWorkerRunsOtherTasks) {
    constexpr int kNumWaiters = 20;
    std::mutex mutex;
    std::atomic<int> timedOut{0};
    std::atomic<bool> stop{false};
    Latch done;
    // a stream of short tasks keeps the worker from sleeping; declared before the scheduler, whose
    // destructor still runs the last of them
    std::function<void()> ticker;
    Scheduler scheduler(Workers(1));
    ticker = [&] {
        if (!stop) scheduler.enqueue(Task(ticker));
    };
    for (int i = 0; i < kNumWaiters; ++i) {
        scheduler.enqueue(Task([&, i] {
            Lock lock(mutex);
            const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(1 + i);
            timedOut += !Scheduler::Worker::getCurrent()->wait(lock, &deadline, [] { return false; });
            done.arrive();
        }));
    }
    scheduler.enqueue(Task(ticker));
    ASSERT_TRUE(done.waitFor(kNumWaiters));
    stop = true;
    EXPECT_EQ(timedOut.load(), kNumWaiters);
}

TEST(WorkerTest, WaitWithoutDeadlineReturnsOnceNotified) {
    Scheduler scheduler(Workers(2));
    std::mutex mutex;
    ConditionVariable condition;
    bool flag = false;
    bool result = false;
    Latch done;
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        result = condition.wait_until(lock, Clock::time_point::max(), [&] { return flag; });
        done.arrive();
    }));
    scheduler.enqueue(Task([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Lock lock(mutex);
        flag = true;
        condition.notify_one();
    }));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_TRUE(result);
}

}  // namespace worker_impl_test
}  // namespace tavik::fiber
