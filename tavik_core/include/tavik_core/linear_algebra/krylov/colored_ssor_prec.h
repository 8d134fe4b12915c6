#pragma once
// Multi-coloured symmetric successive over-relaxation. The rows (block rows) are coloured so that
// no two rows of one colour are coupled in either direction (the colouring reads the pattern of
// A + A^T), renumbered colour by colour, and each row's off-diagonal entries are copied into a
// strictly lower and a strictly upper part in that order, so the sweeps relax all rows of one
// colour at once, colour after colour. Applied whole by one thread that spreads every colour over
// the scheduler (Solve), or by all workers of a parallel solve at once, each taking its share of
// every colour and meeting the others at the barrier after each (ConcurrentSolve). The object
// owns copies of everything it needs; the operator may go away after construction.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/relaxation_traits.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/graph.h>

#include <memory>
#include <type_traits>

namespace tavik::krylov {

// Over compressed rows (B = 1) or block-sparse 3 and 4 operands (owning or view; float, and
// double for block size 3). A position is the index of a row in the colour order.
template <typename Mat>
class ColoredSSORPrec final : public Preconditioner<OperandScalar<Mat>> {
public:
    using T = OperandScalar<Mat>;
    static constexpr int kB = details::OperandBlockSize<Mat>();
    using Part = details::OwningCompressed<Mat>;
    using typename Preconditioner<T>::InVector;
    using typename Preconditioner<T>::OutVector;

    // Colours A (square, every column index below its rows) and takes its values; omega is the
    // relaxation factor (every creator passes 1).
    ColoredSSORPrec(const Mat& A, T omega);
    // Takes every array of `other`, which may afterwards only be destroyed.
    ColoredSSORPrec(ColoredSSORPrec&& other) noexcept = default;

    // Rewrites the parts and the relaxed diagonal from A, which has the pattern given at
    // construction; the result equals a fresh construction from A.
    void SetNumericalValues(const Mat& A);

    // z = P^T (D/w + U)^-1 s (D/w) (D/w + L)^-1 P r with P the colour order and s = w (2 - w) / w
    // (skipped when within 2 eps of 1); a row whose diagonal is zero gets 0. in and out have
    // the operator's rows and may be one vector.
    void Solve(InVector in, OutVector out) const override;
    // The same by all info.numWorkers workers at once, each with its own info and barrier copy:
    // every worker must call it, also one whose rows [info.rBegin, info.rEnd) are empty, since the
    // colours are shared out by worker index. Rows of out written by other workers are complete
    // only once the caller has synchronised its workers. Gives Solve's values bit for bit.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    PreconditionerType GetType() const override { return PreconditionerType::ColoredSSOR; }

    // Colour c occupies the positions [offsets[c], offsets[c + 1]).
    Span<const int> ColorOffsets() const;
    // The row at every position, colour by colour, ascending within a colour.
    Span<const int> ColorOrder() const;
    // The position of every row.
    Span<const int> Positions() const { return Span<const int>(_position.data(), _position.size()); }
    // Strictly lower and upper parts in colour order: column indices are positions.
    const Part& Lower() const { return _lower; }
    const Part& Upper() const { return _upper; }
    // B x B row-major per position: the diagonal block with each non-zero diagonal entry a_kk
    // replaced by w / a_kk (B = 1: w / a_ii, 0 for a zero or missing diagonal).
    Span<const T> RelaxedDiagonal() const { return Span<const T>(_diag.data(), _diag.size()); }

private:
    // One colour's positions [first, last): forward, residual = solution - L solution, then the
    // triangular step of the relaxed diagonal block, which writes solution.
    void KernelForward(T* residual, T* solution, int first, int last) const;
    // Backward: solution = U solution on the range, residual -= solution, then the backward
    // triangular step of the relaxed diagonal block.
    void KernelBackward(T* residual, T* solution, int first, int last) const;
    // Minimum chunk of a colour loop over m positions storing `stored` blocks of a part.
    static int ColorChunk(int m, int stored);
    // The two columns of the workspace for n rows (allocated when too small).
    T* Workspace(int n) const;

    Part _lower;
    Part _upper;
    DynamicArray<T> _diag;
    T _omega;
    // (2 - w) / w, formed in double
    T _ssorFactor;
    Graph<int, int, DynamicArray> _colors;
    DynamicArray<int> _position;
    // residual and solution columns of the sweeps: one application at a time per object
    mutable Matrix<T, -1, -1, Direction::ColMajor, Ownership::Owner, 0> _workspace;
};

namespace details {

// The preconditioner over the compressed rows of A's non-zero entries (a NaN included).
std::unique_ptr<ColoredSSORPrec<SparseMatrix<float>>> MakeColoredSSORFromDense(
    const Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>& A, float omega);

}  // namespace details

// Over a dense operator: the sparse preconditioner of its non-zero entries, which take part in
// the colouring; the dense matrix is not kept.
template <typename Mat>
requires details::IsDenseOperand<Mat>
class ColoredSSORPrec<Mat> final : public Preconditioner<float> {
public:
    using Sparse = ColoredSSORPrec<SparseMatrix<float>>;

    ColoredSSORPrec(const Mat& A, float omega) : _sparsePrec(details::MakeColoredSSORFromDense(A, omega)) {}

    void Solve(InVector in, OutVector out) const override { _sparsePrec->Solve(in, out); }
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override {
        _sparsePrec->ConcurrentSolve(in, out, info);
    }
    PreconditionerType GetType() const override { return PreconditionerType::ColoredSSOR; }

    const Sparse& SparsePrec() const { return *_sparsePrec; }

private:
    std::unique_ptr<Sparse> _sparsePrec;
};

extern template class ColoredSSORPrec<SparseMatrix<float>>;
extern template class ColoredSSORPrec<SparseMatrixView<float const>>;
extern template class ColoredSSORPrec<BlockSparseMatrix<float, 3>>;
extern template class ColoredSSORPrec<BlockSparseMatrixView<float const, 3>>;
extern template class ColoredSSORPrec<BlockSparseMatrix<float, 4>>;
extern template class ColoredSSORPrec<BlockSparseMatrixView<float const, 4>>;
extern template class ColoredSSORPrec<BlockSparseMatrix<double, 3>>;
extern template class ColoredSSORPrec<BlockSparseMatrixView<double const, 3>>;
extern template class ColoredSSORPrec<Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
extern template class ColoredSSORPrec<Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;

}  // namespace tavik::krylov
