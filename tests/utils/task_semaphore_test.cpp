/*
 * Checks the counting, waiting and copying of TaskSemaphore, then ParallelBarrier over repeated
 * uses, then BusyWaitFor. Copies of a semaphore act on one shared count, so tasks and threads can
 * hold a copy while the test waits on the original. A barrier shares its arrival count in the same
 * way, but each copy keeps its own target, so each thread waits on a copy of its own. Blocking
 * tests pair a waiter with a thread or queued task that lowers the count, and join the threads
 * before the results are final.
 */
#include <tavik_core/utils/task_semaphore.h>

#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "support/assert_capture.h"

namespace tavik {
namespace task_semaphore_test {

using namespace std::chrono_literals;

TEST(TaskSemaphore, ZeroCountIsDoneAndWaitReturns) {
    const TaskSemaphore semaphore(0);
    EXPECT_TRUE(semaphore.IsDone());
    // Nothing here could release a blocked waiter, so a Wait that did not return at zero would
    // hang the test.
    semaphore.Wait();
    EXPECT_TRUE(semaphore.WaitFor(0ns));
}

TEST(TaskSemaphore, OnlyTheDoneThatReachesZeroAnswersTrue) {
    const TaskSemaphore two(2);
    // From 2, the first Done leaves 1 and answers false; the second leaves 0 and answers true. A
    // single Done(3) after Add(3) reaches zero in one step and answers true as well.
    EXPECT_FALSE(two.Done(1));
    EXPECT_FALSE(two.IsDone());
    EXPECT_TRUE(two.Done(1));
    EXPECT_TRUE(two.IsDone());

    const TaskSemaphore added(0);
    added.Add(3);
    EXPECT_FALSE(added.IsDone());
    EXPECT_TRUE(added.Done(3));

    // reusable once it reached zero
    added.Add(1);
    EXPECT_FALSE(added.WaitFor(0ns));
    EXPECT_TRUE(added.Done(1));
    added.Wait();
}

TEST(TaskSemaphore, LastDoneReleasesBlockedPlainThread) {
    const TaskSemaphore semaphore(2);
    // Atomic because this thread reads it while the waiter may be writing it.
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        semaphore.Wait();
        released = true;
    });
    EXPECT_FALSE(semaphore.Done(1));
    // Gives the waiter time to block at count 1. A waiter that starts late only weakens the next
    // check and cannot fail it.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(released);
    EXPECT_TRUE(semaphore.Done(1));
    // The flag is set after Wait returns, so without the join the last check could run before the
    // store.
    waiter.join();
    EXPECT_TRUE(released);
}

TEST(TaskSemaphore, DoneOnCopyReleasesOriginal) {
    const TaskSemaphore original(1);
    std::thread finisher([copy = original] {
        std::this_thread::sleep_for(10ms);
        copy.Done(1);
    });
    original.Wait();
    EXPECT_TRUE(original.IsDone());
    finisher.join();
}

TEST(TaskSemaphore, WaitForGivesUpAtDeadlineOrSeesZero) {
    const TaskSemaphore semaphore(1);
    EXPECT_FALSE(semaphore.WaitFor(0ns));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.WaitFor(5ms));
    // The start is taken before the call, so the measured span covers the whole wait and cannot
    // come out shorter than it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);

    std::thread finisher([&] {
        std::this_thread::sleep_for(10ms);
        semaphore.Done(1);
    });
    // The 10 s are only an upper bound: the wait ends once the count is zero, after roughly 10 ms.
    EXPECT_TRUE(semaphore.WaitFor(10s));
    finisher.join();
}

TEST(TaskSemaphore, DonePastZeroIsReportedAndLeavesCountNegative) {
    test::AssertCapture capture;
    const TaskSemaphore semaphore(1);
    // 1 - 3 = -2 skips zero, so this Done answers false and the failed check is recorded by the
    // capture, which has to be in place before the call.
    EXPECT_FALSE(semaphore.Done(3));
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "remaining > 0");
    EXPECT_EQ(reports[0].message, "TaskSemaphore::Done lowered the count below zero (-2).");
    // Done means exactly zero, not zero or less: -2 still counts as pending until Add(2) brings it
    // back to 0.
    EXPECT_FALSE(semaphore.IsDone());
    EXPECT_FALSE(semaphore.WaitFor(0ns));
    semaphore.Add(2);
    EXPECT_TRUE(semaphore.IsDone());
}

TEST(TaskSemaphore, BoundThreadWithoutWorkersRunsItsQueueWhileWaiting) {
    TaskScheduler scheduler(0);
    const TaskSemaphore semaphore(0);
    const std::thread::id caller = std::this_thread::get_id();
    // Default ids stand for no thread, so a task that never ran would fail the comparison with the
    // caller.
    std::array<std::thread::id, 3> ranOn{};
    // The count is raised before the tasks are queued, so no Done can come ahead of its Add. Each
    // task writes its id before calling Done, so all three ids are set when Wait returns.
    semaphore.Add(3);
    for (std::thread::id& id : ranOn) {
        scheduler.AddTaskNoProfile(
            [&id, semaphore] {
                id = std::this_thread::get_id();
                semaphore.Done(1);
            },
            false);
    }
    EXPECT_FALSE(semaphore.IsDone());
    semaphore.Wait();
    for (const std::thread::id& id : ranOn) EXPECT_EQ(id, caller);
}

TEST(TaskSemaphore, WaitForOnFiberTimesOutThenSucceeds) {
    TaskScheduler scheduler(0);
    const TaskSemaphore semaphore(1);
    // No task is queued yet, so only the timeout can end this wait. It leaves the count at 1,
    // which the single Done below then takes to zero.
    EXPECT_FALSE(semaphore.WaitFor(2ms));
    // the queued task runs while this fiber waits
    scheduler.AddTaskNoProfile([semaphore] { semaphore.Done(1); }, true);
    EXPECT_TRUE(semaphore.WaitFor(10s));
}

TEST(ParallelBarrier, SingleParticipantNeverTouchesCounter) {
    const ParallelBarrier barrier(1);
    barrier.Wait();
    barrier.Wait();
    EXPECT_EQ(barrier.GetArrivalCount(), 0u);
    EXPECT_EQ(barrier.GetTarget(), 1u);
}

TEST(ParallelBarrier, ThreeParticipantsTwoUsesSeeEachOthersWrites) {
    constexpr int kParticipants = 3;
    const ParallelBarrier barrier(kParticipants);
    std::array<int, kParticipants> phase1{};
    std::array<int, kParticipants> phase2{};
    std::array<int, kParticipants> sumsAfter1{};
    std::array<int, kParticipants> sumsAfter2{};
    std::array<uint64_t, kParticipants> targets{};
    std::vector<std::thread> threads;
    for (int p = 0; p < kParticipants; ++p) {
        // Each thread copies the barrier because Wait moves the target of the copy it is called
        // on: 3 at first, 6 after one use, 9 after two.
        threads.emplace_back([&, p, own = barrier] {
            // the later a participant arrives, the more the others have to wait for it
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * p));
            phase1[p] = p + 1;
            own.Wait();
            // The arrays hold plain ints, so the barrier must supply both the order and the
            // visibility of the writes: 1 + 2 + 3 = 6 here, 10 + 20 + 30 = 60 after the second
            // wait.
            sumsAfter1[p] = phase1[0] + phase1[1] + phase1[2];
            phase2[p] = 10 * (p + 1);
            own.Wait();
            sumsAfter2[p] = phase2[0] + phase2[1] + phase2[2];
            targets[p] = own.GetTarget();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(barrier.GetArrivalCount(), 6u);
    for (int p = 0; p < kParticipants; ++p) {
        EXPECT_EQ(sumsAfter1[p], 6);
        EXPECT_EQ(sumsAfter2[p], 60);
        EXPECT_EQ(targets[p], 9u);
    }
    // the original copy was never used to wait
    EXPECT_EQ(barrier.GetTarget(), 3u);
}

TEST(ParallelBarrier, CopiesRetargetedToTheRunningGroupCompleteEachUseAtItsMultiple) {
    const struct {
        int planned;
        int running;
    } cases[] = {{4, 3}, {8, 2}, {5, 5}, {2, 1}};
    constexpr int kUses = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        const ParallelBarrier barrier(c.planned);
        std::vector<std::atomic<int>> progress(size_t(c.running));
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < c.running; ++p) {
            threads.emplace_back([&, p, own = barrier]() mutable {
                // Every copy must shrink before its first Wait; a copy still aiming at the planned
                // size would wait for arrivals that never come.
                own.ShrinkGroup(c.running);
                for (int use = 1; use <= kUses; ++use) {
                    // arrivals in a different order at every use
                    if ((use + p) % 3 == 0) std::this_thread::yield();
                    progress[size_t(p)] = use;
                    own.Wait();
                    // between the two waits of a use every participant has written it, and nobody
                    // can write the next before all have reached the second wait
                    for (int other = 0; other < c.running; ++other) mismatches += progress[size_t(other)].load() != use;
                    own.Wait();
                }
                EXPECT_EQ(own.GetParticipantCount(), c.running);
                // a group of one never waits, so its target stays where the shrinking put it
                const uint64_t uses = c.running == 1 ? 0 : 2 * kUses;
                // With 3 running, 400 waits give (400 + 1) * 3 = 1203; with 1 running, (0 + 1) * 1
                // = 1.
                EXPECT_EQ(own.GetTarget(), (uses + 1) * uint64_t(c.running));
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(mismatches.load(), 0);
        // Arrivals are counted across all copies: 400 waits by 3 threads make 1200, while the
        // original's target stays at the planned 4.
        const uint64_t arrivals = c.running == 1 ? 0 : uint64_t(2 * kUses) * uint64_t(c.running);
        EXPECT_EQ(barrier.GetArrivalCount(), arrivals);
        EXPECT_EQ(barrier.GetTarget(), uint64_t(c.planned));
    }
}

TEST(BusyWaitFor, ReturnsOnceAnotherThreadMakesPredicateHold) {
    std::atomic<bool> flag{false};
    std::atomic<int> tests{0};
    // the flag is raised only after the waiter has tested it a few times, whatever the load
    std::thread setter([&] {
        while (tests.load() < 3) std::this_thread::yield();
        flag = true;
    });
    // a zero slice yields between every test
    BusyWaitFor(
        [&] {
            // Counting before reading the flag lets the setter go on after three tests, so the
            // predicate must have been evaluated repeatedly.
            ++tests;
            return flag.load();
        },
        0ns);
    setter.join();
    EXPECT_TRUE(flag);
    // the flag may rise between the third test's count and its read, which then sees it
    EXPECT_GE(tests.load(), 3);

    int immediate = 0;
    // The predicate holds at its first test, so it must be evaluated exactly once.
    BusyWaitFor([&] { return ++immediate > 0; }, 1ms);
    EXPECT_EQ(immediate, 1);
}

}  // namespace task_semaphore_test
}  // namespace tavik
