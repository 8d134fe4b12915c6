/*
 * Drives a scene that a Tavik context steps on a simulation thread while the test talks to it from
 * outside. The fixture creates a context with one asynchronous scene and hooks a log of step sizes
 * into its post-step callback. Work goes in as queued commands, which run on the simulation thread
 * and often write to the test's locals by reference; a wait for the queue has to come before those
 * locals are read or go out of scope. Steps are awaited through the log instead, by their total
 * number. The tests at the end do without the fixture and check which contexts and threads may
 * create such a scene.
 */
#include <world/tavik_query_components.h>
#include <scene/tavik_async_scene.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <support/assert_capture.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>
#include <support/test_actor_kind.h>

#include <tavik/actor.h>
#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavik_async_scene_test {

using namespace tavik;

// The tests compare these texts in full with EXPECT_STREQ, so a change of wording in the library
// has to be repeated here.
constexpr const char* kNoWorkerMessage =
    "AsyncScene creation requires at least one Tavik worker thread and single-threaded mode disabled. Create the "
    "Context with at least one worker thread and ensure single-threaded mode is disabled before calling "
    "CreateAsyncScene or CreateAsyncScenePaused.";
constexpr const char* kWorkerThreadMessage =
    "AsyncScene cannot be created from a Tavik worker thread. Create the AsyncScene from an application or control "
    "thread instead.";
constexpr const char* kFixedStepMessage = "AsyncStepParams::fixedTimeStepSeconds must be finite and non-negative.";
constexpr const char* kBoundsMessage = "AsyncStepParams dynamic time-step bounds must be finite.";
// a guard against a lost wake-up hanging the run; never reached when the scene works
constexpr auto kGuard = std::chrono::seconds(60);

// The sizes of the steps a scene took, as its post-step callback saw them; the test thread waits
// for a number of them.
class StepLog {
public:
    // The returned function holds a bare pointer to this log, so the log must outlive the scene's
    // use of it. It runs on the thread that steps the scene, while the other methods are called
    // from the test thread.
    std::function<void(StepInfo const&)> Callback() {
        return [this](StepInfo const& info) {
            std::lock_guard lock(_mutex);
            _sizes.push_back(info.timeStep);
            _condition.notify_all();
        };
    }
    // Returns false if the guard time runs out. The log is never cleared, so `count` is a total: a
    // test that wants n more steps asks for the present size plus n.
    bool WaitFor(size_t count) {
        std::unique_lock lock(_mutex);
        // The predicate is tested before the first sleep, so a count already reached returns at
        // once. It uses >= because a running scene may log several steps before the waiter gets
        // the lock.
        return _condition.wait_for(lock, kGuard, [&] { return _sizes.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can loop over it while the scene goes on
    // logging.
    std::vector<double> Sizes() {
        std::lock_guard lock(_mutex);
        return _sizes;
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    std::vector<double> _sizes;
};

// A context with `numWorkers` workers and one asynchronous scene, created paused unless asked.
class AsyncSceneTest : public testing::Test {
protected:
    // Returns void because the ASSERT macros leave the function with a plain return. The log is
    // hooked in after creation, so with `paused` false the first steps may be over before logging
    // begins; a paused scene loses none.
    void Create(bool paused = true, int numWorkers = 3) {
        owner = std::make_unique<test::ContextOwner>(numWorkers);
        Error error;
        async = paused ? owner->context->CreateAsyncScenePaused("async", error)
                       : owner->context->CreateAsyncScene("async", error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_NE(async, nullptr);
        async->RegisterPostStepCallback("log", steps.Callback(), 0);
    }
    // The scene, read on the simulation thread.
    Scene* GetScene() {
        Scene* scene = nullptr;
        // The command writes to a local of this function, so the wait has to stay between the
        // queueing and the return.
        async->QueueCommand([&scene](Scene* s) { scene = s; });
        async->WaitForQueuedCommands();
        return scene;
    }

    // Members are destroyed in reverse order, so the context, and with it the scene that calls
    // into the log, goes before the log does. With these two lines swapped, a late step could
    // write to a dead object.
    StepLog steps;
    std::unique_ptr<test::ContextOwner> owner;
    AsyncScene* async = nullptr;
};

// A paused scene keeps taking turns to run its queue, but it takes a step only on request or once
// unpaused.
TEST_F(AsyncSceneTest, APausedSceneRunsCommandsButStepsOnlyWhenAsked) {
    Create(true);
    EXPECT_TRUE(async->IsPaused());
    std::vector<int> order;
    for (int turn = 0; turn < 5; ++turn) {
        async->QueueCommand([&order, turn](Scene*) { order.push_back(turn); });
        async->WaitForQueuedCommands();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(steps.Sizes().empty());

    // one step of the fixed size, after which the scene is paused again
    async->RequestStepThenPause();
    ASSERT_TRUE(steps.WaitFor(1));
    EXPECT_TRUE(async->IsPaused());
    // Three more trips through the queue give the loop the chance to take a step it was not asked
    // for; the log must still hold the single step of 0.01 s.
    for (int turn = 0; turn < 3; ++turn) {
        async->QueueCommand([](Scene*) {});
        async->WaitForQueuedCommands();
    }
    EXPECT_EQ(steps.Sizes(), std::vector<double>{0.01});

    async->Pause(false);
    EXPECT_FALSE(async->IsPaused());
    ASSERT_TRUE(steps.WaitFor(4));
    async->Pause(true);
    // Running freely, the scene sizes its steps by elapsed time, so the exact values vary and only
    // their range can be checked.
    for (double size : steps.Sizes()) {
        EXPECT_GE(size, 0);
        EXPECT_LE(size, 0.01);
    }
}

TEST_F(AsyncSceneTest, IsPausedInsideACommandAnswersForTheTurn) {
    Create(true);
    // Each flag starts as the opposite of what is expected at the end, so a command that never ran
    // can't pass for a right answer.
    bool pausedBefore = false, pausedDuringStepTurn = true, pausedAfter = false;
    async->QueueCommand([&](Scene*) {
        pausedBefore = async->IsPaused();
        // both taken by the next turn: the command sees the single step pending
        async->RequestStepThenPause();
        async->QueueCommand([&](Scene*) { pausedDuringStepTurn = async->IsPaused(); });
    });
    ASSERT_TRUE(steps.WaitFor(1));
    async->QueueCommand([&](Scene*) { pausedAfter = async->IsPaused(); });
    async->WaitForQueuedCommands();
    EXPECT_TRUE(pausedBefore);
    EXPECT_FALSE(pausedDuringStepTurn);
    EXPECT_TRUE(pausedAfter);
}

// Negative bounds are raised to 0 and the lower bound is then cut down to the upper one: (0.5,
// 0.1) is stored as (0.1, 0.1), and (0.001, -1) as (0, 0). The fixed size is not adjusted, only
// accepted or refused. If both the bounds and the fixed size are bad, as with -inf and -1, the
// message is the one about the bounds.
TEST_F(AsyncSceneTest, StepParamsAreBoundedOrRefused) {
    Create(true);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double minStep, maxStep, fixedStep;
        const char* message;  // null: accepted
        double storedMin, storedMax;
    };
    // The ends of the range have the tolerance of a float. 1e-6f lies about 2.5e-9 of its size
    // below 1e-6 and is accepted, while a value 5e-7 of its size below is refused. The largest
    // dynamic step has no ceiling, as 1e300 shows.
    const Case cases[] = {
        {0.5, 0.1, 0.01, nullptr, 0.1, 0.1},
        {0.001, -1, 0.01, nullptr, 0, 0},
        {-0.2, 0.3, 0.02, nullptr, 0, 0.3},
        {0.002, 0.02, -0.0, nullptr, 0.002, 0.02},
        {0.002, 0.02, -0.001, kFixedStepMessage, 0, 0},
        {0.002, 0.02, inf, kFixedStepMessage, 0, 0},
        {0.002, 0.02, nan, kFixedStepMessage, 0, 0},
        // sizes Scene::Step refuses, and the ends of its range
        {0.002, 0.02, 1e-300,
         "AsyncStepParams::fixedTimeStepSeconds (1e-300 s) must be 0 or within 1e-06 s to 1e+06 s.", 0, 0},
        {0.002, 0.02, 2e6, "AsyncStepParams::fixedTimeStepSeconds (2e+06 s) must be 0 or within 1e-06 s to 1e+06 s.",
         0, 0},
        {0, 1e-9, 0.01, "AsyncStepParams::maxDynamicTimeStepSeconds (1e-09 s) must be 0 or less, or at least 1e-06 s.",
         0, 0},
        {0, 1e-6, 1e-6, nullptr, 0, 1e-6},
        // the floats a caller writes for the ends (1e-6f lies just below 1e-6), and sizes just past
        // the float rounding of an end, printed with the digits that put them outside the range
        {0, double(1e-6f), double(1e-6f), nullptr, 0, double(1e-6f)},
        {0, 0.01, double(1e6f), nullptr, 0, 0.01},
        {0, 1e-6 * (1 - 5e-7), 0.01,
         "AsyncStepParams::maxDynamicTimeStepSeconds (9.999995e-07 s) must be 0 or less, or at least 1e-06 s.", 0, 0},
        {0, 0.02, 1e-6 * (1 - 5e-7),
         "AsyncStepParams::fixedTimeStepSeconds (9.999995e-07 s) must be 0 or within 1e-06 s to 1e+06 s.", 0, 0},
        {0, 0.02, 1000000.5,
         "AsyncStepParams::fixedTimeStepSeconds (1000000.5 s) must be 0 or within 1e-06 s to 1e+06 s.", 0, 0},
        {0.5, 1e300, 1e6, nullptr, 0.5, 1e300},
        {nan, 0.02, 0.01, kBoundsMessage, 0, 0},
        {0.002, -inf, -1, kBoundsMessage, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from the same three values. None of them occurs in the table, so a
        // refusal that was applied in part would show.
        AsyncStepParams before;
        before.fixedTimeStepSeconds = 0.03;
        before.minDynamicTimeStepSeconds = 0.004;
        before.maxDynamicTimeStepSeconds = 0.05;
        Error setup;
        async->SetAsyncStepParams(before, setup);
        ASSERT_TRUE(setup.IsOK());

        AsyncStepParams params;
        params.minDynamicTimeStepSeconds = c.minStep;
        params.maxDynamicTimeStepSeconds = c.maxStep;
        params.fixedTimeStepSeconds = c.fixedStep;
        Error error;
        async->SetAsyncStepParams(params, error);
        const AsyncStepParams stored = async->GetAsyncStepParams();
        if (c.message == nullptr) {
            EXPECT_TRUE(error.IsOK()) << c.minStep << " " << c.maxStep << " " << c.fixedStep;
            EXPECT_EQ(stored.minDynamicTimeStepSeconds, c.storedMin) << c.minStep;
            EXPECT_EQ(stored.maxDynamicTimeStepSeconds, c.storedMax) << c.maxStep;
            EXPECT_EQ(stored.fixedTimeStepSeconds, c.fixedStep);
            // 0.0 and -0.0 compare equal, so the sign is checked apart: a fixed step of -0.0 is
            // stored as it came.
            EXPECT_EQ(std::signbit(stored.fixedTimeStepSeconds), std::signbit(c.fixedStep));
        } else {
            ASSERT_FALSE(error.IsOK());
            EXPECT_STREQ(error.message, c.message) << c.minStep << " " << c.maxStep << " " << c.fixedStep;
            EXPECT_EQ(stored.fixedTimeStepSeconds, 0.03);
            EXPECT_EQ(stored.minDynamicTimeStepSeconds, 0.004);
            EXPECT_EQ(stored.maxDynamicTimeStepSeconds, 0.05);
        }
    }

    // an error set before keeps the stored settings as they are
    Error earlier;
    earlier.SetFirstError("earlier", __FILE__, __LINE__);
    AsyncStepParams valid;
    valid.fixedTimeStepSeconds = 0.5;
    async->SetAsyncStepParams(valid, earlier);
    EXPECT_STREQ(earlier.message, "earlier");
    EXPECT_EQ(async->GetAsyncStepParams().fixedTimeStepSeconds, 0.03);
}

TEST_F(AsyncSceneTest, TheStepFunctionSizesStepsAndFallsBackWhenNegative) {
    Create(true);
    struct Case {
        double answer;
        double expected;
    };
    // the fixed rule stands in for a negative or NaN answer
    const Case cases[] = {{0.004, 0.004}, {0, 0}, {-1, 0.02}, {std::numeric_limits<double>::quiet_NaN(), 0.02}};
    size_t taken = 0;
    for (const Case& c : cases) {
        AsyncStepParams params;
        params.useFixedTimeStep = true;
        params.fixedTimeStepSeconds = 0.02;
        params.stepFunction = [answer = c.answer] { return answer; };
        Error error;
        async->SetAsyncStepParams(params, error);
        ASSERT_TRUE(error.IsOK());
        async->RequestStepThenPause();
        // The log still holds the steps of the earlier cases, so the number to wait for grows by
        // one each time. The scene is paused again after the step, so `back()` belongs to this
        // case.
        ASSERT_TRUE(steps.WaitFor(++taken));
        EXPECT_EQ(steps.Sizes().back(), c.expected) << c.answer;
    }
}

// Elapsed-time steps in quick turns (no least wait, a largest step of a microsecond, and a step
// function that always falls back) are never shorter than the least size Scene::Step takes, so
// Step refuses none of them.
TEST_F(AsyncSceneTest, ElapsedTimeStepsStayWithinTheStepRange) {
    Create(false);
    for (const bool withFunction : {false, true}) {
        test::LogCapture log;
        AsyncStepParams params;
        params.minDynamicTimeStepSeconds = 0;
        params.maxDynamicTimeStepSeconds = kMinTimeStepSeconds;
        if (withFunction) params.stepFunction = [] { return -1.0; };
        Error error;
        async->SetAsyncStepParams(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // Counted after the new settings are in. A step sized by the old ones may still be on its
        // way to the log and land at index `taken`, so the check further down begins at `taken +
        // 1`.
        const size_t taken = steps.Sizes().size();
        ASSERT_TRUE(steps.WaitFor(taken + 200));
        async->Pause(true);
        async->WaitForQueuedCommands();
        const std::vector<double> sizes = steps.Sizes();
        for (size_t i = taken + 1; i < sizes.size(); ++i)
            // the largest is the microsecond of the wall clock's nanoseconds, 1000 * 1e-9 s
            EXPECT_TRUE(sizes[i] == 0 || (sizes[i] >= kMinTimeStepSeconds && sizes[i] < 1.001 * kMinTimeStepSeconds))
                << sizes[i];
        EXPECT_TRUE(log.Texts(LogChannel::Error).empty());
        // The next pass waits for new steps and would sit out the guard time if the scene stayed
        // paused.
        async->Pause(false);
    }
}

// The actors and the fixed size are in place before the scene is unpaused, so the very first step
// already has 0.005 s and actors to solve for. That lets the test demand one exact size for the
// whole log.
TEST_F(AsyncSceneTest, FixedStepsFollowEachOtherAndStepTheIslands) {
    Create(true);
    Scene* scene = GetScene();
    std::vector<ActorHandle> actors;
    async->QueueCommand([&actors](Scene* s) {
        for (int i = 0; i < 3; ++i) {
            test::TestActorParams params;
            params.residual = 0;
            Error error;
            Actor* actor = static_cast<SceneImpl*>(s)->CreateActorImpl(test::TestActorKind(params), error);
            if (actor != nullptr) actors.push_back(actor->GetHandle());
        }
    });
    AsyncStepParams params;
    params.useFixedTimeStep = true;
    params.fixedTimeStepSeconds = 0.005;
    Error error;
    async->SetAsyncStepParams(params, error);
    async->WaitForQueuedCommands();
    ASSERT_EQ(actors.size(), 3u);
    async->Pause(false);
    ASSERT_TRUE(steps.WaitFor(5));
    async->Pause(true);
    async->WaitForQueuedCommands();
    const std::vector<double> sizes = steps.Sizes();
    for (double size : sizes) EXPECT_EQ(size, 0.005);
    double total = -1;
    ConvergenceStatus status = ConvergenceStatus::None;
    // Read in a command, so that the scene is asked on the thread that steps it. Five steps, for
    // instance, give a total of 5 * 0.005 = 0.025 s.
    async->QueueCommand([&](Scene* s) {
        total = s->GetTotalSimulationTime();
        status = s->GetSolverStats().convergenceStatus;
    });
    async->WaitForQueuedCommands();
    EXPECT_EQ(scene, GetScene());
    // every step counts: sums of a few hundred terms of 0.005 round far below 1e-12
    EXPECT_NEAR(total, 0.005 * static_cast<double>(sizes.size()), 1e-12);
    EXPECT_EQ(status, ConvergenceStatus::Converged);
}

// The scene can be looked up in the context, but only its asynchronous owner may end it. A direct
// destroy gets a warning and changes nothing, as the step requested afterwards shows.
TEST_F(AsyncSceneTest, TheSceneIsOwnedByTheAsyncSceneAndLivesOnItsThread) {
    Create(true);
    Scene* scene = GetScene();
    ContextImpl& context = owner->Impl();
    EXPECT_TRUE(context.IsValidScene(scene));
    EXPECT_EQ(context.GetScene(scene->GetHandle()), scene);
    EXPECT_EQ(async->GetContext(), owner->context);
    {
        test::LogCapture log;
        context.DestroyScene(scene);
        EXPECT_EQ(log.Texts(LogChannel::Warning),
                  std::vector<std::string>{"Cannot destroy scene directly because it is owned by an AsyncScene. Call "
                                           "DestroyAsyncScene instead.\n"});
    }
    EXPECT_TRUE(context.IsValidScene(scene));
    async->RequestStepThenPause();
    ASSERT_TRUE(steps.WaitFor(1));

    std::string threadName;
    bool onWorker = false;
    async->QueueCommand([&](Scene*) {
        // Linux keeps at most 15 characters of a thread name plus the terminating zero, so 16
        // bytes hold the longest one. The name expected below has just those 15.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        threadName = name;
        onWorker = TaskScheduler::IsCurrentThreadAWorker();
    });
    async->WaitForQueuedCommands();
    EXPECT_EQ(threadName, "Tavik AsyncScen");
    EXPECT_TRUE(onWorker);

    EXPECT_TRUE(context.IsValidAsyncScene(async));
    // Destroying the asynchronous scene takes its scene with it. From here on the pointers serve
    // only as values to look up, and both a second destroy and a destroy of null must return
    // normally.
    context.DestroyAsyncScene(async);
    EXPECT_FALSE(context.IsValidAsyncScene(async));
    EXPECT_FALSE(context.IsValidScene(scene));
    context.DestroyAsyncScene(async);
    context.DestroyAsyncScene(nullptr);
    EXPECT_FALSE(context.IsValidAsyncScene(nullptr));
}

// Of the three handles tried, only the live actor's reaches its command and only the destroyed
// one's earns a warning. The empty handle and the null command are dropped without one.
TEST_F(AsyncSceneTest, ActorCommandsFindTheirActorOrWarn) {
    Create(true);
    ActorHandle live, destroyed;
    async->QueueCommand([&](Scene* s) {
        Error error;
        live = static_cast<SceneImpl*>(s)->CreateActorImpl(test::TestActorKind({}), error)->GetHandle();
        destroyed = static_cast<SceneImpl*>(s)->CreateActorImpl(test::TestActorKind({}), error)->GetHandle();
        s->DestroyActor(destroyed);
    });
    async->WaitForQueuedCommands();
    std::vector<ActorHandle> seen;
    test::LogCapture log;
    for (ActorHandle handle : {live, destroyed, ActorHandle{}})
        async->QueueActorCommand(handle, [&seen](Actor* actor) { seen.push_back(actor->GetHandle()); });
    async->QueueActorCommand(live, nullptr);
    async->WaitForQueuedCommands();
    EXPECT_EQ(seen, std::vector<ActorHandle>{live});
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"QueueActorCommand called with invalid ActorHandle (" +
                                       std::to_string(destroyed.value) + ").\n"});
}

// The query handle comes back at once; registration and cancelling run on the simulation thread,
// and a refused registration is a warning there.
TEST_F(AsyncSceneTest, ActorQueriesAreQueuedUnderHandlesDrawnAtOnce) {
    Create(true);
    ActorHandle actor;
    async->QueueCommand([&](Scene* s) {
        Error error;
        actor = static_cast<SceneImpl*>(s)->CreateActorImpl(test::TestActorKind({}), error)->GetHandle();
    });
    async->WaitForQueuedCommands();
    const auto entity = static_cast<entt::entity>(static_cast<uint32_t>(actor.value));
    // Tells how many registrations the actor's distance query holds: 0 without a component, -1 if
    // the command never ran. Its wait also covers registrations and cancellations queued before
    // it, so their effects are in when it returns.
    const auto count = [&] {
        int32_t references = -1;
        async->QueueCommand([&](Scene* s) {
            const auto* query = static_cast<SceneImpl*>(s)->GetRegistry().try_get<CQuerySdfDistances>(entity);
            references = query == nullptr ? 0 : query->referenceCount;
        });
        async->WaitForQueuedCommands();
        return references;
    };

    EXPECT_EQ(async->RegisterActorQuery(ActorHandle{}, QueryType::SdfDistances, false), 0u);
    test::LogCapture log;
    const QueryHandle distances = async->RegisterActorQuery(actor, QueryType::SdfDistances, false);
    // The low half counts the handles drawn: this one is 1 and the next is 2, so the call with the
    // empty actor handle used none up. The high half differs with the query type.
    EXPECT_EQ(distances, 0x0000000B00000001u);
    EXPECT_EQ(count(), 1);
    // A handle comes back although the registration fails later, so a nonzero handle is no proof
    // that the query exists.
    const QueryHandle refused = async->RegisterActorQuery(actor, QueryType::NodePositions, false);
    EXPECT_EQ(refused, 0x0000000000000002u);
    async->CancelActorQuery(actor, distances);
    EXPECT_EQ(count(), 0);
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string prefix = "RegisterActorQuery failed for QueryType 0. Reason: ";
    const std::string suffix = "): QueryType::NodePositions is only supported for soft and shell actors.\n";
    EXPECT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[0].substr(warnings[0].size() - suffix.size()), suffix);
}

// The simulation thread can't wait for its own queue, since it would have to leave the running
// command to empty it. The command calls the wait twice; both calls return at once, and only one
// error is logged.
TEST_F(AsyncSceneTest, WaitingOnTheSimulationThreadReturnsAtOnceAndLogsOnce) {
    Create(true);
    test::LogCapture log;
    bool laterRan = false, laterRanBeforeReturn = true;
    async->QueueCommand([&](Scene*) {
        async->QueueCommand([&](Scene*) { laterRan = true; });
        async->WaitForQueuedCommands();
        laterRanBeforeReturn = laterRan;
        async->WaitForQueuedCommands();
    });
    async->WaitForQueuedCommands();
    EXPECT_FALSE(laterRanBeforeReturn);
    // the nested command was queued after this thread's wait began: only a second wait covers it
    async->WaitForQueuedCommands();
    EXPECT_TRUE(laterRan);
    EXPECT_EQ(log.Texts(LogChannel::Error),
              std::vector<std::string>{
                  "AsyncScene::WaitForQueuedCommands must not be called from the simulation thread (would "
                  "self-deadlock). Returning without waiting. Previously queued commands may not have executed yet. "
                  "Do not rely on their effects.\n"});
}

// A command that throws must neither end the loop nor leave a waiter hanging. The exception
// surfaces as a single failed check that carries its text, and the command queued after it still
// runs.
TEST_F(AsyncSceneTest, AThrowingCommandIsReportedAndTheLoopGoesOn) {
    Create(true);
    test::AssertCapture capture;
    bool laterRan = false;
    async->QueueCommand([](Scene*) { throw std::runtime_error("boom"); });
    async->QueueCommand([&laterRan](Scene*) { laterRan = true; });
    async->WaitForQueuedCommands();
    EXPECT_TRUE(laterRan);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].message, "A task threw the exception \"boom\"; it counts as done.");
}

// Four threads queue 50 commands each into a running scene, 200 in all, interleaved as the threads
// happen to run. Each thread must find its own 50 done, in the order it queued them, when its wait
// returns.
TEST_F(AsyncSceneTest, SeveralThreadsWaitForTheirOwnCommands) {
    Create(false);
    constexpr int kThreads = 4, kCommands = 50;
    // Sized before the threads start and not resized later, so the inner lists stay in place. Only
    // the simulation thread appends to them, and a waiting thread reads only its own.
    std::vector<std::vector<int>> ran(kThreads);
    std::vector<char> allRanOnReturn(kThreads, 0);  // one byte per thread, no shared words
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCommands; ++i) async->QueueCommand([&ran, t, i](Scene*) { ran[t].push_back(i); });
            async->WaitForQueuedCommands();
            std::vector<int> expected(kCommands);
            for (int i = 0; i < kCommands; ++i) expected[i] = i;
            // written by the simulation thread before the waiter was released
            allRanOnReturn[t] = ran[t] == expected;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(allRanOnReturn[t] != 0) << t;
}

TEST(AsyncSceneCreation, IsRefusedWithoutAnotherWorkerThread) {
    {
        test::ContextOwner owner(0);
        Error error;
        EXPECT_EQ(owner.context->CreateAsyncScene("async", error), nullptr);
        EXPECT_STREQ(error.message, kNoWorkerMessage);
    }
    {
        test::ContextOwner owner(2);
        owner.context->SetIsSingleThreaded(true);
        Error error;
        EXPECT_EQ(owner.context->CreateAsyncScenePaused("async", error), nullptr);
        EXPECT_STREQ(error.message, kNoWorkerMessage);
    }
    {
        // a worker with no other worker beside it: the worker-thread message comes first
        test::ContextOwner owner(1);
        Error error;
        AsyncScene* created = nullptr;
        // The creation runs as a task and the semaphore makes this thread wait for it, so
        // `created` and `error` are settled, and still in scope, when they are used.
        TaskSemaphore done(0);
        owner.Impl().GetTaskScheduler().AddTask(
            done, "create", [&] { created = owner.context->CreateAsyncScene("async", error); });
        done.Wait();
        EXPECT_EQ(created, nullptr);
        EXPECT_STREQ(error.message, kWorkerThreadMessage);
    }
    {
        test::ContextOwner owner(2);
        Error error;
        // There are workers enough here, so the held error alone stops the call, and it keeps its
        // text.
        error.SetFirstError("earlier", __FILE__, __LINE__);
        EXPECT_EQ(owner.context->CreateAsyncScene("async", error), nullptr);
        EXPECT_STREQ(error.message, "earlier");
        EXPECT_EQ(owner.context->GetScene(SceneHandle{{2}}), nullptr);
    }
}

// The scene's loop occupies a worker, so with a single one no other is left to help it; the step
// must still finish.
TEST(AsyncSceneCreation, OneWorkerSuffices) {
    test::ContextOwner owner(1);
    Error error;
    AsyncScene* async = owner.context->CreateAsyncScenePaused("async", error);
    ASSERT_NE(async, nullptr);
    StepLog steps;
    async->RegisterPostStepCallback("log", steps.Callback(), 0);
    async->RequestStepThenPause();
    ASSERT_TRUE(steps.WaitFor(1));
    // the context's teardown stops it
}

}  // namespace tavik_async_scene_test
