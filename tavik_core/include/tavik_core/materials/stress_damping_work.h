#pragma once
// Stiffness-proportional damping of soft bodies over batches of eight linear tetrahedra: a
// quadratic potential of the Green-strain change since fixed reference displacements, weighted by
// the material's rest stiffness, with its gradient and Hessian.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/materials/stress_work.h>

namespace tavik::fem {

// Adds, per lane, w psi with psi = c/2 (E(F) - E(F_ref)) : K : (E(F) - E(F_ref)), its gradient over
// `displacements` and its Hessian (Gauss-Newton part w B^T c K B, plus the geometric term of the
// damping stress with `includeGeometricTerm`, made positive definite with `projectPsd`). K is
// 6x6 Voigt (00, 11, 22, 12, 02, 01, engineering shear) per lane; `isotropic` reads only K[0][1]
// as lambda and K[3][3] as mu. w is the integration weight times elementWeights[id] (1 for an
// empty span). Null outputs are neither computed nor touched; the blocks below the diagonal are
// overwritten with the transposes of the updated upper blocks. `referenceDisplacements` is read
// only for the objective, the residual or the geometric term. Returns true.
bool StressDampingWork(const NdArray<int, 8>& ids, Span<const tetrahedral::Pk3DElement<1, 1>> elements,
                       const ElementValues<8>& displacements, const ElementValues<8>& referenceDisplacements,
                       BatchTypes<8>::Double* objective, ElementValues<8>* residual, ElementHessian<8>* hessian,
                       bool projectPsd, bool includeGeometricTerm, float dampingCoefficient,
                       const NdArray<BatchTypes<8>::Real, 6, 6>& referenceStiffness, bool isotropic,
                       Span<const float> elementWeights);

}  // namespace tavik::fem
