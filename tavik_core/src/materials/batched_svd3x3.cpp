/*
 * Builds a signed singular value decomposition F = U diag(sigma) V^T from the eigenproblem of F^T
 * F. The values step leaves its scaled normal matrix and eigenvalues in the eigensystem object,
 * from which the vectors step rebuilds V^T and then U, so that step needs the same F and an
 * eigensystem already filled. U and V stay rotations; a reflection in F shows up as a negative
 * sigma[2].
 */
#include <tavik_core/materials/batched_svd3x3.h>

#include "batch_kernels_inl.h"

namespace tavik {

template <int N>
void BatchedRotationVariantSvdVals3x3(const typename BatchTypes<N>::Real3x3& F, typename BatchTypes<N>::Real3& sigma,
                                      BatchedRotationVariantSvdNormalEigensystem3x3<N>& eigensystem) {
    using namespace batch_detail;
    // C = F^T F
    Real6 C;
    // Stored as (00, 11, 22, 01, 02, 12), the order both eigen kernels read.
    C[0] = Fma(F[2][0], F[2][0], Fma(F[0][0], F[0][0], F[1][0] * F[1][0]));
    C[1] = Fma(F[2][1], F[2][1], Fma(F[0][1], F[0][1], F[1][1] * F[1][1]));
    C[2] = Fma(F[2][2], F[2][2], Fma(F[0][2], F[0][2], F[1][2] * F[1][2]));
    C[3] = Fma(F[2][0], F[2][1], Fma(F[0][0], F[0][1], F[1][1] * F[1][0]));
    C[4] = Fma(F[2][2], F[2][0], Fma(F[0][2], F[0][0], F[1][2] * F[1][0]));
    C[5] = Fma(F[2][1], F[2][2], Fma(F[0][1], F[0][2], F[1][1] * F[1][2]));
    const Real s = SymmetricScale(C);
    const Real i = R(1.0f) / s;
    for (int k = 0; k < 6; ++k) eigensystem.normal[k] = i * C[k];
    ScaledSymmetricEigenvalues(eigensystem.normal, eigensystem.eigenvalues);
    // The eigenvalues belong to C / s, so s goes back in before the root; the floor at zero
    // catches those that rounding made slightly negative.
    for (int k = 0; k < 3; ++k) sigma[k] = Sqrt(Max(s * eigensystem.eigenvalues[k], Real()));

    // det F by the first row, with the cofactors' second products rounded first
    const Real a = Fms(F[1][0], F[2][2], F[1][2] * F[2][0]) * F[0][1];
    const Real b = Fms(F[1][1], F[2][2], F[1][2] * F[2][1]);
    const Real d = Fms(F[0][0], b, a);
    const Real c = Fms(F[1][0], F[2][1], F[1][1] * F[2][0]);
    const Real det = Fma(F[0][2], c, d);
    // Only the sign of det F is used, and the smallest value takes it: F = diag(2, 1, -1) has
    // roots (2, 1, 1) and det -2, so sigma = (2, 1, -1).
    sigma[2] = Select(det < Real(), -sigma[2], sigma[2]);
}

template <int N>
void BatchedRotationVariantSvdValsAndVT3x3(const typename BatchTypes<N>::Real3x3& F,
                                           typename BatchTypes<N>::Real3& sigma, typename BatchTypes<N>::Real3x3& VT) {
    BatchedRotationVariantSvdNormalEigensystem3x3<N> eigensystem;
    BatchedRotationVariantSvdVals3x3<N>(F, sigma, eigensystem);
    batch_detail::ScaledSymmetricEigenvectors<N>(eigensystem.normal, eigensystem.eigenvalues, VT);
}

template <int N>
void BatchedRotationVariantSvdVecs3x3(const typename BatchTypes<N>::Real3x3& F,
                                      const BatchedRotationVariantSvdNormalEigensystem3x3<N>& eigensystem,
                                      typename BatchTypes<N>::Real3x3& U, typename BatchTypes<N>::Real3x3& VT) {
    batch_detail::ScaledSymmetricEigenvectors<N>(eigensystem.normal, eigensystem.eigenvalues, VT);
    // Needs VT complete, as u0 and u1 are F applied to its first two rows.
    batch_detail::LeftFrame<N>(F, VT, U);
}

#define TAVIK_DETAIL_SVD_INSTANCE(N)                                                                            \
    template void BatchedRotationVariantSvdVals3x3<N>(const BatchTypes<N>::Real3x3&, BatchTypes<N>::Real3&,      \
                                                      BatchedRotationVariantSvdNormalEigensystem3x3<N>&);         \
    template void BatchedRotationVariantSvdValsAndVT3x3<N>(const BatchTypes<N>::Real3x3&, BatchTypes<N>::Real3&, \
                                                           BatchTypes<N>::Real3x3&);                             \
    template void BatchedRotationVariantSvdVecs3x3<N>(const BatchTypes<N>::Real3x3&,                            \
                                                      const BatchedRotationVariantSvdNormalEigensystem3x3<N>&,    \
                                                      BatchTypes<N>::Real3x3&, BatchTypes<N>::Real3x3&);
// N decides which lanes can trigger the perpendicular-vector fallbacks; the kernels compute on
// eight lanes for each N.
TAVIK_DETAIL_SVD_INSTANCE(1)
TAVIK_DETAIL_SVD_INSTANCE(4)
TAVIK_DETAIL_SVD_INSTANCE(8)
#undef TAVIK_DETAIL_SVD_INSTANCE

}  // namespace tavik
