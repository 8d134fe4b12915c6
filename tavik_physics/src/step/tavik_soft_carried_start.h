#pragma once
// The carried starting guess of the soft bodies that slide on a static collider: their stage
// solve starts from the displacement their motion carries on, not from where they stand.
#include <world/tavik_island.h>

#include <tavik_core/ecs/registry.h>

namespace tavik::solver {

// The moving soft bodies that touch a static collider where the stage starts carry their
// displacements on (soft::PredictDisplacement): a sliding body starts its solve sliding. Their
// contacts are detected here, from the state alone (a restored one too), and one that touches
// nothing starts where it is: a falling body's solve is linear until it lands. Which colliders may
// touch it comes from the island's broad phase of this step: the narrower list of the last
// detection is not in a captured state, and a restored scene's first step would skip the carry.
void PredictSoftDisplacements(entt::registry& reg, const CIslandDescendants& descendants);

}  // namespace tavik::solver
