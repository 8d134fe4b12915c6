#pragma once
// Discretization components of an actor's boundary: the meshes the scene reads, and the contact
// discretizations of deformable actors, one element array per quadrature rule held as a variant
// whose alternative index is the rule's element-type value.
#include <tavik/actor_enums.h>
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/elements/fem_discretization.h>
#include <tavik_core/elements/segment_element.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/elements/triangle_element.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/mesh_embedding.h>

#include <world/tavik_common_components.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/simplicial_mesh.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/graph.h>
#include <tavik_core/utils/local_to_global_map.h>
#include <tavik_core/utils/no_copy.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace tavik {

// The pivot of a soft actor's tetrahedral mesh (its rigid pivot), in the actor's frame.
struct CMeshPivot {
    NdArray<float, 3> pivot{};
};

// The actor's simulation mesh: the tetrahedral mesh of a soft actor, the triangle mesh of a shell.
struct CSimplicialMesh : NoCopy {
    std::shared_ptr<const SimplicialMesh> mesh;
};

struct CTetrahedralMesh : NoCopy {
    std::shared_ptr<const TetrahedralMesh> mesh;
};

struct CTriangularMesh : NoCopy {
    std::shared_ptr<const TriangularMesh> mesh;
};

// On an actor made from a mesh shape: the surface its contact and mass properties are built on;
// for a tetrahedral mesh its boundary mesh, whose node ids are the volume mesh's.
struct CSurfaceMesh : NoCopy {
    std::shared_ptr<const TriangularMesh> mesh;
};

// On an actor whose shape has a visual mesh: that mesh, drawn instead of the surface, and its
// embedding in the simulation mesh (null when it has none).
struct CVisualMesh : NoCopy {
    std::shared_ptr<const TriangularMesh> mesh;
    std::shared_ptr<const MeshEmbedding> embedding;
};

// Element-local to global degree-of-freedom indices of the actor's elements, of its boundary
// elements and of its contact elements.
struct CLocal2GlobalMap : Local2GlobalMap {};
struct CBoundaryLocal2GlobalMap : Local2GlobalMap {};
struct CContactLocal2GlobalMap : Local2GlobalMap {};

// Row offsets and targets of the actor's full and reduced system matrices.
struct CFullSparsityPattern : Graph<int, int, DynamicArray> {};
struct CReducedSparsityPattern : Graph<int, int, DynamicArray> {};

// Restricts an actor's boundary terms to a subset of its boundary faces, the active faces, each
// with a weight, so that the weighted active faces stand for the whole boundary; each active face
// carries `_numQuadPerFace` contact samples. On a tetrahedral mesh it also keeps the tetrahedra
// that own the active faces and their nodes. Face f is triangle f of `_boundaryMesh` and element f
// of the face elements given at construction. Failed checks leave the component as it was.
struct CActiveBoundaryFaces : NoCopy {
    CActiveBoundaryFaces() = default;
    // Faces of `interiorMesh`'s boundary mesh; `boundaryTraces` one face trace per boundary face
    // (what is read of it: kNumQuadPoints and parent->elementIndex); `weights` empty or one per face id.
    template <typename BoundaryFaceT>
    CActiveBoundaryFaces(const std::shared_ptr<const TetrahedralMesh>& interiorMesh, Span<int const> faceIds,
                         Span<BoundaryFaceT const> boundaryTraces, Span<float const> weights);
    // Faces of a triangle mesh; `boundaryFaces` one triangle element per triangle.
    template <typename BoundaryFaceT>
    CActiveBoundaryFaces(const std::shared_ptr<const TriangularMesh>& boundaryMesh, Span<int const> faceIds,
                         Span<BoundaryFaceT const> boundaryFaces, Span<float const> weights);

    // Replaces the active set; the face elements are those of the construction, of the same kind.
    // Without weights every active face gets total area / active area.
    template <typename BoundaryFaceT>
    void UpdateActiveFaces(Span<int const> faceIds, Span<BoundaryFaceT const> faceElements, Span<float const> weights);
    // The owning tetrahedra (ascending, once each) and their nodes (first use) of the active faces.
    template <typename BoundaryFaceT>
    void UpdateInterior(Span<BoundaryFaceT const> faceElements);
    // Explicit weights at the listed faces, or the default weight at every active face.
    void UpdateWeights(Span<int const> faceIds, Span<float const> weights);
    // The interior nodes; a failed check without an interior mesh.
    const std::vector<int>& GetInteriorNodes() const;

    std::shared_ptr<const TetrahedralMesh> _interiorMesh;  // empty when built on a triangle mesh
    std::shared_ptr<const TriangularMesh> _boundaryMesh;
    int32_t _numQuadPerFace = 0;              // quadrature points of the face element: 1, 3, 6, 7, 12 or 16
    DynamicArray<int32_t> _activeFaces;       // face ids, in the order given, repeats kept
    DynamicArray<bool> _isActive;             // one per boundary face
    DynamicArray<float> _weights;             // one per boundary face; meaningful for active faces
    std::vector<int> _interiorNodes;          // distinct nodes of _interiorElements, first use first
    DynamicArray<int32_t> _interiorElements;  // owning tetrahedra, ascending, once each

private:
    template <typename BoundaryFaceT>
    void InitCommon(Span<int const> faceIds, Span<BoundaryFaceT const> faceElements, Span<float const> weights);
    // Face ids inside the boundary, weights empty or one per id; reported otherwise.
    bool CheckFaces(Span<int const> faceIds, Span<float const> weights) const;
};

// The tetrahedra of an actor that stand for its whole volume (a sample mesh), each with a weight,
// and their distinct nodes. Flags and weights have one entry per tetrahedron; the weight of a
// tetrahedron that left the set keeps its last value. Failed checks leave the component as it was.
struct CActiveVolumeElements : NoCopy {
    CActiveVolumeElements() = default;
    // `weights` empty (every element gets total volume / active volume) or one per id.
    CActiveVolumeElements(std::shared_ptr<const TetrahedralMesh> mesh, Span<const int> elementIds,
                          Span<const float> weights);
    // Replaces the active set; ids outside the mesh or a weight count off the ids are reported.
    void Recompute(Span<const int> elementIds, Span<const float> weights);

    std::shared_ptr<const TetrahedralMesh> _mesh;
    DynamicArray<int32_t> _activeElements;  // in the order given
    std::vector<int> _uniqueNodes;          // distinct nodes of _activeElements, first use first
    DynamicArray<bool> _isActive;           // one per tetrahedron
    DynamicArray<float> _weights;           // one per tetrahedron; meaningful for active ones
};

// The nodes an actor's active sets touch: those of its active tetrahedra, then those of the
// tetrahedra owning its active boundary faces that were not listed yet; each node once.
struct CActiveUniqueNodes : NoCopy {
    CActiveUniqueNodes() = default;
    CActiveUniqueNodes(std::shared_ptr<const TetrahedralMesh> mesh, const CActiveVolumeElements& volumeElements,
                       const CActiveBoundaryFaces& boundaryFaces);
    // Rebuilds the list; faces over a bare triangle surface (no interior mesh) are reported and
    // add no node.
    void Recompute(const CActiveVolumeElements& volumeElements, const CActiveBoundaryFaces& boundaryFaces);

    std::shared_ptr<const TetrahedralMesh> _mesh;
    DynamicArray<int32_t> _nodes;
};

// A component base holding one variant and nothing else.
template <typename... Ts>
struct CVariant {
    std::variant<Ts...> variant;
};

// One face trace per boundary face of a tetrahedral mesh; alternatives P1Q1 .. ExperimentalP1Q16.
struct CFemBoundaryDiscretization
    : CVariant<FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 1>>,
               FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 3>>,
               FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 6>>,
               FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 7>>,
               FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 12>>,
               FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 16>>> {
    // Element i traces the mesh's i-th boundary face on its parent in `volume`, the 1-point volume
    // discretization of the same mesh, which must stay unchanged while the result lives. A type
    // outside 0..5 is a failed check and gives the 1-point rule; a `volume` not built from `mesh`
    // is a failed check and gives no elements.
    static CFemBoundaryDiscretization Create(const TetrahedralMesh& mesh,
                                             const FemDiscretization<tetrahedral::Pk3DElement<1, 1>>& volume,
                                             const ActorBoundaryElementType& type);
};

// One triangle element per mesh triangle; alternatives P1Q1 .. ExperimentalP1Q16.
struct CFemSurfaceDiscretization
    : CVariant<FemDiscretization<triangular::Pk2DElement<1, 1>>, FemDiscretization<triangular::Pk2DElement<1, 3>>,
               FemDiscretization<triangular::Pk2DElement<1, 6>>, FemDiscretization<triangular::Pk2DElement<1, 7>>,
               FemDiscretization<triangular::Pk2DElement<1, 12>>, FemDiscretization<triangular::Pk2DElement<1, 16>>> {
    // Element i is triangle i of the mesh (rest nodes and triangles, which must outlive the
    // result). A type outside 0..5 is a failed check and gives the 1-point rule.
    static CFemSurfaceDiscretization Create(const ActorBoundaryElementType& type,
                                            Span<const NdArray<float, 3>> coordinates,
                                            Span<const NdArray<int, 3>> triangles);
    // Element i is triangle i of `mesh`, which must outlive the result.
    static CFemSurfaceDiscretization Create(const ActorBoundaryElementType& type, const TriangularMesh& mesh);
};

// One segment element per polyline element; alternatives P1Q1 .. P1Q3.
struct CFemSegmentDiscretization
    : CVariant<FemDiscretization<segment::Pk1DElement<1, 1>>, FemDiscretization<segment::Pk1DElement<1, 2>>,
               FemDiscretization<segment::Pk1DElement<1, 3>>> {
    // node count - 1 elements for an open polyline, node count for a closed one; `nodes` must
    // outlive the result. A type outside 0..2 is a failed check and gives the 2-point rule.
    static CFemSegmentDiscretization Create(const ActorSegmentElementType& type,
                                            const DynamicArray<NdArray<float, 3>>& nodes, bool closed);
};

// The surface discretization without its element arrays: the triangle element kind (the
// alternative index is the element type) and views into the surface mesh, the coordinates of its
// used nodes and its triangles numbered over them. The mesh must outlive it.
struct CFemSurfaceDiscretizationLite {
    template <typename E>
    struct Kind {
        using Element = E;
    };
    std::variant<Kind<triangular::Pk2DElement<1, 1>>, Kind<triangular::Pk2DElement<1, 3>>,
                 Kind<triangular::Pk2DElement<1, 6>>, Kind<triangular::Pk2DElement<1, 7>>,
                 Kind<triangular::Pk2DElement<1, 12>>, Kind<triangular::Pk2DElement<1, 16>>>
        kind;
    Span<const NdArray<float, 3>> coordinates;
    Span<const NdArray<int, 3>> triangles;

    // A type outside 0..5 is a failed check and gives the 1-point kind.
    static CFemSurfaceDiscretizationLite Create(const ActorBoundaryElementType& type, const TriangularMesh& mesh);
};

namespace discretization {

// Registers the discretization components: meshes, index maps, sparsity patterns, element
// discretizations of every kind and active sets, in that order.
void InitializeOnce(entt::registry& registry);

}  // namespace discretization

// ---------------------------------------------------------------------------------------------

namespace details {
// Face trace elements know the tetrahedron they lie on.
template <typename F>
concept BoundaryTraceElement = requires(const F& f) {
    f.parent->elementIndex;
};
}  // namespace details

template <typename BoundaryFaceT>
CActiveBoundaryFaces::CActiveBoundaryFaces(const std::shared_ptr<const TetrahedralMesh>& interiorMesh,
                                           Span<int const> faceIds, Span<BoundaryFaceT const> boundaryTraces,
                                           Span<float const> weights) {
    if (!interiorMesh) {
        TAVIK_CHECK(interiorMesh, "Invalid tetrahedral mesh pointer.");
        return;
    }
    if (!interiorMesh->GetBoundaryMesh()) {
        TAVIK_CHECK(interiorMesh->GetBoundaryMesh(), "Invalid triangular mesh pointer.");
        return;
    }
    if (interiorMesh->GetBoundaryMesh()->GetNumElements() != isize(boundaryTraces)) {
        TAVIK_CHECK(interiorMesh->GetBoundaryMesh()->GetNumElements() == isize(boundaryTraces),
                    "Inconsistent number of boundary faces.");
        return;
    }
    _interiorMesh = interiorMesh;
    _boundaryMesh = interiorMesh->GetBoundaryMesh();
    InitCommon(faceIds, boundaryTraces, weights);
}

template <typename BoundaryFaceT>
CActiveBoundaryFaces::CActiveBoundaryFaces(const std::shared_ptr<const TriangularMesh>& boundaryMesh,
                                           Span<int const> faceIds, Span<BoundaryFaceT const> boundaryFaces,
                                           Span<float const> weights)
    : _boundaryMesh(boundaryMesh) {
    if (!_boundaryMesh) {
        TAVIK_CHECK(_boundaryMesh, "Invalid triangular mesh pointer.");
        return;
    }
    if (_boundaryMesh->GetNumElements() != isize(boundaryFaces)) {
        TAVIK_CHECK(_boundaryMesh->GetNumElements() == isize(boundaryFaces), "Inconsistent number of boundary faces.");
        _boundaryMesh.reset();
        return;
    }
    InitCommon(faceIds, boundaryFaces, weights);
}

template <typename BoundaryFaceT>
void CActiveBoundaryFaces::InitCommon(Span<int const> faceIds, Span<BoundaryFaceT const> faceElements,
                                      Span<float const> weights) {
    const size_t n = faceElements.size();
    _numQuadPerFace = BoundaryFaceT::kNumQuadPoints;
    _activeFaces.reserve(n);
    _isActive.resize(n, false);
    _weights.resize(n, 0.0f);
    UpdateActiveFaces(faceIds, faceElements, weights);
}

template <typename BoundaryFaceT>
void CActiveBoundaryFaces::UpdateActiveFaces(Span<int const> faceIds, Span<BoundaryFaceT const> faceElements,
                                             Span<float const> weights) {
    if (_numQuadPerFace != BoundaryFaceT::kNumQuadPoints) {
        TAVIK_CHECK(_numQuadPerFace == BoundaryFaceT::kNumQuadPoints);
        return;
    }
    if constexpr (!details::BoundaryTraceElement<BoundaryFaceT>) {
        if (_interiorMesh) {
            TAVIK_CHECK(false, "Element type must be a boundary trace element.");
            return;
        }
    }
    if (!CheckFaces(faceIds, weights)) return;
    if (isize(faceElements) != isize(_isActive)) {
        TAVIK_CHECK(isize(faceElements) == isize(_isActive), "Inconsistent number of boundary faces.");
        return;
    }
    _activeFaces.clear();
    for (const int f : faceIds) _activeFaces.emplace_back(f);
    for (bool& active : _isActive) active = false;
    for (const int f : _activeFaces) _isActive[f] = true;
    if constexpr (details::BoundaryTraceElement<BoundaryFaceT>) UpdateInterior(faceElements);
    UpdateWeights(faceIds, weights);
}

template <typename BoundaryFaceT>
void CActiveBoundaryFaces::UpdateInterior(Span<BoundaryFaceT const> faceElements) {
    if (!_interiorMesh) return;
    _interiorElements.resize(_activeFaces.size());
    for (size_t i = 0; i < _activeFaces.size(); ++i)
        _interiorElements[i] = faceElements[static_cast<size_t>(_activeFaces[i])].parent->elementIndex;
    model::SortAndRemoveDuplicates(_interiorElements);
    _interiorMesh->UniqueNodesInElements(Span<const int>(_interiorElements.data(), _interiorElements.size()),
                                         _interiorNodes);
}

}  // namespace tavik
