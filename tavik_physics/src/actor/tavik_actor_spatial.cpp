/*
 * Answers three spatial questions about an actor: which nodes lie in a region, how far points are
 * from its collider, and which box encloses it. Node positions come from query components that
 * must be registered and filled beforehand. Distances are computed on the spot, in the actor's
 * frame, by the collider its info component names. Bounds come from the actor's own volume or,
 * without one, from its members, walked recursively. The registry is only read, and failures are
 * reported through the error argument.
 */
#include <actor/tavik_actor_spatial.h>

#include <actor/tavik_actor_meshes.h>
#include <contact/tavik_collider_components.h>
#include <world/tavik_common_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_sdf_collider.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_query_components.h>

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/any_shape.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

namespace tavik::actor {

namespace {

// every caller of the point search cuts its points into chunks of at least this many
constexpr int kPointSearchChunk = 5000;

// Returns null exactly when it has set the error, so a caller may test either the pointer or the
// error before dereferencing.
template <typename T>
const T* Require(const entt::registry& registry, entt::entity e, const char* message, Error& error) {
    const T* component = registry.try_get<T>(e);
    if (component == nullptr) error.SetFirstError(message, __FILE__, __LINE__);
    return component;
}

// The signed distances of `local` (collider frame) to `collider`, one per point, in order.
template <typename Collider>
void SignedDistances(Span<const NdArray<float, 3>> local, const Collider* collider, Span<float> out) {
    ContactDetectionParams params;
    // The search reports points within the contact distance. With an infinite distance each finite
    // point qualifies, however far away, which turns a contact search into a distance query.
    params.contactDistance = std::numeric_limits<float>::infinity();
    DynamicArray<int> indices;
    DynamicArray<NdArray<float, 3>> positions;
    SdfInfo sdfInfo;
    bool unitGradients = false;
    // The transform is the identity because the points are already in the collider's frame.
    FindPointContactsParallel(local, collider, params, TransformRT{}, indices, positions, sdfInfo, unitGradients,
                              kPointSearchChunk);
    // The copy below has no index mapping, so it depends on one contact for each input point. The
    // output must have room for as many entries.
    TAVIK_ASSERT(indices.size() == local.size(), "Not all input points generated a contact.");
    std::copy(sdfInfo.distances.begin(), sdfInfo.distances.end(), out.begin());
}

// The first point of `local` with a non-finite coordinate, refused with its index and world value:
// a NaN or an infinity has no distance to a collider (the search finds no contact for it). A
// finite world point can still leave the float range in the actor's frame.
void RefuseNonFinitePoints(Span<const NdArray<float, 3>> world, Span<const NdArray<float, 3>> local, Error& error) {
    // Stops at the first bad point, so the message names the lowest index.
    for (size_t i = 0; i < local.size(); ++i) {
        if (AllFinite(local[i])) continue;
        const NdArray<float, 3>& p = world[i];
        error.SetFirstError(Format("Point %zu (%g, %g, %g) is not finite%s: every point must have finite coordinates.",
                                   i, double(p[0]), double(p[1]), double(p[2]),
                                   AllFinite(p) ? " in the actor's frame" : ""),
                            __FILE__, __LINE__);
        return;
    }
}

// The fourth lane is not tested, so whatever it holds cannot cause a region to be refused.
bool IsFinite(Simd<float, 4> v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Whether every number that places and sizes the region is finite.
bool IsFiniteRegion(const BoundingVolume& region) {
    if (const auto* sphere = std::get_if<Sphere>(&region))
        return AllFinite(sphere->center) && std::isfinite(sphere->radius);
    if (const auto* box = std::get_if<Aabb>(&region)) return AllFinite(box->min) && AllFinite(box->max);
    if (const auto* obb = std::get_if<Obb>(&region)) {
        const MatrixTransformRT& t = obb->transform;
        return IsFinite(t.rotation[0]) && IsFinite(t.rotation[1]) && IsFinite(t.rotation[2]) &&
               IsFinite(t.translation) && IsFinite(obb->halfExtents);
    }
    // Reached only when the region holds none of the three shapes tested above.
    return true;
}

}  // namespace

// The search completes before the first callback, and the callback receives copies of the
// positions. Indices are reported in the numbering of the simulation mesh, also when only surface
// nodes are searched.
void ForEachNodeInside(const entt::registry& registry, entt::entity e, const BoundingVolume& region,
                       bool surfaceNodesOnly, const std::function<void(int32_t, NdArray<float, 3>)>& callback,
                       Error& error) {
    if (!error.IsOK()) return;
    if (!callback) {
        error.SetFirstError("The node callback must not be empty.", __FILE__, __LINE__);
        return;
    }
    // a NaN bound is inside nothing and outside nothing: no answer would be right
    if (!IsFiniteRegion(region)) {
        error.SetFirstError("The region must be finite: every coordinate, size and radius of it.", __FILE__,
                            __LINE__);
        return;
    }
    // Stays null only if an error was set, and both branches are followed by an error test before
    // it is read.
    const DynamicArray<NdArray<float, 3>>* positions = nullptr;
    // surface node j is mesh node meshNodes[j]; j itself when empty
    Span<const int> meshNodes;
    if (!surfaceNodesOnly) {
        const auto* query = Require<CQueryNodePositions>(registry, e,
            "CQueryNodePositions component not found: register QueryType::NodePositions on the actor (RegisterQuery) before "
            "reading its results.", error);
        if (query != nullptr) positions = &query->positions;
    } else {
        const auto* query =
            Require<CQuerySurfaceNodePositions>(registry, e,
            "CQuerySurfaceNodePositions component not found: register QueryType::SurfaceNodePositions on the actor (RegisterQuery) before "
            "reading its results.", error);
        const auto* surface = Require<CSurfaceMesh>(registry, e, "CSurfaceMesh component not found", error);
        const MeshKind kind = GetMeshKind(registry, e);
        // Only these kinds have surface nodes that can be expressed as simulation mesh indices:
        // simplicial meshes through the active node list, rigid ones because their simulation mesh
        // is the surface mesh itself.
        if (kind != MeshKind::Simplicial && kind != MeshKind::Rigid)
            error.SetFirstError("Boundary node indices cannot be represented in Actor::GetMesh ordering.", __FILE__,
                                __LINE__);
        // One test covers the three checks above; past it both query and surface are non-null.
        if (!error.IsOK()) return;
        positions = &query->positions;
        // the surface query lists the surface mesh's active nodes, which index the simulation mesh
        if (kind == MeshKind::Simplicial) meshNodes = surface->mesh->GetActiveNodes();
        // The active node list and the stored positions are parallel, so different lengths mean
        // that the lookup below would pair positions with the wrong nodes.
        if (kind == MeshKind::Simplicial && meshNodes.size() != positions->size()) {
            error.SetFirstError("The data is not available. If you registered the query, then the results should be "
                                "available after the next simulation step.",
                                __FILE__, __LINE__);
            return;
        }
    }
    if (!error.IsOK()) return;
    const size_t n = positions->size();
    // Sized for the case that every node is inside; only the first `found` entries are read
    // afterwards.
    std::vector<NdArray<float, 3>> inside(n);
    std::vector<int> indices(n);
    const int found = FindPointsInAnyShape(region, Span<const NdArray<float, 3>>(positions->data(), n), TransformRT{},
                                           Span<NdArray<float, 3>>(inside.data(), n), Span<int>(indices.data(), n));
    for (int k = 0; k < found; ++k) {
        const int j = indices[size_t(k)];
        // With active nodes {4, 7, 9}, surface node 1 is reported as 7. Without a list, j is
        // already the mesh index.
        callback(meshNodes.empty() ? j : meshNodes[size_t(j)], inside[size_t(k)]);
    }
}

// Works in two stages: the inputs and the collider are checked and the points moved into the
// actor's frame, then the collider type selects the search. No distance is written before the
// checks have passed.
void ComputePointDistances(const entt::registry& registry, entt::entity e, const TransformRT& worldFromLocal,
                           Span<const NdArray<float, 3>> points, Span<float> outDistances, Error& error) {
    if (!error.IsOK()) return;
    if (points.size() != outDistances.size())
        error.SetFirstError("Size mismatch between input and output", __FILE__, __LINE__);
    const auto* info = Require<CColliderInfo>(registry, e, "CColliderInfo component not found", error);
    if (info != nullptr && info->type == ColliderType::None)
        error.SetFirstError("Actor has no collider", __FILE__, __LINE__);
    // a deforming collider's grid holds rest-space distances, not those of its deformed points
    if (registry.all_of<CSdfMapping<TimeStep::Current>>(e))
        error.SetFirstError("Distance queries against soft actors is not yet supported", __FILE__, __LINE__);
    // Past this test info is non-null and the two spans have equal length, which the code below
    // relies on.
    if (!error.IsOK()) return;

    // the points in the actor's frame
    const int n = int(points.size());
    std::vector<NdArray<float, 3>> local(size_t(std::max(n, 0)));
    // Inverted once, outside the loop, and shared read-only by the parallel ranges. Each index
    // writes its own entry, so no locking is needed.
    const TransformRT localFromWorld = Inverse(worldFromLocal);
    ParallelForRange("TransformPoints", 0, n, 8192, detail::kNoMaxChunk, [&](int first, int last) {
        for (int i = first; i < last; ++i) local[size_t(i)] = TransformPoint(localFromWorld, points[size_t(i)]);
    });
    const Span<const NdArray<float, 3>> x(local.data(), local.size());
    // This must come before the search, which asserts that each point yields a contact.
    RefuseNonFinitePoints(points, x, error);
    if (!error.IsOK()) return;
    // The type only names the component to read. If that component is absent, the case reports an
    // error and leaves the distances unwritten.
    switch (info->type) {
        case ColliderType::Sphere:
            if (const auto* c = Require<CSphereCollider>(registry, e, "CSphereCollider component not found", error))
                SignedDistances(x, &c->sphere, outDistances);
            return;
        case ColliderType::Box:
            if (const auto* c = Require<CBoxCollider>(registry, e, "CBoxCollider component not found", error))
                SignedDistances(x, &c->box, outDistances);
            return;
        case ColliderType::Mesh:
            if (const auto* c = Require<CMeshCollider>(registry, e, "CMeshCollider component not found", error))
                SignedDistances(x, c->collider.get(), outDistances);
            return;
        case ColliderType::Plane:
            if (const auto* c = Require<CPlaneCollider>(registry, e, "CPlaneCollider component not found", error))
                SignedDistances(x, &c->plane, outDistances);
            return;
        case ColliderType::Sdf:
            if (Require<CSdfCollider>(registry, e, "CSdfCollider component not found", error) == nullptr) return;
            // The component may exist while its grid does not, so the grid is tested separately.
            if (const GridSdf* grid = GetColliderGridSdf(registry, e))
                SignedDistances(x, grid, outDistances);
            else
                error.SetFirstError("The SDF collider has no grid: its build failed", __FILE__, __LINE__);
            return;
        case ColliderType::Auto:
            TAVIK_ASSERT(false, "ColliderType::Auto should have been resolved before reaching here.");
            return;
        default: error.SetFirstError("Unsupported collider type", __FILE__, __LINE__); return;
    }
}

// The first box is taken whole, so the earlier content of `box` has no influence. Merging [2, 3]
// and then [5, 6] on one axis gives [2, 6], gap included.
void MemberBounds::Merge(const Aabb& b) {
    if (!valid) {
        box = b;
        valid = true;
        return;
    }
    for (int k = 0; k < 3; ++k) {
        box.min[k] = box.min[k] < b.min[k] ? box.min[k] : b.min[k];
        box.max[k] = box.max[k] > b.max[k] ? box.max[k] : b.max[k];
    }
}

// Descends into nested groups, so the membership must not contain a cycle. A member without a root
// or a volume adds no box of its own, but its members are still visited. The result gathers in
// `bounds`, which the caller supplies.
void AccumulateMemberBounds(const entt::registry& registry, Span<const entt::entity> members,
                            const TransformRT* frameFromWorld, MemberBounds& bounds) {
    for (const entt::entity m : members) {
        const auto* root = registry.try_get<CRootTransform>(m);
        const auto* volume = registry.try_get<CBoundingVolume<TimeStep::Current>>(m);
        if (root != nullptr && volume != nullptr) {
            // The shape is moved into the target frame before its box is taken, which keeps the
            // box tight. For a unit cube aligned with a frame turned 45 degrees about z, this
            // gives width 1; boxing in the world first gives 1.41, and boxing that again in the
            // frame gives 2.
            const TransformRT placed =
                frameFromWorld != nullptr ? Compose(*frameFromWorld, root->worldFromLocal) : root->worldFromLocal;
            bounds.Merge(GetAabb(TransformShape(placed, volume->localShape)));
        }
        if (const auto* group = registry.try_get<CGroupMembers>(m))
            AccumulateMemberBounds(registry, Span<const entt::entity>(group->actors), frameFromWorld, bounds);
    }
}

// The actor's own volume takes precedence, and members are consulted only without one. A failure
// returns a default box, so callers must look at the error and not at the box.
Aabb GetBounds(const entt::registry& registry, entt::entity e, bool inWorld, Error& error) {
    if (!error.IsOK()) return Aabb{};
    const auto* root = registry.try_get<CRootTransform>(e);
    // An entity without a root transform is treated as placed at the world origin, unrotated.
    const TransformRT worldFromLocal = root != nullptr ? root->worldFromLocal : TransformRT{};
    const auto* volume = registry.try_get<CBoundingVolume<TimeStep::Current>>(e);
    if (volume != nullptr)
        return inWorld ? GetAabb(TransformShape(worldFromLocal, volume->localShape)) : GetAabb(volume->localShape);
    // a group is as large as its members: its links, for an articulated actor
    if (const auto* group = registry.try_get<CGroupMembers>(e)) {
        // Members store their placement in the world, so bounds in the actor's own frame need the
        // inverse of its root transform.
        const TransformRT localFromWorld = Inverse(worldFromLocal);
        MemberBounds bounds;
        AccumulateMemberBounds(registry, Span<const entt::entity>(group->actors), inWorld ? nullptr : &localFromWorld,
                               bounds);
        // Stays invalid when no member at any depth had both a root and a volume; the error below
        // then applies, as it does for an entity with neither volume nor group.
        if (bounds.valid) return bounds.box;
    }
    error.SetFirstError("CBoundingVolume<TimeStep::Current> component not found", __FILE__, __LINE__);
    return Aabb{};
}

}  // namespace tavik::actor
