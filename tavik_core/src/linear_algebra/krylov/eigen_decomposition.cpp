// The eigen decompositions through Eigen's dense self-adjoint solvers, which reference only the
// lower triangle of their inputs.
#include <tavik_core/linear_algebra/krylov/eigen_decomposition.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>

namespace tavik::krylov {

namespace {

template <typename Scalar>
using EigenMatrix = Eigen::Matrix<Scalar, -1, -1>;

// Copies the solver's eigenvectors and eigenvalues into the caller's matrices, sized n x n and n.
template <typename Solver, typename Scalar>
void CopyResults(const Solver& solver, int n, EigenVectors<Scalar>& eigenvectors, EigenValues<Scalar>& eigenvalues) {
    const EigenMatrix<Scalar>& V = solver.eigenvectors();
    eigenvectors.Resize(n, n);
    std::copy_n(V.data(), ptrdiff_t(n) * n, eigenvectors.data());
    const Eigen::Matrix<Scalar, -1, 1> lambda = solver.eigenvalues();
    eigenvalues.Resize(n);
    std::copy_n(lambda.data(), n, eigenvalues.data());
}

// An empty problem has empty results; Eigen's solvers read a coefficient of the matrix first.
template <typename Scalar>
bool SolvedEmpty(int n, EigenVectors<Scalar>& eigenvectors, EigenValues<Scalar>& eigenvalues) {
    if (n != 0) return false;
    eigenvectors.Resize(0, 0);
    eigenvalues.Resize(0);
    return true;
}

template <typename Scalar>
void SelfAdjoint(EigenInput<Scalar> A, EigenVectors<Scalar>& eigenvectors, EigenValues<Scalar>& eigenvalues) {
    if (SolvedEmpty(A.Rows(), eigenvectors, eigenvalues)) return;
    const Eigen::Map<const EigenMatrix<Scalar>> a(A.data(), A.Rows(), A.Cols());
    const Eigen::SelfAdjointEigenSolver<EigenMatrix<Scalar>> solver(a, Eigen::ComputeEigenvectors);
    CopyResults(solver, A.Rows(), eigenvectors, eigenvalues);
}

template <typename Scalar>
bool GeneralizedSelfAdjoint(GeneralizedEigenInput<Scalar> A, GeneralizedEigenInput<Scalar> B,
                            EigenVectors<Scalar>& eigenvectors, EigenValues<Scalar>& eigenvalues) {
    if (SolvedEmpty(A.Rows(), eigenvectors, eigenvalues)) return true;
    Eigen::GeneralizedSelfAdjointEigenSolver<EigenMatrix<Scalar>> solver(A.Cols());
    {
        // Eigen's generalized solver works on its own copies of A and B
        const EigenMatrix<Scalar> a = Eigen::Map<const EigenMatrix<Scalar>>(A.data(), A.Rows(), A.Cols());
        const EigenMatrix<Scalar> b = Eigen::Map<const EigenMatrix<Scalar>>(B.data(), B.Rows(), B.Cols());
        // the solver factors B without saying whether that worked: a B that is not positive
        // definite is found here
        if (Eigen::LLT<EigenMatrix<Scalar>>(b).info() != Eigen::Success) return false;
        solver.compute(a, b, Eigen::ComputeEigenvectors | Eigen::Ax_lBx);
    }
    if (solver.info() != Eigen::Success) return false;
    CopyResults(solver, A.Rows(), eigenvectors, eigenvalues);
    // a NaN passes the factor's pivot test and spreads into the results
    const auto finite = [](Scalar v) { return std::isfinite(v); };
    const ptrdiff_t n = A.Rows();
    return std::all_of(eigenvalues.data(), eigenvalues.data() + n, finite) &&
           std::all_of(eigenvectors.data(), eigenvectors.data() + n * n, finite);
}

}  // namespace

void SelfAdjointEigenDecomposition(EigenInput<float> A, EigenVectors<float>& eigenvectors, EigenValues<float>& eigenvalues) {
    SelfAdjoint(A, eigenvectors, eigenvalues);
}

void SelfAdjointEigenDecomposition(EigenInput<double> A, EigenVectors<double>& eigenvectors, EigenValues<double>& eigenvalues) {
    SelfAdjoint(A, eigenvectors, eigenvalues);
}

bool GeneralizedSelfAdjointEigenDecomposition(GeneralizedEigenInput<float> A, GeneralizedEigenInput<float> B,
                                              EigenVectors<float>& eigenvectors, EigenValues<float>& eigenvalues) {
    return GeneralizedSelfAdjoint(A, B, eigenvectors, eigenvalues);
}

bool GeneralizedSelfAdjointEigenDecomposition(GeneralizedEigenInput<double> A, GeneralizedEigenInput<double> B,
                                              EigenVectors<double>& eigenvectors, EigenValues<double>& eigenvalues) {
    return GeneralizedSelfAdjoint(A, B, eigenvectors, eigenvalues);
}

}  // namespace tavik::krylov
