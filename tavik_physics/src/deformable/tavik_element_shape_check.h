#pragma once
// Refuses node positions given by a caller that would leave an element of a soft or shell actor
// without a volume or area to solve on, or a node outside single precision.
#include <tavik/error.h>
#include <tavik/span.h>

namespace tavik {

class SimplicialMesh;

// `values` holds three floats per node of `mesh`: the node positions, or with `displacements` the
// offsets from the rest positions. Sets the first error naming the first tetrahedron that is
// flat (|6 V| not above 1e-6 times the cube of its longest edge, as shape creation judges), the
// first triangle without area, or the first element with a node beyond single precision; inverted
// tetrahedra pass. Meshes of other elements, or values of another size, pass.
void CheckElementsKeepShape(const SimplicialMesh& mesh, Span<const float> values, bool displacements, Error& error);

// A node that no element uses gets no mass and no stiffness: its rows of the step's matrix are
// zero and every factorization fails. Sets the first error naming the first of the `numNodes`
// nodes that no element of `connectivity` uses; `actor` ("soft", "shell") and `name` say which
// actor could not be made, `element` ("tetrahedron", "triangle") what the mesh holds.
void CheckEveryNodeInAnElement(Span<const int> connectivity, int numNodes, const char* actor, const char* name,
                               const char* element, Error& error);

}  // namespace tavik
