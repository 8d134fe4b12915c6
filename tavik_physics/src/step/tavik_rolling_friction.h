#pragma once
// Friction's normal force lags: each contact takes the penalty its own body point had at the
// step's start. A body rolling faster than a step carries brings every point of its contact patch
// in from above the contact zone (by r (1 - cos) of the step's turn: a 0.1 m ball past about
// 0.24 rad a step, 2.4 m/s at dt 0.01 s), so none holds friction and the body slides on as
// without it, its steps otherwise Converged. On a static collider the contacts take their
// first-order counterpart instead (tavik_rolling_reference.h); on a moving rigid body they keep
// their body points. Steps in which a body still rolls past its friction end NotConverged, and
// say so.
#include <tavik_core/ecs/registry.h>

namespace tavik {

// After a step in scene `scene`: each dynamic rigid actor on static or rigid colliders whose contacts held,
// at their body points' step-start places, less than a quarter of the force they hold where the
// body's centre alone moved them, while that is within a factor of 2 of what they hold now (the
// body was as deep at the step's start: a turn, not a landing, took the force away), three steps
// running, gets the step status NotConverged and one warning the first time, naming it and its
// turn.
void MarkRollsPastFriction(entt::registry& registry, const char* scene);
// Whether the last MarkRollsPastFriction marked `e`.
bool RolledPastFriction(const entt::registry& registry, entt::entity e);

}  // namespace tavik
