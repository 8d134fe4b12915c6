// The Jacobian's storage and the instances of its products.
#include <tavik_core/utils/variant_jacobian.h>

#include <algorithm>

namespace tavik {

VariantJacobian::VariantJacobian(bool blockDiagonal, int rows, int numCols) {
    TAVIK_ASSERT(rows >= 0 && numCols >= 0, "Jacobian sizes must not be negative");
    // Should the assert above let execution go on, a negative size becomes 0 and the storage is
    // empty.
    rows = std::max(rows, 0);
    numCols = std::max(numCols, 0);
    if (blockDiagonal) {
        TAVIK_ASSERT(numCols == 3, "Block diagonal Jacobian must have 3 columns");
        TAVIK_ASSERT(rows % 3 == 0, "Block diagonal Jacobian must have 3 rows per block");
        MatrixBlockDiag& blocks = _value.emplace<MatrixBlockDiag>();
        // Just the diagonal 3x3 blocks are stored, stacked in three columns: rows = 6 gives two
        // blocks in a 6x3 array that stands for a 6x6 matrix.
        blocks.Resize(rows, 3);
        blocks.SetZero();
    } else {
        RowMatrix<real>& dense = _value.emplace<RowMatrix<real>>();
        dense.Resize(rows, numCols);
        dense.SetZero();
    }
}

int VariantJacobian::Rows() const {
    return std::visit([](const auto& m) { return m.Rows(); }, _value);
}

int VariantJacobian::Cols() const {
    if (const auto* dense = std::get_if<RowMatrix<real>>(&_value)) return dense->Cols();
    // The block form is square, so its column count is its row count and not the 3 stored columns:
    // 6 rows give 6.
    return Rows();
}

VariantJacobian::MatrixBlockDiag& VariantJacobian::BlockDiag() {
    TAVIK_ASSERT(std::holds_alternative<MatrixBlockDiag>(_value), "Jacobian must be block-diag");
    // std::get throws std::bad_variant_access when the other form is held, should the assert not
    // stop the call. The other three accessors follow the same pattern.
    return std::get<MatrixBlockDiag>(_value);
}

const VariantJacobian::MatrixBlockDiag& VariantJacobian::BlockDiag() const {
    TAVIK_ASSERT(std::holds_alternative<MatrixBlockDiag>(_value), "Jacobian must be block-diag");
    return std::get<MatrixBlockDiag>(_value);
}

VariantJacobian::RowMatrix<VariantJacobian::real>& VariantJacobian::Dense() {
    TAVIK_ASSERT(std::holds_alternative<RowMatrix<real>>(_value), "Jacobian must be dense");
    return std::get<RowMatrix<real>>(_value);
}

const VariantJacobian::RowMatrix<VariantJacobian::real>& VariantJacobian::Dense() const {
    TAVIK_ASSERT(std::holds_alternative<RowMatrix<real>>(_value), "Jacobian must be dense");
    return std::get<RowMatrix<real>>(_value);
}

TAVIK_VARIANT_JACOBIAN_INSTANCES()

}  // namespace tavik
