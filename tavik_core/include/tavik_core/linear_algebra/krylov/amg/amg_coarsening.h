#pragma once
// One coarsening step of the smoothed-aggregation multigrid hierarchy (Vanek, Mandel, Brezina,
// "Algebraic multigrid by smoothed aggregation for second and fourth order elliptic problems",
// Computing 56, 1996): nodes are aggregated on the block pattern alone, the piecewise-constant
// prolongator is smoothed by one damped Jacobi step of the pattern's graph Laplacian, the
// restriction is its transpose and the coarse operator is R A P. A node holds kDofsPerNode = 3
// unknowns, and a scalar transfer weight w acts on them as w I3.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/graph.h>

#include <utility>

namespace tavik::krylov {

inline constexpr int kDofsPerNode = 3;

template <typename Scalar, int B>
struct TransferOperator;

// Transfers between a fine grid and its aggregates: P (fine nodes x coarse nodes) and R = P^T.
template <typename Scalar>
struct TransferOperator<Scalar, 3> {
    SparseMatrix<Scalar> prolongation;
    SparseMatrix<Scalar> restriction;

    // out[3k + d] = sum_j T(k, j) in[3j + d] for the nodes k in [nodeBegin, nodeEnd) of T (one of
    // the two members), d = 0, 1, 2; written, not added. Parallel loop "TransferOperator" of
    // about 200000 flops per chunk; nothing for an empty range.
    void ApplyOperatorToNodeRange(const SparseMatrix<Scalar>& T, const Scalar* in, Scalar* out, int nodeBegin,
                                  int nodeEnd) const;
};

// One coarsening from grid l (matrix A_l) to grid l + 1.
template <typename Scalar, int B>
struct AMGLevel;

template <typename Scalar>
struct AMGLevel<Scalar, 3> {
    TransferOperator<Scalar, 3> transfer;
    // R A_l: coarse block rows x fine block columns, kept so that the cycle restricts residuals
    // without a fine product and a refresh needs no pattern work
    BlockSparseMatrix<Scalar, 3> restrictedMatrix;
    // A_(l+1) = R A_l P, the fine matrix of the next level
    BlockSparseMatrix<Scalar, 3> coarseMatrix;
};

namespace details {

// Greedy aggregation of a node graph (every stored target counts as a neighbour): pass 1 makes
// a node without targets an aggregate of its own and a node whose targets are all free a new
// aggregate with them; pass 2 gives every node left the aggregate of its first assigned target.
// Returns the aggregate of each node and the aggregate count, numbered in order of creation.
std::pair<DynamicArray<int>, int> Aggregate(const Graph<int const, int const, tavik::details::SpanCI>& g);

// The smoothed prolongator S P0 of A (owning or view) for the node-to-aggregate map: S holds,
// on A's block pattern, 1 - omega on the diagonal and omega / (m_i - 1) on the other m_i - 1
// stored columns of row i (1 for a row with a single block), P0 the piecewise constant map.
template <typename Scalar, typename M>
SparseMatrix<Scalar> Smoothing(const M& A, int numAggregates, const DynamicArray<int>& aggregates, Scalar omega);

// One level whose fine matrix is A (owning or view); the level does not refer to A.
template <typename Scalar, typename M>
AMGLevel<Scalar, 3> Coarsen(const M& A, Scalar omega);

}  // namespace details

extern template struct TransferOperator<float, 3>;
extern template struct TransferOperator<double, 3>;

namespace details {
extern template SparseMatrix<float> Smoothing(const BlockSparseMatrix<float, 3>&, int, const DynamicArray<int>&,
                                              float);
extern template SparseMatrix<float> Smoothing(const BlockSparseMatrixView<float const, 3>&, int,
                                              const DynamicArray<int>&, float);
extern template SparseMatrix<double> Smoothing(const BlockSparseMatrix<double, 3>&, int, const DynamicArray<int>&,
                                               double);
extern template SparseMatrix<double> Smoothing(const BlockSparseMatrixView<double const, 3>&, int,
                                               const DynamicArray<int>&, double);
extern template AMGLevel<float, 3> Coarsen(const BlockSparseMatrix<float, 3>&, float);
extern template AMGLevel<float, 3> Coarsen(const BlockSparseMatrixView<float const, 3>&, float);
extern template AMGLevel<double, 3> Coarsen(const BlockSparseMatrix<double, 3>&, double);
extern template AMGLevel<double, 3> Coarsen(const BlockSparseMatrixView<double const, 3>&, double);
}  // namespace details

}  // namespace tavik::krylov
