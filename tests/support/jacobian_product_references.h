#pragma once
// Checks of Jacobian products J^T X and J^T H J against references in double: compiled once and
// optimized (jacobian_product_references.cpp), since unoptimized Eigen over every block took most
// of the threaded product tests' time.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

#include <Eigen/Dense>

namespace tavik::test {

// Y within rounding of J^T X (+ Y0 when accumulating): the sum [J^T I] [X; Y0] of K + 1 terms
// per element, bounded as any dot product of that length.
void ExpectTransposeProductNear(const Eigen::MatrixXd& Y, const Eigen::MatrixXd& J, const Eigen::MatrixXd& X,
                                const Eigen::MatrixXd& Y0, bool accumulate);

// The stored blocks of a block-diagonal J^T H J, block (i, c) within rounding of
// J_i^T H_ic J_c (+ its value before): two chains of three terms and the addition, bounded by
// 10 eps times the sum of magnitudes. `blocks` holds the 3 x 3 blocks of J one under the other.
void ExpectBlockSandwichNear(const BlockSparseMatrix<float, 3>& out, const BlockSparseMatrix<float, 3>& H,
                             const Eigen::MatrixXd& blocks, const BlockSparseMatrix<float, 3>& before,
                             bool accumulate);

// Output of a dense J^T H J (+ Y0) within rounding: H J with at most 3 w terms per element (w
// the longest block row of H), then J^T (H J) with K terms, bounded by those counts times the
// sum of magnitudes |J|^T |H| |J| (+ |Y0|). H J is taken block by block, not through a dense H.
void ExpectDenseSandwichNear(const Eigen::MatrixXd& Y, const Eigen::MatrixXd& J, const BlockSparseMatrix<float, 3>& H,
                             const Eigen::MatrixXd& Y0, bool accumulate);

}  // namespace tavik::test
