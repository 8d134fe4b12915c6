#pragma once
// Elastic energy of a hyperelastic material over batches of eight linear tetrahedra, one element
// per lane: F from the nodal displacements, the material's batched response, and the weighted
// energy, forces and stiffness added into the element outputs.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/materials/batch_types.h>

namespace tavik::fem {

template <int N>
using ElementValues = NdArray<typename BatchTypes<N>::Real, 12>;
template <int N>
using ElementHessian = NdArray<typename BatchTypes<N>::Real, 144>;

// Adds, per lane, w psi(F) to `objective`, w P grad N_a to the residual of node a and
// w grad N_a . dP/dF . grad N_b to Hessian block (a, b), with w the element's integration weight
// times elementWeights[id] (1 for an empty span). Null outputs are neither computed nor touched;
// `response` (ids, F, energy, P, dPdF, projectPsd) is called once, with null for each output not
// needed. The blocks below the diagonal are overwritten with the transposes of the updated upper
// blocks. All eight ids must index valid elements. Returns true.
template <int N, typename Element, typename Response>
bool StressWork(const NdArray<int, N>& ids, Span<const Element> elements, const ElementValues<N>& displacements,
                typename BatchTypes<N>::Double* objective, ElementValues<N>* residual, ElementHessian<N>* hessian,
                bool projectPsd, const Response& response, Span<const float> elementWeights);

// The element operation of the elastic-energy query: StressWork with the objective alone, whatever
// residual and Hessian it is handed. The elements, the response and the weights must outlive it.
template <typename Element, typename Response>
struct StressEnergyOp {
    Span<const Element> elements;
    const Response* response;
    Span<const float> elementWeights;

    bool operator()(const NdArray<int, 8>& ids, Span<const int> elementDofs, const ElementValues<8>& displacements,
                    BatchTypes<8>::Double* objective, ElementValues<8>* residual, ElementHessian<8>* hessian,
                    bool projectPsd) const;
};

template <typename Element, typename Response>
StressEnergyOp<Element, Response> MakeStressEnergyOp(Span<const Element> elements, const Response& response,
                                                     Span<const float> elementWeights) {
    return {elements, &response, elementWeights};
}

}  // namespace tavik::fem

#include <tavik_core/materials/stress_work_inl.h>
