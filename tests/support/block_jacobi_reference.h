#pragma once
// The oracle of the Jacobi tests: the block diagonal of a dense matrix inverted by Eigen in double
// precision and applied to a vector.
#include <Eigen/Dense>

namespace tavik::test {

// z = blockdiag(A)^-1 x over the rows(A) / B leading blocks of size B; later entries of z are 0.
inline Eigen::VectorXd BlockJacobiReference(const Eigen::MatrixXd& A, int B, const Eigen::VectorXd& x) {
    Eigen::VectorXd z = Eigen::VectorXd::Zero(x.size());
    for (int k = 0; k < int(A.rows()) / B; ++k)
        z.segment(B * k, B) = A.block(B * k, B * k, B, B).inverse() * x.segment(B * k, B);
    return z;
}

// A with `shift` added along the diagonal: every diagonal block of a random matrix in [-1, 1)
// becomes well conditioned.
inline Eigen::MatrixXd Shifted(Eigen::MatrixXd A, double shift) {
    A.diagonal().array() += shift;
    return A;
}

}  // namespace tavik::test
