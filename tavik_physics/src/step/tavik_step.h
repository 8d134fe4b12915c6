#pragma once
// The per-step pipeline of a scene, run by Scene::Step around its frame (counter, time, thread
// binding, callbacks, statistics).
#include <constraint/tavik_constraint_target.h>
#include <ecs/tavik_ecs_pools.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>
#include <world/tavik_query_components.h>
#include <tavik/solver_enums.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/task_semaphore.h>

#include <iterator>

namespace tavik {

// Before the islands are solved: bounds, step bounds, the actor kinds' increments, islands.
void PreStepEcs(entt::registry& registry);
// Solves every island, one task per island, and waits for all of them.
void StepEcs(entt::registry& registry);
// After every island task has finished.
void PostStepEcs(entt::registry& registry);
// Brings every actor's query components up to date with its current state (a step of size 0).
void UpdateAllActorQueries(entt::registry& registry);

// Steps one island: the actors' pre-step, the Newton stage loop, then recentering and queries;
// returns when every task it started is done.
void StepIsland(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants);
// The same, with the answer of island::ShouldRunSingleThreaded for the island already at hand.
void StepIsland(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants,
                bool runSingleThreaded);
// Steps each listed island as StepIsland does, the islands that run single-threaded part by part
// together (their pre-steps, then their solves, then their queries). The islands share no actor.
void StepIslands(entt::registry& registry, Span<const entt::entity> islands);
// Registry-context switch for tests: StepIslands steps each island on its own, as StepIsland.
void SetStepIslandsApart(entt::registry& registry, bool apart);
// The per-actor pre-step of one island's actors. `join`, when given, is a semaphore at zero that the deformable
// pre-steps are counted on (the island's kept one); without it they get a new one.
void PreStepIslandAsync(entt::registry& registry, const CIslandDescendants& descendants,
                        const TaskSemaphore* join = nullptr);
// Recenters a soft, blended or shell member, then refreshes its queries.
void RecenterAndUpdateActorQueries(TaskSemaphore semaphore, entt::registry& registry, entt::entity entity);
// Refreshes the current bounds and query components of one actor; query systems that need a task
// are counted on `semaphore`, which the caller waits on.
void UpdateActorQueries(TaskSemaphore semaphore, entt::registry& registry, entt::entity entity);

// Whether UpdateActorQueries has anything to do for an actor: a query component to update, or
// the bounds of a deformable kind; the storages are looked up once for many actors.
class ActorQueryFilter {
public:
    explicit ActorQueryFilter(const entt::registry& registry) : _pools(registry), _none(_pools.AllEmpty()) {}
    // Whether no actor has any of the kinds and queries: neither test below holds for any.
    bool NoneNeeded() const { return _none; }
    // Whether `e` is of a kind whose solution is recentred before its queries.
    bool Recentered(entt::entity e) const {
        return _pools.Has<TagSoftActor>(e) || _pools.Has<TagBlendedActor>(e) || _pools.Has<TagShellActor>(e);
    }
    bool Needed(entt::entity e) const {
        if (_none) return false;
        return Recentered(e) || _pools.Has<TagRodActor>(e) || _pools.Has<CQueryContactSamples>(e) ||
               _pools.Has<CQuerySdfDistances>(e) || _pools.Has<CQuerySdfSurface>(e) ||
               _pools.Has<TagQueryActiveContacts>(e) ||
               _pools.Has<CQueryActorContactForces>(e) || _pools.Has<CQueryNodePositions>(e) ||
               _pools.Has<CQuerySurfaceNodePositions>(e) || _pools.Has<CQueryVisualNodePositions>(e) ||
               _pools.Has<CQueryElasticEnergy>(e) || _pools.Has<CQueryElementsDeformationGradient>(e) ||
               _pools.Has<CQueryQuadraturePointsPosition>(e);
    }

private:
    ecs::ConstPools<TagSoftActor, TagBlendedActor, TagShellActor, TagRodActor, CQueryContactSamples, CQuerySdfDistances,
                    CQuerySdfSurface, TagQueryActiveContacts, CQueryActorContactForces, CQueryNodePositions,
                    CQuerySurfaceNodePositions, CQueryVisualNodePositions, CQueryElasticEnergy,
                    CQueryElementsDeformationGradient, CQueryQuadraturePointsPosition>
        _pools;
    bool _none;  // no actor has any of them
};

// Per-body work that runs with the step bounds, chunk by chunk over the positions of the bounds'
// storage: Before just before a chunk's bounds, After just after them. Each call touches only the
// bodies at its positions.
class StepBoundsCompanion {
public:
    virtual void Before(int first, int last) const = 0;
    virtual void After(int first, int last) const = 0;

protected:
    ~StepBoundsCompanion() = default;
};

// Every actor's world box for the coming step, from how its bounds moved in the last step and its
// current velocities; with a companion, its work runs on the same chunks.
void UpdateConservativeStepBounds(entt::registry& registry, const StepBoundsCompanion* companion = nullptr);

// The stage-start (old) target becomes the current one.
template <typename T>
void UpdateConstraintOldTarget(const CConstraintTarget<T, TimeStep::Current>& current,
                               CConstraintTarget<T, TimeStep::StageStart>& old) {
    old.value = current.value;
}

// Implicit stages per step of each integration method, in the order of IntegrationMethod.
inline constexpr int kNumStagesPerMethod[] = {1, 1, 1, 2, 2, 3, 1, 2};
static_assert(std::size(kNumStagesPerMethod) == kIntegrationMethodCount, "one entry per integration method");

}  // namespace tavik
