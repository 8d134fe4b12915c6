#pragma once
// Closed-form eigendecomposition of a symmetric 3x3 matrix in every lane of a batch.
#include <tavik_core/materials/batch_types.h>

namespace tavik {

// Eigenvalues of A = (A00, A11, A22, A01, A02, A12), descending, into `eigenvalues`; when
// `eigenvectors` is not null, row k receives the unit eigenvector of eigenvalue k and the rows form
// a rotation. No iteration and no per-lane branch; N = 1, 4, 8 (the lanes that decide whether a
// fallback is computed at all).
template <int N>
void BatchedAnalyticalEigendecompSym3x3(typename BatchTypes<N>::Real6 A, typename BatchTypes<N>::Real3& eigenvalues,
                                        typename BatchTypes<N>::Real3x3* eigenvectors);

extern template void BatchedAnalyticalEigendecompSym3x3<1>(BatchTypes<1>::Real6, BatchTypes<1>::Real3&,
                                                           BatchTypes<1>::Real3x3*);
extern template void BatchedAnalyticalEigendecompSym3x3<4>(BatchTypes<4>::Real6, BatchTypes<4>::Real3&,
                                                           BatchTypes<4>::Real3x3*);
extern template void BatchedAnalyticalEigendecompSym3x3<8>(BatchTypes<8>::Real6, BatchTypes<8>::Real3&,
                                                           BatchTypes<8>::Real3x3*);

}  // namespace tavik
