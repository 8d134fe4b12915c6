#pragma once
// The largest turn per stage a step carries. A body's rotational inertia sees a stage's turn through
// its rotation matrix alone, and its angular velocity as sin(θ)/h, which grows with the turn θ only
// up to a right angle: past it the Newton solve finds the turn of another root (a wheel set at
// 300 rad/s on steps of 10 ms came back at -471 rad/s, one at 1000 rad/s reached 5e12), with every
// step Converged. Such steps of articulated and free rigid actors end NotConverged, and say so.
#include <tavik/quaternion.h>
#include <tavik_core/ecs/registry.h>

#include <string>

namespace tavik {

// The turn of q1 q0^-1, in [0, pi].
double TurnBetween(const Quaternion& q1, const Quaternion& q0);

// How the warnings name an actor: its name, else its entity number.
std::string ActorLabel(const entt::registry& registry, entt::entity e);

// After a step of `dt` in scene `scene`: each articulated actor of which a joint or link turned
// more than rigid::kMaxTurnPerStage in a stage (its rate at the step start or over the step, times
// the stage step size) gets the step status NotConverged, its links too, and one warning the first
// time, naming it, its rate and the rate the step carries; so does each free rigid actor.
void MarkTurnsPastBound(entt::registry& registry, const char* scene, double dt);
// Whether the last MarkTurnsPastBound marked `e` (an actor or a link).
bool TurnedPastBound(const entt::registry& registry, entt::entity e);

}  // namespace tavik
