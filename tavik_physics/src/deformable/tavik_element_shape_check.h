#pragma once
// Refuses node positions given by a caller that would leave an element of a soft or shell actor
// without a volume or area to solve on: the elastic energies and their Hessians divide by it.
#include <tavik/error.h>
#include <tavik/span.h>

namespace tavik {

class SimplicialMesh;

// `values` holds three floats per node of `mesh`: the node positions, or with `displacements` the
// offsets from the rest positions. Sets the first error naming the first tetrahedron that is
// flat (|6 V| not above 1e-6 times the cube of its longest edge, as shape creation judges) or
// inverted against its rest orientation, or the first triangle without area; meshes of other
// elements, or values of another size, pass.
void CheckElementsKeepShape(const SimplicialMesh& mesh, Span<const float> values, bool displacements, Error& error);

}  // namespace tavik
