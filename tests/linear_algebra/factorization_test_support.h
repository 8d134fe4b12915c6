#pragma once
// Shared fixtures of the dense factorization tests: our matrix types, and conversions between
// them and Eigen in double precision.
#include "linear_algebra/matrix_test_support.h"

#include <limits>

namespace tavik::test {

template <typename T>
using Dense = Matrix<T, -1, -1>;
template <typename T>
using RowDense = Matrix<T, -1, -1, Direction::RowMajor>;
template <typename T>
using Vec = Matrix<T, -1, 1>;

template <typename T>
constexpr double kEps = std::numeric_limits<T>::epsilon();

// The matrix rounded to T, and back to double: the matrix the factorization actually sees.
template <typename T>
EigenMatrix<double> Rounded(const EigenMatrix<double>& A) {
    return A.cast<T>().template cast<double>();
}

template <typename T>
Dense<T> ToDense(const EigenMatrix<double>& A) {
    return Owning<Dense<T>>(A.cast<T>());
}

// The elements of a matrix or vector of ours, in double.
template <typename M>
EigenMatrix<double> ToDouble(const M& m) {
    return ToEigen(m).template cast<double>();
}

// 2-norm condition number.
inline double Condition(const EigenMatrix<double>& A) {
    if (A.rows() == 0) return 1.0;
    const Eigen::VectorXd s = Eigen::JacobiSVD<EigenMatrix<double>>(A).singularValues();
    return s(0) / s(s.size() - 1);
}

}  // namespace tavik::test
