#pragma once
// The largest eigenvalue of M^-1 A for a symmetric positive definite 3 x 3 block-sparse A and its
// block diagonal M, from a short preconditioned conjugate-gradient run: the step lengths alpha and
// direction coefficients beta define the Lanczos tridiagonal matrix of M^-1 A (Saad, "Iterative
// Methods for Sparse Linear Systems", 2nd ed., section 6.7.3), whose top eigenvalue is the
// estimate. The run starts from a fixed xorshift vector, so the estimate is reproducible.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/krylov/block_jacobi_prec.h>

namespace tavik::krylov::details {

// The estimate (positive and finite), or 0 after one Warning naming the trouble: an empty matrix,
// a non-positive r^T z or p^T A p, non-finite values, or fewer than one iteration allowed (no
// message then). A owning or view; M updated from A.
template <typename Scalar, typename M>
Scalar EstimateSpectralRadius(const M& A, const BlockJacobiPrec<Scalar, 3>& Minv, int maxIterations);

extern template float EstimateSpectralRadius(const BlockSparseMatrix<float, 3>&, const BlockJacobiPrec<float, 3>&,
                                             int);
extern template float EstimateSpectralRadius(const BlockSparseMatrixView<float const, 3>&,
                                             const BlockJacobiPrec<float, 3>&, int);
extern template double EstimateSpectralRadius(const BlockSparseMatrix<double, 3>&, const BlockJacobiPrec<double, 3>&,
                                              int);
extern template double EstimateSpectralRadius(const BlockSparseMatrixView<double const, 3>&,
                                              const BlockJacobiPrec<double, 3>&, int);

}  // namespace tavik::krylov::details
