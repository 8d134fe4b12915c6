#pragma once
// The sparse products of the multigrid hierarchy in two phases: the pattern is built once
// (Traverse, then SortTargets) and the values are refilled into it whenever the matrix values
// change. Here: the numeric phase of the mixed products between a scalar node-level matrix and a
// 3 x 3 block-sparse matrix (a scalar s stands for s I3), the transpose of a compressed-row
// matrix, and the block pattern of a block-sparse matrix as a graph view.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/graph.h>

namespace tavik {

// The transpose of M (r rows, c columns): c rows whose columns ascend, column count r.
template <typename Scalar>
SparseMatrix<Scalar> Transpose(const SparseMatrix<Scalar>& M);

extern template SparseMatrix<float> Transpose(const SparseMatrix<float>&);
extern template SparseMatrix<double> Transpose(const SparseMatrix<double>&);

namespace krylov::details {

using PatternView = Graph<int const, int const, tavik::details::SpanCI>;

// The pattern of a compressed-row or block-sparse matrix (owning or view) as a graph view of its
// offsets and (block) column indices; the matrix must outlive the view.
template <typename M>
PatternView PatternOf(const M& A) {
    return PatternView(tavik::details::SpanCI<int const>(A._ptr.data(), static_cast<int>(A._ptr.size())),
                       tavik::details::SpanCI<int const>(A._idx.data(), static_cast<int>(A._idx.size())));
}

// Minimum chunk of a product over `rows` result rows storing `stored` entries (blocks): about 250
// stored entries per chunk, at least one row; 0 when there is nothing to compute (no rows or
// nothing stored), so that an empty product never divides by its entry count.
int ProductChunk(int rows, int stored);

// C = A B on C's existing pattern, A scalar (coarse nodes x fine nodes), B 3 x 3 block-sparse
// (owning or view). C's pattern must hold every reachable block; every value of C is rewritten,
// row by row in parallel ("SparseMatProduct"), in A's then B's stored order.
template <typename Scalar, typename MB>
void SparseMatProduct(const SparseMatrix<Scalar>& A, const MB& B, BlockSparseMatrix<Scalar, 3>& C);

// C = A B on C's existing pattern, A 3 x 3 block-sparse, B scalar (fine nodes x coarse nodes).
template <typename Scalar>
void SparseMatProduct(const BlockSparseMatrix<Scalar, 3>& A, const SparseMatrix<Scalar>& B,
                      BlockSparseMatrix<Scalar, 3>& C);

extern template void SparseMatProduct(const SparseMatrix<float>&, const BlockSparseMatrix<float, 3>&,
                                      BlockSparseMatrix<float, 3>&);
extern template void SparseMatProduct(const SparseMatrix<float>&, const BlockSparseMatrixView<float const, 3>&,
                                      BlockSparseMatrix<float, 3>&);
extern template void SparseMatProduct(const SparseMatrix<double>&, const BlockSparseMatrix<double, 3>&,
                                      BlockSparseMatrix<double, 3>&);
extern template void SparseMatProduct(const SparseMatrix<double>&, const BlockSparseMatrixView<double const, 3>&,
                                      BlockSparseMatrix<double, 3>&);
extern template void SparseMatProduct(const BlockSparseMatrix<float, 3>&, const SparseMatrix<float>&,
                                      BlockSparseMatrix<float, 3>&);
extern template void SparseMatProduct(const BlockSparseMatrix<double, 3>&, const SparseMatrix<double>&,
                                      BlockSparseMatrix<double, 3>&);

}  // namespace krylov::details

}  // namespace tavik
