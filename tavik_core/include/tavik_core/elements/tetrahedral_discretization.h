#pragma once
// The volume discretization of a tetrahedral mesh: one element per tetrahedron, in mesh order.
#include <tavik/error.h>
#include <tavik_core/elements/fem_discretization.h>
#include <tavik_core/elements/tetrahedral_element.h>

namespace tavik {

class TetrahedralMesh;

namespace tetrahedral {

// Element i is tetrahedron i of `mesh` (positively oriented by the mesh), which must outlive the
// result. A flat tetrahedron has no inverse Jacobian: the mesh is checked first, and on a failed
// check `error` names the first offender and the result is empty. Nothing is built when `error`
// already holds an error.
template <int numPoints>
FemDiscretization<Pk3DElement<1, numPoints>> CreateVolumeDiscretization(const TetrahedralMesh& mesh, Error& error);

extern template FemDiscretization<Pk3DElement<1, 1>> CreateVolumeDiscretization<1>(const TetrahedralMesh&, Error&);
extern template FemDiscretization<Pk3DElement<1, 4>> CreateVolumeDiscretization<4>(const TetrahedralMesh&, Error&);

}  // namespace tetrahedral

}  // namespace tavik
