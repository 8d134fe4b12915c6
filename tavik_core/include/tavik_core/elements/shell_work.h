#pragma once
// Thin-shell elasticity per batch of triangle stencils (one per lane of eight): St. Venant-Kirchhoff
// membrane energy in the first fundamental form and a bending energy quadratic in the change of the
// mid-edge second fundamental form, with gradients and Hessians. W = 1 fills lane 0 only.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/materials/batch_types.h>

namespace tavik::fem {

// |q|^2 of a mid-edge vector is floored here before it divides: a neighbour folded back onto its
// triangle (|q| = 0) keeps finite derivatives, and every |q|^2 above it keeps its value bit for bit
// (it is reached only past a dihedral angle of about 179.9 degrees).
inline constexpr float kMidEdgeFloor = 1e-6f;

template <int W>
using ShellEdges = NdArray<typename BatchTypes<W>::Real3, 6>;
template <int W>
using ShellFormDerivatives = NdArray<typename BatchTypes<W>::Real2x2, 6, 3>;
template <int W>
using ShellLocalValues = NdArray<typename BatchTypes<W>::Real, 18>;
template <int W>
using ShellHessian = NdArray<typename BatchTypes<W>::Real, 324>;

// The mid-edge second fundamental form II of each lane's triangle from its six edge vectors
// e0 = x1 - x0, e1 = x2 - x1, e2 = x0 - x2, e3 = o0 - x1, e4 = o1 - x2, e5 = o2 - x0 (oi the far
// vertex across the edge opposite xi), and dForm[k][c] = dII / d(component c of ek). Both outputs
// are overwritten.
template <int W>
void SecondFundamentalFormAndDEdges(const ShellEdges<W>& edges, typename BatchTypes<W>::Real2x2& form,
                                    ShellFormDerivatives<W>& dForm);

// The dForm of SecondFundamentalFormAndDEdges alone, bit for bit.
template <int W>
ShellFormDerivatives<W> DSecondFundamentalFormDEdges(const ShellEdges<W>& edges);

// Membrane and bending energy of each lane's stencil, added into the requested outputs (objective
// in double per lane, residual of 18, Hessian 18 x 18 row-major). `stencil` holds slot s of lane i
// at [s][i]: slots 0 to 2 the triangle, 3 + i the far vertex across the edge opposite vertex i, -1
// for a missing one (replaced by the vertex that continues the triangle flat). A lane whose six
// slots are all -1 adds nothing. Damping needs k > 0 and `previous`. `project` makes the membrane
// stress of the Hessian positive definite. Returns true. Of the Hessian, the upper node blocks are
// added to and each lower block is overwritten with the transpose of its upper mirror.
template <int W>
bool ShellWork(const NdArray<int, 6, W>& stencil, Span<const NdArray<float, 3>> referencePositions,
               const ShellLocalValues<W>& u, typename BatchTypes<W>::Double* objective,
               ShellLocalValues<W>* residual, ShellHessian<W>* hessian, float membraneLambda, float membraneMu,
               float bendingAlpha, float bendingBeta, bool project, float k, const ShellLocalValues<W>* previous);

// Instances: W = 1 and W = 8 (defined in the core).

}  // namespace tavik::fem
