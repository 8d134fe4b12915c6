/*
 * Takes a scene through one time step and records what it cost. A valid step size moves the step
 * counter, binds a scheduler to the thread if it has none, and runs the callbacks around the work.
 * A positive size updates the scene time and runs the three passes over the registry, then folds
 * the islands' statistics into one record. A size of zero only refreshes the actor queries and
 * resets those statistics. Time, counter and settings live in the registry's context and must be
 * there before the first step.
 */
#include <tavik_step.h>

#include <tavik_common_components.h>
#include <tavik_context.h>
#include <tavik_island.h>
#include <tavik_island_solver_stats.h>
#include <tavik_scene.h>
#include <tavik_scene_components.h>
#include <tavik_simulation.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace tavik {

// The actor kinds' passes join these as they are built.
void PreStepEcs(entt::registry& registry) {
    island::PreStep(registry);
    // Cleared last, so the work above can still see whose offsets moved; a tag left here would
    // mark its actor as changed in the next step too.
    registry.clear<TagGlobalDofsChanged>();
}
void StepEcs(entt::registry&) {}
void PostStepEcs(entt::registry&) {}
void UpdateAllActorQueries(entt::registry&) {}

namespace {

// durations: a wall-clock adjustment during a step must not show up as time spent in it
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()) * 1e-9;
}

// Binds the calling thread to the context's scheduler for one step when no scheduler is bound to
// it yet, and undoes that on the way out, also when the step throws.
class StepThreadBinding {
public:
    explicit StepThreadBinding(ContextImpl& context)
        : _context(TaskScheduler::TryGet() == nullptr ? &context : nullptr) {
        // A null _context means the thread already had a scheduler, and the destructor then leaves
        // that binding alone.
        if (_context != nullptr) _context->BindThisThread();
    }
    ~StepThreadBinding() {
        if (_context != nullptr) _context->UnbindThisThread();
    }
    // A copy would unbind the same thread twice.
    StepThreadBinding(const StepThreadBinding&) = delete;
    StepThreadBinding& operator=(const StepThreadBinding&) = delete;

private:
    ContextImpl* _context;
};

}  // namespace

// The test is written as !(dt >= 0) so that a NaN, which fails every comparison, is refused too. A
// refused step returns before the counter moves or a callback runs.
void SceneImpl::Step(double dt) {
    // a step of infinite size would poison the scene time as surely as a negative one
    if (!(dt >= 0) || !std::isfinite(dt)) {
        TAVIK_LOG(LogChannel::Error, "The time-step size (%.3f s) is invalid. No step will be taken.", dt);
        return;
    }
    const Clock::time_point stepStart = Clock::now();
    ++_registry.ctx().find<CSceneStepCounter>()->value;
    const StepThreadBinding binding(*_context);

    const StepInfo info{this, dt};
    const Clock::time_point preStart = Clock::now();
    _preStepCallbacks.Call(info);
    _performanceStats.preStepCallbackSeconds = Seconds(Clock::now() - preStart);

    if (dt > 0) {
        const Clock::time_point simulationStart = Clock::now();
        CSceneTime& time = *_registry.ctx().find<CSceneTime>();
        // The total grows by the previous step's size before that is overwritten, so during a step
        // it holds the time at which the step starts. With steps of 0.01 and then 0.02, the second
        // adds 0.01 to the total and leaves 0.01 as previous and 0.02 as current.
        time._totalSeconds += time._deltaSeconds;
        time._deltaSecondsPrev = time._deltaSeconds;
        time._deltaSeconds = dt;
        PreStepEcs(_registry);
        StepEcs(_registry);
        PostStepEcs(_registry);
        _performanceStats.simulationSeconds = Seconds(Clock::now() - simulationStart);
        UpdateSolverStats();
    } else {
        UpdateAllActorQueries(_registry);
        // Nothing was solved, so the figures of an earlier step must not remain.
        _solverStats = SolverStats{};
        _debugStats = 0;
        _performanceStats.simulationSeconds = 0;
    }

    const Clock::time_point postStart = Clock::now();
    _postStepCallbacks.Call(info);
    _performanceStats.postStepSeconds = Seconds(Clock::now() - postStart);

    // no recorder exists yet, so no step spends time recording
    _performanceStats.recordingSeconds = 0;
    _performanceStats.stepSeconds = Seconds(Clock::now() - stepStart);
}

void SceneImpl::UpdateSolverStats() {
    // The unsigned cast turns a negative value into a large one, so one comparison guards both
    // ends of the table.
    const auto method = static_cast<uint32_t>(_registry.ctx().find<CSimulationParams>()->integrationMethod);
    int numStages = 1;
    if (method < std::size(kNumStagesPerMethod))
        numStages = kNumStagesPerMethod[method];
    else
        TAVIK_CHECK(false, "Time integration method (%i) not supported.", static_cast<int>(method));

    SolverStats stats;
    float debugStats = 0;
    // The const view makes storage() return a pointer, null while no such component was ever
    // stored; the figures then stay at zero.
    const entt::registry& registry = _registry;
    if (const auto* islands = registry.storage<CIslandSolverStats>()) {
        for (entt::entity island : *islands) {
            const DynamicArray<StageSolverStats>& stages = islands->get(island).stageStats;
            const int islandNumStages = static_cast<int>(stages.size());
            TAVIK_ASSERT(islandNumStages == numStages, "Unexpected number of integration stages");
            for (const StageSolverStats& stage : stages) {
                stats.maxNewtonIterations = std::max(stats.maxNewtonIterations, stage.newtonIterations);
                stats.maxLineSearchIterations = std::max(stats.maxLineSearchIterations, stage.lineSearchIterations);
                debugStats = std::max(debugStats, stage.maxConsistencyResidual);
                const double residual = stage.residualNorm;
                // Squares add up over islands and stages and are divided by the stage count alone:
                // two islands with one stage each and norms 3 and 4 give sqrt(25 / 1) = 5.
                stats.residualNorm += residual * residual;
            }
        }
    }
    stats.residualNorm = std::sqrt(stats.residualNorm / numStages);
    if (const auto* statuses = registry.storage<CConvergenceStatus>()) {
        for (entt::entity actor : *statuses)
            stats.convergenceStatus = std::max(stats.convergenceStatus, statuses->get(actor).stepStatus);
    }
    _solverStats = stats;
    _debugStats = debugStats;
}

}  // namespace tavik
