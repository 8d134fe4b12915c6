// The island operator's sizes, work measure, worker split and products, and its dense form.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/krylov/column_block_kernels.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <variant>

namespace tavik {

namespace details {

template <typename Scalar>
int NumRows(const MatrixViewVariant<Scalar>& matrix) {
    return std::visit([](const auto& m) { return m.Rows(); }, matrix);
}

template <typename Scalar>
int NumCols(const MatrixViewVariant<Scalar>& matrix) {
    return std::visit([](const auto& m) { return m.Cols(); }, matrix);
}

template <typename Scalar>
int64_t NumStoredValues(const MatrixViewVariant<Scalar>& matrix) {
    return std::visit(
        [](const auto& m) -> int64_t {
            if constexpr (kIsDenseMatrix<std::remove_cvref_t<decltype(m)>>)
                return int64_t(m.Rows()) * m.Cols();
            else
                return int64_t(m._v.size());
        },
        matrix);
}

namespace {

// 3 and 4 for the block-sparse forms, 1 for compressed rows and dense blocks
template <typename Scalar>
int BlockSizeOf(const MatrixViewVariant<Scalar>& matrix) {
    return matrix.index() == 0 ? 3 : (matrix.index() == 1 ? 4 : 1);
}

// the operand rows from `first` on, same columns
template <typename Acc>
Acc FromRow(const Acc& a, int first) {
    return Acc(a.data + first, a.ColStrideValue());
}

// Rows [localBegin, localEnd) of y (op)= A x for one block, x and y starting at the block's first
// column and row.
template <DestOp Op>
void ApplyBlock(const MatrixViewVariant<float>& matrix, const IslandColumns& x, const IslandWritableColumns& y,
                int localBegin, int localEnd, int numCols) {
    // the bare accessor stores; the adding one is the coupling blocks' destination
    using Dest = std::conditional_t<Op == DestOp::Store, IslandWritableColumns,
                                    DestinationAccessor<DestOp::Add, IslandWritableColumns>>;
    std::visit(
        [&](const auto& m) {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (kIsDenseMatrix<M>) {
                const int rows = localEnd - localBegin;
                const DestinationAccessor<Op, IslandWritableColumns> dest(FromRow(y, localBegin));
                const IslandColumns a(m.data() + localBegin, m.Rows());
                const IntOrEmpty<-1> height(rows), width(numCols), inner(m.Cols());
                // many right-hand sides on a wide block: the packed-panel product
                if (UseLargeProduct(rows, numCols, m.Cols())) {
                    LargeProductPostTranspose<float>(dest, a, x, height, width, inner, Multiplier<void>());
                } else {
                    DirectProductSimdAlongM<float>(dest, a, x, height, width, inner, Multiplier<void>());
                }
            } else {
                m.AccessorApplyToRange(x, Dest(y), localBegin, localEnd, numCols);
            }
        },
        matrix);
}

// Rows [localBegin, localEnd) of y += B x for a dense coupling block B of at most 8 columns or at
// most 8 rows (a skeleton's few DOFs against a body's many), one column of x: a tall B by one group
// of its columns, a short one through its pair, which stores B^T, by dot products along the pair's
// long columns. The general kernels fill a fraction of the lanes there. False (nothing done) for
// any other block.
bool AddNarrowCoupling(const InteractionMatrixList<float>::value_type& coupling, const IslandColumns& x,
                       const IslandWritableColumns& y, int localBegin, int localEnd) {
    using DenseView = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    constexpr int kNarrow = 8;
    const auto* block = std::get_if<DenseView>(&coupling.matrix);
    if (block == nullptr) return false;
    const int count = localEnd - localBegin;
    if (block->Cols() <= kNarrow) {
        // y - B (-x): the fused steps of y + B x
        float negated[kNarrow];
        for (int j = 0; j < block->Cols(); ++j) negated[j] = -x.data[j];
        float* out = y.Ptr(localBegin, 0);
        krylov::details::SubtractColumnGroups(block->data() + localBegin, block->Rows(), count, block->Cols(), negated,
                                              out, out);
        return true;
    }
    const auto* pair = coupling.symmetricPair ? std::get_if<DenseView>(&*coupling.symmetricPair) : nullptr;
    if (pair == nullptr || block->Rows() > kNarrow || pair->Rows() != block->Cols() || pair->Cols() != block->Rows())
        return false;
    float dots[kNarrow];
    krylov::details::ColumnGroupDots<false>(pair->data() + ptrdiff_t(localBegin) * pair->Rows(), pair->Rows(),
                                            pair->Rows(), count, x.data, dots);
    for (int i = 0; i < count; ++i) *y.Ptr(localBegin + i, 0) += dots[i];
    return true;
}

// Runs the range products of the workers inline: the island product has one level of tasks.
struct LocalSingleThreaded {
    LocalSingleThreaded() { TaskScheduler::PushLocalSingleThreadedMode(); }
    ~LocalSingleThreaded() { TaskScheduler::PopLocalSingleThreadedMode(); }
    LocalSingleThreaded(const LocalSingleThreaded&) = delete;
    LocalSingleThreaded& operator=(const LocalSingleThreaded&) = delete;
};

// Workers of Apply: one per 25000 stored values, at most 2 per other thread + 2 and one per row.
int ApplyWorkerCount(const IslandOperators<float>& ops) {
    const TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int cap = scheduler ? 2 * scheduler->GetNumOtherThreads() + 2 : 2;
    int n = GetNumValues(ops) / 25000;
    n = std::min(n, ops.Rows());
    n = std::min(cap, n);
    return n < 2 ? 1 : n;
}

}  // namespace

void IslandApplyToRange(const IslandOperators<float>& ops, IslandColumns x, IslandWritableColumns y, int numCols,
                        int rowBegin, int rowEnd) {
    if (rowBegin >= rowEnd) return;
    // actors store first: the coupling blocks add into rows they overwrite
    for (const auto& [o, matrix] : ops.GetActorMatrices()) {
        const int rows = NumRows(matrix);
        if (o >= rowEnd || rowBegin >= o + rows) continue;
        const int lo = std::max(rowBegin, o);
        const int hi = std::min(o + rows, rowEnd);
        ApplyBlock<DestOp::Store>(matrix, FromRow(x, o), FromRow(y, o), lo - o, hi - o, numCols);
    }
    for (const auto& coupling : ops.GetInteractionMatrices()) {
        const int o = coupling.rOffset;
        const int rows = NumRows(coupling.matrix);
        if (o >= rowEnd || rowBegin >= o + rows) continue;
        const int lo = std::max(rowBegin, o);
        const int hi = std::min(o + rows, rowEnd);
        if (numCols == 1 && AddNarrowCoupling(coupling, FromRow(x, coupling.cOffset), FromRow(y, o), lo - o, hi - o))
            continue;
        ApplyBlock<DestOp::Add>(coupling.matrix, FromRow(x, coupling.cOffset), FromRow(y, o), lo - o, hi - o, numCols);
    }
}

void IslandApply(const IslandOperators<float>& ops, IslandColumns x, IslandWritableColumns y, int numCols) {
    if (ops.Rows() == 0) return;
    // the first caller fixes the split; a concurrent first caller waits for it instead of
    // writing the cache a second time
    int numWorkers = ops._numWorkers.load(std::memory_order_acquire);
    while (numWorkers <= 0) {
        int expected = 0;
        if (numWorkers == 0 && ops._numWorkers.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
            try {
                const int n = ApplyWorkerCount(ops);
                FillRowRangesPerWorker(ops, n, ops._rowRangesPerWorker);
                numWorkers = n;
            } catch (...) {
                ops._numWorkers.store(0, std::memory_order_release);
                ops._numWorkers.notify_all();
                throw;
            }
            ops._numWorkers.store(numWorkers, std::memory_order_release);
            ops._numWorkers.notify_all();
        } else {
            ops._numWorkers.wait(-1, std::memory_order_acquire);
            numWorkers = ops._numWorkers.load(std::memory_order_acquire);
        }
    }
    const std::vector<int>& bounds = ops._rowRangesPerWorker;
    ParallelForN("IslandOperatorsApply", numWorkers, 1, [&](int i) {
        const LocalSingleThreaded singleThreaded;
        IslandApplyToRange(ops, x, y, numCols, bounds[i], bounds[i + 1]);
    });
}

}  // namespace details

template <typename Scalar>
int GetNumValues(const IslandOperators<Scalar>& ops) {
    int64_t total = 0;
    for (const auto& actor : ops.GetActorMatrices()) total += details::NumStoredValues(actor.second);
    for (const auto& coupling : ops.GetInteractionMatrices()) total += details::NumStoredValues(coupling.matrix);
    return int(std::min<int64_t>(total, INT_MAX));
}

template <typename Scalar>
std::vector<int> GetRowRangesPerWorker(const IslandOperators<Scalar>& ops, int numWorkers) {
    std::vector<int> bounds;
    FillRowRangesPerWorker(ops, numWorkers, bounds);
    return bounds;
}

template <typename Scalar>
void FillRowRangesPerWorker(const IslandOperators<Scalar>& ops, int numWorkers, std::vector<int>& bounds) {
    // the block size of the first block-sparse coupling block
    int b = 1;
    for (const auto& coupling : ops.GetInteractionMatrices()) {
        b = details::BlockSizeOf(coupling.matrix);
        if (b > 1) break;
    }
    const int R = ops.Rows();
    bounds.assign(size_t(numWorkers) + 1, 0);
    int i = 0;
    for (const auto& [o, matrix] : ops.GetActorMatrices()) {
        const int f = details::NumRows(matrix);
        const int h = std::lcm(details::BlockSizeOf(matrix), b);
        for (; i < numWorkers; ++i) {
            // the even split rounded down to the grid of this actor; past its end, a later actor's
            const int t = int(int64_t(R) * i / numWorkers) - o;
            if (t > f) break;
            bounds[i] = o + t - t % h;
        }
    }
    TAVIK_CHECK(i == numWorkers, "Unexpected index.");
    // the last boundary, and after a failed check the unplaced ones, close the rows
    for (; i <= numWorkers; ++i) bounds[i] = R;
}

Matrix<float, -1, -1> ToMatrix(const IslandOperators<float>& ops) {
    const OwningMatrixVariant<float> condensed = ops.CondenseFullMatrix();
    return ToMatrix(AsConstView(condensed));
}

template class IslandOperators<float>;
template class IslandOperators<double>;
template int GetNumValues(const IslandOperators<float>&);
template int GetNumValues(const IslandOperators<double>&);
template std::vector<int> GetRowRangesPerWorker(const IslandOperators<float>&, int);
template std::vector<int> GetRowRangesPerWorker(const IslandOperators<double>&, int);
template void FillRowRangesPerWorker(const IslandOperators<float>&, int, std::vector<int>&);
template void FillRowRangesPerWorker(const IslandOperators<double>&, int, std::vector<int>&);

namespace details {
template int NumRows(const MatrixViewVariant<float>&);
template int NumRows(const MatrixViewVariant<double>&);
template int NumCols(const MatrixViewVariant<float>&);
template int NumCols(const MatrixViewVariant<double>&);
template int64_t NumStoredValues(const MatrixViewVariant<float>&);
template int64_t NumStoredValues(const MatrixViewVariant<double>&);
}  // namespace details

}  // namespace tavik
