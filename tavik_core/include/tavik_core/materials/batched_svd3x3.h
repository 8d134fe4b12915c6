#pragma once
// Rotation-variant singular value decomposition F = U diag(sigma) V^T of a 3x3 matrix in every
// lane of a batch: U and V are rotations and sigma2 carries the sign of det F, so an inverted
// element has a negative smallest singular value. sigma0 >= sigma1 >= |sigma2|.
#include <tavik_core/materials/batch_types.h>

namespace tavik {

// The eigensystem of the scaled normal matrix F^T F / s that the singular values come from;
// BatchedRotationVariantSvdVecs3x3 takes the vectors from it without solving again.
template <int N>
struct BatchedRotationVariantSvdNormalEigensystem3x3 {
    typename BatchTypes<N>::Real6 normal;       // (00, 11, 22, 01, 02, 12) of F^T F / s
    typename BatchTypes<N>::Real3 eigenvalues;  // of `normal`, descending
};

// The signed singular values of F and the eigensystem they came from.
template <int N>
void BatchedRotationVariantSvdVals3x3(const typename BatchTypes<N>::Real3x3& F, typename BatchTypes<N>::Real3& sigma,
                                      BatchedRotationVariantSvdNormalEigensystem3x3<N>& eigensystem);

// The signed singular values of F and V^T (row k the right singular vector v_k).
template <int N>
void BatchedRotationVariantSvdValsAndVT3x3(const typename BatchTypes<N>::Real3x3& F,
                                           typename BatchTypes<N>::Real3& sigma, typename BatchTypes<N>::Real3x3& VT);

// U (column k the left singular vector u_k) and V^T of F from the eigensystem that
// BatchedRotationVariantSvdVals3x3 wrote for the same F.
template <int N>
void BatchedRotationVariantSvdVecs3x3(const typename BatchTypes<N>::Real3x3& F,
                                      const BatchedRotationVariantSvdNormalEigensystem3x3<N>& eigensystem,
                                      typename BatchTypes<N>::Real3x3& U, typename BatchTypes<N>::Real3x3& VT);

#define TAVIK_DETAIL_SVD_EXTERN(N)                                                                             \
    extern template void BatchedRotationVariantSvdVals3x3<N>(const BatchTypes<N>::Real3x3&, BatchTypes<N>::Real3&, \
                                                             BatchedRotationVariantSvdNormalEigensystem3x3<N>&);    \
    extern template void BatchedRotationVariantSvdValsAndVT3x3<N>(const BatchTypes<N>::Real3x3&,                  \
                                                                  BatchTypes<N>::Real3&, BatchTypes<N>::Real3x3&); \
    extern template void BatchedRotationVariantSvdVecs3x3<N>(                                                     \
        const BatchTypes<N>::Real3x3&, const BatchedRotationVariantSvdNormalEigensystem3x3<N>&,                   \
        BatchTypes<N>::Real3x3&, BatchTypes<N>::Real3x3&);
TAVIK_DETAIL_SVD_EXTERN(1)
TAVIK_DETAIL_SVD_EXTERN(4)
TAVIK_DETAIL_SVD_EXTERN(8)
#undef TAVIK_DETAIL_SVD_EXTERN

}  // namespace tavik
