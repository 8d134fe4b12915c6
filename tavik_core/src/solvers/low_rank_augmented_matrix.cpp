// The quasi-Newton operator: update terms and its dense form, for the five wrapped kinds.
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/low_rank_augmented_matrix.h>

#include <algorithm>
#include <cstring>

namespace tavik {

namespace {

// The first `columns` columns of the packed column-major `from` into `to` from column `at`;
// both have `rows` rows.
void CopyColumns(const float* from, float* to, int rows, int at, int columns) {
    // The guard keeps memcpy from being called with the possibly null data of an empty matrix. The
    // size_t casts come before the products, since 50000 x 50000 entries would already overflow an
    // int.
    if (rows > 0 && columns > 0)
        std::memcpy(to + size_t(at) * rows, from, size_t(rows) * size_t(columns) * sizeof(float));
}

}  // namespace

// Appends k column pairs behind the numUpdates stored ones, adding k rank-one terms to A + U V^T.
// Blocks that do not fit leave the stored terms as they were.
template <typename Op>
void LowRankAugmentedMatrix<Op>::AddRankOneUpdates(const Dense& Ublock, const Dense& Vblock) {
    const int k = Ublock.Cols();
    const bool fits = Ublock.Rows() == Rows() && Vblock.Rows() == Cols() && Vblock.Cols() == k;
    TAVIK_CHECK(fits, "Update blocks (%d x %d, %d x %d) do not fit the operator (%d x %d).", Ublock.Rows(), k,
                Vblock.Rows(), Vblock.Cols(), Rows(), Cols());
    if (!fits) return;
    // Doubling keeps repeated small appends from copying every time, and the max covers an empty
    // start or a large block: capacity 0 with k = 3 gives 3, a full 4 with k = 1 gives 8. It must
    // run before U.data() and V.data() are read, as it replaces both matrices.
    if (Capacity() < numUpdates + k) Reserve(std::max(2 * Capacity(), numUpdates + k));
    CopyColumns(Ublock.data(), U.data(), Rows(), numUpdates, k);
    CopyColumns(Vblock.data(), V.data(), Cols(), numUpdates, k);
    // Advanced last, because both copies use the old count as their destination column.
    numUpdates += k;
}

// Grows only, and keeps the first numUpdates columns; those beyond hold no update yet.
template <typename Op>
void LowRankAugmentedMatrix<Op>::Reserve(int capacity) {
    if (Capacity() >= capacity) return;
    Dense grownU, grownV;
    grownU.Resize(Rows(), capacity);
    grownV.Resize(Cols(), capacity);
    CopyColumns(U.data(), grownU.data(), Rows(), 0, numUpdates);
    CopyColumns(V.data(), grownV.data(), Cols(), 0, numUpdates);
    U = std::move(grownU);
    V = std::move(grownV);
}

template <typename Op>
typename LowRankAugmentedMatrix<Op>::Dense LowRankAugmentedMatrix<Op>::GetAugmentedMatrix() const {
    Dense B;
    // A dense A is copied by constructor, the other kinds are expanded by ToMatrix; either way the
    // sum below changes B and not A.
    if constexpr (details::kIsDenseMatrix<Op>) B = Dense(A, nullptr);
    else B = ToMatrix(A);
    const int c = numUpdates;
    // Blocks cut U and V to the columns in use, since capacity may be larger (8 reserved, 5 used).
    if (c > 0) B += U.Block(0, 0, Rows(), c) * V.Block(0, 0, Cols(), c).Transposed();
    return B;
}

template class LowRankAugmentedMatrix<BlockSparseMatrixView<const float, 3>>;
template class LowRankAugmentedMatrix<BlockSparseMatrixView<const float, 4>>;
template class LowRankAugmentedMatrix<SparseMatrixView<const float>>;
template class LowRankAugmentedMatrix<Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>>;
template class LowRankAugmentedMatrix<IslandOperators<float>>;

}  // namespace tavik
