#pragma once
// Incomplete LU with a fill level and a relaxed compensation: A ~ L U on the pattern of fill level
// p (sparsity_utils.h), by row-oriented (IKJ) elimination that drops every update outside the
// pattern and subtracts w times the dropped fill from its row's diagonal (w = 0 plain ILU(p),
// w = 1 modified ILU keeping row sums). Forms: compressed scalar rows, block-sparse 3 and 4
// (block pivots), dense (level 0, the non-zero entries as pattern). The object owns its factors;
// sequential solvers only (ConcurrentSolve refuses).
//
// A factorization that fails (an exactly zero pivot, a block row without its diagonal block)
// logs "Zero pivot at row %d." or "Zero pivot at block row %d." on the Error channel, marks the
// object, and Solve then applies the identity instead of the partial factors.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/krylov/incomplete_factors.h>

namespace tavik::krylov {

template <typename Mat>
class RelaxedILUPrec final : public details::IncompleteFactors<Mat> {
    using Base = details::IncompleteFactors<Mat>;

public:
    using typename Base::T;
    using typename Base::InVector;
    using typename Base::OutVector;
    using Base::kB;
    using Base::kDense;

    // Builds the level pattern of A (square, its diagonal stored in every row, columns
    // ascending; dense: level 0 only) and factorizes.
    RelaxedILUPrec(const Mat& A, int level, T relaxation);

    // Factorizes the values now held by the factors' pattern, clearing the diagonal bookkeeping
    // of any earlier factorization first.
    void Factorize();
    // Takes A's values (A has the pattern given at construction) and factorizes again: the result
    // equals a fresh object built from A.
    void Refactorize(const Mat& A);

    // out = (L U)^-1 in, or in itself after a failed factorization; in and out may be one vector.
    void Solve(InVector in, OutVector out) const override;
    // Refused: "ConcurrentSolve not supported for incomplete LU preconditioner.", out untouched.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    // ILU0; a level other than 0 is a failed check ("RelaxedILUPrec::GetType assumes ILU0.").
    PreconditionerType GetType() const override;

    // Failed() tells whether the last factorization stopped at a zero pivot. GetFactors() holds
    // L below the diagonal (unit diagonal not stored) and U on and above it; scalar forms keep
    // 1 / U(i, i) on the diagonal, block forms the pivot block itself.

    // Per (block) row: the diagonal's index in the value array (scalar rows) or its position in
    // the block row (blocks); B x B row-major inverted pivot blocks (blocks only).
    Span<const int> DiagonalPositions() const { return Span<const int>(_diagPos.data(), _diagPos.size()); }
    Span<const T> InverseDiagonalBlocks() const { return Span<const T>(_invDiag.data(), _invDiag.size()); }

private:
    void FactorizeScalar();
    void FactorizeBlocks();
    void FactorizeDense();
    // dense form: _mask from the values now in the factors
    void TakeMask();

    using Base::_diagPos;
    using Base::_factors;
    using Base::_failed;
    using Base::_level;
    DynamicArray<T> _invDiag;
    // dense form: whether each entry of the input was non-zero (its level-0 pattern)
    DynamicArray<char> _mask;
    T _relaxation;
};

extern template class RelaxedILUPrec<SparseMatrix<float>>;
extern template class RelaxedILUPrec<SparseMatrixView<float const>>;
extern template class RelaxedILUPrec<BlockSparseMatrix<float, 3>>;
extern template class RelaxedILUPrec<BlockSparseMatrixView<float const, 3>>;
extern template class RelaxedILUPrec<BlockSparseMatrix<float, 4>>;
extern template class RelaxedILUPrec<BlockSparseMatrixView<float const, 4>>;
extern template class RelaxedILUPrec<BlockSparseMatrix<double, 4>>;
extern template class RelaxedILUPrec<Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
extern template class RelaxedILUPrec<Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;

}  // namespace tavik::krylov
