#pragma once
// Binary bounding-volume hierarchies over points, triangles or tetrahedra, with box (Aabb) or
// sphere (Sphere) nodes. Built once top-down; Refit recomputes the volumes bottom-up, one level
// per parallel loop, after the element positions moved.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/geometry/geometry_utils.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavik {

class TriangularMesh;
class TetrahedralMesh;

enum class BvhSplittingAlgorithm : int32_t { TopDown_AreaWeightedMean = 0, TopDown_Mean = 1 };

struct BvhTreeParams {
    BvhSplittingAlgorithm splittingAlgorithm = BvhSplittingAlgorithm::TopDown_AreaWeightedMean;
    uint64_t maxLeafSize = 8;     // a node holding more elements is split
    int32_t maxDepth = 20;        // depths 0 .. maxDepth - 1
    int32_t minRefitChunkSize = 32;
};

// The elements a tree is built over; GetBv may be called from several threads at once.
template <typename Bv>
class BvhObject {
public:
    virtual ~BvhObject() = default;
    virtual int GetNumElements() const = 0;
    virtual Bv GetBv(int element) const = 0;
    // squared distance from the point to the element
    virtual float GetDistanceSqr(const NdArray<float, 3>& p, int element) const {
        return VGetDistanceSqr(Simd<float, 4>::Set(p[0], p[1], p[2], 0), element)[0];
    }
    // the same in every lane; the point's fourth lane is ignored
    virtual Simd<float, 4> VGetDistanceSqr(Simd<float, 4> p, int element) const = 0;
    // Triangle elements: writes corner j, coordinate c of elements[l] to corners[j][c][l] for
    // the first 1 to 8 elements (lanes past the last repeat it) and returns true; the tree then
    // keeps such a packed copy for its closest-element walk. Other kinds: false.
    virtual bool PackTriangles(Span<const int> /*elements*/, float (&/*corners*/)[3][3][8]) const { return false; }
};

// Points as elements (not owned): a point box or a zero-radius sphere each.
template <typename Bv>
class PointSetBvhObject : public BvhObject<Bv> {
public:
    explicit PointSetBvhObject(Span<const NdArray<float, 3>> points) : _points(points) {}
    int GetNumElements() const override { return int(_points.size()); }
    Bv GetBv(int element) const override;
    Simd<float, 4> VGetDistanceSqr(Simd<float, 4> p, int element) const override;

private:
    Span<const NdArray<float, 3>> _points;
};

// The elements of a mesh, each of kCorners nodes, at the given node positions (a view; empty: the
// mesh's own): a box over its corners each.
template <typename Bv, typename Mesh, int kCorners>
class MeshBvhObject : public BvhObject<Bv> {
public:
    MeshBvhObject(const std::shared_ptr<const Mesh>& mesh, Span<const NdArray<float, 3>> coordinates) {
        Initialize(mesh, coordinates);
    }
    void Initialize(const std::shared_ptr<const Mesh>& mesh, Span<const NdArray<float, 3>> coordinates);
    bool IsInitialized() const { return _mesh != nullptr; }
    int GetNumElements() const override;
    Bv GetBv(int element) const override;

protected:
    // the position of corner j (0 .. kCorners - 1) of the element
    const NdArray<float, 3>& Corner(int element, int j) const;

private:
    std::shared_ptr<const Mesh> _mesh;
    Span<const NdArray<float, 3>> _coordinates;
};

// The triangles of a mesh.
template <typename Bv>
class TriangularMeshBvhObject : public MeshBvhObject<Bv, TriangularMesh, 3> {
public:
    using MeshBvhObject<Bv, TriangularMesh, 3>::MeshBvhObject;
    Simd<float, 4> VGetDistanceSqr(Simd<float, 4> p, int element) const override;
    bool PackTriangles(Span<const int> elements, float (&corners)[3][3][8]) const override;
};

// The tetrahedra of a mesh.
template <typename Bv>
class TetrahedralMeshBvhObject : public MeshBvhObject<Bv, TetrahedralMesh, 4> {
public:
    using MeshBvhObject<Bv, TetrahedralMesh, 4>::MeshBvhObject;
    Simd<float, 4> VGetDistanceSqr(Simd<float, 4> p, int element) const override;
};

// Squared distance from p to the tetrahedron (x0, x1, x2, x3) in every lane; 0 inside or on it.
Simd<float, 4> VDistancePointTetrahedronSqr(const Simd<float, 4>& p, const Simd<float, 4>& x0, const Simd<float, 4>& x1,
                                            const Simd<float, 4>& x2, const Simd<float, 4>& x3);
// Squared distance from p to the triangle (a, b, c) in every lane; a triangle without area
// measures to its edges.
Simd<float, 4> VDistancePointTriangleSqr(const Simd<float, 4>& p, const Simd<float, 4>& a, const Simd<float, 4>& b,
                                         const Simd<float, 4>& c);
// Over the triangles `elements` (three node indices each in `connectivity`, at the positions
// `x`), in order: each one strictly closer to p than `bestDistanceSqr` replaces `best` and
// `bestDistanceSqr`. Eight triangles a step, each distance equal to VDistancePointTriangleSqr's.
void FindClosestTriangle(Simd<float, 4> p, Span<const NdArray<float, 3>> x, Span<const int> connectivity,
                         Span<const int> elements, int& best, float& bestDistanceSqr);

template <typename Bv>
class BvhTree {
public:
    struct Node {
        bool isLeaf = false;
        int parent = -1;
        int left = -1;
        int right = -1;
        int elementBegin = 0;  // range of elementIndices covered by the subtree, end exclusive
        int elementEnd = 0;
        Bv bv{};
    };

    // `object` must outlive the tree and hold at least one element.
    BvhTree(const BvhObject<Bv>* object, const BvhTreeParams& params);

    int BuildNode(int parent, Span<int> elements, int depth);
    void ShrinkBuffers();
    bool IsValid() const;
    const BvhObject<Bv>* GetObject() const { return object; }
    const BvhTreeParams& GetParams() const { return params; }
    const Bv& GetRootBv() const { return nodes[0].bv; }

    // Recomputes every volume from the current element positions, deepest level first.
    void Refit();
    void RefitNode(int node);
    Bv ComputeNodeBv(int node) const;

    // Calls back every element whose volume overlaps `bv` (touching counts).
    void Query(const Bv& bv, const std::function<void(int)>& callback) const;
    void QueryNode(const Bv& bv, int node, const std::function<void(int)>& callback) const;
    // Calls back (element of this tree, element of `other`) for every overlapping pair.
    void Intersect(const BvhTree& other, const std::function<void(int, int)>& callback) const;
    void IntersectNodes(const BvhTree& other, int node, int otherNode, const std::function<void(int, int)>& callback) const;
    // The nearest element (ties keep the earlier candidate, element 0 first); its squared
    // distance goes to `distanceSqr` when not null. -1 for a tree refused at construction.
    int FindClosest(const NdArray<float, 3>& p, float* distanceSqr) const;
    int VFindClosest(Simd<float, 4> p, float* distanceSqr) const;
    void FindClosestOnNode(int node, Simd<float, 4> p, int& best, float& bestDistanceSqr) const;
    // Sphere trees only: empties `out` and appends every element of every leaf whose sphere
    // overlaps `query` (touching counts, NaN never does), without testing the elements
    // themselves. QueryBv is Plane, Sphere, Aabb, Obb or SdfBv; only kLeaves = true exists. The
    // box kinds give the overlapping leaves left to right, each leaf's elements ascending; SdfBv
    // tests up to 16 node centres per grid sampling, in an order of its own.
    template <bool kLeaves, typename QueryBv>
    void FindIntersectingElements(const QueryBv& query, DynamicArray<int>& out) const;

    Node& GetNode(int i) { return nodes[size_t(i)]; }
    const Node& GetNode(int i) const { return nodes[size_t(i)]; }
    int GetNodeCount() const { return int(nodes.size()); }
    Span<const int> GetElements(const Node& node) const;
    const std::vector<int>& GetLeaves() const { return leaves; }
    const std::vector<std::vector<int>>& GetLevels() const { return levels; }
    Span<const int> GetElementIndices() const { return elementIndices; }

private:
    const BvhObject<Bv>* object = nullptr;
    BvhTreeParams params;
    std::vector<Node> nodes;         // pre-order; node 0 is the root
    std::vector<int> elementIndices;  // a permutation of the elements; each node covers a range
    std::vector<int> leaves;          // leaf nodes in creation order
    std::vector<std::vector<int>> levels;  // nodes of each depth in creation order
    // A node as the closest-element walk sees it: inner node `a` (b = -1); leaf elements at
    // positions a to b - 1 (b >= 0); or, packed, the leaf's triangle blocks a to a - b - 2 (b <= -2).
    struct WalkEntry {
        int a, b;
        float bound;
    };
    WalkEntry EntryOf(int node, Simd<float, 4> p) const;
    void ChildEntries(int node, Simd<float, 4> p, WalkEntry (&children)[2]) const;
    void PrefetchEntry(const WalkEntry& entry) const;
    void SlotOf(int node, int& a, int& b) const;
    // Box trees: per inner node the boxes of its two children side by side in one cache line,
    // the fourth floats holding the bits of the children's walk entries (a, b): the walk reads
    // one line per inner node. Kept with the nodes' boxes.
    struct alignas(64) ChildBoxes {
        Aabb box[2];
    };
    std::vector<ChildBoxes> childBoxes;  // by node index; leaves' entries unused
    void SetChildBox(int node);
    // Box trees over triangles: each leaf's triangles in blocks of eight lanes, corner by corner
    // and coordinate by coordinate, with their element indices (lanes past the leaf's last
    // element repeat it); kept with the nodes' boxes.
    struct alignas(32) TriangleBlock {
        float corner[3][3][8];
        int element[8];
    };
    std::vector<TriangleBlock> triangleBlocks;
    std::vector<int> leafFirstBlock;  // by node index, leaves only
    void PackLeaf(int leaf);
    Aabb PackedLeafBox(int leaf) const;
    void FindClosestInLeaf(Simd<float, 4> p, const WalkEntry& leaf, int& best, float& bestDistanceSqr) const;
};

extern template class BvhTree<Aabb>;
extern template class BvhTree<Sphere>;
extern template void BvhTree<Sphere>::FindIntersectingElements<true>(const Plane&, DynamicArray<int>&) const;
extern template void BvhTree<Sphere>::FindIntersectingElements<true>(const Sphere&, DynamicArray<int>&) const;
extern template void BvhTree<Sphere>::FindIntersectingElements<true>(const Aabb&, DynamicArray<int>&) const;
extern template void BvhTree<Sphere>::FindIntersectingElements<true>(const Obb&, DynamicArray<int>&) const;
extern template void BvhTree<Sphere>::FindIntersectingElements<true>(const SdfBv&, DynamicArray<int>&) const;
extern template class PointSetBvhObject<Aabb>;
extern template class PointSetBvhObject<Sphere>;
extern template class TriangularMeshBvhObject<Aabb>;
extern template class TetrahedralMeshBvhObject<Aabb>;

}  // namespace tavik
