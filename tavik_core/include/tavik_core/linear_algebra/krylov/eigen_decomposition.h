#pragma once
// Symmetric and generalized symmetric-definite eigen decompositions of small dense matrices, for
// the Krylov solvers' projected problems. Only the lower triangle of each input is read; the
// outputs are resized (new storage from their own allocators only when the element count changes)
// and overwritten.
#include <tavik_core/linear_algebra/matrix_fwd.h>

namespace tavik::krylov {

template <typename Scalar>
using EigenInput = Matrix<const Scalar, -1, -1, Direction::ColMajor, Ownership::View, 0>;
template <typename Scalar>
using GeneralizedEigenInput = Matrix<Scalar, -1, -1, Direction::ColMajor, Ownership::View, 0>;
template <typename Scalar>
using EigenVectors = Matrix<Scalar, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;
template <typename Scalar>
using EigenValues = Matrix<Scalar, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;

// A = V diag(lambda) V^T for the symmetric n x n A: eigenvalues ascending into `eigenvalues` (n),
// orthonormal eigenvectors as the columns of `eigenvectors` (n x n), in the same order.
void SelfAdjointEigenDecomposition(EigenInput<float> A, EigenVectors<float>& eigenvectors, EigenValues<float>& eigenvalues);
void SelfAdjointEigenDecomposition(EigenInput<double> A, EigenVectors<double>& eigenvectors, EigenValues<double>& eigenvalues);

// A v = lambda B v for the symmetric n x n A and the symmetric positive definite B: eigenvalues
// ascending, eigenvectors as columns normalised to V^T B V = I. Returns false when B is not
// positive definite, the solver did not converge or a result is not finite; the outputs are then
// unspecified.
bool GeneralizedSelfAdjointEigenDecomposition(GeneralizedEigenInput<float> A, GeneralizedEigenInput<float> B,
                                              EigenVectors<float>& eigenvectors, EigenValues<float>& eigenvalues);
bool GeneralizedSelfAdjointEigenDecomposition(GeneralizedEigenInput<double> A, GeneralizedEigenInput<double> B,
                                              EigenVectors<double>& eigenvectors, EigenValues<double>& eigenvalues);

}  // namespace tavik::krylov
