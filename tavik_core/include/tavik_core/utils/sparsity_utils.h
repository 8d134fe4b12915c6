#pragma once
// Sparsity patterns of the sparse and block-sparse matrices (a Graph with one node per row or
// block row, its targets the row's column indices ascending and unique), and in-place edits of
// assembled matrices: Dirichlet zeroing of rows and columns, and addition of dense sub-blocks at
// runs of consecutive indices.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/matrix_expression.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/graph.h>
#include <tavik_core/utils/index_groups.h>
#include <tavik_core/utils/local_to_global_map.h>

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace tavik {

// Row r lists every global index of every element of `map` that uses r. Rows: the upper end of
// the map's global range, or `numRowsOpt` (not fewer) with the extra rows empty.
Graph<int, int, DynamicArray> MakeSparsityGraph(const Local2GlobalMap& map, std::optional<int> numRowsOpt);
// The same, collecting the rows in the caller's reusable rows `M` (not shared between concurrent
// calls): rows keep their width between calls and a row that needs more room grows. An empty
// `M` gives the empty graph.
Graph<int, int, DynamicArray> MakeSparsityGraph(const Local2GlobalMap& map, std::vector<std::vector<int>>& M,
                                                std::optional<int> numRowsOpt);
// The given rows, sorted and made unique; `numRowsOpt` (not negative, not fewer) adds empty rows.
Graph<int, int, DynamicArray> MakeSparsityGraph(std::vector<std::vector<int>>&& rows, std::optional<int> numRowsOpt);
// Each (row, column) pair adds the column to its row (rows not negative); rows up to the largest
// row given, or `numRowsOpt` (not fewer).
Graph<int, int, DynamicArray> MakeSparsityGraph(std::vector<NdArray<int, 2>> coordinates,
                                                std::optional<int> numRowsOpt);
// numRows rows listing 0 .. numCols - 1; no offsets at all when numRows <= 0.
Graph<int, int, DynamicArray> MakeDenseSparsityGraph(int numRows, int numCols);
// Appends (offset + i, offset + t) for every target t of every node i of `graph`, in order.
void AppendNonZeroCoordinates(std::vector<NdArray<int, 2>>& coordinates, const Graph<int, int, DynamicArray>& graph,
                              int offset);
// A copy of `matrix` without its zero entries (blockSize <= 1), its all-zero-bits 3 x 3 blocks
// (blockSize 3; rows of a block row store their blocks at the same positions) or its all-zero
// blockSize x blockSize blocks (other sizes; a NaN counts as non-zero, -0 as zero).
SparseMatrix<float> DuplicateAndPrune(SparseMatrixView<float const> matrix, int blockSize);

// Dirichlet rows: for each listed index i, row r = i + offset (skipped outside the matrix) becomes 0
// and, when diagonalValue is not 0 and the row stores (r, r), that entry becomes diagonalValue.
// Sparse kinds run in parallel chunks over the list.
void SetZeroOnRows(SparseMatrixView<float> matrix, Span<int const> indices, int offset, float diagonalValue);
void SetZeroOnRows(BlockSparseMatrixView<float, 3> matrix, Span<int const> indices, int offset, float diagonalValue);
void SetZeroOnRows(BlockSparseMatrixView<float, 4> matrix, Span<int const> indices, int offset, float diagonalValue);
// Dense: (r, r) becomes diagonalValue whenever r is below the column count.
void SetZeroOnRows(Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> matrix,
                   Span<int const> indices, int offset, float diagonalValue);
// Entry i + offset of the vector becomes 0.
void SetZeroOnRows(Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> vector,
                   Span<int const> indices, int offset);
void SetZeroOnRows(const WritableMatrixViewVariant<float>& matrix, Span<int const> indices, int offset,
                   float diagonalValue);

// Dirichlet columns: for each listed index i, every stored entry of column c = i + offset (skipped
// outside the matrix) becomes 0; the diagonal is not restored. `symmetricPair` holds the matrix
// with the transposed pattern, of the same kind; a non-empty `valueIndexCache` lists the value
// positions to clear instead. The dense kind uses neither.
void SetZeroOnCols(SparseMatrixView<float> matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache);
void SetZeroOnCols(BlockSparseMatrixView<float, 3> matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache);
void SetZeroOnCols(BlockSparseMatrixView<float, 4> matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache);
void SetZeroOnCols(Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> matrix,
                   Span<int const> indices, int offset, const MatrixViewVariant<float>& symmetricPair,
                   Span<int const> valueIndexCache);
void SetZeroOnCols(const WritableMatrixViewVariant<float>& matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache);

// matrix(g.firstIndex + i, h.firstIndex + l) += block(g.sourceOffset + i, h.sourceOffset + l) for
// every row group g, column group h (ascending firstIndex) and i < g.count, l < h.count. An entry
// the sparse kinds do not store is reported and skipped. Sequential.
void MatAddSubBlocks(SparseMatrixView<float> matrix, Span<IndexGroup const> rowGroups, Span<IndexGroup const> colGroups,
                     Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> block);
void MatAddSubBlocks(BlockSparseMatrixView<float, 3> matrix, Span<IndexGroup const> rowGroups,
                     Span<IndexGroup const> colGroups,
                     Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> block);
void MatAddSubBlocks(BlockSparseMatrixView<float, 4> matrix, Span<IndexGroup const> rowGroups,
                     Span<IndexGroup const> colGroups,
                     Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> block);
void MatAddSubBlocks(Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> matrix,
                     Span<IndexGroup const> rowGroups, Span<IndexGroup const> colGroups,
                     Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> block);
void MatAddSubBlocks(WritableMatrixViewVariant<float>& matrix, Span<IndexGroup const> rowGroups,
                     Span<IndexGroup const> colGroups,
                     Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> block);

namespace details {

// `out` (the owning matrix of A's kind, scalar and block size) becomes A with the pattern of fill
// level p: the pattern of the (p + 1)-th boolean power of A's graph, rows sorted ascending, A's
// values at A's positions and zeros at the fill. Level 0 (or below) is an exact copy of A. A is
// square, every row stores its diagonal and its columns ascend. Not the level of fill of symbolic
// elimination: a tridiagonal A gives a pentadiagonal level 1.
template <typename M, typename Out>
requires(!kIsDenseMatrix<M>) void ConvertToFillLevel(int p, const M& A, Out& out) {
    if (p <= 0) {
        out.Reset(A);
        return;
    }
    const int rows = A._ptr.size() == 0 ? 0 : int(A._ptr.size()) - 1;
    using Offsets = std::remove_cvref_t<decltype(A._ptr)>;
    using Indices = std::remove_cvref_t<decltype(A._idx)>;
    const Graph<typename Indices::value_type const, typename Offsets::value_type const, SpanCI> V(
        SpanCI<typename Offsets::value_type const>(A._ptr.data(), int(A._ptr.size())),
        SpanCI<typename Indices::value_type const>(A._idx.data(), int(A._idx.size())));
    Graph<int, int, DynamicArray> G(DynamicArray<int>(A._ptr.begin(), A._ptr.end(), GetDefaultAllocator()),
                                    DynamicArray<int>(A._idx.begin(), A._idx.end(), GetDefaultAllocator()));
    // each step composes with A's own pattern, not with the growing one
    for (int step = 0; step < p; ++step) G = Traverse(G, V).SortTargets(std::less<int>());
    if (rows == 0) {
        out.Reset();
        return;
    }
    out.Reset(A._numCols, std::move(G));
    out += A;
}

// The dense form supports level 0 only: `out` becomes the row-major copy of A.
template <typename M, typename Out>
requires kIsDenseMatrix<M> void ConvertToFillLevel(int p, const M& A, Out& out) {
    TAVIK_CHECK(p == 0, "Only zero fill-in level is supported for dense matrices.");
    const int n = A.Rows();
    const int m = A.Cols();
    out.Resize(n, m);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) out(i, j) = A(i, j);
}

}  // namespace details

}  // namespace tavik
