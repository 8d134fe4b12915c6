#pragma once
// Hand-built point-cloud colliders for the point-cloud contact tests: rods along x and a flat
// triangle grid, with their collider discretizations.
#include <contact/tavik_point_cloud_contact.h>

#include <vector>

namespace tavik::test {

// n nodes from the origin along x, `spacing` apart.
inline DynamicArray<NdArray<float, 3>> RodNodes(int n, float spacing = 1.0f) {
    DynamicArray<NdArray<float, 3>> nodes;
    for (int i = 0; i < n; ++i) nodes.emplace_back(NdArray<float, 3>{float(i) * spacing, 0, 0});
    return nodes;
}

// A rod's collider over segment elements of `type`, 4 values per node.
inline CColliderPointCloudDiscretization SegmentCollider(const DynamicArray<NdArray<float, 3>>& nodes,
                                                         ActorSegmentElementType type, bool closed = false) {
    CColliderPointCloudDiscretization d;
    d.collider = CFemSegmentDiscretization::Create(type, nodes, closed);
    d.dofsPerNode = 4;
    return d;
}

// One nodal element per node with the given weights.
inline CColliderPointCloudDiscretization NodalCollider(const DynamicArray<NdArray<float, 3>>& nodes,
                                                       const DynamicArray<float>& weights, int dofsPerNode) {
    FemDiscretization<NodalColliderElement> elements;
    const Span<const NdArray<float, 3>> rest(nodes.data(), nodes.size());
    for (int i = 0; i < int(nodes.size()); ++i)
        elements.femElements.emplace_back(NodalColliderElement{i, rest, i, nodes[size_t(i)], weights[size_t(i)]});
    CColliderPointCloudDiscretization d;
    d.collider = std::move(elements);
    d.dofsPerNode = dofsPerNode;
    return d;
}

// An n × n grid of unit squares in the z = 0 plane, two triangles each.
struct GridMesh {
    DynamicArray<NdArray<float, 3>> nodes;
    DynamicArray<NdArray<int, 3>> triangles;

    explicit GridMesh(int n) {
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) nodes.emplace_back(NdArray<float, 3>{float(i), float(j), 0});
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int a = j * (n + 1) + i;
                triangles.emplace_back(NdArray<int, 3>{a, a + 1, a + n + 2});
                triangles.emplace_back(NdArray<int, 3>{a, a + n + 2, a + n + 1});
            }
    }
    Span<const NdArray<float, 3>> Nodes() const { return {nodes.data(), nodes.size()}; }
    Span<const NdArray<int, 3>> Triangles() const { return {triangles.data(), triangles.size()}; }
};

// A shell's collider over the grid's triangles with `type`, 3 values per node.
inline CColliderPointCloudDiscretization SurfaceCollider(const GridMesh& mesh, ActorBoundaryElementType type) {
    CColliderPointCloudDiscretization d;
    d.collider = CFemSurfaceDiscretization::Create(type, mesh.Nodes(), mesh.Triangles());
    d.dofsPerNode = 3;
    return d;
}

// Zero displacements for `numNodes` nodes.
inline std::vector<float> ZeroDisplacements(int numNodes, int dofsPerNode) {
    return std::vector<float>(size_t(numNodes) * size_t(dofsPerNode), 0.0f);
}

}  // namespace tavik::test
