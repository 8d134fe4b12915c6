#pragma once
// Conversions between the storage forms of the solvers' matrices: compressed rows made of whole
// B x B blocks (IsBlockable), compressed rows and dense matrices to block-sparse form
// (ToBlockSparseMatrix), dense and block-sparse matrices to compressed rows (ToSparseMatrix), and
// the block pattern of a blockable compressed-row matrix (BlockedStructure). Results own arrays
// from the default allocator and share nothing with their source. B is 3 or 4; the instances for
// float and double are compiled once in src/linear_algebra/utils/matrix_conversions.cpp.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/island_operators.h>

#include <type_traits>
#include <vector>

namespace tavik {

template <typename Scalar>
struct ActorPseudoMatrix;

// The pattern part of a block-sparse matrix: block columns, block-row offsets (block rows + 1,
// the first 0) and the block column of every block.
template <int B, typename OffsetType = int, typename IndexType = int>
struct BlockViewStructure {
    int numBlockCols = 0;
    DynamicArray<OffsetType> ptr;
    DynamicArray<IndexType> idx;
};

// The block pattern of a compressed-row pattern that IsBlockable<B> accepts (`cols` columns, row
// offsets `ptr`, column indices `idx`): offsets ptr[B I] / B^2, and the columns at positions 0, B,
// 2B, ... of row B I divided by B, in stored order. Without offsets: one offset, no blocks.
template <int B, typename OffsetType = int, typename IndexType = int>
BlockViewStructure<B, OffsetType, IndexType> BlockedStructure(int cols, details::SpanCI<const OffsetType> ptr,
                                                              details::SpanCI<const IndexType> idx);

// Whether the pattern (values are not read, stored zeros count) is made of complete B x B blocks
// on the B-grid: both dimensions multiples of B, and the B rows of every block row listing the
// same aligned groups c, c + 1, ..., c + B - 1 in the same order. A matrix without rows is
// blockable when its column count is a multiple of B.
template <int B, typename Scalar>
bool IsBlockable(const SparseMatrix<Scalar, int, int, DynamicArray>& spmat);
template <int B, typename Scalar, template <typename> class Storage>
bool IsBlockable(const SparseMatrix<Scalar const, int const, int const, Storage>& spmat);

// The block-sparse form of `spmat`. A blockable pattern keeps its values array and block order
// unchanged; any other pattern stores every block that holds an entry, block columns ascending,
// unstored entries of those blocks zero and of two entries at one place the later. Dimensions
// that are not multiples of B are a failed check ("Incompatible number of rows (%ld) for
// blocksize (%d)", then the columns) and give the empty matrix.
template <int B, typename Scalar>
BlockSparseMatrix<Scalar, B> ToBlockSparseMatrix(const SparseMatrix<Scalar, int, int, DynamicArray>& spmat);

// The block-sparse form of the dense matrix `mat`: with dropZeroBlocks every block with an entry
// that compares unequal to zero (a NaN included, -0 not), else every block, in row order. The
// same dimension checks as above; more blocks than 32-bit offsets count is a failed check too.
template <int B, typename Scalar>
BlockSparseMatrix<std::remove_const_t<Scalar>, B> ToBlockSparseMatrix(
    const Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>& mat, bool dropZeroBlocks);

// The compressed rows of the dense matrix `matrix` (either direction, owning or view): with
// dropZeros the entries that compare unequal to zero (a NaN included, -0 not), else every entry;
// columns ascend in every row. Entries are counted in 64 bits: more than 32-bit indices hold is a
// failed check ("Too many entries (%ld) for 32-bit indices.") and gives the empty matrix.
template <typename Scalar, int Rows, int Cols, krylov::Direction Dir, krylov::Ownership Own, int LeadDim>
SparseMatrix<std::remove_const_t<Scalar>> ToSparseMatrix(const Matrix<Scalar, Rows, Cols, Dir, Own, LeadDim>& matrix,
                                                         bool dropZeros);

// The compressed rows of a block-sparse matrix: every entry of every stored block, blocks in
// stored order within a row, the values array unchanged. Offsets that do not account for every
// block are a failed check and give the empty matrix.
template <typename Scalar, int kBlockSize, typename OffsetType, typename IndexType, template <typename> class Storage>
SparseMatrix<std::remove_const_t<Scalar>> ToSparseMatrix(
    const BlockSparseMatrix<Scalar, kBlockSize, OffsetType, IndexType, Storage>& mat);

// The dense block of one actor (rows and columns of its matrix, default allocator): the actor
// matrix plus every entry of every coupling block in the actor's rows and columns. A coupling
// block that touches the actor off the diagonal or is not square is a failed check ("Unsupported
// interaction matrix layout.") and is left out.
template <typename Scalar>
Matrix<Scalar, -1, -1> ToMatrix(const ActorPseudoMatrix<Scalar>& in);
// The same into `out`, whose storage is kept when the actor matrix is dense and of out's shape.
template <typename Scalar>
void ToMatrixInto(const ActorPseudoMatrix<Scalar>& in, Matrix<Scalar, -1, -1>& out);

// The actor block as a block-sparse matrix on exactly the pattern of the actor's own block-sparse
// view of block size B: a copy of the view with the coupling blocks added into that pattern
// (details::AddInteractionToBlockSparseMatrix). An actor matrix of another form is a failed check
// and gives the empty matrix. Only kAddInteractions = true exists.
template <int B, bool kAddInteractions, typename Scalar>
BlockSparseMatrix<Scalar, B> ToBlockSparseMatrix(const ActorPseudoMatrix<Scalar>& in);

namespace details {

// Adds the parts of the coupling blocks that fall in the actor block of A (island rows and
// columns from AOffset) into A's stored blocks, in parallel over the rows of each coupling
// ("AddBlockSparseInteraction", "AddSparseInteraction"); values outside A's pattern are dropped
// and the pattern never changes. Couplings that CheckDimensionsOffsets refuses add nothing.
template <bool kAddInteractions, int B, typename Scalar>
void AddInteractionToBlockSparseMatrix(const InteractionMatrixList<Scalar>& interactions,
                                       BlockSparseMatrix<Scalar, B>& A, int AOffset);

// Reports, as failed checks, every coupling block touching A's actor block that cannot be added:
// off the diagonal or not square, dense, block-sparse of size B at an offset on another B-grid,
// or block-sparse of the other block size with stored blocks in the actor's rows.
template <int B, typename Scalar>
void CheckDimensionsOffsets(const InteractionMatrixList<Scalar>& interactions, const BlockSparseMatrix<Scalar, B>& A,
                            int AOffset);

}  // namespace details

}  // namespace tavik

#include <tavik_core/linear_algebra/utils/matrix_conversions_inl.h>
