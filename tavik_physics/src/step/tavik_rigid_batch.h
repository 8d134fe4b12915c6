#pragma once
// Islands of one free rigid body, stepped eight at a time: one body per lane of the Newton solve
// (assembly, 6 x 6 factor and solve, line search, stop criteria), with the formulas and the
// per-body Newton logic of the per-island solve (each lane keeps its own iteration count, line
// search and status). The per-body hooks around the solve are the rigid kind's own, but for the
// stage-start frame, the first iterate, the convergence weights of a body whose inertia is diagonal
// and the stage-end velocity, which are formed for all lanes at once with the hooks' roundings. A body reaches the
// batch when its island holds it alone and it has nothing to detect contact with (no potential
// collider and no contact carried over), no pose conditions and the merit inertia; the scene's
// solver settings must be ones the batch runs as the per-island solve does (see BatchSettings).
#include <world/tavik_island.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/newton_solver_params.h>

#include <cstddef>
#include <optional>

namespace tavik::rigid_batch {

inline constexpr int kLanes = 8;

// The Newton settings of a 6-DOF island when the batch can solve with them this step (Newton with
// a derivative every iteration, PSD projection always, a residual-norm line search or none, a
// factored linear solve, no time limit, consistency checks or verbose logging; a finite positive
// step; no recording, differentiable scene, far-field SDF pass or per-island switch); none
// otherwise.
std::optional<NewtonSolverParams> BatchSettings(const entt::registry& registry);
// Whether the island is one rigid body and nothing else; whether the body is one the batch solves
// is checked by StepIslands, on the workers.
bool IsBatchable(const entt::registry& registry, const CIslandDescendants& descendants);
// Around the steps of a step's lane islands (`count` of them): a body's gather is kept from step
// to step by its island's place in that list while no component a gather reads came or went.
// The end returns how many of the bodies' step-end velocities the batches kept for the contact of
// the next step (rigid::KeepStepEndVelocity), each body's once.
void BeginLaneSteps(entt::registry& registry, std::size_t count);
std::size_t EndLaneSteps(entt::registry& registry);
// Steps the listed islands (each IsBatchable), the list's part from place `first` of the step's
// list, lanes filled in list order among islands of the same integration method; a lane's result
// does not depend on its lane or its neighbours. A body the batch does not solve takes the
// per-island step here.
void StepIslands(entt::registry& registry, Span<const entt::entity> islands, std::size_t first,
                 const NewtonSolverParams& settings);

// Whether the island is two or more rigid bodies and nothing else; whether the bodies are ones the
// batch solves is checked by StepIslandGroup.
bool IsBatchableGroup(const CIslandDescendants& descendants);
// Steps an island of bodies that do not touch and are not joined (each one the batch would solve
// alone) eight to a lane batch, the batches spread over the workers; the island's statistics per
// stage are the root of the bodies' summed squared residuals and the most iterations and
// line-search trials of any. False, with nothing done, when a body is not one the batch solves:
// the island then takes the per-island step. Adds to `keptVelocities` how many of the bodies'
// step-end velocities the batches kept, as EndLaneSteps counts them.
bool StepIslandGroup(entt::registry& registry, entt::entity island, const NewtonSolverParams& settings,
                     std::size_t& keptVelocities);

// Test switch: every island takes the per-island solve.
void SetPerIslandSolve(entt::registry& registry, bool perIsland);

}  // namespace tavik::rigid_batch
