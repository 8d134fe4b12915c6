#pragma once
// Building blocks of the dense matrix: storage order and ownership, sizes fixed by the type or
// held at run time, the three kinds of element storage (owning buffer, owning array, view) and
// the base that holds a matrix's data.
#include <tavik/allocator.h>
#include <tavik_core/utils/debug_inl.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>
#include <type_traits>

namespace tavik {

// Empty tag base of every matrix.
class NewMatrix {};

namespace krylov {

// Storage order of a matrix; the values are reflected.
enum class Direction : int32_t { RowMajor = 0, ColMajor = 1 };

// Whether a matrix owns its elements; the device values name no storage of this library.
enum class Ownership : int32_t { Owner = 0, View = 1, Cuda = 2, CudaView = 3 };

}  // namespace krylov

namespace details {

// A size or stride: the constant N, or an int held at run time when N is -1. Both read as int.
template <int N>
struct IntOrEmpty {
    constexpr IntOrEmpty() = default;
    constexpr explicit IntOrEmpty(int) {}
    constexpr operator int() const { return N; }
};

template <>
struct IntOrEmpty<-1> {
    int value = 0;
    constexpr IntOrEmpty() = default;
    constexpr explicit IntOrEmpty(int value_) : value(value_) {}
    constexpr operator int() const { return value; }
};

}  // namespace details

namespace krylov {

namespace details {

// One size field of a matrix: the constant N (no storage) or an int when N is -1. The tag keeps
// the row, column and leading-dimension fields distinct types, so fixed ones take no room.
template <int N, int Tag>
struct SizeField {
    constexpr int Get() const { return N; }
    constexpr void Set(int) {}
};

template <int Tag>
struct SizeField<-1, Tag> {
    int value = 0;
    constexpr int Get() const { return value; }
    constexpr void Set(int v) { value = v; }
};

template <typename Scalar, int Size, Ownership O>
struct BaseStorage;

// Owning buffer of exactly `count` elements, requested from and returned to `allocator` with
// count x sizeof(Scalar) bytes at the alignment of Scalar. Never copied implicitly.
template <typename Scalar>
struct BaseStorage<Scalar, -1, Ownership::Owner> {
    Scalar* data = nullptr;  // null while no buffer is held
    uint64_t count = 0;      // elements of the buffer
    Allocator* allocator = GetDefaultAllocator();  // never null

    BaseStorage() = default;
    // Empty storage on `allocator_`, the default allocator when null.
    explicit BaseStorage(Allocator* allocator_) : allocator(allocator_ ? allocator_ : GetDefaultAllocator()) {}
    BaseStorage(const BaseStorage&) = delete;
    BaseStorage& operator=(const BaseStorage&) = delete;
    ~BaseStorage() { Release(); }

    // Requests a buffer of `n` elements (a request also for 0); the storage must hold none. What
    // the allocator throws leaves the storage without buffer.
    void Allocate(uint64_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(Scalar)) throw std::bad_array_new_length();
        data = static_cast<Scalar*>(allocator->do_allocate(n * sizeof(Scalar), alignof(Scalar)));
        count = n;
    }

    // Returns the buffer, if any, to the allocator.
    void Release() {
        if (data) allocator->do_deallocate(data, count * sizeof(Scalar), alignof(Scalar));
        data = nullptr;
        count = 0;
    }

    // Takes the buffer of `other`, which is left without one; the allocators stay in place.
    void TakeBuffer(BaseStorage& other) {
        data = other.data;
        count = other.count;
        other.data = nullptr;
        other.count = 0;
    }
};

// The elements of a fixed-size owning matrix, inside the object; zero when constructed.
template <typename Scalar, int Size>
struct BaseStorage<Scalar, Size, Ownership::Owner> {
    static_assert(Size > 0);
    Scalar values[Size] = {};
};

// A view: the first element of storage that belongs to someone else.
template <typename Scalar>
struct BaseStorage<Scalar, -1, Ownership::View> {
    Scalar* data = nullptr;
};

}  // namespace details

// Data of a matrix and what reads it: sizes, elements, allocator. Element (i, j) lies at
// i + j x ld (column-major) or i x ld + j (row-major) from the first element. Owning matrices are
// packed; views may have a leading dimension of their own (-1: held at run time, N > 0: fixed).
template <typename T, int NumRows, int NumCols, Direction Dir, Ownership Own, int LeadDim>
class BaseMatrix {
public:
    using Scalar = T;
    using ValueType = std::remove_const_t<T>;
    static constexpr int kRows = NumRows;  // -1: held at run time
    static constexpr int kCols = NumCols;  // -1: held at run time
    static constexpr Direction kDirection = Dir;
    static constexpr Ownership kOwnership = Own;
    static constexpr int kLeadingDim = LeadDim;  // 0: packed
    static constexpr bool kIsOwner = Own == Ownership::Owner || Own == Ownership::Cuda;
    static constexpr bool kIsCuda = Own == Ownership::Cuda || Own == Ownership::CudaView;
    static constexpr bool kIsView = Own == Ownership::View;
    static constexpr bool kIsFixedSize = NumRows > 0 && NumCols > 0;
    // a buffer from an Allocator: owning with a run-time size
    static constexpr bool kHasAllocator = kIsOwner && !kIsFixedSize;

    static_assert(!kIsCuda, "device storage is not part of this library");
    static_assert((NumRows > 0 || NumRows == -1) && (NumCols > 0 || NumCols == -1), "sizes are positive or -1");
    static_assert(LeadDim >= -1, "a leading dimension is 0 (packed), -1 (run time) or positive");
    static_assert(!kIsOwner || LeadDim == 0, "owning matrices are packed");
    static_assert(!kIsOwner || !std::is_const_v<T>, "only views have a const scalar");

    int Rows() const { return _rows.Get(); }
    int Cols() const { return _cols.Get(); }
    // Elements between the starts of consecutive columns (column-major) or rows (row-major).
    int LeadingDimension() const {
        if constexpr (LeadDim != 0) return _ld.Get();
        else return Dir == Direction::ColMajor ? Rows() : Cols();
    }

    // First element; null while an owning matrix holds no buffer. A view hands out its pointer
    // also when the view object itself is const.
    auto data() const {
        if constexpr (kIsView) return _storage.data;
        else if constexpr (kIsFixedSize) return static_cast<const T*>(_storage.values);
        else return static_cast<const T*>(_storage.data);
    }
    T* data()
        requires(!kIsView)
    {
        if constexpr (kIsFixedSize) return _storage.values;
        else return _storage.data;
    }

    // The allocator of the buffer; never null.
    Allocator* GetAllocator() const
        requires kHasAllocator
    {
        return _storage.allocator;
    }

    // Element (i, j); the indices are not checked.
    decltype(auto) operator()(int i, int j) const { return data()[Offset(i, j)]; }
    T& operator()(int i, int j)
        requires(!kIsView)
    {
        return data()[Offset(i, j)];
    }

    // Owning matrix from a nested list of rows: as many rows as inner lists (or the fixed row
    // count), as many columns as the first inner list (or the fixed column count). Every row
    // must have that many values; missing values are zero and surplus ones are dropped.
    BaseMatrix(std::initializer_list<std::initializer_list<ValueType>> rows)
        requires(kIsOwner && !kIsCuda)
    {
        const int numRows = NumRows > 0 ? NumRows : int(rows.size());
        const int numCols = NumCols > 0 ? NumCols : (rows.size() == 0 ? 0 : int(rows.begin()->size()));
        SetSizes(numRows, numCols);
        if constexpr (kHasAllocator) {
            const uint64_t count = uint64_t(numRows) * uint64_t(numCols);
            if (count != 0) _storage.Allocate(count);
        }
        TAVIK_ASSERT(rows.size() == size_t(this->Rows()), "Inconsistent number of rows");
        int r = 0;
        for (const std::initializer_list<ValueType>& row : rows) {
            if (r == numRows) break;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"  // the check compares the list's size_t with the int count
            TAVIK_ASSERT(row.size() == this->Cols(), "Inconsistent number of columns");
#pragma GCC diagnostic pop
            int c = 0;
            for (const ValueType& value : row) {
                if (c == numCols) break;
                (*this)(r, c++) = value;
            }
            for (; c < numCols; ++c) (*this)(r, c) = ValueType();
            ++r;
        }
        for (; r < numRows; ++r)
            for (int c = 0; c < numCols; ++c) (*this)(r, c) = ValueType();
    }

protected:
    BaseMatrix() = default;
    explicit BaseMatrix(Allocator* allocator)
        requires kHasAllocator
        : _storage(allocator) {}
    // A view of `first` with the given sizes (a size the type fixes keeps its value) and leading
    // dimension (read only when the type holds it at run time).
    BaseMatrix(T* first, int rows, int cols, int leadingDim)
        requires kIsView
    {
        SetSizes(rows, cols);
        _ld.Set(leadingDim);
        _storage.data = first;
    }

    // Stores the run-time sizes; a size the type fixes keeps its value.
    void SetSizes(int rows, int cols) {
        _rows.Set(rows);
        _cols.Set(cols);
    }

    ptrdiff_t Offset(int i, int j) const {
        const ptrdiff_t ld = LeadingDimension();
        return Dir == Direction::ColMajor ? ptrdiff_t(i) + ptrdiff_t(j) * ld : ptrdiff_t(i) * ld + ptrdiff_t(j);
    }

    using Storage = std::conditional_t<
        kIsView, details::BaseStorage<T, -1, Ownership::View>,
        std::conditional_t<kIsFixedSize, details::BaseStorage<T, (NumRows > 0 ? NumRows : 1) * (NumCols > 0 ? NumCols : 1), Ownership::Owner>,
                           details::BaseStorage<T, -1, Ownership::Owner>>>;

    [[no_unique_address]] details::SizeField<NumRows, 0> _rows;
    [[no_unique_address]] details::SizeField<NumCols, 1> _cols;
    [[no_unique_address]] details::SizeField<LeadDim, 2> _ld;  // unused when packed
    Storage _storage;
};

}  // namespace krylov

}  // namespace tavik
