#pragma once
// Pose operations the actor object shares with other callers.
#include <tavik/error.h>
#include <tavik/quaternion.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

// Places actor `e` at `transform` (its frame in the world): a rigid body moves its centre-of-mass
// state with it, any other actor its root frame; the next step starts without history. A link of
// an articulated actor is refused and stays where it is.
void SetActorRootTransform(entt::registry& registry, entt::entity e, const TransformRT& transform, Error& error);

}  // namespace tavik
