#pragma once
// A Jacobian J of 3-vectors per node, held dense (rows x cols, row-major: a reduced-order body's
// r coordinates) or block-diagonal (one 3 x 3 block J_i per node, stored as a rows x 3 row-major
// matrix whose rows 3i .. 3i + 2 are J_i), with the two products a coupled assembly needs, J^T X
// and J^T H J for a 3 x 3 block-sparse H, each split over the worker threads. J is read-only
// during the products; the outputs must not overlap the inputs.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <variant>

namespace tavik {

class VariantJacobian {
public:
    using real = float;
    template <typename T>
    using RowMatrix = Matrix<T, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;
    // the blocks J_i, one under the other
    using MatrixBlockDiag = Matrix<real, -1, 3, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;
    // operand views of the products: a vector (NumCols 1) or a matrix (NumCols -1)
    template <int NumCols, krylov::Direction Dir, int LeadDim>
    using InputView = Matrix<const real, -1, NumCols, Dir, krylov::Ownership::View, LeadDim>;
    template <int NumCols, krylov::Direction Dir, int LeadDim>
    using OutputView = Matrix<real, -1, NumCols, Dir, krylov::Ownership::View, LeadDim>;
    using RowMajorView = Matrix<real, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
    using ColMajorView = Matrix<real, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

    // Dense, 0 x 0.
    VariantJacobian() = default;
    // Zero rows x numCols, block-diagonal when `blockDiagonal`: then numCols must be 3 ("Block
    // diagonal Jacobian must have 3 columns") and rows a multiple of 3.
    VariantJacobian(bool blockDiagonal, int rows, int numCols);

    bool IsBlockDiagonal() const { return std::holds_alternative<MatrixBlockDiag>(_value); }
    // Stored rows.
    int Rows() const;
    // Columns of the dense matrix; Rows() for the block-diagonal one, which is square.
    int Cols() const;

    // The held alternative; the other one is a failed check ("Jacobian must be block-diag",
    // "Jacobian must be dense").
    MatrixBlockDiag& BlockDiag();
    const MatrixBlockDiag& BlockDiag() const;
    RowMatrix<real>& Dense();
    const RowMatrix<real>& Dense() const;

    // output = J^T input, or output += J^T input when Accumulate; input Rows() x c, output
    // Cols() x c ("Sizes don't match", output untouched).
    template <bool Accumulate, int NumCols, krylov::Direction InputDir, krylov::Direction OutputDir, int InputLeadDim,
              int OutputLeadDim>
    void TransposeMultiply(const InputView<NumCols, InputDir, InputLeadDim>& input,
                           const OutputView<NumCols, OutputDir, OutputLeadDim>& output) const;

    // Block-diagonal J: output = J^T H J, or += when Accumulate, for H (`input`) Rows() x Rows()
    // and an output with H's block pattern, block (i, c) receiving J_i^T H_ic J_c. An H without
    // blocks leaves the output untouched. Refused (output untouched) for a dense J, other sizes
    // ("Inconsistent sizes.") or another pattern.
    template <bool Accumulate>
    void FrontTransposeAndBackMultiply(const BlockSparseMatrixView<const real, 3>& input,
                                       const BlockSparseMatrixView<real, 3>& output) const;
    // Dense J: input_J = H J (Rows() x Cols(), the caller's scratch), then output (Cols() x
    // Cols()) = J^T input_J, or += when Accumulate. Refused for a block-diagonal J or other sizes.
    template <bool Accumulate>
    void FrontTransposeAndBackMultiply(const BlockSparseMatrixView<const real, 3>& input, const RowMajorView& input_J,
                                       const ColMajorView& output) const;

private:
    std::variant<RowMatrix<real>, MatrixBlockDiag> _value;
};

}  // namespace tavik

#include <tavik_core/utils/variant_jacobian_inl.h>
