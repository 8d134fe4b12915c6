#pragma once
// What soft, shell and rod actors share: the contact components they are created with.
#include <tavik_core/ecs/registry.h>

namespace tavik::deformable {

// Gives a soft, shell, rod or skin-mesh actor its contact components, in this order: the contact
// tag, the conservative and current potential colliders of both contact types, the samples at the
// current and stage-start states (`numSamples` each, >= 0: elements of its contact
// discretization times points per element), the active collisions of both types at both states
// and the colliding-side contact Jacobians. The entity must carry none of them.
void EmplaceContactComponents(entt::registry& registry, entt::entity e, int numSamples);

}  // namespace tavik::deformable
