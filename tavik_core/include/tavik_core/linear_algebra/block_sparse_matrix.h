#pragma once
// Block compressed rows of dense B x B blocks (B = 3 or 4): block row i stores the blocks
// _ptr[i] .. _ptr[i + 1] - 1 at block columns _idx[k]. Values use the strip layout: block row i
// with n blocks owns the B B n scalars from B B _ptr[i]; scalar row r of the block row is the run
// of B n scalars from r B n, the B entries of row r of each block side by side, so entry (r, c)
// of the k-th block is _v[B B _ptr[i] + r B n + B k + c]. Owning (DynamicArray) or a view.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/compressed_rows.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/graph.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik {

template <typename Scalar, int BlockSize, typename OffsetType, typename IndexType, template <typename> class Storage>
class BlockSparseMatrix;

namespace details {

// Names the borrowed storage of a view (`Storage`) and the view type (`Type`).
template <typename Scalar, int BlockSize, typename OffsetType, typename IndexType>
struct BlockSparseMatrixViewType_ {
    template <typename T>
    using Storage = SpanCI<T>;
    using Type = BlockSparseMatrix<Scalar, BlockSize, OffsetType const, IndexType const, Storage>;
};

// Largest number of blocks in one block row; 0 with fewer than two offsets.
template <typename Offsets>
int LargestBlockRowLength(const Offsets& offsets) {
    int largest = 0;
    for (int i = 0; i + 1 < static_cast<int>(offsets.size()); ++i)
        largest = std::max(largest, static_cast<int>(offsets[i + 1] - offsets[i]));
    return largest;
}

}  // namespace details

// View with int offsets and indices: read-only for `Scalar const`, writable values otherwise.
template <typename Scalar, int BlockSize>
using BlockSparseMatrixView = typename details::BlockSparseMatrixViewType_<Scalar, BlockSize, int, int>::Type;

// The storage, the copies and Reset come from details::CompressedRows: _numCols block columns,
// _ptr with BlockRows() + 1 offsets or none, the block column _idx[k] of every block, block row
// after block row, and B B scalars per block in _v in the strip layout.
template <typename Scalar, int BlockSize, typename OffsetType = int, typename IndexType = int,
          template <typename> class Storage = DynamicArray>
class BlockSparseMatrix
    : public details::CompressedRows<BlockSparseMatrix<Scalar, BlockSize, OffsetType, IndexType, Storage>, Scalar,
                                     OffsetType, IndexType, Storage> {
    using Base = details::CompressedRows<BlockSparseMatrix, Scalar, OffsetType, IndexType, Storage>;
    static constexpr int kBlockArea = BlockSize * BlockSize;

public:
    using ScalarType = Scalar;
    static constexpr int kBlockSize = BlockSize;
    using Base::kOwning;
    using ConstView =
        typename details::BlockSparseMatrixViewType_<Scalar const, BlockSize, std::remove_const_t<OffsetType>,
                                                     std::remove_const_t<IndexType>>::Type;
    using Base::_idx;
    using Base::_numCols;
    using Base::_ptr;
    using Base::_v;
    using Base::Reset;

    // No block rows, no blocks.
    BlockSparseMatrix() = default;
    // Takes the three arrays over (owning) or views them, sizes as they come.
    BlockSparseMatrix(int blockCols, Storage<OffsetType> ptr, Storage<IndexType> idx, Storage<Scalar> v)
        : Base(blockCols, std::move(ptr), std::move(idx), std::move(v)),
          _maxBlockRowLength(details::LargestBlockRowLength(_ptr)) {}
    // The pattern's offsets and block columns become the matrix's (moved, allocators kept; the
    // graph is left empty); B B zero values per block from the default allocator.
    template <typename... Unused>
    requires kOwning BlockSparseMatrix(int blockCols, Graph<int, int, DynamicArray>&& pattern, const Unused&...)
        : Base(blockCols, std::move(pattern), kBlockArea), _maxBlockRowLength(details::LargestBlockRowLength(_ptr)) {}
    // Copies the pattern into arrays from the default allocator; values zero.
    template <typename T, typename O, template <typename> class S, typename... Unused>
    requires kOwning BlockSparseMatrix(int blockCols, const Graph<T, O, S>& pattern, const Unused&...)
        : Base(blockCols, pattern, kBlockArea), _maxBlockRowLength(details::LargestBlockRowLength(_ptr)) {}
    // Owning: copies the arrays onto the default allocator. View: views the other's arrays. The
    // largest block-row length is taken over.
    template <typename S2, typename O2, typename I2, template <typename> class St2>
    requires(!std::is_same_v<BlockSparseMatrix, BlockSparseMatrix<S2, BlockSize, O2, I2, St2>>) &&
        details::kAdoptable<kOwning, Scalar, S2>&& details::kAdoptable<kOwning, OffsetType, O2>&& details::kAdoptable<
            kOwning, IndexType, I2> &&
        (kOwning || std::is_const_v<Scalar> ||
         !details::kIsOwningStorage<St2>)BlockSparseMatrix(const BlockSparseMatrix<S2, BlockSize, O2, I2, St2>& other)
        : Base(details::AdoptArrays{}, other), _maxBlockRowLength(other.MaxBlockRowLength()) {}
    // A writable-value view of another matrix's arrays.
    template <typename O2, typename I2, template <typename> class St2>
    requires(!kOwning && !std::is_const_v<Scalar> &&
             !std::is_same_v<BlockSparseMatrix, BlockSparseMatrix<Scalar, BlockSize, O2, I2, St2>> &&
             std::is_convertible_v<O2*, OffsetType*> && std::is_convertible_v<I2*, IndexType*>)
        BlockSparseMatrix(BlockSparseMatrix<Scalar, BlockSize, O2, I2, St2>& other)
        : Base(details::AdoptArrays{}, other), _maxBlockRowLength(other.MaxBlockRowLength()) {}

    // Copies each array with its source array's allocator (owning) or the pointers (view).
    BlockSparseMatrix(const BlockSparseMatrix&) = default;
    // Takes the arrays; the source keeps no blocks.
    BlockSparseMatrix(BlockSparseMatrix&& other) noexcept
        : Base(std::move(other)), _maxBlockRowLength(std::exchange(other._maxBlockRowLength, 0)) {}
    BlockSparseMatrix& operator=(const BlockSparseMatrix&) = default;
    BlockSparseMatrix& operator=(BlockSparseMatrix&& other) { return this == &other ? *this : Reset(std::move(other)); }
    // Frees the values, then the block columns, then the offsets.
    ~BlockSparseMatrix() = default;

    // Offsets minus one, 0 without offsets.
    int BlockRows() const { return _ptr.size() == 0 ? 0 : static_cast<int>(_ptr.size()) - 1; }
    int BlockCols() const { return _numCols; }
    int Rows() const { return BlockSize * BlockRows(); }
    int Cols() const { return BlockSize * _numCols; }
    int NumNonZeroBlocks() const { return static_cast<int>(_idx.size()); }
    // Blocks stored in the block rows [begin, end) (0 when end <= begin); end <= BlockRows().
    int NumNonZeroBlocksInBlockRowRange(int begin, int end) const {
        return end <= begin ? 0 : static_cast<int>(_ptr[end] - _ptr[begin]);
    }
    // Largest number of blocks in one block row; per-block-row scratch needs B times as many scalars.
    int MaxBlockRowLength() const { return _maxBlockRowLength; }
    // Position in _v of entry (r, c) of the k-th stored block of block row i.
    int ValueIndex(int i, int k, int r, int c) const {
        const int n = _ptr[i + 1] - _ptr[i];
        return kBlockArea * _ptr[i] + r * BlockSize * n + BlockSize * k + c;
    }
    // A read-only view of this matrix's arrays.
    ConstView AsConstView() const { return ConstView(*this); }

    // Adds every stored block of `other` (no more block rows or columns than this matrix, block
    // rows with ascending block columns like this one's) into the same block here. A block this
    // matrix does not store is reported and skipped.
    template <typename S2, typename O2, typename I2, template <typename> class St2>
    requires(!std::is_const_v<Scalar>) && std::is_same_v<std::remove_const_t<S2>, Scalar> BlockSparseMatrix& operator+=(
                                              const BlockSparseMatrix<S2, BlockSize, O2, I2, St2>& other);

    // Y = A X on the scalar rows [rowBegin, rowEnd) (multiples of B), X having numCols columns,
    // through accessors: x indexed by A's scalar columns, y by its scalar rows (a destination
    // accessor says how results combine). Only those rows of Y are touched; X must not alias Y.
    template <typename XAccessor, typename YAccessor>
    void AccessorApplyToRange(const XAccessor& x, const YAccessor& y, int rowBegin, int rowEnd, int numCols) const;
    // y = A x on the rows [rowBegin, rowEnd) for dense column-major vectors or matrices.
    template <typename X, typename Y>
    void ApplyToRange(const X& x, Y&& y, int rowBegin, int rowEnd) const;
    // y = A x on all rows; nothing for an empty matrix.
    template <typename X, typename Y>
    void Apply(const X& x, Y&& y) const;

private:
    int _maxBlockRowLength = 0;
};

template <typename Scalar, int BlockSize, typename OffsetType, typename IndexType, template <typename> class Storage>
template <typename S2, typename O2, typename I2, template <typename> class St2>
requires(!std::is_const_v<Scalar>) &&
    std::is_same_v<std::remove_const_t<S2>, Scalar> BlockSparseMatrix<
        Scalar, BlockSize, OffsetType, IndexType,
        Storage>& BlockSparseMatrix<Scalar, BlockSize, OffsetType, IndexType,
                                    Storage>::operator+=(const BlockSparseMatrix<S2, BlockSize, O2, I2, St2>& other) {
    TAVIK_ASSERT(other.BlockRows() <= this->BlockRows());
    TAVIK_ASSERT(other.BlockCols() <= this->BlockCols());
    // block rows this matrix does not have are never searched
    const int blockRows = std::min(other.BlockRows(), this->BlockRows());
    for (int i = 0; i < blockRows; ++i) {
        // each block row is searched once from left to right, never past its end
        const IndexType* idx = _idx.data();
        const int begin = _ptr[i];
        const int end = _ptr[i + 1];
        int cursor = begin;
        for (int q = 0; q < other._ptr[i + 1] - other._ptr[i]; ++q) {
            const int blockCol = other._idx[other._ptr[i] + q];
            const int p = static_cast<int>(std::lower_bound(idx + cursor, idx + end, blockCol) - idx);
            const bool stored = p < end && idx[p] == blockCol;
            TAVIK_ASSERT(stored, "Block (%d, %d) is not stored in the destination matrix", i, blockCol);
            if (!stored) continue;
            for (int r = 0; r < BlockSize; ++r)
                for (int c = 0; c < BlockSize; ++c)
                    _v[ValueIndex(i, p - begin, r, c)] += other._v[other.ValueIndex(i, q, r, c)];
            cursor = p + 1;
        }
    }
    return *this;
}

// An operator in one of the solver's four storage forms, owning: block-sparse 3 x 3, block-sparse
// 4 x 4, compressed rows, dense column-major.
template <typename Scalar>
using OwningMatrixVariant =
    std::variant<BlockSparseMatrix<Scalar, 3>, BlockSparseMatrix<Scalar, 4>, SparseMatrix<Scalar>,
                 Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>>;
// The same four forms as read-only views, in the same order.
template <typename Scalar>
using MatrixViewVariant =
    std::variant<BlockSparseMatrixView<Scalar const, 3>, BlockSparseMatrixView<Scalar const, 4>,
                 SparseMatrixView<Scalar const>,
                 Matrix<Scalar const, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>>;
// The same four forms as views with writable values, in the same order.
template <typename Scalar>
using WritableMatrixViewVariant =
    std::variant<BlockSparseMatrixView<Scalar, 3>, BlockSparseMatrixView<Scalar, 4>, SparseMatrixView<Scalar>,
                 Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>>;

// The read-only view of the matrix the variant holds, at the same alternative index; it borrows the
// matrix's arrays. The variant must hold a value.
template <typename Scalar>
MatrixViewVariant<Scalar> AsConstView(const OwningMatrixVariant<Scalar>& matrix) {
    return std::visit(
        [](const auto& m) -> MatrixViewVariant<Scalar> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (details::kIsDenseMatrix<M>) {
                using View = std::variant_alternative_t<3, MatrixViewVariant<Scalar>>;
                return View(m.data(), m.Rows(), m.Cols());
            } else {
                return m.AsConstView();
            }
        },
        matrix);
}

namespace details {
// A 3 x 3 block-sparse matrix, owning or view, may be the left operand of a product with a dense matrix.
template <typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
inline constexpr bool kIsSparseProductOperand<BlockSparseMatrix<Scalar, 3, OffsetType, IndexType, Storage>> = true;
}  // namespace details

}  // namespace tavik

// the product kernels, and the instances compiled once in the library
#include <tavik_core/linear_algebra/block_sparse_matrix_inl.h>
