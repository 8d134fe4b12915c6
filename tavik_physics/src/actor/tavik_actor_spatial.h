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

// The bounds of `e`'s bounding volume, placed by `worldFromLocal` when it is not null; the default
// box on failure.
Aabb GetBounds(const entt::registry& registry, entt::entity e, const TransformRT* worldFromLocal, Error& error);

}  // namespace tavik::actor
