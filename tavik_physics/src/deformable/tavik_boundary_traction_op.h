#pragma once
// The one-way contact response of a deformable actor's samples integrated over its boundary
// elements, eight at a time: the element operation the element assembler runs for one-way contact.
#include <contact/tavik_deformable_async_response.h>

#include <tavik/span.h>
#include <tavik_core/element_operations/assembly_records.h>
#include <tavik_core/elements/segment_element.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/elements/triangle_element.h>

namespace tavik::deformable {

// Sample s = id · k + q of element id (k the element type's points) is looked up in `response`'s
// sample table; per sample in contact its energy, force and force derivative (densities per unit of
// boundary measure, in the actor's frame) are integrated with the point weights, times weights[id]
// when `weights` is not empty (one per element id). The operation returns whether any of its lanes
// had a sample; the index table and the flag are ignored. The Hessian is the symmetric part of the
// residual's derivative, as the actor's matrix is stored and solved as symmetric (friction makes
// the derivative itself non-symmetric). D = 4 (rods) leaves each node's fourth DoF untouched.
// `elements`, `response` and `weights` must outlive the operation and stay unchanged while it runs;
// nothing is checked.
template <typename E, int D, int W>
typename details::NoDispElOpFn<E, D, W>::Type MakeBatchedBoundaryOp(Span<const E> elements,
                                                                     const CDeformablePointAsyncCollisionsResponse& response,
                                                                     Span<const float> weights);

#define TAVIK_BOUNDARY_TRACTION_OP(D, ...)                                                                        \
    extern template typename details::NoDispElOpFn<__VA_ARGS__, D, 8>::Type MakeBatchedBoundaryOp<__VA_ARGS__, D, 8>( \
        Span<const __VA_ARGS__>, const CDeformablePointAsyncCollisionsResponse&, Span<const float>);
#include <deformable/tavik_boundary_traction_op.inc>
#undef TAVIK_BOUNDARY_TRACTION_OP

}  // namespace tavik::deformable
