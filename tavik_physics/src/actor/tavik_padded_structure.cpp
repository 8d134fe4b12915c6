/*
 * Turns stencils of varying length into rows of fixed width N, so that code working on fixed-size
 * elements can use them. Padding affects only the rows: the node adjacency of the combined
 * structure still comes from the real stencils.
 */
#include "actor/tavik_padded_structure.h"

#include <tavik_core/utils/debug_inl.h>

namespace tavik {

// Puts node j of a stencil at its slot and fills the other slots with the stencil's first node.
// With N = 6, nodes 7, 4, 9 at slots 0, 2, 5 give the row 7, 7, 4, 7, 7, 9.
template <int N>
DynamicArray<NdArray<int, N>> BuildPaddedConnectivity(const Graph<int, int, DynamicArray>& stencils,
                                                      const Graph<int, int, DynamicArray>& slots) {
    const int rows = stencils.NumNodes();
    DynamicArray<NdArray<int, N>> padded(static_cast<size_t>(rows));
    const bool sameRows = slots.NumNodes() == rows;
    TAVIK_CHECK(sameRows, "The slot graph must have one row per stencil.");
    for (int i = 0; i < rows; ++i) {
        const Span<const int> nodes = stencils.NodeTargets(i);
        NdArray<int, N>& row = padded[size_t(i)];
        // An empty stencil has no first node, so its row is filled with index 0.
        const int first = nodes.empty() ? 0 : nodes[0];
        for (int s = 0; s < N; ++s) row[s] = first;
        if (!sameRows) continue;
        const Span<const int> at = slots.NodeTargets(i);
        bool valid = at.size() == nodes.size();
        for (size_t j = 0; valid && j < at.size(); ++j) valid = at[j] >= 0 && at[j] < N;
        TAVIK_CHECK(valid, "Stencil %d: its slots must match its nodes and lie below %d.", i, N);
        // A row that fails the check keeps only its filler, so no write lands outside the row.
        if (!valid) continue;
        for (size_t j = 0; j < nodes.size(); ++j) row[at[j]] = nodes[j];
    }
    return padded;
}

template <int N>
NodalBasedStructure BuildPaddedNodalBasedStructure(const Graph<int, int, DynamicArray>& stencils,
                                                   const Graph<int, int, DynamicArray>& slots) {
    const NodalBasedStructure real(stencils, Graph<int, int, DynamicArray>());
    const DynamicArray<NdArray<int, N>> padded = BuildPaddedConnectivity<N>(stencils, slots);
    // Taking `nodeToNode` from `real` keeps the repeated filler entries out of the adjacency.
    return NodalBasedStructure(GraphFromRangeOfRanges<int, int>(padded), real.nodeToNode);
}

// The template bodies are in this source file, so other sources can link only against the widths
// instantiated here, 3 and 6.
template DynamicArray<NdArray<int, 3>> BuildPaddedConnectivity<3>(const Graph<int, int, DynamicArray>&,
                                                                   const Graph<int, int, DynamicArray>&);
template DynamicArray<NdArray<int, 6>> BuildPaddedConnectivity<6>(const Graph<int, int, DynamicArray>&,
                                                                   const Graph<int, int, DynamicArray>&);
template NodalBasedStructure BuildPaddedNodalBasedStructure<3>(const Graph<int, int, DynamicArray>&,
                                                               const Graph<int, int, DynamicArray>&);
template NodalBasedStructure BuildPaddedNodalBasedStructure<6>(const Graph<int, int, DynamicArray>&,
                                                               const Graph<int, int, DynamicArray>&);

}  // namespace tavik
