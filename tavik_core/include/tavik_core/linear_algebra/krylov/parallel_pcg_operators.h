#pragma once
// What the parallel PCG reads of each operator type: the work cap that bounds its worker count,
// the row boundaries each worker builds for itself, and the product over one worker's rows. Work measures are 64-bit: operators of
// 2^30 elements and more must not wrap to a negative cap and silently stay sequential.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/solvers/low_rank_augmented_matrix.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavik::krylov::details {

// Stored values per worker of the sparse, block and island operators (25,000 multiply-adds per
// product); a dense operator gets one worker per 50,000 elements.
inline constexpr int64_t kStoredValuesPerWorker = 12500;
inline constexpr int64_t kDenseElementsPerWorker = 50000;

// Values the work cap counts: rows x cols of a dense matrix, the stored scalars of a sparse one.
template <typename S, int R, int C, Direction D, Ownership O, int L>
int64_t ParallelStoredValues(const Matrix<S, R, C, D, O, L>& op) {
    return int64_t(op.Rows()) * int64_t(op.Cols());
}
template <typename S, typename Of, typename I, template <typename> class St>
int64_t ParallelStoredValues(const SparseMatrix<S, Of, I, St>& op) {
    return int64_t(op.NumNonZeros());
}
template <typename S, int B, typename Of, typename I, template <typename> class St>
int64_t ParallelStoredValues(const BlockSparseMatrix<S, B, Of, I, St>& op) {
    return int64_t(op.NumNonZeroBlocks()) * B * B;
}
inline int64_t ParallelStoredValues(const IslandOperators<float>& op) {
    return int64_t(GetNumValues(op));
}
// The factor entries in use count as stored values.
template <typename Op>
int64_t ParallelStoredValues(const LowRankAugmentedMatrix<Op>& op) {
    return ParallelStoredValues(op.A) + (int64_t(op.Rows()) + int64_t(op.Cols())) * int64_t(op.numUpdates);
}

inline int ClampedWorkCap(int64_t cap) {
    return int(std::min<int64_t>(cap, std::numeric_limits<int>::max()));
}

// Upper bound on the worker count from the operator's amount of work per product.
template <typename Op>
int ParallelWorkCap(const Op& op) {
    return ClampedWorkCap(ParallelStoredValues(op) / kStoredValuesPerWorker);
}
template <typename S, int R, int C, Direction D, Ownership O, int L>
int ParallelWorkCap(const Matrix<S, R, C, D, O, L>& op) {
    return ClampedWorkCap(ParallelStoredValues(op) / kDenseElementsPerWorker);
}

// Rows of the product, the second bound on the worker count (scalar rows for block operators).
template <typename Op>
int ParallelRowLimit(const Op& op) {
    return op.Rows();
}

// Boundaries of n equal shares of `rows` rows in units of `unit` rows: entry k is
// unit * floor(units * k / n), the product in 64 bits; the last entry is unit * units.
inline std::vector<int> EqualRowShares(int units, int unit, int n) {
    std::vector<int> bounds(size_t(n) + 1);
    for (int k = 0; k <= n; ++k) bounds[size_t(k)] = unit * int(int64_t(units) * k / n);
    return bounds;
}

// The n + 1 row boundaries of n workers, 0 first and the row count last; a range may be empty
// where workers outnumber blocks.
template <typename S, int R, int C, Direction D, Ownership O, int L>
std::vector<int> ParallelRowBoundaries(const Matrix<S, R, C, D, O, L>& op, int n) {
    return EqualRowShares(op.Rows(), 1, n);
}
template <typename S, typename Of, typename I, template <typename> class St>
std::vector<int> ParallelRowBoundaries(const SparseMatrix<S, Of, I, St>& op, int n) {
    return EqualRowShares(op.Rows(), 1, n);
}
// Block-aligned: the block range product needs both ends on multiples of the block size.
template <typename S, int B, typename Of, typename I, template <typename> class St>
std::vector<int> ParallelRowBoundaries(const BlockSparseMatrix<S, B, Of, I, St>& op, int n) {
    return EqualRowShares(op.BlockRows(), B, n);
}
inline std::vector<int> ParallelRowBoundaries(const IslandOperators<float>& op, int n) {
    return GetRowRangesPerWorker(op, n);
}
template <typename Op>
std::vector<int> ParallelRowBoundaries(const LowRankAugmentedMatrix<Op>& op, int n) {
    return ParallelRowBoundaries(op.A, n);
}

// Rows [rowBegin, rowEnd) of y = A v, assigned, reading v whole; no other row of y is written.
// Inside a worker (local single-threaded mode) the product's parallel loops run inline.
template <typename Op, typename V, typename Y>
void ParallelRangeProduct(const Op& A, const V& v, Y& y, int rowBegin, int rowEnd) {
    A.ApplyToRange(v, y, rowBegin, rowEnd);
}
// Dense: the range's rows of A, column-major with A's leading dimension, along M.
template <typename S, int R, int C, Direction D, Ownership O, int L, typename V, typename Y>
void ParallelRangeProduct(const Matrix<S, R, C, D, O, L>& A, const V& v, Y& y, int rowBegin, int rowEnd) {
    using tavik::details::Accessor;
    using tavik::details::IntOrEmpty;
    using Column = Accessor<const float, 1, -1>;
    using Destination = tavik::details::DestinationAccessor<tavik::details::DestOp::Store, Accessor<float, 1, -1>>;
    static_assert(D == Direction::ColMajor, "column-major dense operators");
    tavik::details::DirectProductSimdAlongM<float>(
        Destination(Accessor<float, 1, -1>(y.data() + rowBegin, y.Rows())), Column(A.data() + rowBegin, A.Rows()),
        Column(v.data(), v.Rows()), IntOrEmpty<-1>(rowEnd - rowBegin), IntOrEmpty<1>(), IntOrEmpty<-1>(A.Cols()),
        tavik::details::Multiplier<void>());
}

}  // namespace tavik::krylov::details
