#pragma once
// Building blocks of the dense matrix: storage order and ownership, sizes fixed by the type or
// held at run time, owning element storage, and the base that holds a matrix's data.
#include <tavik/allocator.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace tavik {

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

}  // namespace details

// Data of a matrix and what reads it: sizes, elements, allocator. Element (i, j) lies at
// i + j x ld (column-major) or i x ld + j (row-major) from the first element.
template <typename T, int NumRows, int NumCols, Direction Dir, Ownership Own, int LeadDim>
class BaseMatrix {
public:
    using Scalar = T;
    static constexpr int kRows = NumRows;  // -1: held at run time
    static constexpr int kCols = NumCols;  // -1: held at run time
    static constexpr Direction kDirection = Dir;
    static constexpr Ownership kOwnership = Own;
    static constexpr int kLeadingDim = LeadDim;  // 0: packed
    static constexpr bool kIsOwner = Own == Ownership::Owner || Own == Ownership::Cuda;
    static constexpr bool kIsCuda = Own == Ownership::Cuda || Own == Ownership::CudaView;

    static_assert(Own == Ownership::Owner && LeadDim == 0 && (NumRows == -1 || NumCols == -1),
                  "storage exists for packed owning matrices with a run-time size only");

    int Rows() const { return _rows; }
    int Cols() const { return _cols; }
    // Elements between the starts of consecutive columns (column-major) or rows (row-major).
    int LeadingDimension() const { return Dir == Direction::ColMajor ? Rows() : Cols(); }
    // First element; null while no buffer is held.
    Scalar* data() { return _storage.data; }
    const Scalar* data() const { return _storage.data; }
    // The allocator of the buffer; never null.
    Allocator* GetAllocator() const { return _storage.allocator; }

    // Element (i, j); the indices are not checked.
    Scalar& operator()(int i, int j) { return data()[Offset(i, j)]; }
    const Scalar& operator()(int i, int j) const { return data()[Offset(i, j)]; }

protected:
    BaseMatrix() = default;
    explicit BaseMatrix(Allocator* allocator) : _storage(allocator) {}

    // Stores the run-time sizes; a size the type fixes keeps its value.
    void SetSizes(int rows, int cols) {
        if constexpr (NumRows == -1) _rows = tavik::details::IntOrEmpty<-1>(rows);
        if constexpr (NumCols == -1) _cols = tavik::details::IntOrEmpty<-1>(cols);
    }

    ptrdiff_t Offset(int i, int j) const {
        const ptrdiff_t ld = LeadingDimension();
        return Dir == Direction::ColMajor ? i + j * ld : i * ld + j;
    }

    [[no_unique_address]] tavik::details::IntOrEmpty<NumRows> _rows;
    [[no_unique_address]] tavik::details::IntOrEmpty<NumCols> _cols;
    details::BaseStorage<T, -1, Own> _storage;
};

}  // namespace krylov

}  // namespace tavik
