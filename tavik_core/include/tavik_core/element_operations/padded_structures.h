#pragma once
// Fixed-width rows of variable-length stencils (shells: 6 slots, rods: 3) and their assembly
// schedule. A slot no node occupies repeats the stencil's first node; the schedule's adjacency is
// that of the real stencils, so the repeated node adds no Hessian position.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/graph.h>

namespace tavik {

// One row per stencil: all N slots first filled with the row's first node, then node j written to
// slot slots[j]. Rows hold 1 to N nodes and distinct slots in 0..N-1 (not checked).
template <int N>
DynamicArray<NdArray<int, N>> BuildPaddedConnectivity(const Graph<int, int, DynamicArray>& connectivity,
                                                      const Graph<int, int, DynamicArray>& slots);

// The schedule of the padded rows over the adjacency of the unpadded stencils.
template <int N>
NodalBasedStructure BuildPaddedNodalBasedStructure(const Graph<int, int, DynamicArray>& connectivity,
                                                   const Graph<int, int, DynamicArray>& slots);

extern template DynamicArray<NdArray<int, 3>> BuildPaddedConnectivity<3>(const Graph<int, int, DynamicArray>&,
                                                                         const Graph<int, int, DynamicArray>&);
extern template DynamicArray<NdArray<int, 6>> BuildPaddedConnectivity<6>(const Graph<int, int, DynamicArray>&,
                                                                         const Graph<int, int, DynamicArray>&);
extern template NodalBasedStructure BuildPaddedNodalBasedStructure<3>(const Graph<int, int, DynamicArray>&,
                                                                      const Graph<int, int, DynamicArray>&);
extern template NodalBasedStructure BuildPaddedNodalBasedStructure<6>(const Graph<int, int, DynamicArray>&,
                                                                      const Graph<int, int, DynamicArray>&);

}  // namespace tavik
