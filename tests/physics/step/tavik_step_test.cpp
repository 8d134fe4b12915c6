/*
 * Drives Scene::Step from outside and checks what it leaves behind: the step count and scene time,
 * the condensed solver statistics, the thread binding, the timing figures and the order of the
 * islands. The StepTest cases plant bare statistics or status components in the registry and let a
 * step condense them, so nothing has to be solved. The StepPipelineTest cases create test actors
 * that are solved and watch the islands through a callback on the registry. The closing tests
 * compare whole runs byte for byte.
 */
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <world/tavik_island_solver_stats.h>
#include <scene/tavik_scene.h>
#include <step/tavik_rigid_batch.h>
#include <step/tavik_step.h>

#include <support/assert_capture.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>
#include <support/test_actor_kind.h>

#include <tavik_core/contact/prev_rigid_velocity.h>

#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tavik {
namespace tavik_step_test {

// The entities its helpers plant carry a single component and no actor, so the step has nothing to
// solve for them. The planted values therefore reach the scene's statistics unchanged, and a test
// can compute the expected figure by hand.
class StepTest : public test::SceneFixture {
protected:
    StepTest() : SceneFixture(1, "stepping") {}

    // Reads the counter out of the registry's context variables, because the count is wanted even
    // after steps that throw or are refused. The counter must already exist when this is called,
    // since the result of find is dereferenced directly.
    uint64_t StepCount() { return scene->GetRegistry().ctx().find<CSceneStepCounter>()->value; }
    // An island entity whose last step reported these stages.
    void AddIsland(std::initializer_list<StageSolverStats> stages) {
        entt::registry& registry = scene->GetRegistry();
        CIslandSolverStats& stats = registry.emplace<CIslandSolverStats>(registry.create());
        for (const StageSolverStats& stage : stages) stats.stageStats.emplace_back(stage);
    }
    // Sets the step status alone. The scene reports the worst status among its actors, so planting
    // a few of these is enough to choose what the scene says.
    void AddActor(ConvergenceStatus status) {
        entt::registry& registry = scene->GetRegistry();
        registry.emplace<CConvergenceStatus>(registry.create()).stepStatus = status;
    }
};

TEST_F(StepTest, AnInvalidStepSizeChangesNothingAndIsLogged) {
    int calls = 0;
    scene->RegisterPreStepCallback("pre", [&](const StepInfo&) { ++calls; }, 0);
    scene->RegisterPostStepCallback("post", [&](const StepInfo&) { ++calls; }, 0);
    struct Case {
        double dt;
        const char* line;
    };
    const Case cases[] = {
        {-0.001, "The time-step size (-0.001 s) is invalid. No step will be taken.\n"},
        {std::numeric_limits<double>::quiet_NaN(), "The time-step size (nan s) is invalid. No step will be taken.\n"},
        {std::numeric_limits<double>::infinity(), "The time-step size (inf s) is invalid. No step will be taken.\n"},
        {-std::numeric_limits<double>::infinity(),
         "The time-step size (-inf s) is invalid. No step will be taken.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::LogCapture log;
        scene->Step(c.dt);
        EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{c.line});
        // The expected error is also the sole line captured, so a refused step logs nothing beside
        // it.
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    // The switch takes no scene or context, so it outlives this test unless it is turned back on
    // below.
    EnableLogChannel(LogChannel::Error, false);
    {
        test::LogCapture log;
        scene->Step(-1);
        EXPECT_TRUE(log.Lines().empty());
    }
    EnableLogChannel(LogChannel::Error, true);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(StepCount(), 0u);
    EXPECT_EQ(scene->GetTotalSimulationTime(), 0.0);
    // 0.01 is what a scene reports before it has taken any step. A refused size must not replace
    // it, and a NaN stored here would spread into whatever divides by the last step.
    EXPECT_EQ(scene->GetLastTimeStep(), 0.01);
    EXPECT_EQ(scene->GetPerformanceStats().stepSeconds, 0.0);
}

TEST_F(StepTest, AStepOfSizeZeroCountsAndCallsButKeepsTheTime) {
    std::vector<std::string> calls;
    // Registered ahead of the pre-step callback, so the expected order "pre", "post" can come from
    // the phases of the step and not from the order of registration.
    scene->RegisterPostStepCallback("post", [&](const StepInfo& info) {
        calls.push_back("post " + std::to_string(info.timeStep));
        EXPECT_EQ(info.scene, scene);
    }, 0);
    scene->RegisterPreStepCallback("pre", [&](const StepInfo& info) {
        calls.push_back("pre " + std::to_string(info.timeStep));
        EXPECT_EQ(info.scene, scene);
    }, 0);
    AddIsland({{7, 3, 1, 2}});  // left from an earlier step: a step of size 0 reports zeros
    scene->Step(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"pre 0.000000", "post 0.000000"}));
    EXPECT_EQ(StepCount(), 1u);
    EXPECT_EQ(scene->GetTotalSimulationTime(), 0.0);
    // The step counts but leaves the last step size at its initial 0.01, so a zero never takes the
    // place of a usable size.
    EXPECT_EQ(scene->GetLastTimeStep(), 0.01);
    const SolverStats stats = scene->GetSolverStats();
    EXPECT_EQ(stats.maxNewtonIterations, 0);
    EXPECT_EQ(stats.residualNorm, 0.0);
    EXPECT_EQ(stats.maxLineSearchIterations, 0);
    EXPECT_EQ(stats.convergenceStatus, ConvergenceStatus::None);
    EXPECT_EQ(scene->GetDebugStats(), 0.0f);
    EXPECT_EQ(scene->GetPerformanceStats().simulationSeconds, 0.0);
}

TEST_F(StepTest, PositiveStepsAdvanceTheSceneTime) {
    scene->Step(0.01);
    EXPECT_DOUBLE_EQ(scene->GetTotalSimulationTime(), 0.01);
    EXPECT_EQ(scene->GetLastTimeStep(), 0.01);
    scene->Step(0.02);
    EXPECT_DOUBLE_EQ(scene->GetTotalSimulationTime(), 0.03);
    EXPECT_EQ(scene->GetLastTimeStep(), 0.02);
    // The component keeps the start of the last step while the getter gives its end: after steps
    // of 0.01 and 0.02 the stored total is 0.01 and the getter returns 0.03. Code that reads the
    // component directly sees the earlier time.
    const CSceneTime& time = *scene->GetRegistry().ctx().find<CSceneTime>();
    EXPECT_DOUBLE_EQ(time._totalSeconds, 0.01);  // the start of the last step
    EXPECT_EQ(time._deltaSecondsPrev, 0.01);
    scene->Step(0);
    EXPECT_DOUBLE_EQ(scene->GetTotalSimulationTime(), 0.03);
    EXPECT_EQ(StepCount(), 3u);
}

// With nothing to sum or compare, the figures must come out as plain zeros and the status as None,
// not as values left by an empty maximum or mean.
TEST_F(StepTest, ASceneWithoutIslandsReportsZeros) {
    scene->Step(0.01);
    const SolverStats stats = scene->GetSolverStats();
    EXPECT_EQ(stats.residualNorm, 0.0);
    EXPECT_EQ(stats.maxNewtonIterations, 0);
    EXPECT_EQ(stats.convergenceStatus, ConvergenceStatus::None);
}

TEST_F(StepTest, IslandStatisticsAreCondensedOverIslandsAndStages) {
    struct Case {
        const char* name;
        IntegrationMethod method;
        std::vector<std::vector<StageSolverStats>> islands;
        double residual;
        int newton, lineSearch;
        float debug;
    };
    // The residual is the root of the squares summed over islands and stages, divided by the
    // number of stages and not of islands. Two single-stage islands with 3 and 4 give sqrt(25 / 1)
    // = 5; one island with stages 3 and 4 gives sqrt(25 / 2); the last case sums 1 + 4 + 4 + 16 =
    // 25 over three stages and gives sqrt(25 / 3). The other figures are plain maxima over all
    // stages.
    const Case cases[] = {
        {"two single-stage islands", IntegrationMethod::BackwardEuler, {{{3, 2, 0.5f, 1}}, {{4, 5, 0.25f, 7}}}, 5, 5, 7,
         0.5f},
        {"one two-stage island", IntegrationMethod::DIRK22, {{{3, 1, 0, 0}, {4, 9, 2, 3}}}, std::sqrt(12.5), 9, 3, 2},
        {"three stages, two islands",
         IntegrationMethod::DIRK33,
         {{{1, 1, 0, 0}, {2, 1, 0, 0}, {2, 1, 0, 0}}, {{0, 4, 0, 0}, {0, 0, 0, 0}, {4, 0, 0, 0}}},
         std::sqrt(25.0 / 3.0), 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a context of its own, so islands planted for one method cannot be counted
        // in the next. The stages planted per island have to match the method (one, two or three
        // here), because a mismatch is a failed check.
        Context* own = CreateContext(0);
        auto* s = static_cast<SceneImpl*>(own->CreateScene("stats"));
        SolverParams params;
        params.integrationMethod = c.method;
        Error error;
        s->SetSolverParams(params, error);
        entt::registry& registry = s->GetRegistry();
        for (const auto& island : c.islands) {
            auto& stats = registry.emplace<CIslandSolverStats>(registry.create());
            for (const StageSolverStats& stage : island) stats.stageStats.emplace_back(stage);
        }
        s->Step(0.01);
        const SolverStats stats = s->GetSolverStats();
        EXPECT_NEAR(stats.residualNorm, c.residual, 1e-12);
        EXPECT_EQ(stats.maxNewtonIterations, c.newton);
        EXPECT_EQ(stats.maxLineSearchIterations, c.lineSearch);
        EXPECT_EQ(s->GetDebugStats(), c.debug);
        DestroyContext(own);
    }
}

// What a scene of `numIslands` three-stage islands and as many actors' statuses reports after one
// step on `workers` workers, its warnings, and how they name the actor at position 500. Stage
// residuals span six decades (so that the order of the sum shows in its bits); the actors at
// positions 40, 350 and 500 ended NotConverged.
struct Condensed {
    SolverStats stats;
    float debug = 0;
    std::vector<std::string> warnings;
    std::string last;
};

Condensed CondensedStats(int workers, int numIslands) {
    test::ContextOwner owner(workers);
    auto* s = static_cast<SceneImpl*>(owner.context->CreateScene("many islands"));
    SolverParams params;
    params.integrationMethod = IntegrationMethod::DIRK33;
    Error error;
    s->SetSolverParams(params, error);
    entt::registry& registry = s->GetRegistry();
    // The seed, the distributions and the order of the draws are repeated in the test that
    // computes the expected figures. Changing one side alone makes the two disagree.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> decade(-3.0f, 3.0f);
    std::uniform_int_distribution<int> iterations(0, 40);
    for (int i = 0; i < numIslands; ++i) {
        auto& stats = registry.emplace<CIslandSolverStats>(registry.create());
        // The four values are drawn inside a braced initializer, which C++ evaluates from left to
        // right: residual, Newton iterations, consistency ratio, line-search iterations. A call
        // with parentheses would leave that order to the compiler and break the match with the
        // expected figures.
        for (int k = 0; k < 3; ++k)
            stats.stageStats.emplace_back(StageSolverStats{std::pow(10.0f, decade(rng)), iterations(rng),
                                                           0.001f * float(iterations(rng)), iterations(rng)});
    }
    Condensed out;
    for (int i = 0; i < numIslands; ++i) {
        // None of these three positions is a multiple of 3, and they are tested first, so the
        // NotConverged actors stand among Converged and Stopped ones and must outrank both.
        const bool far = i == 40 || i == 350 || i == 500;
        const entt::entity actor = registry.create();
        registry.emplace<CConvergenceStatus>(actor).stepStatus = far           ? ConvergenceStatus::NotConverged
                                                                 : i % 3 == 0 ? ConvergenceStatus::Stopped
                                                                              : ConvergenceStatus::Converged;
        // The mask keeps the low 20 bits, the index part of a 32-bit EnTT entity, without its
        // version. The trailing space keeps the search exact: "actor #12 " is not found in a text
        // naming actor #123. The name is filled in only when numIslands is above 500.
        if (i == 500) out.last = "actor #" + std::to_string(entt::to_integral(actor) & 0xfffff) + " ";
    }
    // Opened after the setup, so the warnings kept are those of the one step.
    test::LogCapture log;
    s->Step(0.01);
    out.stats = s->GetSolverStats();
    out.debug = s->GetDebugStats();
    out.warnings = log.Texts(LogChannel::Warning);
    return out;
}

// Islands summed over the workers: the root of the mean squared stage residual within rounding of
// a long-double sum (1e-12 relative: a lost island moves it by far more), the maxima and the worst
// status exactly, the actor the warning names the last stored NotConverged one, and each figure
// the same bits at 0, 2 and 8 workers.
TEST(StepStatistics, ManyIslandsAreCondensedToTheSameBitsAtAnyWorkerCount) {
    constexpr int kIslands = 700;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> decade(-3.0f, 3.0f);
    std::uniform_int_distribution<int> iterations(0, 40);
    long double squares = 0;
    int newton = 0, lineSearch = 0;
    float ratio = 0;
    for (int i = 0; i < kIslands; ++i)
        for (int k = 0; k < 3; ++k) {
            // The power is taken in float, as where the islands are planted, and only then
            // widened. Computing it in double would give slightly different residuals and use up
            // the tolerance of 1e-12.
            const double r = std::pow(10.0f, decade(rng));
            squares += static_cast<long double>(r) * r;
            newton = std::max(newton, iterations(rng));
            ratio = std::max(ratio, 0.001f * float(iterations(rng)));
            lineSearch = std::max(lineSearch, iterations(rng));
        }
    // Divided by the 3 stages and not by the 2100 residuals, in keeping with how a scene condenses
    // several islands.
    const double expected = double(std::sqrt(squares / 3));
    // The reference run has no workers, and the loop runs that count again, so the first pass
    // checks that a repeated run gives the same bits before other worker counts are compared with
    // it.
    const Condensed serial = CondensedStats(0, kIslands);
    for (const int workers : {0, 2, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const Condensed c = CondensedStats(workers, kIslands);
        EXPECT_NEAR(c.stats.residualNorm, expected, 1e-12 * expected);
        // Compared as integers, so a difference in the last bit fails. Summing in whatever order
        // the workers finish would pass the tolerance above and fail here.
        EXPECT_EQ(std::bit_cast<uint64_t>(c.stats.residualNorm), std::bit_cast<uint64_t>(serial.stats.residualNorm));
        EXPECT_EQ(c.stats.maxNewtonIterations, newton);
        EXPECT_EQ(c.stats.maxLineSearchIterations, lineSearch);
        EXPECT_EQ(c.debug, ratio);
        EXPECT_EQ(c.stats.convergenceStatus, ConvergenceStatus::NotConverged);
        ASSERT_EQ(c.warnings.size(), 1u);
        EXPECT_NE(c.warnings[0].find(c.last), std::string::npos) << c.warnings[0] << " names not " << c.last;
        EXPECT_EQ(c.warnings, serial.warnings);
    }
}

TEST_F(StepTest, TheDebugStatisticIsReachableThroughTheInterface) {
    AddIsland({{1, 1, 0.75f, 0}});
    scene->Step(0.01);
    Error error;
    EXPECT_EQ(experimental::GetDebugStats(scene, error), 0.75f);
    EXPECT_TRUE(error.IsOK());
    // This call sets the error, and the same error object goes into the next one. That one returns
    // 0 although its scene is valid and still holds 0.75, so a caller must clear or replace an
    // error before asking again.
    EXPECT_EQ(experimental::GetDebugStats(nullptr, error), 0.0f);
    EXPECT_STREQ(error.message, "Invalid scene pointer");
    EXPECT_EQ(experimental::GetDebugStats(scene, error), 0.0f);  // an error already set
}

TEST_F(StepTest, OneDivergedActorMakesTheSceneDiverged) {
    AddActor(ConvergenceStatus::Converged);
    // Stored between two milder statuses, so taking just the first or the last actor's status
    // would not give Diverged.
    AddActor(ConvergenceStatus::Diverged);
    AddActor(ConvergenceStatus::Stopped);
    scene->Step(0.01);
    EXPECT_EQ(scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Diverged);
}

TEST_F(StepTest, AnIslandWithTheWrongStageCountIsAFailedCheck) {
    // Must exist before the step, so that the failed check is recorded for the test to read. The
    // two planted stages do not match the scene's default integration method.
    test::AssertCapture capture;
    AddIsland({{1, 1, 0, 0}, {1, 1, 0, 0}});
    scene->Step(0.01);
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "islandNumStages == numStages");
    EXPECT_EQ(reports[0].message, "Unexpected number of integration stages");
}

TEST_F(StepTest, TheStepBindsAnUnboundThreadForItsDuration) {
    TaskScheduler* during = nullptr;
    scene->RegisterPreStepCallback("probe", [&](const StepInfo&) { during = TaskScheduler::TryGet(); }, 0);
    // A fresh thread is needed because the thread that makes a context is bound to it, so the
    // test's own thread could not show the unbound case. The binding is read inside the callback,
    // the one moment at which it exists.
    std::thread([&] {
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
        scene->Step(0.01);
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    }).join();
    EXPECT_NE(during, nullptr);

    // a thread the application bound stays bound
    TaskScheduler* bound = nullptr;
    // This step overwrites the pointer left by the first one, so the comparison after the join
    // concerns the bound thread alone. The join also orders the writes before the reads, and
    // neither pointer needs a lock.
    std::thread([&] {
        context->BindThisThread();
        bound = TaskScheduler::TryGet();
        scene->Step(0.01);
        EXPECT_EQ(TaskScheduler::TryGet(), bound);
        context->UnbindThisThread();
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    }).join();
    EXPECT_EQ(during, bound);
}

TEST_F(StepTest, AThreadBoundToAnotherContextStepsOnThisOnesSchedulerAndIsBoundBackAfter) {
    TaskScheduler* during = nullptr;
    scene->RegisterPreStepCallback("probe", [&](const StepInfo&) { during = TaskScheduler::TryGet(); }, 0);
    std::thread([&] {
        // the thread that makes a context is bound to it
        const test::ContextOwner other(1);
        TaskScheduler* otherScheduler = TaskScheduler::TryGet();
        // A failed ASSERT leaves only this lambda, not the test. The probe pointer would then
        // still be null and the comparison after the join would fail too.
        ASSERT_EQ(otherScheduler, &other.Impl().GetTaskScheduler());
        scene->Step(0.01);
        EXPECT_EQ(TaskScheduler::TryGet(), otherScheduler);
        // and a step of the other context's own scene keeps it as it is
        Scene* otherScene = other.context->CreateScene("other");
        otherScene->Step(0.01);
        EXPECT_EQ(TaskScheduler::TryGet(), otherScheduler);
    }).join();
    EXPECT_EQ(during, &static_cast<ContextImpl*>(context)->GetTaskScheduler());
}

TEST_F(StepTest, AThrowingCallbackLeavesTheStepAndUndoesTheBinding) {
    scene->RegisterPostStepCallback("thrower", [](const StepInfo&) { throw std::runtime_error("boom"); }, 0);
    std::thread([&] {
        // The exception has to be caught on this thread, since one that escapes a std::thread's
        // function ends the process.
        EXPECT_THROW(scene->Step(0.01), std::runtime_error);
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    }).join();
    // The throw comes from a post-step callback, by which time the step has already been counted.
    // A step left by an exception is therefore not rolled back.
    EXPECT_EQ(StepCount(), 1u);
}

TEST_F(StepTest, WithoutARecorderNoStepSpendsTimeRecording) {
    scene->RegisterPostStepCallback("post", [](const StepInfo&) {}, 0);
    for (double dt : {0.01, 0.0, 0.02}) {
        scene->Step(dt);
        EXPECT_EQ(scene->GetPerformanceStats().recordingSeconds, 0.0) << dt;
    }
}

TEST_F(StepTest, CallbackTimeIsAttributedToItsPhase) {
    const auto nap = std::chrono::milliseconds(5);
    scene->RegisterPreStepCallback("pre", [&](const StepInfo&) { std::this_thread::sleep_for(nap); }, 0);
    scene->RegisterPostStepCallback("post", [&](const StepInfo&) { std::this_thread::sleep_for(2 * nap); }, 0);
    scene->Step(0.01);
    const PerformanceStats stats = scene->GetPerformanceStats();
    // sleep_for may sleep longer than asked but not shorter, so lower bounds hold on a loaded
    // machine. The two sleeps differ, 5 and 10 ms, so swapping the two figures would fail the
    // second bound.
    EXPECT_GE(stats.preStepCallbackSeconds, 0.005);
    EXPECT_GE(stats.postStepSeconds, 0.010);
    EXPECT_GE(stats.stepSeconds, stats.preStepCallbackSeconds + stats.postStepSeconds);
    // The scene is empty, so its simulation part should stay well below the 5 ms sleep. Were the
    // sleep counted there as well, this would fail.
    EXPECT_LT(stats.simulationSeconds, stats.preStepCallbackSeconds);
}


// Each part reads the clock once at its end, sharing its start with the part before: every figure
// is non-negative, the parts together take no more than the step, and a part with nothing to run
// (no callback of its kind) reports exactly 0, for steps of size 0 and above.
TEST_F(StepTest, ThePartsOfAStepAreNonNegativeAndFitInTheStep) {
    struct Case {
        bool pre, post;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        CallbackHandle preId{}, postId{};
        if (c.pre) preId = scene->RegisterPreStepCallback("pre", [](const StepInfo&) {}, 0);
        if (c.post) postId = scene->RegisterPostStepCallback("post", [](const StepInfo&) {}, 0);
        for (const double dt : {0.01, 0.0, 0.02}) {
            scene->Step(dt);
            const PerformanceStats stats = scene->GetPerformanceStats();
            const std::string what = std::to_string(c.pre) + std::to_string(c.post) + " dt " + std::to_string(dt);
            for (const double part : {stats.preStepCallbackSeconds, stats.simulationSeconds, stats.postStepSeconds,
                                      stats.recordingSeconds})
                EXPECT_GE(part, 0.0) << what;
            EXPECT_LE(stats.preStepCallbackSeconds + stats.simulationSeconds + stats.postStepSeconds +
                          stats.recordingSeconds,
                      stats.stepSeconds)
                << what;
            EXPECT_GT(stats.stepSeconds, 0.0) << what;
            if (!c.pre) {
                EXPECT_EQ(stats.preStepCallbackSeconds, 0.0) << what;
            }
            if (!c.post) {
                EXPECT_EQ(stats.postStepSeconds, 0.0) << what;
            }
            if (dt == 0) {
                EXPECT_EQ(stats.simulationSeconds, 0.0) << what;
            }
        }
        // Both are cancelled before the next combination, which expects exactly 0 for a kind it
        // does not register. Where a kind was not registered, the default handle is passed.
        scene->CancelCallback(preId);
        scene->CancelCallback(postId);
    }
}

// Scenes of solved test actors, each test actor in an island of its own unless joined.
class StepPipelineTest : public test::TestActorSceneFixture {
protected:
    // With no workers by default, the islands are stepped inline on the calling thread, and tests
    // may rely on their order.
    explicit StepPipelineTest(int numWorkerThreads = 0) : TestActorSceneFixture(numWorkerThreads) {}

    entt::entity NewSolvedActor(float residual = 0) {
        test::TestActorParams params;
        params.residual = residual;
        return NewActor(params);
    }
    // The islands in the order the step visits them, with the threads that stepped them.
    struct Visit {
        entt::entity island;
        std::thread::id thread;
    };
    // Takes one step of 0.01 s. The lock is there for fixtures with workers, whose islands report
    // from several threads at once. The callback refers to the local list and mutex, so it has to
    // be removed before they go out of scope.
    std::vector<Visit> RecordIslandSteps() {
        std::vector<Visit> visits;
        std::mutex mutex;
        island::SetTestCallback_IslandStep(Registry(), [&](entt::entity island) {
            std::lock_guard lock(mutex);
            visits.push_back({island, std::this_thread::get_id()});
        });
        scene->Step(0.01);
        island::SetTestCallback_IslandStep(Registry(), nullptr);
        return visits;
    }
};

TEST_F(StepPipelineTest, ASceneWithoutIslandsSchedulesNothing) {
    NewActor({.isStatic = true});
    EXPECT_TRUE(RecordIslandSteps().empty());
    EXPECT_EQ(NumIslands(), 0u);
}

TEST_F(StepPipelineTest, AnIslandWithoutActorsSchedulesNothing) {
    // Forcing a single island makes one exist even without actors. The step must pass over it
    // without visiting it or failing a check.
    island::SetForceSingleIsland(Registry(), true);
    test::AssertCapture capture;
    EXPECT_TRUE(RecordIslandSteps().empty());
    EXPECT_EQ(NumIslands(), 1u);
    EXPECT_TRUE(capture.Reports().empty());
    EXPECT_EQ(scene->GetSolverStats().convergenceStatus, ConvergenceStatus::None);
}

TEST_F(StepPipelineTest, WithoutWorkersIslandsRunInlineLastStoredFirst) {
    for (int i = 0; i < 3; ++i) NewSolvedActor();
    // A pre-step by hand settles the islands, so their stored order can be read before the
    // recorded step. The step goes through that storage from the back, as EnTT's own iteration
    // does, hence the reversal.
    island::PreStep(Registry());
    const auto& storage = std::as_const(Registry()).storage<CIslandDescendants>();
    std::vector<entt::entity> expected(storage->data(), storage->data() + storage->size());
    std::reverse(expected.begin(), expected.end());
    const std::vector<Visit> visits = RecordIslandSteps();
    ASSERT_EQ(visits.size(), 3u);
    for (size_t i = 0; i < visits.size(); ++i) {
        EXPECT_EQ(visits[i].island, expected[i]) << i;
        EXPECT_EQ(visits[i].thread, std::this_thread::get_id());
    }
}

TEST_F(StepPipelineTest, AZeroLengthStepOnlyRefreshesQueries) {
    const entt::entity actor = NewSolvedActor();
    int calls = 0;
    island::SetTestCallback_IslandStep(Registry(), [&](entt::entity) { ++calls; });
    scene->Step(0);
    EXPECT_EQ(calls, 0);
    // no pre-step: the new island still waits for its layout
    EXPECT_TRUE(Registry().all_of<TagIslandCompositionChanged>(IslandOf(actor)));
    EXPECT_TRUE(Registry().get<CIslandSolverStats>(IslandOf(actor)).stageStats.empty());
    EXPECT_EQ(Registry().get<CConvergenceStatus>(actor).stepStatus, ConvergenceStatus::None);
    // The same actor is visited and converges once the size is positive, so the silence above came
    // from the zero size and not from an actor that could not be solved.
    scene->Step(0.01);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Registry().get<CConvergenceStatus>(actor).stepStatus, ConvergenceStatus::Converged);
}

TEST_F(StepPipelineTest, StaticVelocitiesAndOldValuesFollowTheStep) {
    const entt::entity fixed = NewActor({.isStatic = true});
    // These references are read after later steps, so the test relies on the step neither removing
    // nor moving the components.
    CRootTransform& root = Registry().emplace<CRootTransform>(fixed);
    CPrevRigidVelocity& velocity = Registry().emplace<CPrevRigidVelocity>(fixed);
    velocity.point = Simd<float, 4>::Set(1, 0, 0, 0);
    auto& target = Registry().emplace<CConstraintTarget<float, TimeStep::Current>>(fixed);
    auto& oldTarget = Registry().emplace<CConstraintTarget<float, TimeStep::StageStart>>(fixed);
    scene->Step(0.01);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(velocity.linearVelocity[i], 0.0f) << i;
        EXPECT_EQ(velocity.angularVelocity[i], 0.0f) << i;
    }
    // the application moves it by 0.02 along y between steps
    root.worldFromLocal.translation = {0, 0.02f, 0};
    target.value = 3;
    scene->Step(0.01);
    // The velocity is the change of pose over the step: 0.02 m / 0.01 s = 2 m/s along y. The body
    // does not turn, so the point at which the velocity is taken makes no difference.
    EXPECT_NEAR(velocity.linearVelocity[1], 2.0f, 1e-5f);
    EXPECT_EQ(root.worldFromLocalPrev.translation[1], 0.02f);
    EXPECT_EQ(oldTarget.value, 3.0f);
}

// The pre-step hands each actor's current local shape on as its previous one, except for rigid and
// static actors (whose shape is fixed), whatever the order their components were made in.
TEST_F(StepPipelineTest, PreviousLocalShapesFollowTheCurrentOnesButForRigidAndStaticActors) {
    struct Case {
        const char* name;
        bool rigid;
        bool isStatic;
        bool tagFirst;  // the kind's tag made before the volumes rather than after
        bool follows;
    };
    const Case cases[] = {
        {"deformable", false, false, false, true},
        {"rigid", true, false, false, false},
        {"rigid, tag first", true, false, true, false},
        {"static", false, true, false, false},
        {"static, tag first", false, true, true, false},
    };
    entt::registry& registry = Registry();
    std::vector<entt::entity> entities;
    for (const Case& c : cases) {
        const entt::entity e = registry.create();
        entities.push_back(e);
        const auto tag = [&] {
            if (c.rigid) registry.emplace<TagRigidActor>(e);
            if (c.isStatic) registry.emplace<TagStaticActor>(e);
        };
        // The order in which a registry's pools receive an entity can affect what a view or group
        // yields, so the exclusion by tag is tried with the tag made both before and after the
        // volumes.
        if (c.tagFirst) tag();
        registry.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = Sphere{{1, 2, 3}, 4};
        registry.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = Sphere{{0, 0, 0}, 1};
        if (!c.tagFirst) tag();
    }
    // Called directly, since these entities are no full actors. An entity that follows goes from
    // radius 1 to 4 and from centre z 0 to 3; the others keep 1 and 0.
    PreStepEcs(registry);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const BoundingVolume& shape = registry.get<CBoundingVolume<TimeStep::Previous>>(entities[i]).localShape;
        const Sphere& previous = std::get<Sphere>(shape);
        EXPECT_EQ(previous.radius, cases[i].follows ? 4.0f : 1.0f);
        EXPECT_EQ(previous.center[2], cases[i].follows ? 3.0f : 0.0f);
    }
}

// With workers every island is its own task: two islands that each wait for the other finish.
class StepPipelineWorkerTest : public StepPipelineTest {
protected:
    StepPipelineWorkerTest() : StepPipelineTest(2) {}
};

TEST_F(StepPipelineWorkerTest, IslandsRunAsConcurrentTasks) {
    // the per-island path: the lane batch would solve both bodies in one task, one after the other
    rigid_batch::SetPerIslandSolve(Registry(), true);
    NewSolvedActor();
    NewSolvedActor();
    // Atomic because both tasks write and read them at the same time.
    std::atomic<int> arrived{0};
    std::atomic<bool> together{true};
    island::SetTestCallback_IslandStep(Registry(), [&](entt::entity) {
        ++arrived;
        // a generous bound: inline islands would never meet
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each task spins until the other has arrived. If the islands ran one after the other, the
        // first would give up after 20 s and clear the flag, so the test fails instead of hanging.
        // The arrival count reaches 2 either way, and only the flag tells the cases apart.
        while (arrived.load() < 2)
            if (std::chrono::steady_clock::now() > deadline) {
                together = false;
                break;
            }
    });
    scene->Step(0.01);
    EXPECT_EQ(arrived.load(), 2);
    EXPECT_TRUE(together.load());
}

// The bytes of every actor's pose, status and its island's statistics after three DIRK22 steps of
// a scene with `numWorkers` workers.
std::vector<unsigned char> RunScene(int numWorkers) {
    test::ContextOwner owner(numWorkers);
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("determinism"));
    SolverParams params;
    params.integrationMethod = IntegrationMethod::DIRK22;
    Error error;
    scene->SetSolverParams(params, error);
    std::vector<entt::entity> actors;
    for (float residual : {0.0f, 0.5f, 1e10f, 0.25f}) {
        test::TestActorParams actor;
        actor.residual = residual;
        actor.mass = 1.5f;
        Actor* created = scene->CreateActorImpl(test::TestActorKind(actor), error);
        actors.push_back(static_cast<entt::entity>(static_cast<uint32_t>(created->GetHandle().value)));
    }
    entt::registry& reg = scene->GetRegistry();
    reg.get<CRigidState<TimeStep::Current>>(actors[1]).value.translation = {0.5f, 1, -2};
    // Makes actor 3 a potential collider of actor 1, so the scene is not made up of unrelated
    // bodies only.
    reg.get<CConservativePotentialColliders<ContactType::Sync>>(actors[1]).colliders.emplace_back(actors[3]);
    for (int step = 0; step < 3; ++step) scene->Step(0.01);
    std::vector<unsigned char> bytes;
    // Copies the object's raw bytes, so it suits only values without padding, whose bytes are
    // otherwise indeterminate and could differ between equal runs.
    auto append = [&](const auto& value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(value));
    };
    for (entt::entity e : actors) {
        const TransformRT& pose = reg.get<CRigidState<TimeStep::Current>>(e).value;
        append(pose.rotation);
        append(pose.translation);
        append(reg.get<CConvergenceStatus>(e).stageStatus);
        append(reg.get<CConvergenceStatus>(e).stepStatus);
        // field by field: the record's padding bytes are not part of its value
        for (const StageSolverStats& stage :
             reg.get<CIslandSolverStats>(reg.get<CIslandMemberInfo>(e).island).stageStats) {
            append(stage.residualNorm);
            append(stage.numIterations);
            append(stage.maxConsistencyRatio);
            append(stage.numLineSearchIterations);
            append(stage.settlesWithMoreIterations);
            append(stage.lastStepFromFailedLinearSolve);
        }
    }
    return bytes;
}

TEST(StepDeterminism, TwoRunsWithTheSameWorkersAreBitwiseEqual) {
    for (int workers : {0, 2}) {
        SCOPED_TRACE(workers);
        const std::vector<unsigned char> first = RunScene(workers);
        // Two empty results would compare equal, so this guards the comparison below.
        EXPECT_FALSE(first.empty());
        // Each worker count is compared with a second run of its own; the results for 0 and 2
        // workers are not compared with each other.
        EXPECT_EQ(first, RunScene(workers));
    }
}

}  // namespace tavik_step_test
}  // namespace tavik
