#pragma once
// The volume mesh of a soft body: tetrahedra over node coordinates, positively oriented, with
// volumes, the volume-weighted centroid, boundary faces (each with its element and local face),
// the boundary as a triangle mesh and node adjacency. Immutable once built.
#include <tavik/error.h>
#include <tavik_core/geometry/triangular_mesh.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik {

class TetrahedralMesh : public SimplicialMesh {
public:
    // One face of one tetrahedron; local faces of (a, b, c, d), wound outward:
    // 0 (a, c, b), 1 (a, b, d), 2 (a, d, c), 3 (b, c, d).
    struct BoundaryFaceInfo {
        int element = 0;
        int localFace = 0;
    };

    // Element node indices must lie in [0, coordinates.size()). With both boundary pointers null
    // the boundary is found from the elements; with both set the two lists are taken as given.
    TetrahedralMesh(const Span<const NdArray<float, 3>>& coordinates, const Span<const NdArray<int, 4>>& elements,
                    std::vector<BoundaryFaceInfo>* boundaryFaces, std::vector<NdArray<int, 3>>* boundaryFacesConnectivity);

    // Edges, boundary edges and nodes, and the node-to-boundary-face table; once, by the constructor.
    void FindAllBoundaryInformation();
    // The lowest-numbered element containing `point` (faces included), or -1.
    int GetElementAt(const NdArray<float, 3>& point) const;
    // A point inside the mesh and its element: the centroid when an element holds it, else the
    // nearest element centroid. False, outputs untouched, for a mesh without elements.
    bool GetRigidPivot(int& element, NdArray<float, 3>& pivot) const;

    const std::shared_ptr<const TriangularMesh>& GetBoundaryMesh() const { return _boundaryMesh; }
    Span<const BoundaryFaceInfo> GetBoundaryFaces() const { return _boundaryFaces; }
    Span<const NdArray<int, 3>> GetBoundaryFacesConnectivity() const { return _boundaryFacesConnectivity; }
    uint64_t GetNumBoundaryFaces() const { return _numBoundaryFaces; }
    // packed adjacency layout (SimplicialMesh), one list per node
    const std::vector<int>& GetNodeBoundaryFaces() const { return _nodeBoundaryFaces; }
    const std::vector<int>& GetNodeNeighbors() const { return _nodeNeighbors; }
    NdArray<int, 4> GetTetrahedron(int e) const {
        const int* c = _elementConnectivity.data() + 4 * e;
        return {c[0], c[1], c[2], c[3]};
    }

private:
    std::vector<BoundaryFaceInfo> _boundaryFaces;
    std::shared_ptr<const TriangularMesh> _boundaryMesh;
    uint64_t _numBoundaryFaces = 0;
    std::vector<NdArray<int, 3>> _boundaryFacesConnectivity;
    std::vector<int> _nodeBoundaryFaces;
    std::vector<int> _nodeNeighbors;
};

// The boundary of `mesh` as a triangle mesh over its boundary nodes only, numbered in order of
// first appearance along the boundary triangles.
TriangularMesh CreateBoundaryMesh(const TetrahedralMesh& mesh);

// A box from the origin to `size` of n[0] x n[1] x n[2] cells of five tetrahedra each, the
// pattern alternating with cell parity so shared faces match: nodes, then tetrahedra.
std::pair<std::vector<NdArray<float, 3>>, std::vector<NdArray<int, 4>>> UniformCubeTetMeshData(NdArray<int, 3> n,
                                                                                                NdArray<float, 3> size);

// The tetrahedral mesh of a model file (loaded, corrected and validated); null with the error set
// when loading fails or the model holds no tetrahedral mesh.
std::unique_ptr<TetrahedralMesh> LoadTetrahedralMesh(const std::string& path, Error& error);

// Refuses tetrahedra a mesh cannot be built from: a node index outside the coordinates, a
// non-finite node coordinate, or a flat element (|6 V| not above 1e-6 times the cube of its
// longest edge). The first offender is named in `error`; an error already held stops at once.
void ValidateTetrahedra(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 4>> elements, Error& error);

}  // namespace tavik
