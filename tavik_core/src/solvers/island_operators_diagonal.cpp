// The diagonals and the dense inverse of an island operator, read from its condensed matrix so
// that actor blocks and interaction couplings are summed exactly as the direct solvers see them.
#include <tavik_core/linear_algebra/krylov/preconditioner_utils.h>
#include <tavik_core/linear_algebra/matrix_operations.h>

namespace tavik::krylov {

template <>
void ExtractDiagonal<float, IslandOperators<float>>(const IslandOperators<float>& A, Span<float> diag) {
    const OwningMatrixVariant<float> condensed = A.CondenseFullMatrix();
    ExtractDiagonal<float>(AsConstView(condensed), diag);
}

template <>
void ExtractBlockDiagonal<float, 3, IslandOperators<float>>(const IslandOperators<float>& A,
                                                            Span<DiagonalBlock<float, 3>> blocks) {
    const OwningMatrixVariant<float> condensed = A.CondenseFullMatrix();
    ExtractBlockDiagonal<float, 3>(AsConstView(condensed), blocks);
}

template <>
template <>
void SymInversePrec<float>::Update<IslandOperators<float>>(const IslandOperators<float>& op) {
    inverse = SymInverse(ToMatrix(op));
}

}  // namespace tavik::krylov
