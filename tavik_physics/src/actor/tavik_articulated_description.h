#pragma once
// The description of a live articulated actor, written back from what its scene holds: the
// record that recreates the same tree, frames, joints and link mass properties in another scene.
#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>

#include <tavik_core/ecs/registry.h>

namespace tavik {

class SceneImpl;

namespace articulated {

// The tree (link parents and rest frames, joint types, axes, friction, inertia and limits, cycle
// joints), the root transform, each link's shape, layer, collider, contact, gravity switch and its
// mass, centre of mass and inertia tensor as the scene holds them (explicit, so the copy needs no
// recomputation), and the current joint velocities. Limit and cycle gains are the defaults: the
// scene keeps them only in its constraints. An empty record with "Actor is null or not an
// articulated body" for anything else.
ArticulatedActorParams DescribeArticulatedActor(const SceneImpl& scene, entt::entity actor, Error& error);

}  // namespace articulated

}  // namespace tavik
