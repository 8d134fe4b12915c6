// Aggregation, prolongator smoothing, Galerkin products and the node-wise transfers of the
// smoothed-aggregation hierarchy.
#include <tavik_core/linear_algebra/krylov/amg/amg_coarsening.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_products.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>

namespace tavik::krylov {

// Applies each scalar weight to all three unknowns of a node and overwrites the output of the
// given node range. Both vectors are indexed from the start of the grid, so callers with disjoint
// ranges can share one output vector.
template <typename Scalar>
void TransferOperator<Scalar, 3>::ApplyOperatorToNodeRange(const SparseMatrix<Scalar>& T, const Scalar* in,
                                                           Scalar* out, int nodeBegin, int nodeEnd) const {
    const int N = nodeEnd - nodeBegin;
    if (N <= 0) return;
    // about 200000 flops per chunk, 6 per stored weight (3 unknowns, multiply and add)
    const int64_t E = T._ptr[nodeEnd] - T._ptr[nodeBegin];
    // With 30000 rows and 300000 weights the work is 1.8 million flops, so a chunk gets 30000 *
    // 200000 / 1800000 = 3333 rows. The clamps keep it between one row and the whole range, also
    // when no weights are stored. The product needs 64 bits.
    const int minChunk =
        static_cast<int>(std::min<int64_t>(N, std::max<int64_t>(1, int64_t(N) * 200000 / std::max<int64_t>(1, 6 * E))));
    const int* ptr = T._ptr.data();
    const int* idx = T._idx.data();
    const Scalar* w = T._v.data();
    ParallelForRange("TransferOperator", nodeBegin, nodeEnd, minChunk, N, [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            // even and odd entries in two chains, so consecutive entries do not wait on each other
            Scalar even[3] = {0, 0, 0}, odd[3] = {0, 0, 0};
            int p = ptr[k];
            for (; p + 2 <= ptr[k + 1]; p += 2) {
                const Scalar* x0 = in + 3 * static_cast<size_t>(idx[p]);
                const Scalar* x1 = in + 3 * static_cast<size_t>(idx[p + 1]);
                for (int d = 0; d < 3; ++d) {
                    even[d] = std::fma(w[p], x0[d], even[d]);
                    odd[d] = std::fma(w[p + 1], x1[d], odd[d]);
                }
            }
            // A row with an odd number of entries leaves one over, which joins the even chain.
            if (p < ptr[k + 1]) {
                const Scalar* x0 = in + 3 * static_cast<size_t>(idx[p]);
                for (int d = 0; d < 3; ++d) even[d] = std::fma(w[p], x0[d], even[d]);
            }
            for (int d = 0; d < 3; ++d) out[3 * static_cast<size_t>(k) + d] = odd[d] + even[d];
        }
    });
}

template struct TransferOperator<float, 3>;
template struct TransferOperator<double, 3>;

namespace details {

// Assigns every node to one aggregate and returns the assignment with the number of aggregates,
// which are numbered from 0 in the order their roots are found. On the path 0-1-2, node 0 takes
// node 1, node 2 then sees an assigned neighbour and is passed over, and the second pass adds it
// to aggregate 0.
std::pair<DynamicArray<int>, int> Aggregate(const Graph<int const, int const, tavik::details::SpanCI>& g) {
    const int n = g.NumNodes();
    constexpr int kFree = INT_MAX;
    DynamicArray<int> aggregateOf(static_cast<size_t>(n));
    std::fill(aggregateOf.begin(), aggregateOf.end(), kFree);
    int count = 0;
    // pass 1: roots whose whole neighbourhood is still free
    for (int i = 0; i < n; ++i) {
        if (aggregateOf[static_cast<size_t>(i)] != kFree) continue;
        const Span<const int> targets = g.NodeTargets(i);
        // A node without targets passes this test and becomes an aggregate of its own.
        const bool allFree = std::all_of(targets.begin(), targets.end(),
                                         [&](int t) { return aggregateOf[static_cast<size_t>(t)] == kFree; });
        if (!allFree) continue;
        for (int t : targets) aggregateOf[static_cast<size_t>(t)] = count;
        // The root is set separately because its target list need not contain it.
        aggregateOf[static_cast<size_t>(i)] = count;
        ++count;
    }
    // pass 2: a node passed over had an assigned target when it was visited, so every node is
    // reached here
    for (int i = 0; i < n; ++i) {
        if (aggregateOf[static_cast<size_t>(i)] != kFree) continue;
        for (int t : g.NodeTargets(i))
            if (aggregateOf[static_cast<size_t>(t)] != kFree) {
                // The first assigned target in list order decides. It may itself have been
                // assigned earlier in this pass.
                aggregateOf[static_cast<size_t>(i)] = aggregateOf[static_cast<size_t>(t)];
                break;
            }
    }
    return {std::move(aggregateOf), count};
}

// Builds the prolongation as S times a piecewise constant P0. Because it depends on the pattern
// alone, the transfers stay valid when only the values of the matrix change.
template <typename Scalar, typename M>
SparseMatrix<Scalar> Smoothing(const M& A, int numAggregates, const DynamicArray<int>& aggregates, Scalar omega) {
    const int n = A.BlockRows();
    // S = I - omega D^-1 L of the pattern's graph Laplacian; no value of A is read
    SparseMatrix<Scalar> S(n, PatternOf(A));
    for (int i = 0; i < n; ++i) {
        const int begin = S._ptr[i];
        const int m = S._ptr[i + 1] - begin;
        if (m == 1) {
            S._v[begin] = Scalar(1);
        } else if (m >= 2) {
            // The weights of a row add up to one, so a constant vector is kept. With 5 entries and
            // omega 0.6 the diagonal gets 0.4 and each of the 4 neighbours 0.15. The count m - 1
            // relies on the row storing its diagonal.
            const Scalar offDiagonal = omega / Scalar(m - 1);
            for (int k = begin; k < begin + m; ++k) S._v[k] = S._idx[k] == i ? Scalar(1) - omega : offDiagonal;
        }
    }
    // P0 has a single 1 in each row, in the column of the node's aggregate, so the offsets are
    // simply 0 to n.
    DynamicArray<int> ptr(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) ptr[static_cast<size_t>(i)] = i;
    DynamicArray<int> idx(aggregates.begin(), aggregates.end());
    DynamicArray<Scalar> ones(static_cast<size_t>(n));
    std::fill(ones.begin(), ones.end(), Scalar(1));
    const SparseMatrix<Scalar> P0(numAggregates, std::move(ptr), std::move(idx), std::move(ones));
    return S * P0;
}

// Forms the coarse matrix R A P in two products. R A is kept in the level as well, because the
// cycle uses it to restrict the residual and a refresh recomputes it in place.
template <typename Scalar, typename M>
AMGLevel<Scalar, 3> Coarsen(const M& A, Scalar omega) {
    const PatternView pattern = PatternOf(A);
    auto [aggregates, numAggregates] = Aggregate(pattern);
    AMGLevel<Scalar, 3> level;
    level.transfer.prolongation = Smoothing(A, numAggregates, aggregates, omega);
    level.transfer.restriction = Transpose(level.transfer.prolongation);
    const SparseMatrix<Scalar>& P = level.transfer.prolongation;
    const SparseMatrix<Scalar>& R = level.transfer.restriction;
    // The pattern is set up first and the product then fills in its values; a later refresh can
    // repeat the second step alone.
    level.restrictedMatrix.Reset(A.BlockCols(), Traverse(PatternOf(R), pattern).SortTargets(std::less<int>()));
    SparseMatProduct(R, A, level.restrictedMatrix);
    level.coarseMatrix.Reset(numAggregates,
                             Traverse(PatternOf(level.restrictedMatrix), PatternOf(P)).SortTargets(std::less<int>()));
    SparseMatProduct(level.restrictedMatrix, P, level.coarseMatrix);
    return level;
}

template SparseMatrix<float> Smoothing(const BlockSparseMatrix<float, 3>&, int, const DynamicArray<int>&, float);
template SparseMatrix<float> Smoothing(const BlockSparseMatrixView<float const, 3>&, int, const DynamicArray<int>&,
                                       float);
template SparseMatrix<double> Smoothing(const BlockSparseMatrix<double, 3>&, int, const DynamicArray<int>&, double);
template SparseMatrix<double> Smoothing(const BlockSparseMatrixView<double const, 3>&, int, const DynamicArray<int>&,
                                        double);
template AMGLevel<float, 3> Coarsen(const BlockSparseMatrix<float, 3>&, float);
template AMGLevel<float, 3> Coarsen(const BlockSparseMatrixView<float const, 3>&, float);
template AMGLevel<double, 3> Coarsen(const BlockSparseMatrix<double, 3>&, double);
template AMGLevel<double, 3> Coarsen(const BlockSparseMatrixView<double const, 3>&, double);

}  // namespace details

}  // namespace tavik::krylov
