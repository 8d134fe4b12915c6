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
#include <tavik_core/utils/no_copy.h>

#include <cstdint>
#include <memory>
#include <variant>

namespace tavik {

class TetrahedralMesh;
class TriangularMesh;

// On an actor made from a mesh shape: the surface its contact and mass properties are built on.
struct CSurfaceMesh : NoCopy {
    std::shared_ptr<const TriangularMesh> mesh;
};

// On an actor whose shape has a visual mesh: that mesh, drawn instead of the surface.
struct CVisualMesh : NoCopy {
    std::shared_ptr<const TriangularMesh> mesh;
};

// Restricts an actor's boundary terms to a subset of its boundary faces, the active faces; each
// active face carries `_numQuadPerFace` contact samples.
struct CActiveBoundaryFaces : NoCopy {
    int32_t _numQuadPerFace = 0;         // quadrature points of the face element: 1, 3, 6, 7, 12 or 16
    DynamicArray<int32_t> _activeFaces;  // face ids, in the order given, repeats kept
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

namespace discretization {

// Registers the discretization components.
void InitializeOnce(entt::registry& registry);

}  // namespace discretization

}  // namespace tavik
