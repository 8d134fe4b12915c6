/*
 * Builds one linear tetrahedral element per mesh tetrahedron, in mesh order, with one or four
 * quadrature points, once the mesh has passed validation; each element evaluates its map and
 * gradients as it is constructed.
 */
#include <tavik_core/elements/tetrahedral_discretization.h>

#include <tavik_core/geometry/model_data.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

namespace tavik::tetrahedral {

template <int numPoints>
FemDiscretization<Pk3DElement<1, numPoints>> CreateVolumeDiscretization(const TetrahedralMesh& mesh, Error& error) {
    FemDiscretization<Pk3DElement<1, numPoints>> result;
    const Span<const NdArray<float, 3>> coordinates = mesh.GetCoordinates();
    const Span<const NdArray<int, 4>> tetrahedra = AsTuples<4>(mesh.GetElementConnectivity());
    ValidateTetrahedra(coordinates, tetrahedra, error);
    // On an error the result goes back with no elements added, so callers must look at error
    // before they use it.
    if (!error.IsOK()) return result;
    const int n = static_cast<int>(tetrahedra.size());
    result.femElements.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        result.femElements.emplace_back(
            Pk3DElement<1, numPoints>(i, coordinates, tetrahedra, VolumeRule<numPoints>(), true));
    return result;
}

template FemDiscretization<Pk3DElement<1, 1>> CreateVolumeDiscretization<1>(const TetrahedralMesh&, Error&);
template FemDiscretization<Pk3DElement<1, 4>> CreateVolumeDiscretization<4>(const TetrahedralMesh&, Error&);

}  // namespace tavik::tetrahedral
