#pragma once
// The per-step pipeline of a scene, run by Scene::Step around its frame (counter, time, thread
// binding, callbacks, statistics).
#include <tavik/solver_enums.h>
#include <tavik_core/ecs/registry.h>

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

// Implicit stages per step of each integration method, in the order of IntegrationMethod.
inline constexpr int kNumStagesPerMethod[] = {1, 1, 1, 2, 2, 3, 1, 2};
static_assert(std::size(kNumStagesPerMethod) == kIntegrationMethodCount, "one entry per integration method");

}  // namespace tavik
