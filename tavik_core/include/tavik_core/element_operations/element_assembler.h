#pragma once
// The element assembler: adds an element operation's objective, residual and block Hessian over all or some elements
// into an actor's targets, spread over the task scheduler's workers. With two or more tasks the sums are the same to
// the last bit whatever the task count and timing; one task adds in element order. The bodies are in
// element_assembler_inl.h, one per element shape, and the entry is instantiated once per row of
// element_assembler_instances.inc.
#include <tavik_core/element_operations/assembly_records.h>
#include <tavik_core/element_operations/stencil_elements.h>
#include <tavik_core/elements/segment_element.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/elements/triangle_element.h>
#include <tavik_core/utils/local_to_global_map.h>

namespace tavik {

class NodalBasedStructure;

namespace details {

using ResidualView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using DisplacementView = Matrix<float const, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
template <int D>
using HessianView = typename BlockSparseMatrixViewType_<float, D, int, int>::Type;

// The operation type of element type E with D DoFs per node.
template <typename E, int D, int W, bool WithDisp>
using EntryOperation =
    std::conditional_t<WithDisp, typename ElOpFn<E, D, W>::Type, typename NoDispElOpFn<E, D, W>::Type>;

// Elements of type E, kElementNodes<E> nodes of D DoFs each (N = nodes x D per element). The global indices are the
// map's padded ones when it has them, else its plain ones, N per element; a padded width or a plain row of another
// length than N is a failed check and assembles nothing. The displacements (WithDisp only) hold one value per global
// DoF. With assemDRes the Hessian must be the D x D block-sparse view with the structure's nodeToNode as its pattern
// (any other alternative throws std::bad_variant_access before anything is written). A null objective with assemObj,
// or a subset with only one of its spans or a mask not of the element count, is a failed check; the former assembles
// the rest, the latter nothing. An exception of the operation is rethrown once every task has stopped.
template <typename E, int D, int W, bool WithDisp>
void AssembleObjResDResImpl(const Local2GlobalMap& map, const NodalBasedStructure& structure,
                            const EntryOperation<E, D, W, WithDisp>& operation, DisplacementView displacements,
                            AssemblyResults<float> results, const AssemblyActiveSubset& subset);

#define TAVIK_ELEMENT_ASSEMBLER(Unit, D, WithDisp, ...)                                                              \
    extern template void AssembleObjResDResImpl<__VA_ARGS__, D, 8, WithDisp>(                                        \
        const Local2GlobalMap&, const NodalBasedStructure&, const EntryOperation<__VA_ARGS__, D, 8, WithDisp>&,      \
        DisplacementView, AssemblyResults<float>, const AssemblyActiveSubset&);
#include <tavik_core/element_operations/element_assembler_instances.inc>
#undef TAVIK_ELEMENT_ASSEMBLER

}  // namespace details

}  // namespace tavik
