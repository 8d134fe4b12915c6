#pragma once
// The actor object's spatial queries: its nodes inside a region, the distances from points to its
// collider and its bounds. Each reports through `error` with the actor operations' messages and
// does nothing when `error` is already set.
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/geometry/geometry_utils.h>

#include <cstdint>
#include <functional>

namespace tavik::actor {

// Calls `callback` (not empty) in node order for each node of `e`'s last node-position query
// inside `region` (a sphere, an Aabb or an Obb, boundary included); with `surfaceNodesOnly` the
// surface nodes, numbered as in the actor's mesh.
void ForEachNodeInside(const entt::registry& registry, entt::entity e, const BoundingVolume& region,
                       bool surfaceNodesOnly, const std::function<void(int32_t, NdArray<float, 3>)>& callback,
                       Error& error);

// The signed distance from each world point to `e`'s collider, placed by `worldFromLocal`, into
// `outDistances` of the same length.
void ComputePointDistances(const entt::registry& registry, entt::entity e, const TransformRT& worldFromLocal,
                           Span<const NdArray<float, 3>> points, Span<float> outDistances, Error& error);

// Boxes merged one at a time; where a comparison is undecided (NaN) the new box's component wins.
struct MemberBounds {
    bool valid = false;
    Aabb box;

    void Merge(const Aabb& b);
};

// Merges the bounds of the listed actors (each bounding volume placed by its root transform, then
// by `frameFromWorld` when that is not null) and, depth first, those of the members of listed
// groups. Actors without a bounding volume or a root transform add nothing.
void AccumulateMemberBounds(const entt::registry& registry, Span<const entt::entity> members,
                            const TransformRT* frameFromWorld, MemberBounds& bounds);

// The bounds of `e`'s bounding volume in its own frame, or placed by its root transform with
// `inWorld`. A group without a volume of its own (an articulated or compound actor) has the
// bounds of its members, in its frame or the world's. The default box on failure.
Aabb GetBounds(const entt::registry& registry, entt::entity e, bool inWorld, Error& error);

}  // namespace tavik::actor
