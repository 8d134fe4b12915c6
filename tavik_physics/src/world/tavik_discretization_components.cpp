/*
 * Builds and updates what an actor's finite elements are computed over: the active boundary faces
 * and tetrahedra with their weights, the nodes these touch, and element lists whose kind is chosen
 * at run time. The active sets are refreshed through their update methods, and CActiveUniqueNodes
 * merges the node lists the other two hold, so it has to be recomputed after them. The Create
 * functions turn an enum value into the index of a variant alternative and then fill that
 * alternative's element list through std::visit. InitializeOnce registers the component types with
 * the registry.
 */
#include <world/tavik_discretization_components.h>

#include <ecs/tavik_ecs_register_component.h>
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/debug_inl.h>

#include <utility>

namespace tavik {

namespace {

// the alternative of index `index`, default-constructed
template <typename Variant, size_t... I>
Variant MakeAlternative(size_t index, std::index_sequence<I...>) {
    // Starts as the first alternative, and the fold below replaces it by the one whose position
    // equals `index`. An index past the last alternative matches nothing and leaves the first in
    // place. Callers pass the enum's number unchanged, so the alternatives must stand in the order
    // of the enum values.
    Variant v;
    ((index == I ? (void)v.template emplace<I>() : (void)0), ...);
    return v;
}

}  // namespace

// Changes nothing, so a caller can test new input before it touches the set. The upper bound is
// the length of `_isActive`, which must therefore already hold one flag per boundary face.
bool CActiveBoundaryFaces::CheckFaces(Span<int const> faceIds, Span<float const> weights) const {
    const int numFaces = isize(_isActive);
    for (const int faceId : faceIds) {
        if (faceId < 0 || faceId >= numFaces) {
            TAVIK_CHECK(faceId >= 0 && faceId < numFaces, "Active face %d is not a boundary face (%d faces).", faceId,
                        numFaces);
            return false;
        }
    }
    // Empty weights are valid and ask for one uniform weight; otherwise there must be one per
    // listed face, so three faces need three weights.
    if (!weights.empty() && weights.size() != faceIds.size()) {
        TAVIK_CHECK(weights.empty() || weights.size() == faceIds.size(), "%d weights given for %d active faces.",
                    isize(weights), isize(faceIds));
        return false;
    }
    return true;
}

// Given weights are written by `faceIds`, while the uniform weight is spread over `_activeFaces`,
// so that list must be up to date before this call. The ids are used as indices without a test
// here; CheckFaces is the method that tests them.
void CActiveBoundaryFaces::UpdateWeights(Span<int const> faceIds, Span<float const> weights) {
    if (!weights.empty()) {
        // a face listed twice keeps its last weight
        for (size_t i = 0; i < faceIds.size(); ++i) _weights[static_cast<size_t>(faceIds[i])] = weights[i];
        return;
    }
    // Without active faces the area sum would be 0 and there is nothing to weight, so an empty set
    // ends here without a failed check.
    if (_activeFaces.empty()) return;
    if (isize(_weights) != _boundaryMesh->GetNumElements()) {
        TAVIK_CHECK(isize(_weights) == _boundaryMesh->GetNumElements());
        return;
    }
    const Span<const float> areas = _boundaryMesh->GetElementMeasures();
    float activeMeasure = 0.0f;
    for (const int f : _activeFaces) activeMeasure += areas[static_cast<size_t>(f)];
    // Written as a negated comparison so that a NaN sum is caught as well as zero, before the
    // division below.
    if (!(activeMeasure > 0)) {
        TAVIK_CHECK(activeMeasure > 0, "Active measure must be positive.");
        return;
    }
    // the active faces, each scaled by w, carry the area of the whole boundary
    const float w = _boundaryMesh->GetTotalMeasure() / activeMeasure;
    // With areas 1, 1 and 2 and faces 0 and 2 active, the active area is 3 and w is 4/3; the
    // weighted areas 4/3 and 8/3 add up to the full 4.
    for (const int f : _activeFaces) _weights[static_cast<size_t>(f)] = w;
}

const std::vector<int>& CActiveBoundaryFaces::GetInteriorNodes() const {
    TAVIK_CHECK(_interiorMesh, "An interior mesh was not provided.");
    return _interiorNodes;
}

CActiveVolumeElements::CActiveVolumeElements(std::shared_ptr<const TetrahedralMesh> mesh, Span<const int> elementIds,
                                             Span<const float> weights)
    : _mesh(std::move(mesh)) {
    if (!_mesh) {
        TAVIK_CHECK(_mesh, "Invalid tetrahedral mesh pointer.");
        return;
    }
    // The flags and weights get their full length before Recompute runs, because it takes the
    // number of elements from `_isActive`. A tetrahedron has four corners, so 4 * n bounds the
    // unique nodes.
    const size_t n = size_t(_mesh->GetNumElements());
    _activeElements.reserve(n);
    _uniqueNodes.reserve(4 * n);
    _isActive.resize(n, false);
    _weights.resize(n, 0.0f);
    Recompute(elementIds, weights);
}

// Replaces the active set. All input is tested before the first write, so a bad id or a wrong
// number of weights leaves the former set as it was.
void CActiveVolumeElements::Recompute(Span<const int> elementIds, Span<const float> weights) {
    const int numElements = isize(_isActive);
    for (const int e : elementIds) {
        if (e < 0 || e >= numElements) {
            TAVIK_CHECK(e >= 0 && e < numElements, "Active element %d is not an element (%d elements).", e,
                        numElements);
            return;
        }
    }
    if (!weights.empty() && weights.size() != elementIds.size()) {
        TAVIK_CHECK(weights.empty() || weights.size() == elementIds.size(), "%d weights given for %d active elements.",
                    isize(weights), isize(elementIds));
        return;
    }
    _activeElements.clear();
    for (const int e : elementIds) _activeElements.emplace_back(e);
    // Flags are reset for the whole mesh first, since elements of the former set may be absent
    // from the new one.
    for (bool& active : _isActive) active = false;
    for (const int e : elementIds) _isActive[size_t(e)] = true;
    _mesh->UniqueNodesInElements(elementIds, _uniqueNodes);
    // Only the listed entries are written here and in the uniform case below; elements that have
    // left the set keep their former number in `_weights`, so `_isActive` tells which entries
    // count.
    if (!weights.empty()) {
        for (size_t i = 0; i < elementIds.size(); ++i) _weights[size_t(elementIds[i])] = weights[i];
        return;
    }
    if (elementIds.empty()) return;
    const Span<const float> volumes = _mesh->GetElementMeasures();
    float activeSum = 0.0f;
    for (const int e : elementIds) activeSum += volumes[size_t(e)];
    if (!(activeSum > 0)) {
        TAVIK_CHECK(activeSum > 0, "Active measure must be positive.");
        return;
    }
    // the active elements, each scaled by w, carry the volume of the whole mesh
    const float w = _mesh->GetTotalMeasure() / activeSum;
    for (const int e : elementIds) _weights[size_t(e)] = w;
}

CActiveUniqueNodes::CActiveUniqueNodes(std::shared_ptr<const TetrahedralMesh> mesh,
                                       const CActiveVolumeElements& volumeElements,
                                       const CActiveBoundaryFaces& boundaryFaces)
    : _mesh(std::move(mesh)) {
    if (!_mesh) {
        TAVIK_CHECK(_mesh, "Invalid tetrahedral mesh pointer.");
        return;
    }
    _nodes.reserve(4 * size_t(_mesh->GetNumElements()));
    Recompute(volumeElements, boundaryFaces);
}

// Lists the volume nodes first, in their given order, then the face nodes not among them. Both
// source sets must already be up to date, and their node ids must index this mesh.
void CActiveUniqueNodes::Recompute(const CActiveVolumeElements& volumeElements,
                                   const CActiveBoundaryFaces& boundaryFaces) {
    if (!_mesh) return;
    TAVIK_CHECK(boundaryFaces._interiorMesh, "An interior mesh was not provided.");
    // one bit per node of the mesh: seen among the volume nodes
    const size_t numNodes = _mesh->GetCoordinates().size();
    DynamicArray<uint64_t> seen;
    // Rounds up to whole 64-bit words: 130 nodes need (130 + 63) / 64 = 3. Node 70 is then bit 6
    // of word 1.
    seen.resize((numNodes + 63) / 64, 0);
    const std::vector<int>& faceNodes = boundaryFaces._interiorNodes;
    _nodes.clear();
    _nodes.reserve(volumeElements._uniqueNodes.size() + faceNodes.size());
    for (const int n : volumeElements._uniqueNodes) {
        _nodes.emplace_back(n);
        seen[size_t(n) / 64] |= uint64_t(1) << (size_t(n) % 64);
    }
    // a face set over a bare triangle surface has no interior nodes to add
    if (!boundaryFaces._interiorMesh) return;
    // Face nodes are tested but not marked, so the result is free of duplicates only as long as
    // `_interiorNodes` itself lists no node twice.
    for (const int n : faceNodes)
        if (!(seen[size_t(n) / 64] >> (size_t(n) % 64) & 1)) _nodes.emplace_back(n);
}

CFemBoundaryDiscretization CFemBoundaryDiscretization::Create(
    const TetrahedralMesh& mesh, const FemDiscretization<tetrahedral::Pk3DElement<1, 1>>& volume,
    const ActorBoundaryElementType& type) {
    int index = static_cast<int>(type);
    if (index < 0 || index > 5) {
        TAVIK_CHECK(false, "Invalid boundary element type.");
        index = 0;
    }
    using V = decltype(CFemBoundaryDiscretization::variant);
    CFemBoundaryDiscretization result;
    // The kind is set before the size test below, so a mismatch returns the requested kind with an
    // empty element list.
    result.variant = MakeAlternative<V>(size_t(index), std::make_index_sequence<std::variant_size_v<V>>());
    // the traces point into `volume`: one built from another mesh would leave them dangling
    if (volume.femElements.size() != size_t(mesh.GetNumElements())) {
        TAVIK_CHECK(false, "Volume discretization does not match the mesh.");
        return result;
    }
    std::visit(
        [&](auto& discretization) {
            using E = typename std::remove_reference_t<decltype(discretization)>::Element;
            const Span<const TetrahedralMesh::BoundaryFaceInfo> faces = mesh.GetBoundaryFaces();
            discretization.femElements.reserve(faces.size());
            // One element per boundary face, in the mesh's face order. Each takes the address of
            // its tetrahedron's volume element, so `volume.femElements` must outlive the result
            // and must not reallocate.
            for (const TetrahedralMesh::BoundaryFaceInfo& f : faces)
                discretization.femElements.emplace_back(E(&volume.femElements[size_t(f.element)], f.localFace));
        },
        result.variant);
    return result;
}

CFemSurfaceDiscretization CFemSurfaceDiscretization::Create(const ActorBoundaryElementType& type,
                                                            Span<const NdArray<float, 3>> coordinates,
                                                            Span<const NdArray<int, 3>> triangles) {
    int index = static_cast<int>(type);
    if (index < 0 || index > 5) {
        TAVIK_CHECK(false, "Invalid surface element type.");
        index = 0;
    }
    using V = decltype(CFemSurfaceDiscretization::variant);
    CFemSurfaceDiscretization result;
    result.variant = MakeAlternative<V>(size_t(index), std::make_index_sequence<std::variant_size_v<V>>());
    std::visit(
        [&](auto& discretization) {
            using E = typename std::remove_reference_t<decltype(discretization)>::Element;
            const int n = static_cast<int>(triangles.size());
            discretization.femElements.reserve(size_t(n));
            // Each element is built from its triangle number and the full arrays, so element i
            // belongs to triangle i.
            for (int i = 0; i < n; ++i) discretization.femElements.emplace_back(E(i, coordinates, triangles));
        },
        result.variant);
    return result;
}

CFemSurfaceDiscretization CFemSurfaceDiscretization::Create(const ActorBoundaryElementType& type,
                                                            const TriangularMesh& mesh) {
    return Create(type, mesh.GetCoordinates(), AsTuples<3>(mesh.GetElementConnectivity()));
}

// Builds no elements: it keeps the chosen kind as an empty alternative beside the geometry.
// Coordinates and triangles both come from the mesh's active-node accessors and must stay paired,
// as the triangle indices refer to that numbering.
CFemSurfaceDiscretizationLite CFemSurfaceDiscretizationLite::Create(const ActorBoundaryElementType& type,
                                                                    const TriangularMesh& mesh) {
    int index = static_cast<int>(type);
    if (index < 0 || index > 5) {
        TAVIK_CHECK(false, "Invalid surface element type.");
        index = 0;
    }
    using V = decltype(CFemSurfaceDiscretizationLite::kind);
    CFemSurfaceDiscretizationLite result;
    result.kind = MakeAlternative<V>(size_t(index), std::make_index_sequence<std::variant_size_v<V>>());
    result.coordinates = mesh.GetActiveNodeCoordinates();
    result.triangles = AsTuples<3>(mesh.GetElementConnectivityActiveNodes());
    return result;
}

CFemSegmentDiscretization CFemSegmentDiscretization::Create(const ActorSegmentElementType& type,
                                                            const DynamicArray<NdArray<float, 3>>& nodes, bool closed) {
    int index = static_cast<int>(type);
    if (index < 0 || index > 2) {
        TAVIK_CHECK(false, "Invalid segment element type.");
        // An invalid type falls back to alternative 1 here, unlike the surface and boundary
        // versions, which fall back to 0.
        index = 1;
    }
    using V = decltype(CFemSegmentDiscretization::variant);
    CFemSegmentDiscretization result;
    result.variant = MakeAlternative<V>(size_t(index), std::make_index_sequence<std::variant_size_v<V>>());
    const Span<const NdArray<float, 3>> span(nodes.data(), nodes.size());
    const int n = static_cast<int>(nodes.size());
    // Four nodes give 3 segments when open and 4 when closed. Fewer than two nodes give none,
    // which also keeps an empty open line from yielding -1 and a huge reserve.
    const int m = n < 2 ? 0 : (closed ? n : n - 1);
    std::visit(
        [&](auto& discretization) {
            using E = typename std::remove_reference_t<decltype(discretization)>::Element;
            discretization.femElements.reserve(size_t(m));
            for (int i = 0; i < m; ++i) discretization.femElements.emplace_back(E(i, span));
        },
        result.variant);
    return result;
}


namespace discretization {

namespace {

template <typename... Ts>
void RegisterAll(entt::registry& registry) {
    (ecs::RegisterComponent<Ts>(registry), ...);
}

// Unpacks a variant's type list, so that registration follows the variant's declaration and a
// newly added alternative needs no change here.
template <typename V>
struct AlternativesOf;
template <typename... Ts>
struct AlternativesOf<std::variant<Ts...>> {
    static void Register(entt::registry& registry) { RegisterAll<Ts...>(registry); }
};

}  // namespace

void InitializeOnce(entt::registry& registry) {
    RegisterAll<CMeshPivot, CSimplicialMesh, CTetrahedralMesh, CTriangularMesh, CSurfaceMesh, CVisualMesh,
                CLocal2GlobalMap, CBoundaryLocal2GlobalMap, CContactLocal2GlobalMap, CFullSparsityPattern,
                CReducedSparsityPattern, FemDiscretization<tetrahedral::Pk3DElement<1, 1>>,
                FemDiscretization<tetrahedral::Pk3DElement<1, 4>>>(registry);
    // The alternatives are registered as component types of their own, besides the component that
    // wraps the variant.
    AlternativesOf<decltype(CFemBoundaryDiscretization::variant)>::Register(registry);
    ecs::RegisterComponent<CFemBoundaryDiscretization>(registry);
    AlternativesOf<decltype(CFemSurfaceDiscretization::variant)>::Register(registry);
    RegisterAll<CFemSurfaceDiscretization, CFemSurfaceDiscretizationLite>(registry);
    AlternativesOf<decltype(CFemSegmentDiscretization::variant)>::Register(registry);
    RegisterAll<CFemSegmentDiscretization, CActiveVolumeElements, CActiveBoundaryFaces, CActiveUniqueNodes>(registry);
}

}  // namespace discretization

}  // namespace tavik
