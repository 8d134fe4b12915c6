#pragma once
// Point symmetric successive over-relaxation: one forward Gauss-Seidel sweep in ascending row
// order, then one backward sweep, both with the inverted diagonal scaled by omega. The object
// keeps a pointer to its operator (dense, compressed rows or block-sparse 3 and 4, owning or
// view), which must stay alive and unchanged until the next Update: the off-diagonal entries are
// read at every application, the diagonal is the one taken at Update.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/relaxation_traits.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

namespace tavik::krylov {

namespace details {

// The sweeps over the rows [rowBegin, rowEnd): out = w^2 beta (D + wU)^-1 D (D + wL)^-1 in with
// D, L and U the diagonal, strictly lower and strictly upper parts of A restricted to the range;
// invDiagonal holds w / a_ii (1 / a_ii when w counts as 1), diagonalPositions the number of
// entries (blocks) of each (block) row left of its diagonal. scratch has rowEnd entries; in and
// out may be one vector.
template <typename T, typename M>
void ApplySsorOperator(const M& A, Span<const T> invDiagonal, Span<const int> diagonalPositions, T* scratch, T omega,
                       T middleScale, const T* in, T* out, int rowBegin, int rowEnd);

}  // namespace details

template <typename T, typename MatrixType>
class SSORPrec final : public Preconditioner<T> {
public:
    using typename Preconditioner<T>::InVector;
    using typename Preconditioner<T>::OutVector;

    // Refers to A and updates from it. omega is the relaxation factor, middleScale the factor
    // beta of the intermediate vector (scaled by omega beta between the sweeps); the solver front
    // passes 1 for both, a symmetric Gauss-Seidel preconditioner.
    explicit SSORPrec(const MatrixType& A, T omega = T(1), T middleScale = T(1));

    // Binds A (same kind, new values or pattern) and takes its inverted diagonal. A zero or
    // non-finite diagonal entry is taken as 1, with one warning per Update.
    void Update(const MatrixType& A);

    // out = M^-1 in over all rows of the operator; in and out may be one vector.
    void Solve(InVector in, OutVector out) const override;
    // The same on rows [info.rBegin, info.rEnd) of the whole vectors, ignoring the couplings to
    // other rows (multiples of the block size for block-sparse operators). Workers on disjoint
    // ranges may call it at once.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    PreconditionerType GetType() const override { return PreconditionerType::SSOR; }

    // The inverted diagonal, scaled by omega.
    Span<const T> InverseDiagonal() const { return Span<const T>(_invDiagonal.data(), _invDiagonal.size()); }

private:
    const MatrixType* _matrix = nullptr;
    DynamicArray<int> _diagonalPositions;
    DynamicArray<T> _invDiagonal;
    T _omega = T(1);
    T _middleScale = T(1);
    // the intermediate vector of the sweeps: one application at a time per object
    mutable Matrix<T, -1, 1, Direction::ColMajor, Ownership::Owner, 0> _scratch;
};

extern template class SSORPrec<float, Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
extern template class SSORPrec<float, Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;
extern template class SSORPrec<float, SparseMatrix<float>>;
extern template class SSORPrec<float, SparseMatrixView<float const>>;
extern template class SSORPrec<float, BlockSparseMatrix<float, 3>>;
extern template class SSORPrec<float, BlockSparseMatrixView<float const, 3>>;
extern template class SSORPrec<float, BlockSparseMatrix<float, 4>>;
extern template class SSORPrec<float, BlockSparseMatrixView<float const, 4>>;

}  // namespace tavik::krylov
