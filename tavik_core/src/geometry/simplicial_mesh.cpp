/*
 * Derives the lookup tables that a mesh of fixed-size elements needs from copied nodes and a flat
 * connectivity. The constructor goes from centroids and bounds to the node-to-element adjacency,
 * then renumbers the nodes that elements use. Edges, measures and boundary data are left for a
 * derived class such as TetrahedralMesh, which reuses FindBoundaryNodes for them. The adjacency is
 * one int array that holds both offsets and lists.
 */
#include <tavik_core/geometry/simplicial_mesh.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace tavik {

// Connectivity entries must be valid indices into coordinates, since they are used as subscripts
// directly. With nodesPerElement below 1 there are no centroids and the adjacency lists stay
// empty.
SimplicialMesh::SimplicialMesh(const Span<const NdArray<float, 3>>& coordinates, const Span<const int>& connectivity,
                               int nodesPerElement)
    : _coordinates(coordinates.begin(), coordinates.end()),
      _elementConnectivity(connectivity.begin(), connectivity.end()),
      _nodesPerElement(nodesPerElement) {
    const int n = nodesPerElement;
    // The division drops a trailing incomplete element: 10 entries at 4 nodes give 2 elements.
    const size_t numElements = n > 0 ? connectivity.size() / size_t(n) : 0;
    _elementCentroids.resize(numElements);
    for (size_t e = 0; e < numElements; ++e) {
        NdArray<float, 3> sum{};
        for (int j = 0; j < n; ++j) {
            const NdArray<float, 3>& x = _coordinates[size_t(connectivity[e * size_t(n) + size_t(j)])];
            for (int k = 0; k < 3; ++k) sum[k] += x[k];
        }
        for (int k = 0; k < 3; ++k) _elementCentroids[e][k] = sum[k] / float(n);
    }
    // The bounds cover the whole coordinate array, including nodes that no element uses.
    _aabb = CalcAabb(_coordinates);
    _nodeElements = BuildSimplicialMeshAdjacency(_coordinates.size(), connectivity, n);
    // The set sorts and removes duplicates, so active numbers ascend with node numbers.
    // Connectivity {5, 2, 7, 2} gives active nodes {2, 5, 7} and the renumbered connectivity {1,
    // 0, 2, 0}.
    const std::set<int> active(connectivity.begin(), connectivity.end());
    _activeNodes.assign(active.begin(), active.end());
    _activeNodeCoordinates.reserve(_activeNodes.size());
    for (size_t k = 0; k < _activeNodes.size(); ++k) {
        _activeNodeCoordinates.push_back(_coordinates[size_t(_activeNodes[k])]);
        _nodeToActiveNode.emplace(_activeNodes[k], int(k));
    }
    _elementConnectivityActiveNodes.reserve(connectivity.size());
    for (int v : connectivity) _elementConnectivityActiveNodes.push_back(_nodeToActiveNode.at(v));
}

SimplicialMesh::~SimplicialMesh() = default;

bool SimplicialMesh::HasSameBits(const SimplicialMesh& other) const {
    // Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with equal bits.
    const auto sameFloat = [](float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; };
    return SameBits(_coordinates, other._coordinates) &&
           SameBits(_activeNodeCoordinates, other._activeNodeCoordinates) &&
           SameBits(_elementConnectivity, other._elementConnectivity) &&
           SameBits(_elementConnectivityActiveNodes, other._elementConnectivityActiveNodes) &&
           _nodesPerElement == other._nodesPerElement && SameBits(_elementCentroids, other._elementCentroids) &&
           std::memcmp(&_aabb, &other._aabb, sizeof(Aabb)) == 0 && SameBits(_edges, other._edges) &&
           SameBits(_edgesActiveNodes, other._edgesActiveNodes) && SameBits(_boundaryEdges, other._boundaryEdges) &&
           SameBits(_boundaryNodes, other._boundaryNodes) && SameBits(_elementMeasures, other._elementMeasures) &&
           SameBits(_nodeElements, other._nodeElements) && SameBits(_activeNodes, other._activeNodes) &&
           _nodeToActiveNode == other._nodeToActiveNode &&
           std::memcmp(&_centroid, &other._centroid, sizeof(_centroid)) == 0 &&
           sameFloat(_totalMeasure, other._totalMeasure) && _numFaces == other._numFaces &&
           _nodesPerFace == other._nodesPerFace && _numTetrahedra == other._numTetrahedra;
}

// The first numNodes + 1 entries are offsets counted from the start of the array, and the lists
// follow. For 3 nodes and two-node elements {0, 1} and {1, 2} the result is {4, 5, 7, 8, 0, 0, 1,
// 1}: node 1 owns positions 5 and 6, elements 0 and 1.
std::vector<int> SimplicialMesh::BuildSimplicialMeshAdjacency(size_t numNodes, Span<const int> connectivity,
                                                              int nodesPerElement) {
    // Sets list an element once even if it repeats a node.
    std::vector<std::unordered_set<int>> sets(numNodes);
    const int n = nodesPerElement;
    const int numElements = n > 0 ? int(connectivity.size()) / n : 0;
    size_t total = 0;
    if (numElements > 0)
        for (int e = 0; e < numElements; ++e)
            for (int j = 0; j < n; ++j) sets[size_t(connectivity[size_t(e * n + j)])].insert(e);
    for (const auto& s : sets) total += s.size();
    std::vector<int> packed;
    packed.reserve(numNodes + 1 + total);
    packed.resize(numNodes + 1, 0);
    for (size_t i = 0; i < numNodes; ++i) {
        packed[i] = int(packed.size());
        packed.insert(packed.end(), sets[i].begin(), sets[i].end());
    }
    // The closing offset ends the last node's list, and the sort below already reads it.
    packed[numNodes] = int(packed.size());
    // hash order is not ours to keep
    for (size_t i = 0; i < numNodes; ++i) std::sort(packed.begin() + packed[i], packed.begin() + packed[i + 1]);
    return packed;
}

// Each node is written into its own slot, so repeats collapse and the result ascends without a
// sort. Edges {3, 1} and {3, 4} over 5 nodes give {-1, 1, -1, 3, 4}, then {1, 3, 4}.
std::vector<int> SimplicialMesh::FindBoundaryNodes(size_t numNodes, Span<const NdArray<int, 2>> edges) {
    std::vector<int> nodes(numNodes, -1);
    for (const NdArray<int, 2>& edge : edges)
        for (int k : edge) nodes[size_t(k)] = k;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), -1), nodes.end());
    nodes.shrink_to_fit();
    return nodes;
}

// Nodes come out in order of first use, and earlier contents of the output are discarded even when
// there is nothing to collect.
void SimplicialMesh::UniqueNodesInElements(Span<const int> elements, std::vector<int>& nodes) const {
    nodes.clear();
    const int n = _nodesPerElement;
    if (elements.size() == 0 || n < 1) return;
    nodes.reserve(elements.size() * size_t(n));
    std::vector<bool> seen(_coordinates.size(), false);
    for (int e : elements)
        for (int j = 0; j < n; ++j) {
            const int v = _elementConnectivity[size_t(e * n + j)];
            if (seen[size_t(v)]) continue;
            seen[size_t(v)] = true;
            nodes.push_back(v);
        }
}

// Sets only the centre and half sizes, so the rotation stays as Obb's default leaves it. Bounds
// from 1 to 5 on an axis give centre 3 and half extent 2.
Obb SimplicialMesh::GetObb() const {
    Obb box;
    box.transform.translation = Simd<float, 4>::Set((_aabb.min[0] + _aabb.max[0]) / 2, (_aabb.min[1] + _aabb.max[1]) / 2,
                                                    (_aabb.min[2] + _aabb.max[2]) / 2, 1);
    box.halfExtents = Simd<float, 4>::Set((_aabb.max[0] - _aabb.min[0]) / 2, (_aabb.max[1] - _aabb.min[1]) / 2,
                                          (_aabb.max[2] - _aabb.min[2]) / 2, 0);
    return box;
}

}  // namespace tavik
