#pragma once
// Discretization components of an actor's boundary that the scene reads.
#include <tavik/dynamic_array.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/no_copy.h>

#include <cstdint>
#include <memory>

namespace tavik {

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

namespace discretization {

// Registers the discretization components.
void InitializeOnce(entt::registry& registry);

}  // namespace discretization

}  // namespace tavik
