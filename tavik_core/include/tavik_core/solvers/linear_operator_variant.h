#pragma once
// The ten forms of an island's linear operator as the Newton iteration hands it to the linear
// solver: the four views of the condensed matrix, the matrix-free island operator, and each of
// these five corrected by quasi-Newton low-rank terms.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/solvers/low_rank_augmented_matrix.h>

#include <variant>

namespace tavik {

namespace linear_operator {
using BlockSparse3View = BlockSparseMatrixView<const float, 3>;
using BlockSparse4View = BlockSparseMatrixView<const float, 4>;
using SparseView = SparseMatrixView<const float>;
using DenseView = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Island = IslandOperators<float>;
}  // namespace linear_operator

using LinearOperatorVariant =
    std::variant<linear_operator::BlockSparse3View, linear_operator::BlockSparse4View, linear_operator::SparseView,
                 linear_operator::DenseView, linear_operator::Island,
                 LowRankAugmentedMatrix<linear_operator::BlockSparse3View>,
                 LowRankAugmentedMatrix<linear_operator::BlockSparse4View>,
                 LowRankAugmentedMatrix<linear_operator::SparseView>,
                 LowRankAugmentedMatrix<linear_operator::DenseView>, LowRankAugmentedMatrix<linear_operator::Island>>;

}  // namespace tavik
