#pragma once
// Discretization components of an actor's boundary that the scene reads.
#include <tavik/dynamic_array.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/no_copy.h>

#include <cstdint>

namespace tavik {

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
