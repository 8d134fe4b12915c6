#pragma once
// Local-to-global index map of a discretization: element e's local slots stand for the global
// degrees of freedom GetGlobalIndices(e), its nodes' indices in node order, node n owning the
// numFields consecutive indices numFields * n + f. Filled once at actor creation, then only read
// (concurrently) by the element assembler, the pattern builders and the recorder.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/graph.h>

namespace tavik {

class TetrahedralMesh;
namespace tetrahedral {
template <int order>
struct BarycentricBasisTetrahedra;
}  // namespace tetrahedral

class Local2GlobalMap {
public:
    // Empty: no elements, range (0, 0), no stencil or padded indices.
    Local2GlobalMap() = default;

    // Each initializer runs once on an empty map ("Local2GlobalMap has already been initialized."
    // otherwise, and nothing changes). Element e's nodes are the targets of graph node e.
    void InitializeFromElementNodeConnectivity(const Graph<int, int, DynamicArray>& elements, int numFields);
    void InitializeFromElementNodeConnectivity(Span<const NdArray<int, 2>> segments, int numFields);
    void InitializeFromElementNodeConnectivity(Span<const NdArray<int, 3>> triangles, int numFields);
    void InitializeFromElementNodeConnectivity(const DynamicArray<NdArray<int, 4>>& elements, int numFields);
    // One element of the linear basis's four nodes per tetrahedron of `mesh`, with its stencil
    // indices (each entry's own slot). The range covers every vertex, also those no element uses.
    // At least one field ("At least one mesh field required"; nothing changes otherwise).
    void InitializeFromMeshAndBasis(const TetrahedralMesh* mesh, const tetrahedral::BarycentricBasisTetrahedra<1>& basis,
                                    int numFields);
    // Stencil slot of every entry: graph node e lists the slot of each of element e's nodes.
    void InitializeStencilIndices(const Graph<int, int, DynamicArray>& stencil);
    // One row of `stride` indices per element: the element's indices at their stencil slots (or
    // first), every other slot cycling through its first node's indices. Refused, leaving the map
    // unchanged, without fields, with a stride below an element's size, with a stencil slot
    // outside the stride, or with an element without indices.
    void InitializePaddedIndices(int stride);

    int GetNumElements() const { return isize(_eleSizes); }
    int GetNumIndices() const { return isize(_indices); }
    Span<const int> GetElementSizes() const { return _eleSizes; }
    Span<const int> GetElementOffsets() const { return _eleOffsets; }
    Span<const int> GetGlobalIndices() const { return _indices; }
    // Element e in [0, GetNumElements()); slot j in [0, GetElementSize(e)); not checked.
    int GetElementSize(int e) const { return _eleSizes[e]; }
    int GetElementOffset(int e) const { return _eleOffsets[e]; }
    Span<const int> GetGlobalIndices(int e) const { return {_indices.data() + _eleOffsets[e], size_t(_eleSizes[e])}; }
    int GetGlobalIndex(int e, int j) const { return _indices[_eleOffsets[e] + j]; }
    // Element e's stencil slots, parallel to its global indices (after InitializeStencilIndices).
    Span<const int> GetStencilIndices(int e) const {
        return {_stencilIndices.data() + _eleOffsets[e], size_t(_eleSizes[e])};
    }
    // nodes[i] = node of element e's i-th node group; the span is no longer than e's node count.
    void GetElementNodes(int e, Span<int> nodes) const;
    // (first, last) of the covered global indices.
    NdArray<int, 2> GetGlobalRange() const { return _globalRange; }
    // (smallest, largest + 1) of element e's indices; (2147483647, -2147483647) without indices.
    NdArray<int, 2> GetGlobalRange(int e) const;
    Span<const int> GetPaddedGlobalIndices() const { return _paddedIndices; }
    bool HasPaddedIndices() const { return !_paddedIndices.empty(); }
    int GetPaddedStride() const { return _paddedStride; }
    int GetNumFields() const { return _numFields; }

private:
    // Asserts that nothing was initialized yet; false when something was.
    bool CheckEmpty() const;
    // Appends one element of `nodes` and returns the largest of them and `largestNode`.
    int AppendElement(Span<const int> nodes, int largestNode);
    template <typename Elements>
    void InitializeFromElements(const Elements& elements, int numElements, int numNodes, int numFields);

    NdArray<int, 2> _globalRange{0, 0};
    DynamicArray<int> _eleSizes;
    DynamicArray<int> _eleOffsets;
    DynamicArray<int> _indices;
    DynamicArray<int> _stencilIndices;
    DynamicArray<int> _paddedIndices;
    int _paddedStride = 0;
    int _numFields = 0;
};

}  // namespace tavik
