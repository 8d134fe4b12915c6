/*
 * Builds the collider points of an actor and the spatial hash table that holds them.
 * EmplacePointCloudCollider validates the parameters, sizes the table and stores the components;
 * points enter the table only later, when UpdateSpatialHashTable or RebuildSpatialHashTable runs
 * with a displacement. The collider consists either of finite elements with a fixed number of
 * points each or of one nodal element per node. Point q of element e has the index e * Q + q, and
 * the table's capacity comes from the same count.
 */
#include <contact/tavik_point_cloud_contact.h>

#include <contact/tavik_point_cloud_points.h>
#include <ecs/tavik_ecs_register_component.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <cmath>
#include <cstdint>

namespace tavik {

// The checks run one after another without an early return. The parameters are only read, and the
// outcome is found in `error` alone.
void ValidatePointCloudColliderParams(const experimental::PointCloudColliderParams& params, Error& error) {
    // every test is written so that NaN fails it
    if (!(params.radius > 0)) error.SetFirstError("Point-cloud collider radius must be positive.", __FILE__, __LINE__);
    // Infinity passes the positive test above, so finiteness needs a check of its own.
    if (!std::isfinite(params.radius))
        error.SetFirstError("Point-cloud collider radius must be finite.", __FILE__, __LINE__);
    // The ratio is looked at only when self-contact is on, so any value is accepted while it is
    // off.
    if (params.enableSelfContact && !(params.selfContactExclusionRatio > 1))
        error.SetFirstError("Point-cloud self-contact exclusion ratio must be > 1.", __FILE__, __LINE__);
    if (params.enableSelfContact && !std::isfinite(params.selfContactExclusionRatio))
        error.SetFirstError("Point-cloud self-contact exclusion ratio must be finite.", __FILE__, __LINE__);
    if (!(params.hashTableLoadFactor > 0))
        error.SetFirstError("Hash table load factor must be positive.", __FILE__, __LINE__);
    if (!std::isfinite(params.hashTableLoadFactor))
        error.SetFirstError("Hash table load factor must be finite.", __FILE__, __LINE__);
    // an unnamed rule would reach the discretization's dispatch, which knows none
    if (params.surfaceElementType.has_value() && uint32_t(*params.surfaceElementType) > 5)
        error.SetFirstError(Format("Point-cloud collider surfaceElementType (%d) must be an ActorBoundaryElementType, "
                                   "0 to 5.",
                                   int(*params.surfaceElementType)),
                            __FILE__, __LINE__);
    // The unsigned cast lets one comparison reject both ends: a negative value becomes a large
    // one, such as -1 turning into 4294967295 in 32 bits. An unset type is valid and selects the
    // nodal collider.
    if (params.segmentElementType.has_value() && uint32_t(*params.segmentElementType) > 2)
        error.SetFirstError(Format("Point-cloud collider segmentElementType (%d) must be an ActorSegmentElementType, "
                                   "0 to 2.",
                                   int(*params.segmentElementType)),
                            __FILE__, __LINE__);
}

int CColliderPointCloudDiscretization::GetNumColliderPoints() const {
    return VisitCollider([](const auto& d) {
        using E = typename std::remove_cvref_t<decltype(d)>::Element;
        // Must agree with the numbering in RebuildSpatialHashTable: 10 elements of 3 points give
        // 30, for indices 0 to 29.
        return static_cast<int>(d.femElements.size()) * point_cloud_detail::ColliderPoint<E>::Q;
    });
}

int CColliderPointCloudDiscretization::GetNumNodes() const {
    return VisitCollider([](const auto& d) {
        using E = typename std::remove_cvref_t<decltype(d)>::Element;
        // Read from the first element alone, so the elements of one discretization have to share
        // one node array.
        return d.femElements.empty() ? 0 : point_cloud_detail::ColliderPoint<E>::NumNodes(d.femElements[0]);
    });
}

template <typename E>
DynamicArray<float> InitializeNodalWeights(const FemDiscretization<E>& discretization) {
    using P = point_cloud_detail::ColliderPoint<E>;
    const size_t numElements = discretization.femElements.size();
    TAVIK_CHECK(numElements > 0, "Attempting to compute nodal weights with no elements");
    DynamicArray<float> weights;
    // Needed wherever the check above does not stop the program, because the next line reads the
    // first element.
    if (numElements == 0) return weights;
    weights.resize(size_t(P::NumNodes(discretization.femElements[0])), 0.0f);
    for (size_t e = 0; e < numElements; ++e) {
        const E& el = discretization.femElements[e];
        for (int q = 0; q < P::Q; ++q) {
            const auto nodes = P::Nodes(el, static_cast<int>(e), q);
            const float W = P::Weight(el, q);
            for (int a = 0; a < P::K; ++a) weights[size_t(nodes.node[a])] += nodes.N[a] * W;
        }
    }
    return weights;
}

// The template's body is in this source file, so an element type used from another one needs an
// instantiation here.
template DynamicArray<float> InitializeNodalWeights(const FemDiscretization<segment::Pk1DElement<1, 1>>&);
template DynamicArray<float> InitializeNodalWeights(const FemDiscretization<segment::Pk1DElement<1, 2>>&);
template DynamicArray<float> InitializeNodalWeights(const FemDiscretization<segment::Pk1DElement<1, 3>>&);
template DynamicArray<float> InitializeNodalWeights(const FemDiscretization<triangular::Pk2DElement<1, 1>>&);

std::optional<SpatialHashTable> CreateSpatialHashTable(const experimental::PointCloudColliderParams& params,
                                                       const CColliderPointCloudDiscretization& discretization,
                                                       float contactThreshold, Error& error) {
    const int numColliderPoints = discretization.GetNumColliderPoints();
    if (numColliderPoints < 1) {
        error.SetFirstError("Collider discretization must have at least one point", __FILE__, __LINE__);
        return std::nullopt;
    }
    // the cell size is the search radius, so the 27 cells around a query cover its reach
    const float cellSize = contactThreshold + params.radius;
    // Written as a negated test so that NaN is refused too. A negative contact threshold can pass
    // as long as the radius outweighs it.
    if (!(cellSize > 0) || !std::isfinite(cellSize)) {
        error.SetFirstError("Point-cloud spatial hash cell size (contact threshold + radius) must be positive and finite.",
                            __FILE__, __LINE__);
        return std::nullopt;
    }
    // a count past 2^30 would not round up to a power of two within an int
    const double minNumBins = std::ceil(static_cast<float>(numColliderPoints) / params.hashTableLoadFactor);
    // The quotient is a float and can overflow to infinity for a tiny load factor, which is
    // refused here before the cast to int. In the normal case 1000 points at a load factor of 0.75
    // give 1333.3, rounded up to 1334 bins.
    if (!(std::isfinite(minNumBins) && minNumBins >= 1.0 && minNumBins <= double(1 << 30))) {
        error.SetFirstError("Point-cloud spatial hash load factor produced an invalid bin count.", __FILE__, __LINE__);
        return std::nullopt;
    }
    return SpatialHashTable(cellSize, numColliderPoints, static_cast<int>(minNumBins));
}

void RebuildSpatialHashTable(const CColliderPointCloudDiscretization& discretization, Span<const float> displacements,
                             SpatialHashTable& table) {
    // Comes before the size check, so a displacement that is too short leaves a table without
    // points rather than one with outdated positions.
    table.Reset();
    const int dofsPerNode = discretization.dofsPerNode;
    const int numNodes = discretization.GetNumNodes();
    // node n reads values n·dofsPerNode .. n·dofsPerNode + 2
    const bool enough = point_cloud_detail::CoversNodes(discretization, displacements);
    TAVIK_CHECK(numNodes > 0, "Collider discretization must have at least one element");
    // An empty collider is let through here because the check before it has already reported it.
    TAVIK_CHECK(numNodes == 0 || enough, "Point-cloud displacement holds %d values for %d nodes of %d.",
                int(displacements.size()), numNodes, dofsPerNode);
    if (!enough) return;
    const float* u = displacements.data();
    discretization.VisitCollider([&](const auto& d) {
        using E = typename std::remove_cvref_t<decltype(d)>::Element;
        constexpr int Q = point_cloud_detail::ColliderPoint<E>::Q;
        const int numElements = static_cast<int>(d.femElements.size());
        // The index passed to the table runs through the elements in order: with Q = 3, point 1 of
        // element 2 is number 7. A reader recovers the element as index / Q and the point as index
        // % Q.
        for (int e = 0; e < numElements; ++e)
            for (int q = 0; q < Q; ++q)
                table.AddPoint(e * Q + q, point_cloud_detail::PointPosition(d.femElements[size_t(e)], e, q, u, dofsPerNode));
    });
    // Has to follow the last AddPoint, since the points are added in element order and not by bin.
    table.SortByBin();
}

// The time step selects the displacement that places the points, the current one or that of the
// stage start. Each call rebuilds the given table in full, so it reflects the latest call only.
template <TimeStep S>
void UpdateSpatialHashTable(entt::get_t<TagUsePointCloudContact>, const CColliderPointCloudDiscretization& discretization,
                            const CFinalDisplacementRef<S>& displacement, SpatialHashTable& table) {
    RebuildSpatialHashTable(discretization, displacement.View(), table);
}

template void UpdateSpatialHashTable(entt::get_t<TagUsePointCloudContact>, const CColliderPointCloudDiscretization&,
                                     const CFinalDisplacementRef<TimeStep::Current>&, SpatialHashTable&);
template void UpdateSpatialHashTable(entt::get_t<TagUsePointCloudContact>, const CColliderPointCloudDiscretization&,
                                     const CFinalDisplacementRef<TimeStep::StageStart>&, SpatialHashTable&);

namespace {

FemDiscretization<NodalColliderElement> NodalElements(Span<const NdArray<float, 3>> restNodes,
                                                      const DynamicArray<float>& weights) {
    FemDiscretization<NodalColliderElement> nodal;
    const int n = static_cast<int>(restNodes.size());
    nodal.femElements.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        // A node beyond the end of the weights gets weight zero instead of an out-of-range read:
        // with 4 nodes and 3 weights, node 3 still becomes a collider point, but with weight 0.
        const float w = size_t(i) < weights.size() ? weights[size_t(i)] : 0.0f;
        nodal.femElements.emplace_back(NodalColliderElement{i, restNodes, i, restNodes[size_t(i)], w});
    }
    return nodal;
}

}  // namespace

CColliderPointCloudDiscretization MakeRodColliderDiscretization(const experimental::PointCloudColliderParams& params,
                                                                const DynamicArray<NdArray<float, 3>>& restNodes,
                                                                bool closed,
                                                                const CFemSegmentDiscretization& contactSegments) {
    CColliderPointCloudDiscretization d;
    // Rod nodes hold four values each, of which the first three are the displacement: node 3 reads
    // values 12, 13 and 14 and skips 15. A stride of 3 would mix values of neighbouring nodes.
    d.dofsPerNode = 4;
    if (params.segmentElementType.has_value()) {
        d.collider = CFemSegmentDiscretization::Create(*params.segmentElementType, restNodes, closed);
    } else {
        // Without an element type the nodes themselves are the points, and their weights are
        // lumped from the contact segments. The nodal points therefore stand for the same total
        // weight as the contact quadrature.
        const DynamicArray<float> weights =
            std::visit([](const auto& segments) { return InitializeNodalWeights(segments); }, contactSegments.variant);
        d.collider = NodalElements({restNodes.data(), restNodes.size()}, weights);
    }
    return d;
}

CColliderPointCloudDiscretization MakeShellColliderDiscretization(const experimental::PointCloudColliderParams& params,
                                                                  Span<const NdArray<float, 3>> restNodes,
                                                                  Span<const NdArray<int, 3>> triangles,
                                                                  const DynamicArray<float>& nodalWeights) {
    CColliderPointCloudDiscretization d;
    // Shell displacements are packed with three values per node, so node 3 starts at value 9.
    d.dofsPerNode = 3;
    // The caller's nodal weights matter only in the nodal case; with an element type set, the
    // elements are created from the rest nodes and triangles and the weights go unread.
    if (params.surfaceElementType.has_value())
        d.collider = CFemSurfaceDiscretization::Create(*params.surfaceElementType, restNodes, triangles);
    else
        d.collider = NodalElements(restNodes, nodalWeights);
    return d;
}

bool EmplacePointCloudCollider(entt::registry& registry, entt::entity entity,
                               const experimental::PointCloudColliderParams& params, int32_t integralDim,
                               CColliderPointCloudDiscretization&& discretization,
                               std::optional<DynamicArray<float>> nodalWeights, float contactThreshold, Error& error) {
    // An error left by an earlier step ends the call before anything is checked or stored.
    if (error.message != nullptr) return false;
    // everything that can fail runs before the first component goes in
    Error local;
    ValidatePointCloudColliderParams(params, local);
    std::optional<SpatialHashTable> table;
    // Runs only on valid parameters, as the load factor is a divisor there. It also has to read
    // the discretization before that is moved into the registry below.
    if (local.message == nullptr) table = CreateSpatialHashTable(params, discretization, contactThreshold, local);
    if (local.message != nullptr) {
        error = local;  // a composed message lives in the record: copy it, not its pointer
        return false;
    }
    registry.emplace_or_replace<TagUsePointCloudContact>(entity);
    CPointCloudColliderParams& stored = registry.emplace_or_replace<CPointCloudColliderParams>(entity, params);
    // Set on the stored component because `params` has no part in it: the dimension arrives as a
    // separate argument.
    stored.integralDim = integralDim;
    if (nodalWeights.has_value()) registry.emplace_or_replace<CNodalWeights>(entity, std::move(*nodalWeights));
    registry.emplace_or_replace<CColliderPointCloudDiscretization>(entity, std::move(discretization));
    // The optional holds a table here, since every path on which CreateSpatialHashTable returns
    // none also sets an error, and that has returned above.
    registry.emplace_or_replace<SpatialHashTable>(entity, std::move(*table));
    return true;
}

namespace point_cloud_contact {

// Covers the five component types that EmplacePointCloudCollider stores; a type added there
// belongs in this list as well.
void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CPointCloudColliderParams>(registry);
    ecs::RegisterComponent<SpatialHashTable>(registry);
    ecs::RegisterComponent<CNodalWeights>(registry);
    ecs::RegisterComponent<CColliderPointCloudDiscretization>(registry);
    ecs::RegisterComponent<TagUsePointCloudContact>(registry);
}

}  // namespace point_cloud_contact

}  // namespace tavik
