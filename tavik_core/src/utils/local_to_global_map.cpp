/*
 * Builds the tables that map each element's local slots to global indices, where field f of node n
 * has the index numFields * n + f. An initializer fills sizes, offsets and indices once; stencil
 * slots and padded rows are then derived from them. Stencil slots therefore have to be in place
 * before the padded rows are made.
 */
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/local_to_global_map.h>

#include <tavik_core/elements/tetrahedral_rules.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <algorithm>
#include <climits>

namespace tavik {

// Callers return on false, so tables that are already filled stay as they are.
bool Local2GlobalMap::CheckEmpty() const {
    const bool empty = _eleSizes.empty() && _eleOffsets.empty() && _indices.empty();
    TAVIK_ASSERT(_eleSizes.empty() && _eleOffsets.empty() && _indices.empty(),
                 "Local2GlobalMap has already been initialized.");
    return empty;
}

// Takes the offset before adding any index, so it marks the start of this element's block. With 3
// fields, nodes {4, 2} add the size 6 and the indices 12, 13, 14, 6, 7, 8. The result is the
// larger of largestNode and these nodes, which lets the caller carry a running maximum through the
// loop.
int Local2GlobalMap::AppendElement(Span<const int> nodes, int largestNode) {
    // offsets are running sums of the sizes: the fields of every node before this element
    _eleOffsets.emplace_back(GetNumIndices());
    _eleSizes.emplace_back(isize(nodes) * _numFields);
    for (int n : nodes) {
        for (int f = 0; f < _numFields; ++f) _indices.emplace_back(_numFields * n + f);
        largestNode = std::max(largestNode, n);
    }
    return largestNode;
}

// elements(e) yields the nodes of element e. numNodes counts node entries over all elements,
// repeats included, and only sizes the reservation.
template <typename Elements>
void Local2GlobalMap::InitializeFromElements(const Elements& elements, int numElements, int numNodes, int numFields) {
    if (!CheckEmpty()) return;
    _numFields = numFields;
    _eleSizes.reserve(size_t(numElements));
    _eleOffsets.reserve(size_t(numElements));
    _indices.reserve(size_t(numNodes) * size_t(std::max(numFields, 0)));
    // Starting at -1 gives the range {0, 0} when there are no nodes; with 2 fields and largest
    // node 6 it becomes {0, 14}.
    int largestNode = -1;
    for (int e = 0; e < numElements; ++e) largestNode = AppendElement(elements(e), largestNode);
    _globalRange = {0, numFields * (largestNode + 1)};
}

void Local2GlobalMap::InitializeFromElementNodeConnectivity(const Graph<int, int, DynamicArray>& elements,
                                                            int numFields) {
    InitializeFromElements([&](int e) { return elements.NodeTargets(e); }, elements.NumNodes(), elements.NumTargets(),
                           numFields);
}

void Local2GlobalMap::InitializeFromElementNodeConnectivity(Span<const NdArray<int, 2>> segments, int numFields) {
    InitializeFromElements([&](int e) { return Span<const int>(segments[e]); }, isize(segments), 2 * isize(segments),
                           numFields);
}

void Local2GlobalMap::InitializeFromElementNodeConnectivity(Span<const NdArray<int, 3>> triangles, int numFields) {
    InitializeFromElements([&](int e) { return Span<const int>(triangles[e]); }, isize(triangles), 3 * isize(triangles),
                           numFields);
}

void Local2GlobalMap::InitializeFromElementNodeConnectivity(const DynamicArray<NdArray<int, 4>>& elements,
                                                            int numFields) {
    InitializeFromElements([&](int e) { return Span<const int>(elements[e]); }, isize(elements), 4 * isize(elements),
                           numFields);
}

// The unnamed basis argument only selects this overload. All elements have the same size here, so
// offsets are plain multiples of it. The global range comes from the mesh's node count and so also
// covers nodes that no element uses.
void Local2GlobalMap::InitializeFromMeshAndBasis(const TetrahedralMesh* mesh,
                                                 const tetrahedral::BarycentricBasisTetrahedra<1>&, int numFields) {
    TAVIK_ASSERT(numFields > 0, "At least one mesh field required");
    if (numFields <= 0 || !CheckEmpty()) return;
    using Basis = tetrahedral::BarycentricBasisTetrahedra<1>;
    _numFields = numFields;
    const Span<const int> nodes = mesh->GetElementConnectivity();
    const int numElements = isize(nodes) / mesh->GetNodesPerElement();
    const int elementSize = Basis::kNumBasis * numFields;
    _eleSizes.resize(size_t(numElements), elementSize);
    _eleOffsets.reserve(size_t(numElements));
    for (int e = 0; e < numElements; ++e) _eleOffsets.emplace_back(elementSize * e);
    _globalRange = {0, numFields * mesh->GetNumNodes()};
    _indices.reserve(size_t(elementSize) * size_t(numElements));
    _stencilIndices.reserve(size_t(elementSize) * size_t(numElements));
    for (const int n : nodes.subspan(0, size_t(numElements) * size_t(Basis::kNumBasis)))
        for (int f = 0; f < numFields; ++f) {
            // Has to run before the index is appended: the count so far is this entry's position,
            // and its remainder is the slot within the element. With an element size of 12,
            // position 13 gets slot 1.
            _stencilIndices.emplace_back(GetNumIndices() % elementSize);
            _indices.emplace_back(numFields * n + f);
        }
}

// Expands each target s to one slot per field: with 3 fields, target 2 gives slots 6, 7, 8. It
// relies on _numFields from an earlier initializer, and the targets must follow the same order as
// the element nodes, since slots and indices are later paired by position.
void Local2GlobalMap::InitializeStencilIndices(const Graph<int, int, DynamicArray>& stencil) {
    _stencilIndices.reserve(size_t(GetNumIndices()));
    for (int s : stencil.GetTargets())
        for (int f = 0; f < _numFields; ++f) _stencilIndices.emplace_back(s * _numFields + f);
}

// Lays out each element as a row of stride indices. With 2 fields, stride 6 and indices {8, 9, 2,
// 3}, the row is 8, 9, 2, 3, 8, 9; with stencil slots {4, 5, 0, 1} it is 2, 3, 8, 9, 8, 9.
void Local2GlobalMap::InitializePaddedIndices(int stride) {
    // every slot must receive a valid index of its own row: check everything before writing
    TAVIK_ASSERT(_numFields >= 1, "Padded indices need at least one field per node (%d)", _numFields);
    if (_numFields < 1) return;
    const int largestSize = _eleSizes.empty() ? 0 : *std::max_element(_eleSizes.begin(), _eleSizes.end());
    TAVIK_ASSERT(stride >= largestSize && stride >= 0, "Padded stride %d is below the element size %d", stride,
                 largestSize);
    if (stride < largestSize || stride < 0) return;
    const bool withStencil = !_stencilIndices.empty();
    if (withStencil) {
        TAVIK_ASSERT(isize(_stencilIndices) == GetNumIndices(), "Stencil indices do not match the global indices");
        // Slots are read at the same offsets as the indices, so the counts must agree.
        if (isize(_stencilIndices) != GetNumIndices()) return;
        for (int s : _stencilIndices) {
            TAVIK_ASSERT(s >= 0 && s < stride, "Stencil slot %d lies outside the padded stride %d", s, stride);
            if (s < 0 || s >= stride) return;
        }
    }
    // Padding repeats an element's first node, so an element without indices cannot fill a row. A
    // stride of 0 has no slots to fill and skips this check.
    if (stride > 0) {
        for (int e = 0; e < GetNumElements(); ++e) {
            TAVIK_ASSERT(_eleSizes[e] > 0, "Element %d has no index to pad with", e);
            if (_eleSizes[e] <= 0) return;
        }
    }

    // Every rejection has returned by now, so a refused call leaves the earlier padded table
    // untouched.
    _paddedStride = stride;
    _paddedIndices.resize(size_t(stride) * size_t(GetNumElements()));
    for (int e = 0; e < GetNumElements(); ++e) {
        int* row = _paddedIndices.data() + size_t(stride) * size_t(e);
        const int* indices = _indices.data() + _eleOffsets[e];
        // padding: the first node's indices, cycling through its fields, keep every slot valid
        for (int j = 0; j < stride; ++j) row[j] = indices[j % _numFields];
        if (withStencil) {
            const int* slots = _stencilIndices.data() + _eleOffsets[e];
            for (int j = 0; j < _eleSizes[e]; ++j) row[slots[j]] = indices[j];
        } else {
            std::copy(indices, indices + _eleSizes[e], row);
        }
    }
}

// Reads the field 0 index of each node and divides the field count out: with 3 fields, 12, 13, 14,
// 6, 7, 8 gives nodes 4, 2. The span's size decides how many nodes are read, so it must not exceed
// the element's node count.
void Local2GlobalMap::GetElementNodes(int e, Span<int> nodes) const {
    const int* indices = _indices.data() + _eleOffsets[e];
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i] = indices[i * size_t(_numFields)] / _numFields;
}

// The range is half-open and may span indices the element does not use: 12, 13, 14, 6, 7, 8 gives
// {6, 15}. An element without indices gives a start above its end.
NdArray<int, 2> Local2GlobalMap::GetGlobalRange(int e) const {
    int smallest = INT_MAX;
    int largest = INT_MIN;
    for (int index : GetGlobalIndices(e)) {
        smallest = std::min(smallest, index);
        largest = std::max(largest, index);
    }
    return {smallest, largest + 1};
}

}  // namespace tavik
