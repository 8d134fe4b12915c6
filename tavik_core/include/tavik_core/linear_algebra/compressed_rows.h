#pragma once
// The storage that the compressed-row matrices share, scalar entries (SparseMatrix) or dense
// blocks (BlockSparseMatrix): the pattern's column count, its offsets and indices, and the values,
// each array owned (DynamicArray, with its own allocator) or borrowed (SpanCI); with the ways to
// fill the arrays, to copy or view another matrix's and to rebuild a matrix in place.
#include <tavik/dynamic_array.h>
#include <tavik_core/utils/graph.h>

#include <new>
#include <type_traits>
#include <utility>

namespace tavik::details {

// Whether an array of `From` can become one of `To`: copied by an owning matrix (same element
// type up to const), viewed by a view (the pointer converts).
template <bool kOwning, typename To, typename From>
inline constexpr bool kAdoptable =
    kOwning ? std::is_same_v<To, std::remove_const_t<From>> : std::is_convertible_v<From*, To*>;

// Selects the constructor that copies (owning) or views another matrix's arrays.
struct AdoptArrays {};

// Base of `Derived`, the matrix itself, which Reset constructs anew. Entry k of row r of the
// pattern is _ptr[r] <= k < _ptr[r + 1] at column _idx[k]; how many values an entry has and
// where they lie in _v is the matrix's own layout.
template <typename Derived, typename Scalar, typename OffsetType, typename IndexType, template <typename> class Storage>
class CompressedRows {
public:
    static constexpr bool kOwning = kIsOwningStorage<Storage>;

    // Frees the three arrays and constructs the matrix anew in place from `args`; the only way to
    // change an existing pattern. The matrix is left empty when that construction throws.
    template <typename... Args>
    Derived& Reset(Args&&... args) {
        Derived& self = static_cast<Derived&>(*this);
        self.~Derived();
        try {
            ::new (static_cast<void*>(&self)) Derived(std::forward<Args>(args)...);
        } catch (...) {
            ::new (static_cast<void*>(&self)) Derived();
            throw;
        }
        return self;
    }

    // columns of the pattern: scalar columns, or block columns of a block matrix
    int _numCols = 0;
    // row offsets: rows of the pattern + 1 entries, or none
    Storage<OffsetType> _ptr;
    // column of every entry, row after row
    Storage<IndexType> _idx;
    // the values of every entry, in the matrix's layout
    Storage<Scalar> _v;

protected:
    CompressedRows() = default;
    // Takes the three arrays over (owning) or views them.
    CompressedRows(int cols, Storage<OffsetType> ptr, Storage<IndexType> idx, Storage<Scalar> v)
        : _numCols(cols), _ptr(std::move(ptr)), _idx(std::move(idx)), _v(std::move(v)) {}
    // The pattern's offsets and targets become _ptr and _idx (moved, allocators kept; the graph is
    // left empty); `valuesPerEntry` zero values per entry from the default allocator.
    CompressedRows(int cols, Graph<int, int, DynamicArray>&& pattern, int valuesPerEntry) requires kOwning
        : _numCols(cols),
          _ptr(std::move(pattern.GetOffsets())),
          _idx(std::move(pattern.GetTargets())),
          _v(size_t(_idx.size()) * valuesPerEntry, GetDefaultAllocator()) {}
    // Copies the pattern (owning graph or view) into arrays from the default allocator; values zero.
    template <typename T, typename O, template <typename> class S>
    requires kOwning CompressedRows(int cols, const Graph<T, O, S>& pattern, int valuesPerEntry)
        : _numCols(cols),
          _ptr(pattern.GetOffsets().begin(), pattern.GetOffsets().end(), GetDefaultAllocator()),
          _idx(pattern.GetTargets().begin(), pattern.GetTargets().end(), GetDefaultAllocator()),
          _v(size_t(_idx.size()) * valuesPerEntry, GetDefaultAllocator()) {}
    // Owning: copies `other`'s arrays onto the default allocator. View: views them, the values
    // writable when `other` is.
    template <typename Other>
    CompressedRows(AdoptArrays, Other& other)
        : _numCols(other._numCols),
          _ptr(Adopt<OffsetType>(other._ptr)),
          _idx(Adopt<IndexType>(other._idx)),
          _v(Adopt<Scalar>(other._v)) {}

private:
    template <typename E, typename A>
    static Storage<E> Adopt(A& array) {
        if constexpr (kOwning) {
            return Storage<E>(array.begin(), array.end(), GetDefaultAllocator());
        } else {
            return Storage<E>(array.data(), static_cast<int>(array.size()));
        }
    }
};

}  // namespace tavik::details
