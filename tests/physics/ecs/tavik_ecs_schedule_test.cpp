#include <gtest/gtest.h>
#include <tavik/span.h>
#include <ecs/tavik_ecs_schedule.h>

#include "support/assert_capture.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::ecs {
namespace tavik_ecs_schedule_test {

struct CWork {
    int value = 0;
};
struct TagSkip {};

// Where the systems report, from whichever thread runs them.
struct Journal {
    std::mutex mutex;
    std::vector<std::uint32_t> entities;
    std::vector<std::thread::id> threads;
    void Add(entt::entity e) {
        std::lock_guard lock(mutex);
        entities.push_back(entt::to_entity(e));
        threads.push_back(std::this_thread::get_id());
    }
};

using Mutable = entt::type_list<policy::AllowMutableExternalParams>;

void Record(Journal& journal, int bonus, entt::entity e, CWork& work, entt::exclude_t<TagSkip>) {
    work.value += bonus;
    journal.Add(e);
}

// Holds its task until `gate` opens, so that the tasks are still pending when counted.
void WaitAtGate(Journal& journal, TaskSemaphore gate, entt::entity e, CWork& work) {
    gate.Wait();
    work.value += 1;
    journal.Add(e);
}

// e0..e5 with CWork except e2; TagSkip on e4.
struct ScheduleFixture : ::testing::Test {
    entt::registry registry;
    Journal journal;
    std::vector<entt::entity> e;
    ScheduleFixture() {
        for (int i = 0; i < 6; ++i) e.push_back(registry.create());
        for (int i : {0, 1, 3, 4, 5}) registry.emplace<CWork>(e[i]);
        registry.emplace<TagSkip>(e[4]);
    }
    std::vector<int> Values() {
        std::vector<int> values;
        for (int i : {0, 1, 3, 4, 5}) values.push_back(registry.get<CWork>(e[i]).value);
        return values;
    }
};

TEST_F(ScheduleFixture, WithoutASchedulerEverythingRunsInlineInListOrder) {
    ASSERT_EQ(TaskScheduler::TryGet(), nullptr);
    TaskSemaphore semaphore(0);
    const std::vector<entt::entity> list = {e[5], e[2], e[4], e[0], e[3]};
    detail::ScheduleInvokeForEachImpl<Mutable>(semaphore, "Record", &Record, registry, list, std::ref(journal), 3);
    EXPECT_EQ(journal.entities, (std::vector<std::uint32_t>{5, 0, 3}));
    EXPECT_TRUE(std::all_of(journal.threads.begin(), journal.threads.end(),
                            [](std::thread::id id) { return id == std::this_thread::get_id(); }));
    EXPECT_TRUE(semaphore.IsDone());
    EXPECT_EQ(Values(), (std::vector<int>{3, 0, 3, 0, 3}));
}

TEST_F(ScheduleFixture, SingleThreadedModesAndALoneWorkerRunInline) {
    const auto runAll = [&] {
        TaskSemaphore semaphore(0);
        journal.entities.clear();
        detail::ScheduleInvokeForEachImpl<Mutable>(semaphore, "Record", &Record, registry, e, std::ref(journal), 1);
        // inline: done before the call returned, counter untouched
        EXPECT_EQ(journal.entities, (std::vector<std::uint32_t>{0, 1, 3, 5}));
        EXPECT_TRUE(semaphore.IsDone());
    };
    {
        TaskScheduler scheduler(0);
        runAll();
    }
    {
        TaskScheduler scheduler(2);
        scheduler.SetGlobalSingleThreadedMode(true);
        runAll();
        scheduler.SetGlobalSingleThreadedMode(false);
        TaskScheduler::PushLocalSingleThreadedMode();
        runAll();
        TaskScheduler::PopLocalSingleThreadedMode();
    }
    {
        // on the only worker, no other thread takes tasks: nested work runs inline there
        TaskScheduler scheduler(1);
        TaskSemaphore outer(0);
        scheduler.AddTask(outer, "outer", [&] { runAll(); });
        outer.Wait();
    }
}

TEST_F(ScheduleFixture, WithWorkersEachQualifyingEntityIsOneCountedTask) {
    test::AssertCapture capture;  // a miscount would lower the counter below zero
    TaskScheduler scheduler(3);
    TaskSemaphore semaphore(0);
    TaskSemaphore gate(1);
    detail::ScheduleInvokeForEachImpl<Mutable>(semaphore, "WaitAtGate", &WaitAtGate, registry, e, std::ref(journal),
                                               gate);
    // e0, e1, e3, e4, e5 qualify (e2 lacks CWork): the counter stands at exactly 5
    EXPECT_FALSE(semaphore.Done(4));
    EXPECT_TRUE(semaphore.Done(1));
    semaphore.Add(5);
    EXPECT_TRUE(journal.entities.empty());
    gate.Done(1);
    semaphore.Wait();
    EXPECT_TRUE(semaphore.IsDone());
    std::vector<std::uint32_t> ran = journal.entities;
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::uint32_t>{0, 1, 3, 4, 5}));
    EXPECT_EQ(Values(), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_TRUE(capture.Reports().empty());
    // the same semaphore carries the next batch; an empty list adds nothing
    detail::ScheduleInvokeForEachImpl<Mutable>(semaphore, "Record", &Record, registry, Span<const entt::entity>{},
                                               std::ref(journal), 1);
    EXPECT_TRUE(semaphore.IsDone());
    semaphore.Wait();
}

TEST_F(ScheduleFixture, ExternalsAreCopiedWhenScheduled) {
    TaskScheduler scheduler(2);
    TaskSemaphore semaphore(0);
    int bonus = 4;
    const std::vector<entt::entity> list = {e[0], e[1]};
    detail::ScheduleInvokeForEachImpl<Mutable>(semaphore, "Record", &Record, registry, list, std::ref(journal), bonus);
    bonus = 100;
    semaphore.Wait();
    EXPECT_EQ(registry.get<CWork>(e[0]).value, 4);
    EXPECT_EQ(registry.get<CWork>(e[1]).value, 4);
    EXPECT_EQ(journal.entities.size(), 2u);  // the reference wrapper reached the caller's journal
}

TEST_F(ScheduleFixture, TryScheduleReportsWhetherTheEntityQualified) {
    TaskSemaphore semaphore(0);
    // refused: no CWork, or the excluded tag; nothing runs, nothing is counted
    EXPECT_FALSE(TryScheduleInvokeOnEntity<Mutable>(semaphore, "Record", &Record, registry, e[2], std::ref(journal), 1));
    EXPECT_FALSE(TryScheduleInvokeOnEntity<Mutable>(semaphore, "Record", &Record, registry, e[4], std::ref(journal), 1));
    EXPECT_TRUE(journal.entities.empty());
    EXPECT_EQ(std::as_const(registry).storage<CWork>()->size(), 5u);
    // accepted inline (no scheduler) ...
    EXPECT_TRUE(TryScheduleInvokeOnEntity<Mutable>(semaphore, "Record", &Record, registry, e[0], std::ref(journal), 1));
    EXPECT_EQ(journal.entities, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(semaphore.IsDone());
    // ... and enqueued on a worker
    TaskScheduler scheduler(2);
    TaskSemaphore gate(1);
    EXPECT_TRUE(
        TryScheduleInvokeOnEntity<Mutable>(semaphore, "WaitAtGate", &WaitAtGate, registry, e[1], std::ref(journal), gate));
    EXPECT_FALSE(semaphore.IsDone());
    gate.Done(1);
    semaphore.Wait();
    EXPECT_EQ(journal.entities, (std::vector<std::uint32_t>{0, 1}));
}

}  // namespace tavik_ecs_schedule_test
}  // namespace tavik::ecs
