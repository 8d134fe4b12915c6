#pragma once
// The starting guesses of deformable bodies: a soft body sliding on a static collider starts its
// stage solve from the displacement its motion carries on, a soft body, shell or rod turning free
// turned by its turn.
#include <world/tavik_island.h>

#include <tavik_core/ecs/registry.h>

namespace tavik::solver {

// The moving soft bodies that touch a static collider where the stage starts carry their
// displacements on (soft::PredictDisplacement): a sliding body starts its solve sliding. Their
// contacts are detected here, from the state alone (a restored one too), and one that touches
// nothing starts where it is (a falling body's solve is linear until it lands), turned by its
// angular velocity over the step where it turns (soft::PredictTurn). Which colliders may
// touch it comes from the island's broad phase of this step: the narrower list of the last
// detection is not in a captured state, and a restored scene's first step would skip the carry.
void PredictSoftDisplacements(entt::registry& reg, const CIslandDescendants& descendants);

// The moving shells that may touch nothing start turned by their angular velocity over the step
// (soft::PredictTurn): a steel plate spinning at 2 rad/s on 10 ms steps stopped in its first step.
void PredictShellTurns(entt::registry& reg, const CIslandDescendants& descendants);

// The same for the moving rods that hold nothing but their padding and may touch nothing
// (rod::PredictTurn): a 1 m steel rod spinning at 2 rad/s on 10 ms steps stopped turning.
void PredictRodTurns(entt::registry& reg, const CIslandDescendants& descendants);

}  // namespace tavik::solver
