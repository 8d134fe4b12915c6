/*
 * Turns stencils with varying node counts into rows of exactly N nodes. The structure built from
 * these rows keeps the node adjacency of the unpadded stencils, so padding does not change which
 * nodes count as neighbours.
 */
#include <tavik_core/element_operations/padded_structures.h>

namespace tavik {

// Each row needs at least one node, and its slots must run parallel to its nodes with values from
// 0 to N - 1. With N = 6, nodes {7, 2, 9} and slots {0, 3, 5} give {7, 7, 7, 2, 7, 9}.
template <int N>
DynamicArray<NdArray<int, N>> BuildPaddedConnectivity(const Graph<int, int, DynamicArray>& connectivity,
                                                      const Graph<int, int, DynamicArray>& slots) {
    const int rows = connectivity.NumNodes();
    DynamicArray<NdArray<int, N>> padded(size_t(rows > 0 ? rows : 0));
    for (int i = 0; i < rows; ++i) {
        const Span<const int> nodes = connectivity.NodeTargets(i);
        const Span<const int> slotsOfRow = slots.NodeTargets(i);
        NdArray<int, N>& row = padded[size_t(i)];
        // Free slots repeat the first node, so every entry of the row names a real node and can be
        // used as an index.
        for (int& s : row) s = nodes[0];
        for (size_t j = 0; j < nodes.size(); ++j) row[size_t(slotsOfRow[j])] = nodes[j];
    }
    return padded;
}

template <int N>
NodalBasedStructure BuildPaddedNodalBasedStructure(const Graph<int, int, DynamicArray>& connectivity,
                                                   const Graph<int, int, DynamicArray>& slots) {
    // the adjacency of the real stencils, derived once from a copy of them
    const NodalBasedStructure unpadded{Graph<int, int, DynamicArray>(connectivity), Graph<int, int, DynamicArray>{}};
    const DynamicArray<NdArray<int, N>> padded = BuildPaddedConnectivity<N>(connectivity, slots);
    return NodalBasedStructure(GraphFromRangeOfRanges(Span<const NdArray<int, N>>(padded.data(), padded.size())),
                               unpadded.nodeToNode);
}

// The template bodies are defined here, so another width than 3 or 6 needs its own pair of
// instances in this list.
template DynamicArray<NdArray<int, 3>> BuildPaddedConnectivity<3>(const Graph<int, int, DynamicArray>&,
                                                                  const Graph<int, int, DynamicArray>&);
template DynamicArray<NdArray<int, 6>> BuildPaddedConnectivity<6>(const Graph<int, int, DynamicArray>&,
                                                                  const Graph<int, int, DynamicArray>&);
template NodalBasedStructure BuildPaddedNodalBasedStructure<3>(const Graph<int, int, DynamicArray>&,
                                                               const Graph<int, int, DynamicArray>&);
template NodalBasedStructure BuildPaddedNodalBasedStructure<6>(const Graph<int, int, DynamicArray>&,
                                                               const Graph<int, int, DynamicArray>&);

}  // namespace tavik
