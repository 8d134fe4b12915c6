#pragma once
// The surface mesh: triangles over node coordinates with edges, rim edges and nodes, areas,
// unit normals, the total area and the area-weighted centroid. A triangle (x0, x1, x2) faces
// along (x1 - x0) x (x2 - x0).
#include <tavik_core/geometry/simplicial_mesh.h>

#include <memory>
#include <utility>
#include <vector>

namespace tavik {

class TriangularMesh : public SimplicialMesh {
public:
    // Node indices of `triangles` must lie in [0, coordinates.size()).
    TriangularMesh(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles);

    // out[i] = coordinates[i] + displacements[i] for every entry of `out`, over the workers.
    void ComputeNodeCoordinates(Span<const NdArray<float, 3>> displacements, Span<NdArray<float, 3>> out) const;
    // Unit normal of each triangle at the node positions `x`; `out` holds one per triangle.
    void ComputeElementNormals(Span<const NdArray<float, 3>> x, Span<NdArray<float, 3>> out) const;
    // Angle-weighted unit normal per node (zero for a node in no triangle); `out` holds one per node.
    void ComputeNodeNormals(Span<const NdArray<float, 3>> x, Span<const NdArray<float, 3>> elementNormals,
                            Span<NdArray<float, 3>> out) const;
    // The same at the mesh's own coordinates and normals.
    void ComputeNodeNormals(Span<NdArray<float, 3>> out) const;
    // Flips every triangle whose normal ray crosses the surface an odd number of times, in both
    // connectivities and the normals; quadratic in the triangle count, for set-up only.
    void EnsureOutwardNormals();
    // Logs a warning when the area-weighted normals do not sum to zero (an open or
    // inconsistently wound surface).
    void CheckMeshFlux() const;

    Span<const NdArray<float, 3>> GetElementNormals() const { return _elementNormals; }
    NdArray<int, 3> GetTriangle(int t) const {
        return {_elementConnectivity[size_t(3 * t)], _elementConnectivity[size_t(3 * t + 1)],
                _elementConnectivity[size_t(3 * t + 2)]};
    }

protected:
    std::vector<NdArray<float, 3>> _elementNormals;
};

// Welds vertices whose cells of side `tolerance` coincide (cells keyed by truncation toward zero)
// and rebuilds the mesh; empty when nothing merges or a triangle would collapse.
std::shared_ptr<TriangularMesh> TriangularMeshFromClusteredVertices(Span<const NdArray<float, 3>> vertices,
                                                                    Span<const NdArray<int, 3>> triangles,
                                                                    float tolerance);

// A square of n[0] x n[1] cells of two triangles, of the given size, centred on the origin in
// the plane normal to `axis` (0..2), every triangle facing +axis: vertices, then triangles.
std::pair<std::vector<NdArray<float, 3>>, std::vector<NdArray<int, 3>>> UniformSquareTriangularMeshData(
    NdArray<int, 2> n, NdArray<float, 2> size, int axis);

}  // namespace tavik
