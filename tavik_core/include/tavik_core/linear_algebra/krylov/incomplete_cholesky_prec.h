#pragma once
// Incomplete Cholesky A ~ U^T U on the pattern of fill level p (sparsity_utils.h), after raising
// A's diagonal by shiftFactor times its mean diagonal entry when that factor is positive. Forms:
// compressed scalar rows, block-sparse 3 and 4 (each B x B pivot block factored by a dense
// Cholesky), dense (level 0; entries below the smallest normal float are outside the pattern).
// Only the upper part of A is read: A is taken as symmetric with a structurally symmetric
// pattern. The lower part of the factors holds U^T, so both substitutions walk rows in order.
// Sequential solvers only (ConcurrentSolve refuses).
//
// A failed factorization (a pivot that is not a positive normal float, a block row without its
// diagonal block) logs "Non-positive pivot at position %d" (scalar, dense) or "Non positive
// pivot at block %d" (blocks) on the Error channel, marks the object, and Solve then applies the
// identity instead of the partial factor.
#include <tavik_core/linear_algebra/krylov/incomplete_factors.h>

#include <cstdint>

namespace tavik::krylov {

namespace details {

// Factors the B x B pivot block at the start of the B x m row-major strip w (leading dimension
// ld) and carries the rest of the strip along: U = R^-T strip with R^T R the pivot block; the
// pivot block keeps R's strict upper triangle and 1 / R_kk on its diagonal. Every pivot is tested
// before anything is written: 0 on success, else 1 + the index of the first pivot that is not a
// positive normal float, with the strip unchanged.
template <int B, typename T>
int UpdateBlockRow(T* w, int64_t ld, int m);

}  // namespace details

template <typename Mat>
class IncompleteCholeskyPrec final : public details::IncompleteFactors<Mat> {
    using Base = details::IncompleteFactors<Mat>;
    static_assert(std::is_same_v<typename Base::T, float>, "the incomplete Cholesky factors are single precision");

public:
    using typename Base::InVector;
    using typename Base::OutVector;
    using Base::kB;
    using Base::kDense;

    // Shifts, builds the level pattern of A (square, symmetric, every row storing its diagonal,
    // columns ascending; dense: level 0 only) and factorizes.
    IncompleteCholeskyPrec(const Mat& A, int level, float shiftFactor);

    // Factorizes the values now held by the factors, clearing the diagonal positions first.
    void Factorize();
    // Takes A's values (the pattern given at construction) and factorizes again, shifted as at
    // construction: the result equals a fresh object built from A.
    void Refactorize(const Mat& A);

    // out = (U^T U)^-1 in, or in itself after a failed factorization; in and out may be one vector.
    void Solve(InVector in, OutVector out) const override;
    // Refused: "ConcurrentSolve not supported for incomplete Cholesky preconditioner.", out
    // untouched.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    // IC0; a level other than 0 is a failed check ("IncompleteCholeskyPrec::GetType assumes IC0.").
    PreconditionerType GetType() const override;

    // The absolute shift added to the diagonal before factoring (applied only when positive).
    float Shift() const { return _shift; }

private:
    // shiftFactor times the mean diagonal entry of A when shiftFactor > 0, else shiftFactor
    float ShiftOf(const Mat& A) const;
    void FactorizeCompressed();
    void FactorizeDense();

    // per (block) row: the index of its diagonal entry (block) in the column-index array
    using Base::_diagPos;
    using Base::_factors;
    using Base::_failed;
    using Base::_level;
    float _shiftFactor;
    float _shift;
};

extern template class IncompleteCholeskyPrec<SparseMatrix<float>>;
extern template class IncompleteCholeskyPrec<SparseMatrixView<float const>>;
extern template class IncompleteCholeskyPrec<BlockSparseMatrix<float, 3>>;
extern template class IncompleteCholeskyPrec<BlockSparseMatrixView<float const, 3>>;
extern template class IncompleteCholeskyPrec<BlockSparseMatrix<float, 4>>;
extern template class IncompleteCholeskyPrec<BlockSparseMatrixView<float const, 4>>;
extern template class IncompleteCholeskyPrec<Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
extern template class IncompleteCholeskyPrec<Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;

}  // namespace tavik::krylov
