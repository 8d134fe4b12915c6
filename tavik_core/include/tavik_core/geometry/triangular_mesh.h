#pragma once
// The surface mesh: triangles over node coordinates with edges, rim edges and nodes, areas,
// unit normals, the total area and the area-weighted centroid. A triangle (x0, x1, x2) faces
// along (x1 - x0) x (x2 - x0).
#include <tavik_core/geometry/simplicial_mesh.h>
#include <tavik_core/utils/graph.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavik {

// Half-edge 3t + k of triangle t = (a0, a1, a2) runs from a_k to a_(k+1 mod 3).
struct HalfEdge {
    int edge = -1;    // undirected edge in HalfEdgeStructure::edges
    int vertex = -1;  // the node it points to
    int face = -1;
    int next = -1;  // the next half-edge of the same triangle
    int twin = -1;  // the opposite half-edge of a neighbouring triangle, -1 on a boundary edge
};

struct HalfEdgeStructure {
    std::vector<HalfEdge> halfEdges;  // 3 T, in half-edge order
    // per undirected edge, in order of first encounter: its first half-edge and that one's twin
    std::vector<NdArray<int, 2>> edges;
    std::vector<int> vertexHalfEdges;  // per node: the first half-edge leaving it, -1 for a node in no triangle
    std::vector<int> faceHalfEdges;    // per triangle: its first half-edge, 3 t
};

// (p, q) as the 64-bit value q << 32 | p, p sign-extended.
struct Int2Hash {
    size_t operator()(const NdArray<int, 2>& e) const { return size_t((uint64_t(uint32_t(e[1])) << 32) | uint64_t(int64_t(e[0]))); }
};

// Per edge (smaller node, larger node): the triangles using it, ascending.
using EdgeToElementsMap = std::unordered_map<NdArray<int, 2>, std::vector<int>, Int2Hash>;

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

    // Half-edges, undirected edges with their half-edge pairs, and the first half-edge of each
    // node and triangle. Every half-edge belongs to its own triangle's loop and carries its edge,
    // also on an inconsistently wound or non-manifold surface.
    HalfEdgeStructure GenerateHalfEdgeStructure() const;
    // Per triangle, the nodes of its bending stencil (its three nodes, then the node across each
    // edge that has a neighbour) and their slots (0, 1, 2, then 3 + j across the edge opposite
    // corner j): 3 to 6 entries each.
    std::pair<Graph<int, int, DynamicArray>, Graph<int, int, DynamicArray>> GenerateBendingConnectivityAndStencil() const;
    // Per edge of `hes` (in its order), the normalised sum of the normals of the triangles on it;
    // `out` holds one entry per edge, `elementNormals` one per triangle. Allocates nothing.
    void ComputeEdgeNormals(const HalfEdgeStructure& hes, Span<const NdArray<float, 3>> elementNormals,
                            Span<NdArray<float, 3>> out) const;
    // The same with the mesh's own normals.
    void ComputeEdgeNormals(const HalfEdgeStructure& hes, Span<NdArray<float, 3>> out) const;

    // HasSameBits of the two meshes, their triangle normals included.
    bool HasSameBits(const TriangularMesh& other) const;

    Span<const NdArray<float, 3>> GetElementNormals() const { return _elementNormals; }
    NdArray<int, 3> GetTriangle(int t) const {
        return {_elementConnectivity[size_t(3 * t)], _elementConnectivity[size_t(3 * t + 1)],
                _elementConnectivity[size_t(3 * t + 2)]};
    }

protected:
    std::vector<NdArray<float, 3>> _elementNormals;
};

// True when every half-edge has a twin (also for none).
bool IsMeshClosed(const HalfEdgeStructure& hes);
// True when every edge has at least two triangles (also for no edges).
bool IsMeshClosed(const EdgeToElementsMap& edgeToElements);
// The triangles using each edge, in ascending triangle order.
EdgeToElementsMap GenerateEdgeToElementsMap(const Span<const NdArray<int, 3>>& triangles);

// Welds each vertex to the first one within `tolerance` of it on every axis (WeldedNodes) and
// rebuilds the mesh; empty when nothing merges or a triangle would collapse.
std::shared_ptr<TriangularMesh> TriangularMeshFromClusteredVertices(Span<const NdArray<float, 3>> vertices,
                                                                    Span<const NdArray<int, 3>> triangles,
                                                                    float tolerance);

// A square of n[0] x n[1] cells of two triangles, of the given size, centred on the origin in
// the plane normal to `axis` (0..2), every triangle facing +axis: vertices, then triangles.
std::pair<std::vector<NdArray<float, 3>>, std::vector<NdArray<int, 3>>> UniformSquareTriangularMeshData(
    NdArray<int, 2> n, NdArray<float, 2> size, int axis);

}  // namespace tavik
