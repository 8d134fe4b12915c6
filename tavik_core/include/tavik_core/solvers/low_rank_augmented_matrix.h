#pragma once
// The operator of the quasi-Newton iterations: the last assembled operator A corrected by a sum
// of rank-one secant terms, B = A + sum_{j < numUpdates} U(:, j) V(:, j)^T. Products never form B:
// the wrapped operator forms A x and the low-rank term is added in the cheaper of its two
// evaluation orders. Direct solvers get B explicitly from GetAugmentedMatrix.
//
// Op is one of the five operator kinds of the linear-solver front: the block-sparse views of
// block size 3 and 4 and the compressed-row view of const float, the dense view of const float
// and IslandOperators<float>; the instances are compiled in src/solvers/low_rank_augmented_matrix.cpp.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/debug_inl.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace tavik {

template <typename Op>
class LowRankAugmentedMatrix {
public:
    using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

    // Takes the operator (a view is copied, an island operator moved with its worker cache) and
    // reserves `reservedRank` update terms: U is Rows() x reservedRank, V Cols() x reservedRank.
    LowRankAugmentedMatrix(Op op, int reservedRank);

    int Rows() const { return A.Rows(); }
    int Cols() const { return A.Cols(); }
    // Columns of U and V allocated, in use or not.
    int Capacity() const { return U.Cols(); }

    // Rows [rowBegin, rowEnd) of y = B x and no other row, for column-major x and y (vectors or
    // matrices of equal column count, x with Cols() rows). Block-sparse operators need both ends
    // on multiples of their block size. The low-rank term goes as U' (V^T x) unless forming U' V^T
    // first takes fewer multiply-adds (U' the range's rows of U). Calls on disjoint row ranges may
    // run concurrently; each forms its own temporaries. An empty range does nothing.
    template <typename X, typename Y>
    void ApplyToRange(const X& x, Y&& y, int rowBegin, int rowEnd) const;

    // Appends the k columns of Ublock (Rows() x k) and Vblock (Cols() x k) as k new terms,
    // growing the capacity to max(2 capacity, numUpdates + k) when it is short. Blocks of other
    // shapes are a failed check and append nothing.
    void AddRankOneUpdates(const Dense& Ublock, const Dense& Vblock);
    // Makes room for at least `capacity` terms, keeping the terms in use.
    void Reserve(int capacity);

    // B as an owning dense Rows() x Cols() matrix: A made dense, plus U V^T over the terms in use.
    Dense GetAugmentedMatrix() const;

    Op A;                // the wrapped operator
    Dense U;             // Rows() x capacity: column j is the left vector of term j
    Dense V;             // Cols() x capacity: column j is the right vector of term j
    int numUpdates = 0;  // leading columns of U and V in use; the others are never read
};

namespace details {

// Whether the low-rank term of a range of m rows, over n columns, with c terms and k operand
// columns, is cheaper as (U' V^T) x than as U' (V^T x): c k (m + n) > m n (c + k), in 64 bits.
inline bool LowRankProductFirst(int64_t c, int64_t k, int64_t m, int64_t n) {
    return c * k * (m + n) > m * n * (c + k);
}

}  // namespace details

template <typename Op>
LowRankAugmentedMatrix<Op>::LowRankAugmentedMatrix(Op op, int reservedRank) : A(std::move(op)) {
    U.Resize(A.Rows(), reservedRank);
    V.Resize(A.Cols(), reservedRank);
}

template <typename Op>
template <typename X, typename Y>
void LowRankAugmentedMatrix<Op>::ApplyToRange(const X& x, Y&& y, int rowBegin, int rowEnd) const {
    using ColumnsIn = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, -1>;
    using ColumnsOut = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, -1>;
    static_assert(std::remove_cvref_t<X>::kDirection == krylov::Direction::ColMajor &&
                      std::remove_cvref_t<Y>::kDirection == krylov::Direction::ColMajor,
                  "column-major operands");
    const int m = rowEnd - rowBegin;
    if (m <= 0) return;
    const int n = Cols();
    const int k = x.Cols();
    const ColumnsIn xs(x.data(), x.Rows(), k, x.LeadingDimension());
    ColumnsOut ys(y.data() + rowBegin, m, k, y.LeadingDimension());

    // y' = A' x, A' the range's rows of A
    if constexpr (details::kIsDenseMatrix<Op>) ys = A.Block(rowBegin, 0, m, n) * xs;
    else A.ApplyToRange(x, y, rowBegin, rowEnd);

    const int c = numUpdates;
    if (c <= 0) return;
    const auto Ur = U.Block(rowBegin, 0, m, c);
    const auto Vt = V.Block(0, 0, n, c).Transposed();
    if (details::LowRankProductFirst(c, k, m, n)) {
        // y' += (U' V^T) x
        const Dense UVt = Ur * Vt;
        ys += UVt * xs;
    } else {
        // y' += U' (V^T x)
        const Dense Vtx = Vt * xs;
        ys += Ur * Vtx;
    }
}

extern template class LowRankAugmentedMatrix<BlockSparseMatrixView<const float, 3>>;
extern template class LowRankAugmentedMatrix<BlockSparseMatrixView<const float, 4>>;
extern template class LowRankAugmentedMatrix<SparseMatrixView<const float>>;
extern template class LowRankAugmentedMatrix<Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>>;
extern template class LowRankAugmentedMatrix<IslandOperators<float>>;

}  // namespace tavik
