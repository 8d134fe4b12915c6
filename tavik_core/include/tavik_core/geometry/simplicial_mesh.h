#pragma once
// The common base of triangle and tetrahedral meshes: node coordinates and a flat connectivity
// of a fixed number of nodes per element, with what derives from them once at construction.
// Built once, then read-only and shared as shared_ptr<const ...>.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/geometry/geometry_utils.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tavik {

// Packed adjacency layout: for N nodes, entries 0..N are absolute positions into the same array
// (entry i starts node i's list, entry N is the array length), then the ascending lists.
inline Span<const int> AdjacencyList(const std::vector<int>& packed, int node) {
    return {packed.data() + packed[size_t(node)], size_t(packed[size_t(node) + 1] - packed[size_t(node)])};
}

class SimplicialMesh {
public:
    // Node indices of `connectivity` must lie in [0, coordinates.size()); nodesPerElement >= 1.
    SimplicialMesh(const Span<const NdArray<float, 3>>& coordinates, const Span<const int>& connectivity,
                   int nodesPerElement);
    SimplicialMesh(const SimplicialMesh&) = default;
    SimplicialMesh& operator=(const SimplicialMesh&) = delete;
    virtual ~SimplicialMesh();

    // The distinct nodes of the listed elements in order of first appearance; `nodes` is cleared.
    void UniqueNodesInElements(Span<const int> elements, std::vector<int>& nodes) const;
    // The node bounds as an oriented box with the identity rotation, without padding.
    Obb GetObb() const;
    // True when every value both meshes store has the same bits, so that whatever is computed
    // from the one is computed alike from the other.
    bool HasSameBits(const SimplicialMesh& other) const;

    // Node-to-element adjacency of any flat connectivity, in the packed adjacency layout.
    static std::vector<int> BuildSimplicialMeshAdjacency(size_t numNodes, Span<const int> connectivity,
                                                         int nodesPerElement);
    // Sorted distinct nodes of `edges`; every index must be below numNodes.
    static std::vector<int> FindBoundaryNodes(size_t numNodes, Span<const NdArray<int, 2>> edges);

    int GetNumNodes() const { return int(_coordinates.size()); }
    int GetNumElements() const { return int(_elementConnectivity.size()) / _nodesPerElement; }
    Span<const int> GetElementConnectivity() const { return _elementConnectivity; }
    Span<const int> GetElementConnectivityActiveNodes() const { return _elementConnectivityActiveNodes; }
    Span<const NdArray<float, 3>> GetCoordinates() const { return _coordinates; }
    Span<const NdArray<float, 3>> GetActiveNodeCoordinates() const { return _activeNodeCoordinates; }
    int GetNodesPerElement() const { return _nodesPerElement; }
    Span<const NdArray<float, 3>> GetElementCentroids() const { return _elementCentroids; }
    const Aabb& GetAabb() const { return _aabb; }
    Span<const NdArray<int, 2>> GetEdges() const { return _edges; }
    Span<const NdArray<int, 2>> GetEdgesActiveNodes() const { return _edgesActiveNodes; }
    Span<const NdArray<int, 2>> GetBoundaryEdges() const { return _boundaryEdges; }
    Span<const int> GetBoundaryNodes() const { return _boundaryNodes; }
    Span<const float> GetElementMeasures() const { return _elementMeasures; }
    // packed adjacency layout, one list per node
    const std::vector<int>& GetNodeElements() const { return _nodeElements; }
    Span<const int> GetActiveNodes() const { return _activeNodes; }
    const std::unordered_map<int, int>& GetNodeToActiveNode() const { return _nodeToActiveNode; }
    const NdArray<float, 3>& GetCentroid() const { return _centroid; }
    float GetTotalMeasure() const { return _totalMeasure; }
    int GetNumFaces() const { return _numFaces; }
    int GetNodesPerFace() const { return _nodesPerFace; }
    int GetNumTetrahedra() const { return _numTetrahedra; }

protected:
    template <typename T>
    static bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
        static_assert(std::is_trivially_copyable_v<T>);
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
    }

    std::vector<NdArray<float, 3>> _coordinates;
    std::vector<NdArray<float, 3>> _activeNodeCoordinates;
    std::vector<int> _elementConnectivity;
    std::vector<int> _elementConnectivityActiveNodes;
    int _nodesPerElement = 0;
    std::vector<NdArray<float, 3>> _elementCentroids;
    Aabb _aabb;
    // filled by the mesh kinds
    std::vector<NdArray<int, 2>> _edges;
    std::vector<NdArray<int, 2>> _edgesActiveNodes;
    std::vector<NdArray<int, 2>> _boundaryEdges;
    std::vector<int> _boundaryNodes;
    std::vector<float> _elementMeasures;
    std::vector<int> _nodeElements;
    std::vector<int> _activeNodes;
    std::unordered_map<int, int> _nodeToActiveNode;
    // set by the mesh kinds
    NdArray<float, 3> _centroid{};
    float _totalMeasure = 0;
    int _numFaces = 0;
    int _nodesPerFace = 0;
    int _numTetrahedra = 0;
};

// Orders edges by their first node, then their second.
struct Int2Less {
    bool operator()(const NdArray<int, 2>& a, const NdArray<int, 2>& b) const {
        return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
    }
};

}  // namespace tavik
