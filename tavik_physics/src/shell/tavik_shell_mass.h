#pragma once
// A shell's consistent mass (the 9 x 9 three-point matrix of each triangle scattered over its
// stencil's own three nodes, value for value in the order of the actor's Hessian), its row-sum
// lumped mass, and its total mass.
#include "world/tavik_simulation.h"

#include <tavik_core/ecs/registry.h>

namespace tavik::shell {

// Creation's last step: CMassMatrix sized to the Hessian's values and CLumpedMassMatrix, placed
// and filled from the material density.
void EmplaceAndUpdateShellMass(entt::registry& registry, entt::entity e);

// Rest area x density; the entity must be a shell actor.
float GetActorMass(const entt::registry& registry, entt::entity e);

}  // namespace tavik::shell
