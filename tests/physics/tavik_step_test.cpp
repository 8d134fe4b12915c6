/*
 * Checks what a call of a scene's Step does to the scene time, the step counter, the callbacks,
 * the solver and performance statistics and the thread binding. Most tests take one or more steps
 * and read the outcome through the scene's getters; the statistics tests first put island or actor
 * components into the entity registry by hand, which has to happen before the step that condenses
 * them. Callbacks capture locals of the test body by reference and act as probes for what holds
 * during a step.
 */
#include <tavik_common_components.h>
#include <tavik_context.h>
#include <tavik_island_solver_stats.h>
#include <tavik_scene.h>
#include <tavik_step.h>

#include <support/assert_capture.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>

#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavik {
namespace tavik_step_test {

// Holds helpers that put solver results straight into the registry, so a test picks the numbers
// Step has to condense instead of needing a simulation that produces them.
class StepTest : public test::SceneFixture {
protected:
    StepTest() : SceneFixture(1, "stepping") {}

    // The counter must already be in the registry's context, because the result of find is
    // dereferenced directly.
    uint64_t StepCount() { return scene->GetRegistry().ctx().find<CSceneStepCounter>()->value; }
    // An island entity whose last step reported these stages.
    void AddIsland(std::initializer_list<StageSolverStats> stages) {
        entt::registry& registry = scene->GetRegistry();
        // Each call creates a new entity, so a second call adds another island rather than more
        // stages to the first.
        CIslandSolverStats& stats = registry.emplace<CIslandSolverStats>(registry.create());
        // The tests' braces list residual, Newton iterations, debug statistic and line-search
        // iterations in that order: {7, 3, 1, 2} is residual 7, 3 Newton iterations, debug value 1
        // and 2 line-search iterations.
        for (const StageSolverStats& stage : stages) stats.stageStats.emplace_back(stage);
    }
    void AddActor(ConvergenceStatus status) {
        entt::registry& registry = scene->GetRegistry();
        registry.emplace<CConvergenceStatus>(registry.create()).stepStatus = status;
    }
};

TEST_F(StepTest, AnInvalidStepSizeChangesNothingAndIsLogged) {
    // Both callbacks raise the same counter, so a final value of 0 shows that neither phase ran.
    int calls = 0;
    scene->RegisterPreStepCallback("pre", [&](const StepInfo&) { ++calls; }, 0);
    scene->RegisterPostStepCallback("post", [&](const StepInfo&) { ++calls; }, 0);
    struct Case {
        double dt;
        const char* line;
    };
    // NaN and positive infinity need rows of their own because a plain dt < 0 test is false for
    // both. A size of exactly 0 is valid and has its own test.
    const Case cases[] = {
        {-0.001, "The time-step size (-0.001 s) is invalid. No step will be taken.\n"},
        {std::numeric_limits<double>::quiet_NaN(), "The time-step size (nan s) is invalid. No step will be taken.\n"},
        {std::numeric_limits<double>::infinity(), "The time-step size (inf s) is invalid. No step will be taken.\n"},
        {-std::numeric_limits<double>::infinity(),
         "The time-step size (-inf s) is invalid. No step will be taken.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh capture per case keeps the lines of earlier cases out of the counts below.
        test::LogCapture log;
        scene->Step(c.dt);
        EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{c.line});
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    // With the error channel off, the rejected step must log nothing at all. The switch is not
    // tied to the scene, so it is turned on again afterwards.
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
    // No step has succeeded yet, so 0.01 is the value a new scene starts with, not one taken from
    // a call above.
    EXPECT_EQ(scene->GetLastTimeStep(), 0.01);
    EXPECT_EQ(scene->GetPerformanceStats().stepSeconds, 0.0);
}

TEST_F(StepTest, AStepOfSizeZeroCountsAndCallsButKeepsTheTime) {
    std::vector<std::string> calls;
    // The post callback is registered before the pre callback on purpose: the expected order
    // "pre", "post" can then only come from the phases, not from the order of registration.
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
    // std::to_string prints a double with six decimals, hence "0.000000" for a step size of 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"pre 0.000000", "post 0.000000"}));
    EXPECT_EQ(StepCount(), 1u);
    EXPECT_EQ(scene->GetTotalSimulationTime(), 0.0);
    // A zero step does not replace the last step size, which keeps its starting value although the
    // counter has moved to 1.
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
    const CSceneTime& time = *scene->GetRegistry().ctx().find<CSceneTime>();
    // The component keeps the time at which the last step began, while the getter returns its end:
    // 0.01 + 0.02 = 0.03. _deltaSecondsPrev is likewise the size of the step before the last one,
    // 0.01 and not 0.02.
    EXPECT_DOUBLE_EQ(time._totalSeconds, 0.01);  // the start of the last step
    EXPECT_EQ(time._deltaSecondsPrev, 0.01);
    scene->Step(0);
    EXPECT_DOUBLE_EQ(scene->GetTotalSimulationTime(), 0.03);
    // The zero step is counted as well, which makes three.
    EXPECT_EQ(StepCount(), 3u);
}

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
        // The outer list holds the islands, the inner one the stages of each island.
        std::vector<std::vector<StageSolverStats>> islands;
        double residual;
        int newton, lineSearch;
        float debug;
    };
    // Residuals are squared, summed over islands and stages, divided by the stage count and
    // rooted; the other figures are maxima. Two single-stage islands with 3 and 4 give sqrt(9 +
    // 16) = 5. The same residuals as two stages of one island give sqrt(25 / 2). In the last row
    // the squares sum to 9 + 16 = 25 and are divided by three stages, not by six entries.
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
        // Each case gets its own context and scene, so islands of one case cannot leak into the
        // figures of the next.
        Context* own = CreateContext(0);
        auto* s = static_cast<SceneImpl*>(own->CreateScene("stats"));
        SolverParams params;
        // The method fixes how many stages each island must hold: one for BackwardEuler, two for
        // DIRK22 and three for DIRK33.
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

TEST_F(StepTest, TheDebugStatisticIsReachableThroughTheInterface) {
    AddIsland({{1, 1, 0.75f, 0}});
    scene->Step(0.01);
    Error error;
    EXPECT_EQ(experimental::GetDebugStats(scene, error), 0.75f);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(experimental::GetDebugStats(nullptr, error), 0.0f);
    EXPECT_STREQ(error.message, "Invalid scene pointer");
    // This call depends on the one before it, which left the error set: the scene is valid and
    // holds 0.75, yet 0 comes back.
    EXPECT_EQ(experimental::GetDebugStats(scene, error), 0.0f);  // an error already set
}

TEST_F(StepTest, OneDivergedActorMakesTheSceneDiverged) {
    AddActor(ConvergenceStatus::Converged);
    // The diverged actor sits between two others, so taking just the first or the last status
    // would not pass.
    AddActor(ConvergenceStatus::Diverged);
    AddActor(ConvergenceStatus::Stopped);
    scene->Step(0.01);
    EXPECT_EQ(scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Diverged);
}

TEST_F(StepTest, AnIslandWithTheWrongStageCountIsAFailedCheck) {
    // The capture must exist before the step so that the failed check is recorded and the test can
    // go on to inspect it.
    test::AssertCapture capture;
    // Two stages do not match the single stage that the fixture's scene expects per island.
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
    // A new thread starts without a scheduler, which the first check confirms. Joining it before
    // reading "during" makes the callback's write visible here without further locking.
    std::thread([&] {
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
        scene->Step(0.01);
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    }).join();
    EXPECT_NE(during, nullptr);

    // a thread the application bound stays bound
    TaskScheduler* bound = nullptr;
    // The probe callback is still registered, so this step overwrites "during" with the scheduler
    // the thread was bound to by hand.
    std::thread([&] {
        context->BindThisThread();
        bound = TaskScheduler::TryGet();
        scene->Step(0.01);
        // The step must put back only a binding it made itself, otherwise the thread would lose
        // the application's binding here.
        EXPECT_EQ(TaskScheduler::TryGet(), bound);
        context->UnbindThisThread();
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    }).join();
    EXPECT_EQ(during, bound);
}

TEST_F(StepTest, AThrowingCallbackLeavesTheStepAndUndoesTheBinding) {
    scene->RegisterPostStepCallback("thrower", [](const StepInfo&) { throw std::runtime_error("boom"); }, 0);
    std::thread([&] {
        // The exception has to be caught inside the thread function, since one that escapes a
        // std::thread ends the program.
        EXPECT_THROW(scene->Step(0.01), std::runtime_error);
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    }).join();
    // The step was already counted when its post-step callback threw.
    EXPECT_EQ(StepCount(), 1u);
}

TEST_F(StepTest, WithoutARecorderNoStepSpendsTimeRecording) {
    scene->RegisterPostStepCallback("post", [](const StepInfo&) {}, 0);
    // A zero step between two positive ones covers both ways through Step.
    for (double dt : {0.01, 0.0, 0.02}) {
        scene->Step(dt);
        EXPECT_EQ(scene->GetPerformanceStats().recordingSeconds, 0.0) << dt;
    }
}

TEST_F(StepTest, CallbackTimeIsAttributedToItsPhase) {
    // sleep_for waits at least the given time, so the lower bounds hold on a slow machine too. The
    // post-step nap is twice as long, 10 ms against 5 ms, so that swapped phases would be noticed.
    const auto nap = std::chrono::milliseconds(5);
    scene->RegisterPreStepCallback("pre", [&](const StepInfo&) { std::this_thread::sleep_for(nap); }, 0);
    scene->RegisterPostStepCallback("post", [&](const StepInfo&) { std::this_thread::sleep_for(2 * nap); }, 0);
    scene->Step(0.01);
    const PerformanceStats stats = scene->GetPerformanceStats();
    EXPECT_GE(stats.preStepCallbackSeconds, 0.005);
    EXPECT_GE(stats.postStepSeconds, 0.010);
    EXPECT_GE(stats.stepSeconds, stats.preStepCallbackSeconds + stats.postStepSeconds);
    // The scene is empty, so its simulation should take less than the pre-step nap. Callback time
    // booked as simulation time would break this.
    EXPECT_LT(stats.simulationSeconds, stats.preStepCallbackSeconds);
}

}  // namespace tavik_step_test
}  // namespace tavik
