/*
 * Checks TaskScheduler: how it is built, how threads bind to it, how its single-threaded modes
 * change the thread counts, and how tasks and batches run. Constructing a scheduler binds the
 * calling thread, so most tests can use it at once, and after its destruction the thread has no
 * scheduler; a fiber scheduler that was bound before stays, and such tests unbind it themselves.
 * Results leave the workers through captured locals, mostly read after waiting on a TaskSemaphore.
 * Batches that depend on idle workers are retried with a limit.
 */
#include <tavik_core/utils/task_scheduler.h>

#include <tavik_core/fiber/scheduler.h>
#include <tavik_core/utils/processor_counts.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <array>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/log_capture.h"
#include "support/assert_capture.h"

namespace tavik {
namespace task_scheduler_test {

// The standard lets this be 0 when the count is unknown, so the tests check for a value above 0
// before they expect a warning that depends on it.
const int kHardwareThreads = static_cast<int>(std::thread::hardware_concurrency());

// Runs `fn` as a task on a worker of `scheduler` and returns after it finished.
template <typename F>
void RunOnWorker(TaskScheduler& scheduler, F fn) {
    // Starts at 1 to match the single Done(1) in the task. The closure holds its own copy, which
    // shares the count, so the worker's Done stays valid even when the waiter has already
    // returned; fn may be held by reference because Wait keeps this frame alive until fn has
    // finished.
    const TaskSemaphore done(1);
    scheduler.AddTaskNoProfile(
        [&fn, done] {
            fn();
            done.Done(1);
        },
        false);
    done.Wait();
}

// Runs `fn` on a fresh thread that is bound to no scheduler.
template <typename F>
void RunOnPlainThread(F fn) {
    // The join lets callers capture locals by reference and read them right after the call.
    std::thread(fn).join();
}

// Must match the scheduler's warning to the letter, final line break included, as the whole text
// is compared.
std::string TooManyText(int requested) {
    return Format("The requested number of threads (%d) is larger than the maximum supported (256) and will be "
                  "clamped to 256.\n",
                  requested);
}

std::string MoreThanMachineText(int requested) {
    return Format("The requested number of threads (%d) is larger than the maximum number of threads that can run "
                  "concurrently on the machine (%d). This may degrade simulation performance.\n",
                  requested, kHardwareThreads);
}

TEST(TaskSchedulerConstruction, ClampsCountAndWarns) {
    struct Case {
        int requested;
        int expectedWorkers;
        std::vector<std::string> expectedWarnings;
    };
    // Counts below zero act as zero. A request of 300 is clamped to 256, yet the second warning
    // still names 300, the number asked for.
    std::vector<Case> cases = {
        {0, 0, {}},
        {-3, 0, {}},
        {1, 1, {}},
        {300, 256, {TooManyText(300)}},
    };
    // the second warning needs a known machine count below the request
    if (kHardwareThreads > 0 && kHardwareThreads < 300) {
        // Relies on the 300 row being the last one, so it has to run before another row is added
        // below.
        cases.back().expectedWarnings.push_back(MoreThanMachineText(300));
    }
    if (kHardwareThreads > 0 && kHardwareThreads < 256) {
        // One more than the machine has, and at most 256, so only the machine warning is due: with
        // 8 hardware threads, 9 are requested and 9 are started.
        const int requested = kHardwareThreads + 1;
        cases.push_back({requested, requested, {MoreThanMachineText(requested)}});
    }
    for (const Case& c : cases) {
        test::LogCapture capture;
        TaskScheduler scheduler(c.requested);
        EXPECT_EQ(capture.Texts(LogChannel::Warning), c.expectedWarnings) << c.requested;
        EXPECT_EQ(scheduler.GetNumThreads(), c.expectedWorkers) << c.requested;
        EXPECT_EQ(scheduler.GetNumOtherThreads(), c.expectedWorkers) << c.requested;
        EXPECT_EQ(TaskScheduler::TryGet(), &scheduler);
    }
    EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
}

TEST(TaskSchedulerConstruction, WarningsFollowTheChannel) {
    test::LogCapture capture;
    EnableLogChannel(LogChannel::Warning, false);
    { TaskScheduler scheduler(300); }
    EnableLogChannel(LogChannel::Warning, true);
    EXPECT_TRUE(capture.Lines().empty());
}

// the processors the process may run on, not the machine's: a process pinned to two cores of a
// larger machine starts two workers
TEST(TaskSchedulerConstruction, DefaultConfigUsesTheProcessorsOfTheProcess) {
    const TaskScheduler::Config config;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(config.numThreads, std::min(detail::UsableLogicalProcessors(), 256));
    EXPECT_LE(config.numThreads, CPU_COUNT(&allowed));
    EXPECT_GE(config.numThreads, 1);
    EXPECT_EQ(config.fiberStackSize, 262144);
}

TEST(TaskSchedulerThreads, ZeroWorkersGiveZeroCountsEverywhere) {
    TaskScheduler scheduler(0);
    EXPECT_EQ(scheduler.GetNumThreads(), 0);
    EXPECT_EQ(scheduler.GetNumOtherThreads(), 0);
    RunOnPlainThread([&] {
        EXPECT_EQ(scheduler.GetNumThreads(), 0);
        EXPECT_EQ(scheduler.GetNumOtherThreads(), 0);
    });
}

TEST(TaskSchedulerThreads, WorkerExcludesItselfFromOtherThreads) {
    TaskScheduler scheduler(1);
    EXPECT_FALSE(TaskScheduler::IsCurrentThreadAWorker());
    EXPECT_EQ(scheduler.GetNumOtherThreads(), 1);
    bool isWorker = false;
    TaskScheduler* current = nullptr;
    int others = -1;
    // Linux limits thread names to 16 bytes with the terminating null. "Tavik Worker 0" needs 15,
    // so an index of two digits still fits and one of three does not.
    char name[16] = {};
    RunOnWorker(scheduler, [&] {
        isWorker = TaskScheduler::IsCurrentThreadAWorker();
        current = TaskScheduler::TryGet();
        others = scheduler.GetNumOtherThreads();
        pthread_getname_np(pthread_self(), name, sizeof(name));
    });
    EXPECT_TRUE(isWorker);
    EXPECT_EQ(current, &scheduler);
    EXPECT_EQ(others, 0);
    EXPECT_STREQ(name, "Tavik Worker 0");
}

TEST(TaskSchedulerThreads, WorkersAreNamedByIndex) {
    TaskScheduler scheduler(3);
    std::mutex mutex;
    std::set<std::string> names;
    // Starts at 0 because AddTask counts each task on the semaphore itself.
    const TaskSemaphore done(0);
    for (int i = 0; i < 30; ++i) {
        scheduler.AddTask(done, "Name", [&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            std::lock_guard lock(mutex);
            names.insert(name);
        });
    }
    done.Wait();
    const std::set<std::string> workerNames = {"Tavik Worker 0", "Tavik Worker 1", "Tavik Worker 2"};
    EXPECT_FALSE(names.empty());
    // Asks only that the names seen are valid, not that all three appear: one worker may take all
    // 30 tasks.
    for (const std::string& name : names) EXPECT_TRUE(workerNames.contains(name)) << name;
}

TEST(TaskSchedulerBinding, BindsAreCounted) {
    TaskScheduler scheduler(2);
    fiber::Scheduler* fiberScheduler = fiber::Scheduler::get();
    ASSERT_NE(fiberScheduler, nullptr);
    // The constructor already bound this thread once, so the count goes from 1 to 2 and back to 1,
    // and the thread stays bound.
    scheduler.BindThisThread();
    scheduler.UnbindThisThread();
    EXPECT_EQ(TaskScheduler::TryGet(), &scheduler);
    EXPECT_EQ(fiber::Scheduler::get(), fiberScheduler);

    // Leaves the local mode switched on when the last binding goes; the unbinding must reset it,
    // as IsLocalSingleThreaded shows below.
    TaskScheduler::PushLocalSingleThreadedMode();
    scheduler.UnbindThisThread();
    EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    EXPECT_EQ(TaskScheduler::Get(), nullptr);
    EXPECT_EQ(fiber::Scheduler::get(), nullptr);
    EXPECT_FALSE(TaskScheduler::IsLocalSingleThreaded());

    // unbinding a thread that is not bound changes nothing
    scheduler.UnbindThisThread();
    EXPECT_EQ(TaskScheduler::TryGet(), nullptr);

    scheduler.BindThisThread();
    EXPECT_EQ(TaskScheduler::TryGet(), &scheduler);
    EXPECT_EQ(fiber::Scheduler::get(), fiberScheduler);
}

TEST(TaskSchedulerBinding, UnbindFromAnotherSchedulerChangesNothing) {
    TaskScheduler first(1);
    fiber::Scheduler* firstFiberScheduler = fiber::Scheduler::get();
    {
        // moving to a second scheduler leaves the first one's fiber scheduler bound
        TaskScheduler second(1);
        EXPECT_EQ(TaskScheduler::TryGet(), &second);
        EXPECT_EQ(fiber::Scheduler::get(), firstFiberScheduler);
        first.UnbindThisThread();
        EXPECT_EQ(TaskScheduler::TryGet(), &second);

        // tasks go to the second scheduler's workers and can be waited for
        int ran = 0;
        // Tells three outcomes apart: 0 if the task did not run, 1 if it ran bound to second, 2 if
        // it ran bound elsewhere.
        RunOnWorker(second, [&] { ran = TaskScheduler::TryGet() == &second ? 1 : 2; });
        EXPECT_EQ(ran, 1);
    }
    // the second scheduler's last binding did not unbind a fiber scheduler it had not bound
    EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    EXPECT_EQ(fiber::Scheduler::get(), firstFiberScheduler);
    // The fiber scheduler is already in place when first binds again, so first does not count it
    // as its own and its last unbind leaves it. The test then has to remove it by hand.
    first.BindThisThread();
    first.UnbindThisThread();
    EXPECT_EQ(fiber::Scheduler::get(), firstFiberScheduler);
    fiber::Scheduler::unbind();
}

TEST(TaskSchedulerBinding, ThreadWithFiberSchedulerKeepsIt) {
    fiber::Scheduler own(fiber::Scheduler::Config{});
    own.bind();
    {
        TaskScheduler scheduler(1);
        EXPECT_EQ(TaskScheduler::TryGet(), &scheduler);
        EXPECT_EQ(fiber::Scheduler::get(), &own);
    }
    EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    EXPECT_EQ(fiber::Scheduler::get(), &own);
    // Nothing else takes own off the thread, and own is destroyed when the test ends.
    fiber::Scheduler::unbind();
}

TEST(TaskSchedulerBinding, OtherThreadsBindIndependently) {
    TaskScheduler scheduler(1);
    RunOnPlainThread([&] {
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
        scheduler.BindThisThread();
        EXPECT_EQ(TaskScheduler::TryGet(), &scheduler);
        EXPECT_EQ(scheduler.GetNumOtherThreads(), 1);
        int ran = 0;
        RunOnWorker(scheduler, [&] { ran = 1; });
        EXPECT_EQ(ran, 1);
        scheduler.UnbindThisThread();
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    });
    EXPECT_EQ(TaskScheduler::TryGet(), &scheduler);
}

TEST(TaskSchedulerSingleThreaded, GlobalSwitchReachesEveryThread) {
    TaskScheduler scheduler(4);
    scheduler.SetGlobalSingleThreadedMode(true);
    EXPECT_EQ(scheduler.GetNumThreads(), 0);
    EXPECT_EQ(scheduler.GetNumOtherThreads(), 0);
    int onWorker = -1;
    RunOnWorker(scheduler, [&] { onWorker = scheduler.GetNumThreads(); });
    EXPECT_EQ(onWorker, 0);
    RunOnPlainThread([&] { EXPECT_EQ(scheduler.GetNumThreads(), 0); });

    scheduler.SetGlobalSingleThreadedMode(false);
    EXPECT_EQ(scheduler.GetNumThreads(), 4);
    EXPECT_EQ(scheduler.GetNumOtherThreads(), 4);
    RunOnWorker(scheduler, [&] { onWorker = scheduler.GetNumOtherThreads(); });
    EXPECT_EQ(onWorker, 3);
}

TEST(TaskSchedulerSingleThreaded, LocalDepthIsPerThreadAndChecked) {
    TaskScheduler scheduler(2);
    test::AssertCapture capture;
    // Two pushes and one pop leave a depth of 1, so the mode must still be on; it ends with the
    // second pop.
    TaskScheduler::PushLocalSingleThreadedMode();
    TaskScheduler::PushLocalSingleThreadedMode();
    TaskScheduler::PopLocalSingleThreadedMode();
    EXPECT_TRUE(TaskScheduler::IsLocalSingleThreaded());
    EXPECT_EQ(scheduler.GetNumThreads(), 0);
    EXPECT_EQ(scheduler.GetNumOtherThreads(), 0);
    int onWorker = -1;
    // The depth belongs to the thread that pushed, so the worker still sees both workers.
    RunOnWorker(scheduler, [&] { onWorker = scheduler.GetNumThreads(); });
    EXPECT_EQ(onWorker, 2);

    TaskScheduler::PopLocalSingleThreadedMode();
    EXPECT_FALSE(TaskScheduler::IsLocalSingleThreaded());
    EXPECT_EQ(scheduler.GetNumThreads(), 2);
    EXPECT_TRUE(capture.Reports().empty());

    // a pop without push is reported; when execution goes on the depth falls below zero
    TaskScheduler::PopLocalSingleThreadedMode();
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "s_localSingleThreadedCount > 0");
    EXPECT_EQ(reports[0].message, "PopLocalSingleThreadedMode must be preceded by PushLocalSingleThreadedMode.");
    EXPECT_FALSE(TaskScheduler::IsLocalSingleThreaded());
    // The extra pop left the depth at -1, so this push only brings it to 0, and the mode stays off
    // until one more push.
    TaskScheduler::PushLocalSingleThreadedMode();
    EXPECT_FALSE(TaskScheduler::IsLocalSingleThreaded());
}

TEST(TaskSchedulerSingleThreaded, NewBindingStartsWithoutLocalMode) {
    TaskScheduler first(1);
    TaskScheduler::PushLocalSingleThreadedMode();
    {
        TaskScheduler second(1);
        // The push made under first is gone, because binding to second starts the depth at 0.
        EXPECT_FALSE(TaskScheduler::IsLocalSingleThreaded());
        EXPECT_EQ(second.GetNumThreads(), 1);
    }
    // the first scheduler's fiber scheduler stayed bound through the move
    fiber::Scheduler::unbind();
}

TEST(TaskSchedulerTasks, AddTaskRunsInlineWithoutHelpers) {
    TaskScheduler scheduler(2);
    const std::thread::id caller = std::this_thread::get_id();
    // Serves as a probe: Done(1) returns true when the count reaches zero, so a true result at the
    // end shows the count was still 1.
    const TaskSemaphore semaphore(1);
    std::thread::id ranOn;

    TaskScheduler::PushLocalSingleThreadedMode();
    // Runs the task before it returns, so ranOn can be read without waiting.
    scheduler.AddTask(semaphore, "inline", [&] { ranOn = std::this_thread::get_id(); });
    TaskScheduler::PopLocalSingleThreadedMode();
    EXPECT_EQ(ranOn, caller);

    RunOnPlainThread([&] {
        // The scheduler has workers and no mode is set here; the missing binding alone makes the
        // task run inline.
        scheduler.AddTask(semaphore, "unbound", [&] { ranOn = std::this_thread::get_id(); });
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    });
    // neither call touched the semaphore
    EXPECT_TRUE(semaphore.Done(1));
}

TEST(TaskSchedulerTasks, AddTaskCountsOnSemaphore) {
    TaskScheduler scheduler(3);
    const TaskSemaphore semaphore(0);
    std::array<std::atomic<bool>, 16> ranOnWorker{};
    for (std::atomic<bool>& flag : ranOnWorker) {
        // Each task writes its own flag, and the array outlives them because of the Wait below. A
        // flag still false means the task did not run or ran on no worker.
        scheduler.AddTask(semaphore, "counted", [&flag] { flag = TaskScheduler::IsCurrentThreadAWorker(); });
    }
    semaphore.Wait();
    for (const std::atomic<bool>& flag : ranOnWorker) EXPECT_TRUE(flag);
}

TEST(TaskSchedulerTasks, VerboseProfileStaysOnCallerInSingleThreadedMode) {
    TaskScheduler scheduler(2);
    const std::thread::id caller = std::this_thread::get_id();
    for (const bool singleThreaded : {true, false}) {
        scheduler.SetGlobalSingleThreadedMode(singleThreaded);
        // AddTaskVerboseProfile takes no semaphore, so the count starts at 1 and the task signals
        // it itself. ranOn is written before that Done and read after Wait, so the two cannot
        // collide.
        const TaskSemaphore semaphore(1);
        std::thread::id ranOn;
        scheduler.AddTaskVerboseProfile("verbose", [&ranOn, semaphore] {
            ranOn = std::this_thread::get_id();
            semaphore.Done(1);
        });
        semaphore.Wait();
        EXPECT_EQ(ranOn == caller, singleThreaded);
    }
}

TEST(TaskSchedulerTasks, AddTaskReleasesCallableBeforeSemaphore) {
    TaskScheduler scheduler(2);
    const TaskSemaphore semaphore(0);
    auto witness = std::make_shared<int>(7);
    std::weak_ptr<int> weak = witness;
    // The move leaves the closure as the sole owner, so weak expires when the last copy of the
    // closure is destroyed. The loop below gives that at least about a second.
    scheduler.AddTask(semaphore, "holds", [held = std::move(witness)] { EXPECT_EQ(*held, 7); });
    semaphore.Wait();
    // the closure may be destroyed a little after the semaphore reached zero
    for (int i = 0; i < 1000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(weak.expired());
}

TEST(TaskSchedulerTasks, AddTaskReportsThrowingTaskAndCountsItDone) {
    struct Case {
        bool throwsStdException;
        const char* message;
    };
    const Case cases[] = {
        {true, "A task threw the exception \"boom\"; it counts as done."},
        {false, "A task threw an exception of unknown type; it counts as done."},
    };
    TaskScheduler scheduler(2);
    for (const Case& c : cases) {
        test::AssertCapture capture;
        const TaskSemaphore semaphore(0);
        std::atomic<int> ran{0};
        std::atomic<bool> threwOnWorker{false};
        scheduler.AddTask(semaphore, "throws", [&] {
            ++ran;
            threwOnWorker = TaskScheduler::IsCurrentThreadAWorker();
            if (c.throwsStdException) throw std::runtime_error("boom");
            // An int does not derive from std::exception, which leads to the message without a
            // text.
            throw 42;
        });
        scheduler.AddTask(semaphore, "fine", [&ran] { ++ran; });
        // the waiter is released although one task never got to its end
        semaphore.Wait();
        EXPECT_EQ(ran.load(), 2);
        EXPECT_TRUE(threwOnWorker.load());
        const std::vector<test::AssertReport> reports = capture.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].expression, "task did not throw");
        EXPECT_EQ(reports[0].message, c.message);
    }
    // the workers live on and run further tasks
    const TaskSemaphore semaphore(0);
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i) scheduler.AddTask(semaphore, "after", [&ran] { ++ran; });
    semaphore.Wait();
    EXPECT_EQ(ran.load(), 8);
}

// One batch request with its expected outcome. maxPlaced is an upper limit, not the exact count,
// since fewer workers may be idle; in refused rows it is 0 and is not read.
struct BatchCase {
    const char* label;
    int workers;
    bool globalSingleThreaded;
    int minTasks;
    int maxTasks;
    bool countCallingThread;
    bool refused;
    int maxPlaced;
};

// Places one batch, waits for the placed tasks and returns how many there were. The semaphore
// starts at 1, so only our own final Done can bring it to zero: it must come back balanced.
int PlaceBatch(TaskScheduler& scheduler, const BatchCase& c) {
    const TaskSemaphore semaphore(1);
    std::atomic<int> calls{0};
    // per task index, how often it ran and with which count
    std::array<std::atomic<int>, 16> runs{};
    std::array<std::atomic<int>, 16> counts{};
    std::atomic<bool> outOfRange{false};
    const int placed = scheduler.BatchEnqueueOnAvailableWorkers(
        semaphore,
        [&, semaphore](int index, int count) {
            if (index < 0 || index >= int(runs.size())) {
                outOfRange = true;
            } else {
                ++runs[size_t(index)];
                counts[size_t(index)] = count;
            }
            // counted after its Done: once every call is counted, only our own Done is left
            semaphore.Done(1);
            ++calls;
        },
        c.minTasks, c.maxTasks, c.countCallingThread);
    // Bounds the wait, so that a task that is lost fails the check below and does not hang the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() < placed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(calls.load(), placed);
    EXPECT_FALSE(outOfRange.load());
    // tasks 0 to placed - 1, each once, each told the count placed
    for (int i = 0; i < int(runs.size()); ++i) {
        EXPECT_EQ(runs[size_t(i)].load(), i < placed ? 1 : 0) << "task " << i;
        if (i < placed) {
            EXPECT_EQ(counts[size_t(i)].load(), placed) << "task " << i;
        }
    }
    // the semaphore counted exactly the placed tasks: only our own final Done brings it to zero
    EXPECT_TRUE(semaphore.Done(1));
    return placed;
}

TEST(TaskSchedulerBatch, RefusesWithoutEnoughOtherThreads) {
    // With the caller counted, 3 workers make 4 threads, so a minimum of 4 passes and 5 is
    // refused; without it the limit is 3. In single-threaded mode there are no others, so only a
    // minimum of 1 with the caller counted passes.
    const BatchCase cases[] = {
        {"3 others, need 5 with caller", 3, false, 5, 5, true, true, 0},
        {"3 others, need 4 with caller", 3, false, 4, 4, true, false, 4},
        {"3 others, need 4 without caller", 3, false, 4, 4, false, true, 0},
        {"3 others, need 3 without caller", 3, false, 3, 6, false, false, 6},
        {"single-threaded, need 1 with caller", 3, true, 1, 4, true, false, 1},
        {"single-threaded, need 2 with caller", 3, true, 2, 4, true, true, 0},
        {"single-threaded, need 1 without caller", 3, true, 1, 4, false, true, 0},
        // the calling thread alone runs the batch
        {"no workers, need 1 with caller", 0, false, 1, 1, true, false, 1},
        {"no workers, need 1 of 4 with caller", 0, false, 1, 4, true, false, 1},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.label);
        TaskScheduler scheduler(c.workers);
        scheduler.SetGlobalSingleThreadedMode(c.globalSingleThreaded);
        int placed = PlaceBatch(scheduler, c);
        // idle workers are found once they have started
        for (int attempt = 0; attempt < 200 && !c.refused && c.maxPlaced > 1 && placed == 0; ++attempt) {
            // A zero may only mean that the workers are not idle yet, so rows that should succeed
            // get up to 200 more tries, 1 ms apart. Refused rows and rows limited to one task must
            // be right at the first try.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            placed = PlaceBatch(scheduler, c);
        }
        if (c.refused) {
            EXPECT_EQ(placed, 0);
        } else {
            EXPECT_LE(placed, c.maxPlaced);
            // a batch the calling thread can run alone always runs
            EXPECT_GT(placed, 0);
        }
    }
}

TEST(TaskSchedulerBatch, CallerRunsTaskZeroWhileThePlacedTasksRunBesideIt) {
    TaskScheduler scheduler(3);
    const std::thread::id caller = std::this_thread::get_id();
    int placed = 0;
    std::atomic<bool> zeroOnCaller{false};
    std::atomic<int> together{0};
    for (int attempt = 0; attempt < 200 && placed == 0; ++attempt) {
        // A refused attempt adds nothing to the count, so Wait returns at once and the next
        // attempt starts afresh.
        const TaskSemaphore semaphore(0);
        std::atomic<int> arrived{0};
        // Minimum and maximum are both 4, the caller plus three workers, so the batch is placed
        // whole or not at all.
        placed = scheduler.BatchEnqueueOnAvailableWorkers(
            semaphore,
            [&, semaphore](int index, int count) {
                if (index == 0) zeroOnCaller = std::this_thread::get_id() == caller;
                // every task spins until all have arrived: they must run at the same time
                ++arrived;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (arrived.load() < count && std::chrono::steady_clock::now() < deadline) {
                }
                // Only a task that saw the full count adds itself, so the final 4 proves that all
                // ran side by side.
                if (arrived.load() == count) ++together;
                semaphore.Done(1);
            },
            4, 4, true);
        // Keeps arrived alive until the tasks are finished with it, as they hold it by reference.
        semaphore.Wait();
        if (placed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(placed, 4);
    EXPECT_TRUE(zeroOnCaller.load());
    EXPECT_EQ(together.load(), 4);
}

}  // namespace task_scheduler_test
}  // namespace tavik
