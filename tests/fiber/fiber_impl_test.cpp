#include <tavik_core/fiber/condition_variable.h>
#include <tavik_core/fiber/scheduler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fiber_workers.h"

namespace tavik::fiber {
namespace fiber_impl_test {

using test::Latch;
using test::Workers;

// one worker: task A waits for a flag that only task B, queued behind it, sets
TEST(FiberTest, WaitingTaskLetsItsWorkerRunOtherTasks) {
    Scheduler scheduler(Workers(1));
    std::mutex mutex;
    ConditionVariable condition;
    bool flag = false;
    std::thread::id before, after, ofB;
    Latch done;
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        before = std::this_thread::get_id();
        condition.wait(lock, [&] { return flag; });
        after = std::this_thread::get_id();
        done.arrive();
    }));
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        ofB = std::this_thread::get_id();
        flag = true;
        condition.notify_all();
        done.arrive();
    }));
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(before, after);
    EXPECT_EQ(before, ofB);
}

// many fibers of several workers suspended at once, woken by a plain thread: each resumes on the
// worker thread that started it
TEST(FiberTest, NotifiedFibersResumeOnTheirOwnWorker) {
    constexpr int kNumTasks = 200;
    Scheduler scheduler(Workers(4));
    std::mutex mutex;
    ConditionVariable condition;
    int numWaiting = 0;
    bool go = false;
    std::atomic<int> sameThread{0};
    Latch waiting, done;
    for (int i = 0; i < kNumTasks; ++i) {
        scheduler.enqueue(Task([&] {
            const std::thread::id before = std::this_thread::get_id();
            Scheduler::Fiber* fiber = Scheduler::Fiber::current();
            Lock lock(mutex);
            ++numWaiting;
            waiting.arrive();
            condition.wait(lock, [&] { return go; });
            sameThread.fetch_add(before == std::this_thread::get_id() && fiber == Scheduler::Fiber::current());
            lock.unlock();
            done.arrive();
        }));
    }
    ASSERT_TRUE(waiting.waitFor(kNumTasks));
    {
        Lock lock(mutex);
        go = true;
    }
    condition.notify_all();
    ASSERT_TRUE(done.waitFor(kNumTasks));
    EXPECT_EQ(sameThread.load(), kNumTasks);
}

// ping-pong between fibers on different workers through Fiber::notify directly; the two meet
// through a fiber wait: both tasks can be queued on one worker (the other not yet idle when they
// were placed), and a wait that blocked the thread would then keep the second from ever starting
TEST(FiberTest, NotifyWakesAFiberWaitingOnAnotherWorker) {
    constexpr int kRounds = 2000;
    Scheduler scheduler(Workers(2));
    std::mutex mutex;
    ConditionVariable met;
    Scheduler::Fiber* fibers[2] = {nullptr, nullptr};
    int turn = 0;
    Latch done;
    for (int side = 0; side < 2; ++side) {
        scheduler.enqueue(Task([&, side] {
            Lock lock(mutex);
            fibers[side] = Scheduler::Fiber::current();
            met.notify_all();
            met.wait(lock, [&] { return fibers[0] && fibers[1]; });
            for (int round = 0; round < kRounds; ++round) {
                fibers[side]->wait(lock, [&] { return turn % 2 == side; });
                ++turn;
                fibers[1 - side]->notify();
            }
            lock.unlock();
            done.arrive();
        }));
    }
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(turn, 2 * kRounds);
}

TEST(FiberTest, WaitWithDeadlineAnswersWhetherThePredicateHeld) {
    Scheduler scheduler(Workers(1));
    std::mutex mutex;
    bool timedOutResult = true, satisfiedResult = false;
    bool flag = false;
    Scheduler::Fiber* waiter = nullptr;
    Latch waiting, done;
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        // nobody notifies: the deadline ends the wait
        timedOutResult = Scheduler::Fiber::current()->wait(
            lock, Clock::now() + std::chrono::milliseconds(20), [&] { return flag; });
        waiter = Scheduler::Fiber::current();
        waiting.arrive();
        satisfiedResult = waiter->wait(lock, Clock::now() + std::chrono::seconds(30), [&] { return flag; });
        done.arrive();
    }));
    ASSERT_TRUE(waiting.waitFor(1));
    {
        Lock lock(mutex);
        flag = true;
        waiter->notify();
    }
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(timedOutResult);
    EXPECT_TRUE(satisfiedResult);
}

// a notify that reaches a fiber which is not waiting is dropped; the predicate still guards the wait
TEST(FiberTest, NotifyOfARunningFiberIsHarmless) {
    Scheduler scheduler(Workers(1));
    std::mutex mutex;
    Latch done;
    bool flag = false;
    scheduler.enqueue(Task([&] {
        Scheduler::Fiber* self = Scheduler::Fiber::current();
        self->notify();
        Lock lock(mutex);
        const bool held = self->wait(lock, Clock::now() + std::chrono::milliseconds(10), [&] { return flag; });
        EXPECT_FALSE(held);
        done.arrive();
    }));
    ASSERT_TRUE(done.waitFor(1));
}

// fibers are pooled: rounds of many suspended tasks keep working after the first round made them
TEST(FiberTest, SuspendedFibersAreReusedAcrossRounds) {
    Scheduler scheduler(Workers(1));
    for (int round = 0; round < 5; ++round) {
        std::mutex mutex;
        ConditionVariable condition;
        bool go = false;
        Latch waiting, done;
        constexpr int kNumTasks = 100;
        for (int i = 0; i < kNumTasks; ++i) {
            scheduler.enqueue(Task([&] {
                Lock lock(mutex);
                waiting.arrive();
                condition.wait(lock, [&] { return go; });
                lock.unlock();
                done.arrive();
            }));
        }
        ASSERT_TRUE(waiting.waitFor(kNumTasks));
        {
            Lock lock(mutex);
            go = true;
            condition.notify_all();
        }
        ASSERT_TRUE(done.waitFor(kNumTasks)) << round;
    }
}

// the fiber stack has the configured size: a task may use most of it
TEST(FiberTest, TasksRunOnStacksOfTheConfiguredSize) {
    Scheduler::Config config = Workers(1);
    config.fiberStackSize = 1024 * 1024;
    Scheduler scheduler(config);
    std::mutex mutex;
    ConditionVariable condition;
    bool go = false;
    Latch done;
    // the first task waits so that the second runs on a fiber with a stack of its own
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        condition.wait(lock, [&] { return go; });
        done.arrive();
    }));
    scheduler.enqueue(Task([&] {
        volatile char big[768 * 1024];
        for (size_t i = 0; i < sizeof(big); i += 4096) big[i] = char(i);
        Lock lock(mutex);
        go = big[4096] == 0;
        condition.notify_all();
        done.arrive();
    }));
    ASSERT_TRUE(done.waitFor(2));
}

}  // namespace fiber_impl_test
}  // namespace tavik::fiber
