#pragma once
// Stencils of a varying node count (shell triangles with their edge neighbours, rod node triples)
// as rows of a fixed width N for the batched kernels and the element assembler: a slot no node
// occupies holds the stencil's first node, and the Hessian pattern stays that of the real stencils.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/graph.h>

namespace tavik {

// One row of N nodes per stencil: every slot first set to the stencil's first node, then node j
// of row i written at slot slots[i][j]. `slots` has the row lengths of `stencils` and slots in
// [0, N); a row of another length or a slot outside is a failed check and leaves that row filled
// with its first node.
template <int N>
DynamicArray<NdArray<int, N>> BuildPaddedConnectivity(const Graph<int, int, DynamicArray>& stencils,
                                                      const Graph<int, int, DynamicArray>& slots);

// The assembler's schedule of the padded rows, with the node adjacency of the unpadded stencils,
// so the fill nodes add no Hessian position.
template <int N>
NodalBasedStructure BuildPaddedNodalBasedStructure(const Graph<int, int, DynamicArray>& stencils,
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
