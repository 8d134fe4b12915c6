#pragma once
// Stretching, bending and twisting of the discrete elastic rod, per batch of rod stencils (one
// stencil per lane of eight). A stencil is three consecutive nodes; its 12 local values are, per
// slot s, the displacement x, y, z of the slot's node (4s to 4s+2) and the rotation increment of
// the element starting there (4s+3). The kernels add energy (objective, double per lane),
// gradient (residual, 12) and Hessian (12 x 12 row-major) into the outputs that are not null and
// return whether any output was requested and any lane was active. W = 1 fills lane 0 only.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/materials/batch_types.h>

namespace tavik::fem {

template <int W>
using RodLocalValues = NdArray<typename BatchTypes<W>::Real, 12>;
template <int W>
using RodHessian = NdArray<typename BatchTypes<W>::Real, 144>;

// Axial energy 0.5 k' L0 s^2 of each stencil's first edge (Green strain s against the rest length
// L0, damped as s = E - c/(1+c) Ep with k' = (1+c) k when c > 0 and `previous` is given). Node k of
// stencil e is dofs[12e + 4k] / 4; a lane whose first two nodes coincide is inactive and adds
// nothing. `project` floors the stress term of the Hessian at 2^-23.
template <int W>
bool RodAxialStress(Span<const NdArray<float, 3>> restPositions, const RodLocalValues<W>& u,
                    const NdArray<int, W>& elementIds, Span<const int> dofs, typename BatchTypes<W>::Double* objective,
                    RodLocalValues<W>* residual, RodHessian<W>* hessian, float k, bool project, float c,
                    const RodLocalValues<W>* previous);

// Bending (flexural stiffnesses F1, F2 about the node's directors) and twisting (T) at the middle
// node of each stencil, against the rest configuration and its reference frame axes. Frame axes
// are one per element; edge 0 reads element min(i, size - 1), edge 1 element min(j, size - 1).
// The gradient treats slots 3 and 7 as turns of the two axes about their edges and node moves as
// carrying the axes by parallel transport; the Hessian is the Gauss-Newton J^T diag(w) J (rows and
// columns 0 to 10; row and column 11 and residual slot 11 are untouched). A lane whose three nodes
// are not pairwise different is inactive. Damping needs c > 0, `previous` and `previousAxes`.
template <int W>
bool RodBendTwistStress(Span<const NdArray<float, 3>> restPositions, Span<const NdArray<float, 3>> axes,
                        Span<const NdArray<float, 3>> referenceAxes, const RodLocalValues<W>& u,
                        const NdArray<int, W>& elementIds, Span<const int> dofs,
                        typename BatchTypes<W>::Double* objective, RodLocalValues<W>* residual,
                        RodHessian<W>* hessian, NdArray<float, 2> flexural, float torsional, float c,
                        const RodLocalValues<W>* previous, Span<const NdArray<float, 3>> previousAxes);

// Instances: W = 1 and W = 8 (defined in the core).

}  // namespace tavik::fem
