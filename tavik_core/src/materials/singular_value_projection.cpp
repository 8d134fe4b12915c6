/*
 * Builds a positive semi-definite 9x9 Hessian from its singular-value form. The scaling block is
 * diagonalised as a 3x3 matrix, while twist and flip already hold eigenvalues. All nine values are
 * clamped by the same strategy before the modes are assembled with U and VT.
 */
#include <tavik_core/materials/batched_eigendecomp_sym3x3.h>

#include "batch_kernels_inl.h"

namespace tavik::batch_detail {

template <int N>
void ProjectedFromSingularValues(const Real3x3& U, const Real3x3& VT, const SingularValueEigensystem& system,
                                 MaterialPsdStrategy strategy, Real3x3x3x3& h) {
    // scaling is packed as the diagonal, then (0, 1), (0, 2), (1, 2); a caller must fill it in
    // that order.
    Real3 e;
    Real3x3 q;
    BatchedAnalyticalEigendecompSym3x3<N>(system.scaling, e, &q);
    Real3 twist, flip;
    for (int k = 0; k < 3; ++k) {
        e[k] = ClampEigenvalue(e[k], strategy);
        twist[k] = ClampEigenvalue(system.twist[k], strategy);
        flip[k] = ClampEigenvalue(system.flip[k], strategy);
    }
    // The clamped e must stay paired with the eigenvectors q of the same decomposition.
    AssembleFromModes(U, VT, q, e, twist, flip, h);
}

template void ProjectedFromSingularValues<1>(const Real3x3&, const Real3x3&, const SingularValueEigensystem&,
                                             MaterialPsdStrategy, Real3x3x3x3&);
template void ProjectedFromSingularValues<4>(const Real3x3&, const Real3x3&, const SingularValueEigensystem&,
                                             MaterialPsdStrategy, Real3x3x3x3&);
template void ProjectedFromSingularValues<8>(const Real3x3&, const Real3x3&, const SingularValueEigensystem&,
                                             MaterialPsdStrategy, Real3x3x3x3&);

}  // namespace tavik::batch_detail
