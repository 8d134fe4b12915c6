#pragma once
// Block symmetric successive over-relaxation with B x B diagonal blocks (B = 3): the scalar rows
// and columns are cut into consecutive groups of B whatever the operator's storage, the inverted
// diagonal blocks (scaled by omega) are kept, and one forward and one backward block sweep are
// applied. The object keeps a pointer to its operator (dense, compressed rows or block-sparse 3
// and 4, owning or view): the off-diagonal entries are read at every application, so the operator
// must stay alive with its pattern until the next Update. Sequential solvers only: ConcurrentSolve
// refuses.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

namespace tavik::krylov {

template <typename T, int B, typename MatrixType>
class BlockSSORPrec final : public Preconditioner<T> {
    static_assert(B == 3, "the block sweeps work on 3 x 3 diagonal blocks");

public:
    using typename Preconditioner<T>::InVector;
    using typename Preconditioner<T>::OutVector;

    // Refers to A (rows a multiple of B) and updates from it; omega is the relaxation factor,
    // the solver front passes 1 (symmetric block Gauss-Seidel).
    BlockSSORPrec(const MatrixType& A, T omega);

    // Binds A (same kind; new values or a new pattern) and re-derives the positions of the
    // diagonal blocks and their scaled inverses; the scratch vector is reallocated only when the
    // row count changes. A singular diagonal block becomes the zero block (logged).
    void Update(const MatrixType& A);

    // out = w (2 - w) (D + wU)^-1 D (D + wL)^-1 in with D the B x B block diagonal and L, U the
    // parts left and right of it; in and out have the operator's rows and may be one vector.
    void Solve(InVector in, OutVector out) const override;
    PreconditionerType GetType() const override { return PreconditionerType::BlockSSOR; }

    // omega D_k^-1 for every block row k.
    Span<const DiagonalBlock<T, B>> InverseBlocks() const {
        return Span<const DiagonalBlock<T, B>>(_invDiagBlocks.data(), _invDiagBlocks.size());
    }

private:
    const MatrixType* _matrix = nullptr;
    // per scalar row (compressed rows) or block row (block-sparse 3): entries left of the row's
    // diagonal block, and the position of the first entry right of it
    DynamicArray<int> _diagBegin;
    DynamicArray<int> _diagEnd;
    DynamicArray<DiagonalBlock<T, B>> _invDiagBlocks;
    T _omega;
    // (2 - w) / w: the intermediate vector is scaled by w (2 - w) / w between the sweeps
    T _middleScale;
    // the intermediate vector of the sweeps: one application at a time per object
    mutable Matrix<T, -1, 1, Direction::ColMajor, Ownership::Owner, 0> _scratch;
};

extern template class BlockSSORPrec<float, 3, Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
extern template class BlockSSORPrec<float, 3, Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;
extern template class BlockSSORPrec<float, 3, SparseMatrix<float>>;
extern template class BlockSSORPrec<float, 3, SparseMatrixView<float const>>;
extern template class BlockSSORPrec<float, 3, BlockSparseMatrix<float, 3>>;
extern template class BlockSSORPrec<float, 3, BlockSparseMatrixView<float const, 3>>;
extern template class BlockSSORPrec<float, 3, BlockSparseMatrix<float, 4>>;
extern template class BlockSSORPrec<float, 3, BlockSparseMatrixView<float const, 4>>;

}  // namespace tavik::krylov
