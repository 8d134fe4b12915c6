#pragma once
// Resetting or overwriting the nodal state of a deformable actor between steps, in its local frame
// (node positions are rest coordinates plus displacements). Each does nothing when `error` holds a
// message on entry, reports its first failure there and then changes nothing, and on success
// restarts the actor's step history.
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

// Both default-layer displacement slices (current and previous) to zero.
void SetZeroDisplacements(entt::registry& registry, entt::entity e, Error& error);
// Current and previous displacement = positions - rest coordinates (3 floats per node, finite).
void SetNodePositionsLocal(entt::registry& registry, entt::entity e, Span<const float> positions, Error& error);
// Both default-layer velocity slices to zero, and the skinned-layer ones where present.
void SetZeroVelocities(entt::registry& registry, entt::entity e, Error& error);
// Current and previous velocity = velocities (one per value of the slices, finite).
void SetNodeVelocitiesLocal(entt::registry& registry, entt::entity e, Span<const float> velocities, Error& error);

}  // namespace tavik
