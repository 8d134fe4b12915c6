#pragma once
// The solver objects an island keeps from one step to the next: its Newton solver (with the linear
// solver and its factor storage), its nonlinear problem (solution and increment, block lists,
// condensed matrix) and the status record of its solves. A step refreshes them in place; they are
// built anew only when what they were built for changed: the island's DOF or pose length, its
// preconditioner recycling manager (replaced with every change of the island's members: actors
// added or removed, islands merged or split) or the Newton settings. A refreshed set gives bit for
// bit the results of a new one.
#include <world/tavik_island.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/newton_solver.h>
#include <tavik_core/solvers/snle_problem.h>
#include <tavik_core/utils/task_semaphore.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace tavik {

struct IslandSolverObjects {
    IslandSolverObjects(const NewtonSolverParams& params,
                        const std::shared_ptr<PreconditionerRecyclingManager<float>>& manager, int32_t dofs,
                        int32_t poses);

    NewtonSolver newton;
    std::optional<SnleProblem<float>> problem;
    NewtonSolverStatus<float> status;
    // what the objects were built for
    const void* recyclingManager;
    int32_t dofsSize;
    int32_t posesSize;
};

// On every island: its kept solver objects (none before its first step) and the semaphore its
// step joins the post-solve work of its members with, made once by the pre-step of the island's
// first change (an island that never steps allocates none).
struct CIslandSolverState {
    std::unique_ptr<IslandSolverObjects> objects;
    std::optional<TaskSemaphore> actorTasks;
};

// The island's semaphore for the tasks of its members: the kept one, else a new one.
inline TaskSemaphore IslandActorTasks(const CIslandSolverState* state) {
    return state != nullptr && state->actorTasks.has_value() ? *state->actorTasks : TaskSemaphore(0);
}

// Registry-context switch for tests: every step builds the islands' solver objects anew.
struct CRebuildIslandSolversEveryStep {
    bool enabled = false;
};

namespace solver {

// The island's solver objects for this step, with the problem's solution gathered from the actors
// and the Dirichlet pose values applied: the kept ones refreshed, or new ones when they are stale,
// missing or a rebuild every step is switched on. Without `gatherGuess` the caller gives kept
// objects their initial guess itself. Call from the island's own task only.
IslandSolverObjects& PrepareIslandSolverObjects(entt::registry& registry, entt::entity island,
                                                const CIslandDescendants& descendants, bool gatherGuess = true);

// Switches the rebuild of every island's solver objects at every step on or off (tests compare
// kept and rebuilt objects with it). Set it between steps.
void SetRebuildIslandSolversEveryStep(entt::registry& registry, bool rebuild);

}  // namespace solver

}  // namespace tavik
