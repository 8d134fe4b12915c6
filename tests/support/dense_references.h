#pragma once
// Dense reference factorizations written element by element: compiled once, optimized
// (dense_references.cpp), since unoptimized test code would spend most of a test's time in them.
#include <Eigen/Dense>

namespace tavik::test {

// The first n columns of A = L D L^T without pivoting, in double: unit lower L (m x n) and the
// pivots d.
void ScalarLDLt(const Eigen::MatrixXd& A, int n, Eigen::MatrixXd& L, Eigen::VectorXd& d);

// A B in double, one sum per element in increasing k: A (m x k) column-major, B (k x n) row-major.
Eigen::MatrixXd ColTimesRowProduct(const float* a, const float* b, int m, int n, int k);

}  // namespace tavik::test
