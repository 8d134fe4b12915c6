#pragma once
// Maps points between the deformed and the rest configuration of a tetrahedral mesh: a point
// inside a deformed tetrahedron gets its rest position, the matrix carrying current-space offsets
// to rest space and its collider Jacobian over the element's node degrees of freedom.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/utils/simd.h>

#include <memory>

namespace tavik {

class TetrahedralMesh;

// Derivative of one mapped point's position (x, y, z, fourth lane 0) by each listed global degree
// of freedom; the map says how many entries are meaningful.
struct ColliderJacDofs {
    static constexpr int kMaxDoFs = 60;
    NdArray<Simd<float, 4>, kMaxDoFs> jacobian;
    NdArray<int, kMaxDoFs> dofs;
};

class BaseMap {
public:
    virtual ~BaseMap() = default;
    // Takes the node displacements (3 per node, node-major) relative to the rest positions.
    virtual void UpdateMap(Span<const float> displacements) = 0;
    // For every point inside the deformed configuration, in ascending point order: its rest
    // position and id, and when asked its current-to-rest matrix (rows) and collider Jacobian.
    // `ids` has one entry per point; `pointTree`, when not null, is a tree over exactly `points`.
    virtual void MapPoints(Span<const NdArray<float, 3>> points, Span<const int> ids, const BvhTree<Aabb>* pointTree,
                           DynamicArray<NdArray<float, 3>>& outRest, DynamicArray<int>& outIds,
                           DynamicArray<NdArray<Simd<float, 4>, 3>>* outMatrices,
                           DynamicArray<ColliderJacDofs>* outJacobians) const = 0;

    // After a query kept the mapped points at the strictly ascending positions `indices`: the
    // optional per-point arrays are cut to those points, and each position becomes the id
    // `idMap` holds for it. A position outside `idMap` is a failed check and changes nothing.
    static void ReindexResult(Span<const int> idMap, Span<int> indices, DynamicArray<NdArray<Simd<float, 4>, 3>>* matrices,
                              DynamicArray<ColliderJacDofs>* jacobians);

    int _numDofs = 0;  // Jacobian degrees of freedom of one mapped point
};

// The map of a tetrahedral mesh, 4 nodes x 3 components = 12 degrees of freedom per point.
class TetrahedralMap : public BaseMap {
public:
    // The mesh's coordinates are the rest configuration; right after construction the map
    // carries the rest configuration onto itself.
    explicit TetrahedralMap(std::shared_ptr<const TetrahedralMesh> mesh);
    TetrahedralMap(const TetrahedralMap&) = delete;
    TetrahedralMap& operator=(const TetrahedralMap&) = delete;

    // `displacements` holds 3 floats per node; any other length is a failed check and changes nothing.
    void UpdateMap(Span<const float> displacements) override;
    void MapPoints(Span<const NdArray<float, 3>> points, Span<const int> ids, const BvhTree<Aabb>* pointTree,
                   DynamicArray<NdArray<float, 3>>& outRest, DynamicArray<int>& outIds,
                   DynamicArray<NdArray<Simd<float, 4>, 3>>* outMatrices,
                   DynamicArray<ColliderJacDofs>* outJacobians) const override;

    std::shared_ptr<const TetrahedralMesh> _mesh;
    std::unique_ptr<TetrahedralMeshBvhObject<Aabb>> _bvhObject;  // null for a mesh without elements
    std::unique_ptr<BvhTree<Aabb>> _bvhTree;                     // null for a mesh without elements
    DynamicArray<NdArray<float, 3>> _restPositions;              // N
    DynamicArray<NdArray<float, 3>> _positions;                  // N, rest plus the last displacements
    DynamicArray<NdArray<Simd<float, 4>, 3>> _restEdges;         // E: Xa - Xd, Xb - Xd, Xc - Xd
    DynamicArray<NdArray<Simd<float, 4>, 3>> _invEdges;          // E: columns of [xa - xd, xb - xd, xc - xd]^-1
    DynamicArray<NdArray<Simd<float, 4>, 3>> _currentToRest;     // E: rows of rest edges x current inverse
    DynamicArray<Simd<float, 4>> _restOrigins;                   // E: Xd
    DynamicArray<Simd<float, 4>> _origins;                       // E: xd

private:
    // origins, inverses and current-to-rest matrices from `_positions`
    void UpdateElements();
};

}  // namespace tavik
