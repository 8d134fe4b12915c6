#pragma once
// Compressed sparse rows: row r stores the entries _ptr[r] .. _ptr[r + 1] - 1, column _idx[k] and
// value _v[k]. One class template is the owning matrix (Storage = DynamicArray, each array with
// its own allocator) and the view over borrowed arrays (SparseMatrixViewType_<...>::Storage, a
// pointer and a 32-bit count per array); solvers and preconditioners work on views.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/compressed_rows.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/graph.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace tavik {

template <typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
class SparseMatrix;

// Names the borrowed storage of a view (`Storage`) and the view type (`type`): offsets and
// indices const, values as `Scalar` says.
template <typename Scalar, typename OffsetType, typename IndexType>
struct SparseMatrixViewType_ {
    template <typename T>
    using Storage = details::SpanCI<T>;
    using type = SparseMatrix<Scalar, OffsetType const, IndexType const, Storage>;
};

// View with int offsets and indices: read-only for `Scalar const`, writable values otherwise.
template <typename Scalar>
using SparseMatrixView = typename SparseMatrixViewType_<Scalar, int, int>::type;

// The storage, its special members and Reset come from details::CompressedRows: _numCols
// columns, _ptr with Rows() + 1 offsets or none, and the column _idx[k] and value _v[k] of every
// entry, row after row.
template <typename Scalar, typename OffsetType = int, typename IndexType = int,
          template <typename> class Storage = DynamicArray>
class SparseMatrix : public details::CompressedRows<SparseMatrix<Scalar, OffsetType, IndexType, Storage>, Scalar,
                                                    OffsetType, IndexType, Storage> {
    using Base = details::CompressedRows<SparseMatrix, Scalar, OffsetType, IndexType, Storage>;

public:
    using ScalarType = Scalar;
    using Base::kOwning;
    using ConstView = typename SparseMatrixViewType_<Scalar const, std::remove_const_t<OffsetType>,
                                                     std::remove_const_t<IndexType>>::type;
    using Base::_idx;
    using Base::_numCols;
    using Base::_ptr;
    using Base::_v;
    using Base::Reset;

    // 0 rows, 0 columns, no entries.
    SparseMatrix() = default;
    // Takes the three arrays over (owning) or views them; asserts that `idx` and `v` have one
    // size and that the last offset is that size.
    SparseMatrix(int cols, Storage<OffsetType> ptr, Storage<IndexType> idx, Storage<Scalar> v)
        : Base(cols, std::move(ptr), std::move(idx), std::move(v)) {
        CheckSizes();
    }
    // The pattern's offsets and targets become _ptr and _idx (moved, allocators kept; the graph is
    // left empty); one zero value per entry from the default allocator.
    template <typename... Unused>
    requires kOwning SparseMatrix(int cols, Graph<int, int, DynamicArray>&& pattern, const Unused&...)
        : Base(cols, std::move(pattern), 1) {
        CheckSizes();
    }
    // Copies the pattern (owning graph or view) into arrays from the default allocator; values zero.
    template <typename T, typename O, template <typename> class S, typename... Unused>
    requires kOwning SparseMatrix(int cols, const Graph<T, O, S>& pattern, const Unused&...) : Base(cols, pattern, 1) {
        CheckSizes();
    }
    // Owning: copies the arrays onto the default allocator. View: views the other's arrays.
    template <typename S2, typename O2, typename I2, template <typename> class St2>
    requires(!std::is_same_v<SparseMatrix, SparseMatrix<S2, O2, I2, St2>>) &&
        details::kAdoptable<kOwning, Scalar, S2>&& details::kAdoptable<kOwning, OffsetType, O2>&& details::kAdoptable<
            kOwning, IndexType, I2> &&
        (kOwning || std::is_const_v<Scalar> ||
         !details::kIsOwningStorage<St2>)SparseMatrix(const SparseMatrix<S2, O2, I2, St2>& other)
        : Base(details::AdoptArrays{}, other) {}
    // A writable-value view of another matrix's arrays.
    template <typename O2, typename I2, template <typename> class St2>
    requires(!kOwning && !std::is_const_v<Scalar> && !std::is_same_v<SparseMatrix, SparseMatrix<Scalar, O2, I2, St2>> &&
             std::is_convertible_v<O2*, OffsetType*> && std::is_convertible_v<I2*, IndexType*>)
        SparseMatrix(SparseMatrix<Scalar, O2, I2, St2>& other)
        : Base(details::AdoptArrays{}, other) {}

    // The special members are those of the storage: a copy copies each array with its source
    // array's allocator (owning) or the pointers (view); a move takes the arrays and leaves the
    // source three empty ones; destruction frees _v, then _idx, then _ptr.

    // Offsets minus one, 0 without offsets.
    int Rows() const { return _ptr.size() == 0 ? 0 : static_cast<int>(_ptr.size()) - 1; }
    int Cols() const { return _numCols; }
    // Stored entries.
    int NumNonZeros() const { return static_cast<int>(_v.size()); }
    // A read-only view of this matrix's arrays.
    ConstView AsConstView() const { return ConstView(*this); }

    // Adds every stored entry of `other` (no more rows or columns than this matrix, rows with
    // ascending columns like this one's) into the same entry here. An entry this matrix does not
    // store is reported and skipped.
    template <typename S2, typename O2, typename I2, template <typename> class St2>
    requires(!std::is_const_v<Scalar>) && std::is_same_v<std::remove_const_t<S2>, Scalar> SparseMatrix& operator+=(
                                              const SparseMatrix<S2, O2, I2, St2>& other);

    // The value stored at (row, col), or 0; found also in rows whose columns are not sorted.
    std::remove_const_t<Scalar> operator()(int row, int col) const;

    // Y = A X on the rows [rowBegin, rowEnd), X having numCols columns, through accessors: x
    // indexed by A's columns, y by A's rows (a destination accessor says how results combine).
    // Only those rows of Y are touched; X must not alias Y. Parallel chunks of ~50000 flops.
    template <typename XAccessor, typename YAccessor>
    void AccessorApplyToRange(const XAccessor& x, const YAccessor& y, int rowBegin, int rowEnd, int numCols) const;
    // y = A x on the rows [rowBegin, rowEnd) for dense column vectors (or column-major matrices).
    template <typename X, typename Y>
    void ApplyToRange(const X& x, Y&& y, int rowBegin, int rowEnd) const;
    // y = A x on all rows.
    template <typename X, typename Y>
    void Apply(const X& x, Y&& y) const;

private:
    void CheckSizes() const {
        TAVIK_ASSERT(isize(_idx) == isize(_v), "Size mismatch");
        TAVIK_ASSERT(_ptr.empty() || (_ptr.back() == isize(_v)), "Invalid pointer offset.");
    }
};

template <typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
template <typename S2, typename O2, typename I2, template <typename> class St2>
requires(!std::is_const_v<Scalar>) &&
    std::is_same_v<std::remove_const_t<S2>, Scalar> SparseMatrix<Scalar, OffsetType, IndexType, Storage>& SparseMatrix<
        Scalar, OffsetType, IndexType, Storage>::operator+=(const SparseMatrix<S2, O2, I2, St2>& other) {
    TAVIK_ASSERT(other.Rows() <= this->Rows());
    TAVIK_ASSERT(other.Cols() <= this->Cols());
    // rows this matrix does not have are never searched
    const int rows = std::min(other.Rows(), this->Rows());
    for (int r = 0; r < rows; ++r) {
        // each row is searched once from left to right, never past its end
        const IndexType* idx = _idx.data();
        int cursor = _ptr[r];
        const int end = _ptr[r + 1];
        for (int k = other._ptr[r]; k < other._ptr[r + 1]; ++k) {
            const int col = other._idx[k];
            const int p = static_cast<int>(std::lower_bound(idx + cursor, idx + end, col) - idx);
            const bool stored = p < end && idx[p] == col;
            TAVIK_ASSERT(stored, "Entry (%d, %d) is not stored in the destination matrix", r, col);
            if (!stored) continue;
            _v[p] += other._v[k];
            cursor = p + 1;
        }
    }
    return *this;
}

template <typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
std::remove_const_t<Scalar> SparseMatrix<Scalar, OffsetType, IndexType, Storage>::operator()(int row, int col) const {
    const int begin = _ptr[row];
    const int end = _ptr[row + 1];
    const IndexType* idx = _idx.data();
    int p = static_cast<int>(std::lower_bound(idx + begin, idx + end, col) - idx);
    // an unsorted row can hide the entry from the bisection
    if (p == end || idx[p] != col) p = static_cast<int>(std::find(idx + begin, idx + end, col) - idx);
    return p == end ? std::remove_const_t<Scalar>(0) : _v[p];
}

namespace details {
// A compressed-row matrix, owning or view, may be the left operand of a product with a dense matrix.
template <typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
inline constexpr bool kIsSparseProductOperand<SparseMatrix<Scalar, OffsetType, IndexType, Storage>> = true;
}  // namespace details

}  // namespace tavik

// the product kernels, and the instances compiled once in the library
#include <tavik_core/linear_algebra/sparse_matrix_utils_inl.h>
