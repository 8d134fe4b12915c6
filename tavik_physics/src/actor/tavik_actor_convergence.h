#pragma once
// Per-DOF weights of an actor's Newton convergence test, built from gravity, mass and inertia so
// that the residual gravity alone would produce has a weighted square of order one whatever the
// kind of DOF. Cached in CActorConvergenceWeights until invalidated.
#include <tavik_core/ecs/registry.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>

namespace tavik {

// Recomputes `outWeights` when it is invalid and the actor's block takes part in the island
// system; otherwise leaves it. A valid record of another DOF count is a failed check.
void UpdateActorConvergenceWeights(const entt::registry& registry, entt::entity actor, const CActorSnle& snle,
                                   CActorConvergenceWeights& outWeights);

}  // namespace tavik
