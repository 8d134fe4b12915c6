#pragma once
// What the relaxation and factorization preconditioners ask of their operand types, and the rule
// by which a relaxation or scaling factor counts as exactly 1.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_expression.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace tavik::krylov::details {

template <typename M>
concept IsBlockSparseOperand = requires { M::kBlockSize; };

template <typename M>
concept IsDenseOperand = tavik::details::kIsDenseMatrix<M>;

// Block size of a compressed operand: its block size, 1 for compressed scalar rows.
template <typename M>
constexpr int OperandBlockSize() {
    if constexpr (IsBlockSparseOperand<M>) return M::kBlockSize;
    else return 1;
}

// The owning matrix of a compressed operand's kind, scalar and block size: the colour-ordered
// parts and the incomplete factors are kept in it.
template <typename Mat>
using OwningCompressed = std::conditional_t<OperandBlockSize<Mat>() == 1, SparseMatrix<OperandScalar<Mat>>,
                                            BlockSparseMatrix<OperandScalar<Mat>, OperandBlockSize<Mat>()>>;

// A relaxation or scaling factor within twice the machine epsilon of 1 counts as exactly 1 and
// its pass is skipped.
template <typename T>
bool IsUnitFactor(T factor) {
    return !(std::abs(factor - T(1)) > T(2) * std::numeric_limits<T>::epsilon());
}

}  // namespace tavik::krylov::details
