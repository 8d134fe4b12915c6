#pragma once
// Point-cloud colliders: a rod's or shell's collider points (mesh nodes or quadrature points of
// its segments or triangles), each the centre of a sphere of the collider's radius, kept in a
// spatial hash table that every collision-detection pass rebuilds from the displaced points.
// Collider point k of element e has the number e × Q + k, Q the element kind's points.
#include <world/tavik_discretization_components.h>
#include <world/tavik_common_components.h>

#include <tavik/error.h>
#include <tavik/point_cloud_collider_params.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/geometry/spatial_hash_table.h>
#include <tavik_core/utils/no_copy.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace tavik {

// Reports each broken rule through error.SetFirstError, so the earliest one is kept: radius not
// positive or not finite; with self-contact, an exclusion ratio not above 1 or not finite; a
// load factor not positive or not finite. NaN breaks every rule it enters.
void ValidatePointCloudColliderParams(const experimental::PointCloudColliderParams& params, Error& error);

// The collider's parameters; integralDim is 1 for a rod (a curve), 2 for a shell (a surface).
struct CPointCloudColliderParams : experimental::PointCloudColliderParams, NoCopy {
    CPointCloudColliderParams() = default;
    explicit CPointCloudColliderParams(const experimental::PointCloudColliderParams& params)
        : experimental::PointCloudColliderParams(params) {}

    int32_t integralDim = 0;
};

// One per mesh node, in node order: the node as a collider point.
struct NodalColliderElement {
    static constexpr int kNumNodes = 1;
    static constexpr int kNumQuadPoints = 1;

    int32_t elementIndex = 0;  // equal to the node index
    Span<const NdArray<float, 3>> restNodes;
    int32_t nodeIndex = 0;
    NdArray<float, 3> restPosition{};
    float weight = 0;  // the node's share of the rod's length or the shell's area
};

// The elements whose points are the collider points, and the values per node in the actor's
// displacement vector (4 for a rod, 3 for a shell; the first three move the node).
struct CColliderPointCloudDiscretization {
    std::variant<FemDiscretization<NodalColliderElement>, CFemSurfaceDiscretization, CFemSegmentDiscretization>
        collider;
    int32_t dofsPerNode = 3;

    // Calls visitor(discretization) with the FemDiscretization of the element kind in use, one of
    // ten: nodal, six triangle rules, three segment rules.
    template <typename Visitor>
    decltype(auto) VisitCollider(Visitor&& visitor) const {
        return std::visit(
            [&](const auto& outer) -> decltype(auto) {
                using Outer = std::remove_cvref_t<decltype(outer)>;
                if constexpr (std::is_same_v<Outer, FemDiscretization<NodalColliderElement>>)
                    return visitor(outer);
                else
                    return std::visit(visitor, outer.variant);
            },
            collider);
    }
    // N: the element count times the points per element.
    int GetNumColliderPoints() const;
    // The number of nodes the elements refer to (their rest-node span), 0 without elements.
    int GetNumNodes() const;
};

// On shells: one weight per mesh node, a third of the area of each triangle holding it.
struct CNodalWeights {
    DynamicArray<float> weights;
};

struct TagUsePointCloudContact {};

// One weight per node of the elements' polyline or mesh: every element point gives each of its
// element's nodes its shape value times the point's weight, so a node gets the integral of its
// hat function. No element is a failed check and gives an empty array.
template <typename E>
DynamicArray<float> InitializeNodalWeights(const FemDiscretization<E>& discretization);

// The empty table for the collider's points with cell size contactThreshold + radius and
// ceil(N / hashTableLoadFactor) bins rounded up to a power of two. Empty, with the reason in
// `error`, when there is no collider point, the cell size is not finite and positive, or the bin
// count falls outside 1 .. 2^30.
std::optional<SpatialHashTable> CreateSpatialHashTable(const experimental::PointCloudColliderParams& params,
                                                       const CColliderPointCloudDiscretization& discretization,
                                                       float contactThreshold, Error& error);

// Refills the table with every collider point displaced by `displacements` (dofsPerNode values
// per node) and lays it out by bin for the search. A displacement shorter than the nodes need, or no element, is a failed check that
// leaves the table empty.
void RebuildSpatialHashTable(const CColliderPointCloudDiscretization& discretization,
                             Span<const float> displacements, SpatialHashTable& table);

// The system each detection pass schedules as "UpdateSpatialHashTable", with the final
// displacement of that pass's own time step.
template <TimeStep S>
void UpdateSpatialHashTable(entt::get_t<TagUsePointCloudContact>, const CColliderPointCloudDiscretization& discretization,
                            const CFinalDisplacementRef<S>& displacement, SpatialHashTable& table);

// A rod's collider points: the quadrature points of params.segmentElementType over the rest
// nodes when it is set, else one nodal element per node weighted by half the length of each
// segment of `contactSegments` (the rod's own contact discretization) that touches it. 4 values
// per node. `restNodes` must outlive the result.
CColliderPointCloudDiscretization MakeRodColliderDiscretization(const experimental::PointCloudColliderParams& params,
                                                                const DynamicArray<NdArray<float, 3>>& restNodes,
                                                                bool closed,
                                                                const CFemSegmentDiscretization& contactSegments);
// A shell's collider points: the quadrature points of params.surfaceElementType over its triangles
// when it is set, else one nodal element per node with the given nodal weights. 3 values per
// node. The mesh arrays must outlive the result.
CColliderPointCloudDiscretization MakeShellColliderDiscretization(const experimental::PointCloudColliderParams& params,
                                                                  Span<const NdArray<float, 3>> restNodes,
                                                                  Span<const NdArray<int, 3>> triangles,
                                                                  const DynamicArray<float>& nodalWeights);

// Makes `entity` a point-cloud collider of the given carrier dimension (1 rod, 2 shell): checks
// the parameters and creates the table first, then emplaces TagUsePointCloudContact,
// CPointCloudColliderParams, the nodal weights when given (shells), the discretization and the
// table. On a failure it reports through `error`, emplaces nothing and returns false; an `error`
// already set makes it return false at once.
bool EmplacePointCloudCollider(entt::registry& registry, entt::entity entity,
                               const experimental::PointCloudColliderParams& params, int32_t integralDim,
                               CColliderPointCloudDiscretization&& discretization,
                               std::optional<DynamicArray<float>> nodalWeights, float contactThreshold, Error& error);

namespace point_cloud_contact {

// Registers CPointCloudColliderParams, SpatialHashTable, CNodalWeights,
// CColliderPointCloudDiscretization and TagUsePointCloudContact.
void InitializeOnce(entt::registry& registry);

}  // namespace point_cloud_contact

}  // namespace tavik
