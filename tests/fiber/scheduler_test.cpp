#include <tavik_core/fiber/condition_variable.h>
#include <tavik_core/fiber/scheduler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/fiber_workers.h"

namespace tavik::fiber {
namespace scheduler_test {

using test::Latch;
using test::Workers;

TEST(SchedulerTest, WorkersRunTheInitializerFirstAndThenTasks) {
    std::mutex mutex;
    std::map<std::thread::id, int> indexOfThread;
    std::vector<Scheduler*> schedulerSeenByInitializer;
    Latch tasksDone;
    std::vector<std::thread::id> taskThreads;
    std::vector<bool> taskSawFiber;
    constexpr int kNumTasks = 64;
    {
        Scheduler* self = nullptr;
        Scheduler scheduler(Workers(3, [&](int index) {
            std::lock_guard<std::mutex> guard(mutex);
            indexOfThread[std::this_thread::get_id()] = index;
            schedulerSeenByInitializer.push_back(Scheduler::get());
        }));
        self = &scheduler;
        EXPECT_EQ(scheduler.config().workerThreadCount, 3);
        for (int i = 0; i < kNumTasks; ++i) {
            scheduler.enqueue(Task([&] {
                {
                    std::lock_guard<std::mutex> guard(mutex);
                    taskThreads.push_back(std::this_thread::get_id());
                    taskSawFiber.push_back(Scheduler::Fiber::current() != nullptr && Scheduler::get() == self);
                }
                tasksDone.arrive();
            }));
        }
        ASSERT_TRUE(tasksDone.waitFor(kNumTasks));
    }
    // each worker ran the initializer once with its own index, already seeing its scheduler
    std::set<int> indices;
    for (const auto& [thread, index] : indexOfThread) indices.insert(index);
    EXPECT_EQ(indices, (std::set<int>{0, 1, 2}));
    ASSERT_EQ(schedulerSeenByInitializer.size(), 3u);
    for (const std::thread::id& thread : taskThreads) EXPECT_TRUE(indexOfThread.count(thread)) << "not a worker";
    EXPECT_EQ(std::count(taskSawFiber.begin(), taskSawFiber.end(), true), kNumTasks);
    EXPECT_EQ(std::count(schedulerSeenByInitializer.begin(), schedulerSeenByInitializer.end(), nullptr), 0);
}

// A worker that starts late must not set itself up inside the caller's first work (a warm step that
// counts allocations, say): construction returns only once every worker is through its start-up.
TEST(SchedulerTest, ConstructionWaitsUntilEveryWorkerHasStarted) {
    for (const int numWorkers : {1, 3, 8}) {
        std::atomic<int> numInitialized{0};
        Scheduler scheduler(Workers(numWorkers, [&](int index) {
            // odd workers start slowly, as on a loaded machine
            if (index % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            numInitialized.fetch_add(1);
        }));
        EXPECT_EQ(numInitialized.load(), numWorkers) << numWorkers << " workers";
    }
}

TEST(SchedulerTest, UnboundThreadHasNoSchedulerNorFiber) {
    Scheduler scheduler(Workers(1));
    EXPECT_EQ(Scheduler::get(), nullptr);
    EXPECT_EQ(Scheduler::Fiber::current(), nullptr);
    EXPECT_EQ(Scheduler::Worker::getCurrent(), nullptr);
    scheduler.bind();
    EXPECT_EQ(Scheduler::get(), &scheduler);
    EXPECT_NE(Scheduler::Fiber::current(), nullptr);
    EXPECT_NE(Scheduler::Worker::getCurrent(), nullptr);
    Scheduler::unbind();
    EXPECT_EQ(Scheduler::get(), nullptr);
    EXPECT_EQ(Scheduler::Fiber::current(), nullptr);
}

TEST(SchedulerTest, NegativeWorkerCountMeansNoWorkers) {
    Scheduler scheduler(Workers(-3));
    EXPECT_EQ(scheduler.config().workerThreadCount, 0);
}

TEST(SchedulerTest, ManyTasksAllRunOnce) {
    constexpr int kNumTasks = 100000;
    std::vector<std::atomic<int>> runs(kNumTasks);
    Latch done;
    {
        Scheduler scheduler(Workers(4));
        std::atomic<int> remaining{kNumTasks};
        for (int i = 0; i < kNumTasks; ++i) {
            scheduler.enqueue(Task([&, i] {
                runs[i].fetch_add(1);
                if (remaining.fetch_sub(1) == 1) done.arrive();
            }));
        }
        ASSERT_TRUE(done.waitFor(1));
    }
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 1; }));
}

TEST(SchedulerTest, EnqueueCopiesQueuesEachCopyOnce) {
    struct Case {
        int workers;
        int count;
        int expectedQueued;
    };
    const Case cases[] = {
        {4, 3, 3},      // fewer copies than workers: one at a time
        {4, 4, 4},      // one per worker
        {4, 1003, 1003},  // one per worker, then uneven shares
        {4, 0, 0},
        {4, -2, 0},
        {1, 50, 50},
    };
    for (const Case& c : cases) {
        std::atomic<int> runs{0};
        std::mutex mutex;
        std::set<std::thread::id> threads;
        int numQueued = -1;
        {
            Scheduler scheduler(Workers(c.workers));
            scheduler.enqueueCopies(Task([&] {
                                        ++runs;
                                        std::lock_guard<std::mutex> guard(mutex);
                                        threads.insert(std::this_thread::get_id());
                                    }),
                                    c.count, numQueued);
        }
        EXPECT_EQ(numQueued, c.expectedQueued) << c.workers << " " << c.count;
        EXPECT_EQ(runs.load(), c.expectedQueued) << c.workers << " " << c.count;
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << c.workers << " " << c.count;
    }
    // an empty task queues nothing; same-thread copies stay on the bound thread
    Scheduler scheduler(Workers(2));
    int numQueued = -1;
    scheduler.enqueueCopies(Task(), 5, numQueued);
    EXPECT_EQ(numQueued, 0);
    scheduler.bind();
    std::atomic<int> onCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    scheduler.enqueueCopies(Task([&] { onCaller += std::this_thread::get_id() == caller; }, Task::SameThread), 6,
                            numQueued);
    EXPECT_EQ(numQueued, 6);
    Scheduler::unbind();
    EXPECT_EQ(onCaller.load(), 6);
}

// Workers past the polling ones sleep when idle; tasks still reach them when the polling ones are
// busy, and every task runs once, also when a sleeper must be woken for it.
TEST(SchedulerTest, WorkersThatDoNotPollStillRunTheirTasks) {
    struct Case {
        int workers, polling, expectedPolling;
    };
    const Case cases[] = {{4, 0, 0}, {4, 1, 1}, {4, 4, 4}, {3, -1, 3}, {2, 5, 2}, {0, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.polling << " polling");
        constexpr int kNumTasks = 2000;
        std::vector<std::atomic<int>> runs(kNumTasks);
        Scheduler::Config config = Workers(c.workers);
        config.pollingWorkerCount = c.polling;
        Scheduler scheduler(config);
        EXPECT_EQ(scheduler.numPollingWorkers(), c.expectedPolling);
        if (c.workers == 0) continue;
        // twice: the second round finds every worker that does not poll asleep
        for (int round = 0; round < 2; ++round) {
            Latch done;
            std::atomic<int> remaining{kNumTasks};
            for (int i = 0; i < kNumTasks; ++i)
                scheduler.enqueue(Task([&, i] {
                    runs[size_t(i)].fetch_add(1);
                    if (remaining.fetch_sub(1) == 1) done.arrive();
                }));
            ASSERT_TRUE(done.waitFor(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 2; }));
    }
}

// tasks that queue further tasks on other workers while the scheduler is being destroyed
TEST(SchedulerTest, DestructorRunsEverythingQueuedBeforeJoining) {
    constexpr int kDepth = 200;
    constexpr int kRoots = 16;
    std::atomic<int> runs{0};
    {
        // declared first: it must outlive the scheduler, whose destructor still runs it
        std::function<void(int)> chain;
        Scheduler scheduler(Workers(3));
        chain = [&](int depth) {
            runs.fetch_add(1);
            if (depth + 1 < kDepth) scheduler.enqueue(Task([&chain, depth] { chain(depth + 1); }));
        };
        for (int i = 0; i < kRoots; ++i) scheduler.enqueue(Task([&chain] { chain(0); }));
    }
    EXPECT_EQ(runs.load(), kRoots * kDepth);
}

TEST(SchedulerTest, DestructorWaitsForSuspendedTasksToFinish) {
    std::atomic<int> finished{0};
    {
        Scheduler scheduler(Workers(2));
        auto condition = std::make_shared<ConditionVariable>();
        auto mutex = std::make_shared<std::mutex>();
        auto released = std::make_shared<bool>(false);
        for (int i = 0; i < 8; ++i) {
            scheduler.enqueue(Task([=, &finished] {
                Lock lock(*mutex);
                condition->wait(lock, [&] { return *released; });
                finished.fetch_add(1);
            }));
        }
        scheduler.enqueue(Task([=] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Lock lock(*mutex);
            *released = true;
            condition->notify_all();
        }));
    }
    EXPECT_EQ(finished.load(), 8);
}

TEST(SchedulerTest, SameThreadTasksRunOnTheBoundThreadWhileItWaits) {
    for (int numWorkers : {0, 2}) {
        Scheduler scheduler(Workers(numWorkers));
        scheduler.bind();
        constexpr int kNumTasks = 50;
        std::mutex mutex;
        ConditionVariable condition;
        int numDone = 0;
        std::vector<std::thread::id> threads;
        for (int i = 0; i < kNumTasks; ++i) {
            scheduler.enqueue(Task(
                [&] {
                    Lock lock(mutex);
                    threads.push_back(std::this_thread::get_id());
                    ++numDone;
                    condition.notify_all();
                },
                Task::SameThread));
        }
        {
            Lock lock(mutex);
            // nothing ran yet: the bound thread runs its queue only when it waits
            EXPECT_EQ(numDone, 0) << numWorkers;
            condition.wait(lock, [&] { return numDone == kNumTasks; });
        }
        EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), kNumTasks) << numWorkers;
        Scheduler::unbind();
    }
}

// a worker's same-thread tasks stay on it, even while other workers are idle and take queued tasks
TEST(SchedulerTest, SameThreadTasksOfAWorkerStayOnIt) {
    Scheduler scheduler(Workers(3));
    constexpr int kNumTasks = 100;
    std::atomic<int> onParent{0};
    Latch done;
    scheduler.enqueue(Task([&] {
        const std::thread::id parent = std::this_thread::get_id();
        std::mutex mutex;
        ConditionVariable condition;
        int numDone = 0;
        for (int i = 0; i < kNumTasks; ++i) {
            scheduler.enqueue(Task(
                [&] {
                    // long enough for the idle workers to look for queued tasks
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    onParent += std::this_thread::get_id() == parent;
                    Lock lock(mutex);
                    ++numDone;
                    condition.notify_all();
                },
                Task::SameThread));
        }
        Lock lock(mutex);
        condition.wait(lock, [&] { return numDone == kNumTasks; });
        done.arrive();
    }));
    // short tasks from here keep the other workers awake and looking for work
    for (int i = 0; i < 200000 && done.count() == 0; ++i) {
        scheduler.enqueue(Task([] {}));
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(onParent.load(), kNumTasks);
}

// with no workers every task stays on the bound thread, and tasks may wait for one another there
TEST(SchedulerTest, WithoutWorkersTasksWaitOnEachOtherOnTheBoundThread) {
    Scheduler scheduler(Workers(0));
    scheduler.bind();
    std::mutex mutex;
    ConditionVariable condition;
    std::vector<int> order;
    bool flag = false;
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        order.push_back(1);
        condition.wait(lock, [&] { return flag; });
        order.push_back(3);
    }));
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        order.push_back(2);
        flag = true;
        condition.notify_all();
    }));
    {
        Lock lock(mutex);
        condition.wait(lock, [&] { return order.size() == 3; });
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    Scheduler::unbind();
}

TEST(SchedulerTest, UnbindRunsTheSameThreadQueueFirst) {
    Scheduler scheduler(Workers(1));
    scheduler.bind();
    const std::thread::id self = std::this_thread::get_id();
    int runsHere = 0;
    for (int i = 0; i < 10; ++i)
        scheduler.enqueue(Task([&] { runsHere += std::this_thread::get_id() == self; }, Task::SameThread));
    Scheduler::unbind();
    EXPECT_EQ(runsHere, 10);
}

TEST(SchedulerTest, DestroyingFromTheBoundThreadUnbindsIt) {
    int runs = 0;
    {
        Scheduler scheduler(Workers(0));
        scheduler.bind();
        scheduler.enqueue(Task([&] { ++runs; }));
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Scheduler::get(), nullptr);
}

// keeps `count` workers running (not waiting) until released, so they are not idle
class BusyWorkers {
public:
    BusyWorkers(Scheduler& scheduler, int count) {
        for (int i = 0; i < count; ++i) {
            scheduler.enqueue(Task([this] {
                {
                    std::lock_guard<std::mutex> guard(_mutex);
                    _threads.insert(std::this_thread::get_id());
                }
                _started.arrive();
                while (!_release.load()) std::this_thread::yield();
                _finished.arrive();
            }));
        }
        _ok = _started.waitFor(count);
        _count = count;
    }
    ~BusyWorkers() {
        _release = true;
        _finished.waitFor(_count);
    }
    bool ok() const { return _ok; }
    bool isBusyThread(std::thread::id thread) {
        std::lock_guard<std::mutex> guard(_mutex);
        return _threads.count(thread) > 0;
    }

private:
    std::mutex _mutex;
    std::set<std::thread::id> _threads;
    Latch _started, _finished;
    std::atomic<bool> _release{false};
    bool _ok = false;
    int _count = 0;
};

struct BatchRun {
    int placed = 0;
    std::vector<std::pair<int, int>> calls;  // (taskIndex, taskCount) of every task that ran
    std::set<std::thread::id> threads;
};

// one batch call; waits for the placed tasks to finish
BatchRun RunBatch(Scheduler& scheduler, int minTasks, int maxTasks, bool countCallingThread) {
    BatchRun run;
    std::mutex mutex;
    Latch done;
    run.placed = scheduler.batchEnqueueOnAvailableWorkers(
        [&](int taskIndex, int taskCount) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                run.calls.emplace_back(taskIndex, taskCount);
                run.threads.insert(std::this_thread::get_id());
            }
            done.arrive();
        },
        minTasks, maxTasks, countCallingThread);
    EXPECT_TRUE(done.waitFor(run.placed));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> guard(mutex);
    std::sort(run.calls.begin(), run.calls.end());
    return run;
}

// calls the batch until `expected` tasks are placed: workers become idle a moment after they finish
BatchRun RunBatchOnceAllIdle(Scheduler& scheduler, int minTasks, int maxTasks, bool countCallingThread, int expected) {
    BatchRun run;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        run = RunBatch(scheduler, minTasks, maxTasks, countCallingThread);
        if (run.placed == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return run;
}

TEST(SchedulerTest, BatchPlacesOnlyOnIdleWorkersWithinItsBounds) {
    struct Case {
        int minTasks, maxTasks;
        bool countCallingThread;
        int expectedPlaced;  // with 2 of 4 workers busy
    };
    const Case cases[] = {
        {1, 4, false, 2},  // as many as there are idle workers
        {2, 2, false, 2},
        {0, 1, false, 1},  // never more than the maximum
        {3, 4, true, 2},   // the calling thread counts towards the minimum: tasks 1 and 2 of 3
        {1, 2, true, 1},   // and towards the maximum
    };
    Scheduler scheduler(Workers(4));
    BusyWorkers busy(scheduler, 2);
    ASSERT_TRUE(busy.ok());
    for (const Case& c : cases) {
        const BatchRun run =
            RunBatchOnceAllIdle(scheduler, c.minTasks, c.maxTasks, c.countCallingThread, c.expectedPlaced);
        ASSERT_EQ(run.placed, c.expectedPlaced) << c.minTasks << " " << c.maxTasks;
        const int first = c.countCallingThread ? 1 : 0;
        std::vector<std::pair<int, int>> expectedCalls;
        for (int i = 0; i < run.placed; ++i) expectedCalls.emplace_back(first + i, first + run.placed);
        EXPECT_EQ(run.calls, expectedCalls);
        // one task per worker, none on a busy one
        EXPECT_EQ(int(run.threads.size()), run.placed);
        for (const std::thread::id& thread : run.threads) EXPECT_FALSE(busy.isBusyThread(thread));
    }
}

TEST(SchedulerTest, BatchRefusesWhenItCannotReachItsMinimum) {
    struct Case {
        int minTasks, maxTasks;
        bool countCallingThread;
    };
    const Case cases[] = {
        {3, 4, false},  // only 2 workers idle
        {4, 4, true},
        {1, 1, true},   // the calling thread already fills the maximum
        {3, 2, false},  // minimum above maximum
        {0, 0, false},
        {-1, -1, false},
    };
    Scheduler scheduler(Workers(4));
    BusyWorkers busy(scheduler, 2);
    ASSERT_TRUE(busy.ok());
    // once both idle workers took part in a batch they are known to be idle
    ASSERT_EQ(RunBatchOnceAllIdle(scheduler, 2, 2, false, 2).placed, 2);
    for (const Case& c : cases) {
        const BatchRun run = RunBatch(scheduler, c.minTasks, c.maxTasks, c.countCallingThread);
        EXPECT_EQ(run.placed, 0) << c.minTasks << " " << c.maxTasks;
        EXPECT_TRUE(run.calls.empty());
    }
}

TEST(SchedulerTest, BatchWithoutWorkersPlacesNothing) {
    Scheduler scheduler(Workers(0));
    scheduler.bind();
    EXPECT_EQ(RunBatch(scheduler, 0, 4, false).placed, 0);
    Scheduler::unbind();
}

// placed tasks run at the same time: they can meet at a spinning barrier
TEST(SchedulerTest, BatchTasksRunConcurrently) {
    Scheduler scheduler(Workers(3));
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    Latch done;
    int placed = 0, totalPlaced = 0;
    for (int attempt = 0; attempt < 2000 && placed != 3; ++attempt) {
        arrived = 0;
        met = 0;
        placed = scheduler.batchEnqueueOnAvailableWorkers(
            [&](int, int taskCount) {
                arrived.fetch_add(1);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (arrived.load() < taskCount && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                met.fetch_add(arrived.load() == taskCount);
                done.arrive();
            },
            1, 3, false);
        totalPlaced += placed;
        ASSERT_TRUE(done.waitFor(totalPlaced));
        EXPECT_EQ(met.load(), placed);
        if (placed != 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(placed, 3);
}

// a worker whose task waits runs other tasks meanwhile, but not an owning task: that one starts
// only once the waiting task has ended, even though it was queued before the task that releases it
TEST(SchedulerTest, OwningTaskNeverStartsBeneathAWaitingTask) {
    Scheduler scheduler(Workers(1));
    scheduler.bind();
    std::mutex mutex;
    ConditionVariable condition;
    bool waiting = false, released = false, waiterDone = false, ownerSawWaiterDone = false, ownerDone = false;
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        waiting = true;
        condition.notify_all();
        condition.wait(lock, [&] { return released; });
        waiterDone = true;
    }));
    {
        Lock lock(mutex);
        condition.wait(lock, [&] { return waiting; });
    }
    scheduler.enqueue(Task(
        [&] {
            Lock lock(mutex);
            ownerSawWaiterDone = waiterDone;
            ownerDone = true;
            condition.notify_all();
        },
        Task::OwnsWorker));
    scheduler.enqueue(Task([&] {
        Lock lock(mutex);
        released = true;
        condition.notify_all();
    }));
    {
        Lock lock(mutex);
        condition.wait(lock, [&] { return ownerDone; });
    }
    EXPECT_TRUE(ownerSawWaiterDone);
    Scheduler::unbind();
}

// while its owner waits, an owned worker takes no task and is reserved for no batch
TEST(SchedulerTest, OwnedWorkerTakesNothingElse) {
    Scheduler scheduler(Workers(2));
    std::mutex mutex;
    ConditionVariable condition;
    bool ownerWaiting = false, released = false;
    std::thread::id ownerThread;
    Latch ownerDone;
    scheduler.enqueue(Task(
        [&] {
            Lock lock(mutex);
            ownerThread = std::this_thread::get_id();
            ownerWaiting = true;
            condition.notify_all();
            condition.wait(lock, [&] { return released; });
            ownerDone.arrive();
        },
        Task::OwnsWorker));
    {
        Lock lock(mutex);
        condition.wait(lock, [&] { return ownerWaiting; });
    }
    constexpr int kNumTasks = 200;
    std::vector<std::thread::id> threads;
    Latch tasksDone;
    for (int i = 0; i < kNumTasks; ++i) {
        scheduler.enqueue(Task([&] {
            {
                Lock lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            tasksDone.arrive();
        }));
    }
    ASSERT_TRUE(tasksDone.waitFor(kNumTasks));
    Latch batchDone;
    const int placed = scheduler.batchEnqueueOnAvailableWorkers(
        [&](int, int) {
            {
                Lock lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            batchDone.arrive();
        },
        1, 2, false);
    EXPECT_LE(placed, 1);
    ASSERT_TRUE(batchDone.waitFor(placed));
    {
        Lock lock(mutex);
        EXPECT_EQ(std::count(threads.begin(), threads.end(), ownerThread), 0);
        released = true;
        condition.notify_all();
    }
    ASSERT_TRUE(ownerDone.waitFor(1));
}

// owning tasks beyond the free workers wait for one, and every one of them runs
TEST(SchedulerTest, OwningTasksQueueForFreeWorkers) {
    Latch done;
    {
        Scheduler scheduler(Workers(2));
        for (int i = 0; i < 5; ++i) scheduler.enqueue(Task([&] { done.arrive(); }, Task::OwnsWorker));
        ASSERT_TRUE(done.waitFor(5));
    }
    EXPECT_EQ(done.count(), 5);
}

}  // namespace scheduler_test
}  // namespace tavik::fiber
