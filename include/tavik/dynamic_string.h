#pragma once
// Strings whose character buffers come from an engine Allocator.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include <tavik/allocator.h>

namespace tavik {

// Standard-library allocator adaptor over one Allocator (the default allocator when
// default-constructed). Blocks of n elements are requested as n x sizeof(T) bytes with alignment
// alignof(T), so character buffers use alignment 1. A container copy takes the source's
// allocator; assignment and swap leave each container's allocator in place.
template <typename T>
class StlAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::false_type;

    // On the default allocator.
    StlAllocator() noexcept : _allocator(GetDefaultAllocator()) {}
    // On `allocator` (not null).
    StlAllocator(Allocator* allocator) noexcept : _allocator(allocator) {}
    // Same allocator, other element type (for containers that rebind).
    template <typename U>
    StlAllocator(const StlAllocator<U>& other) noexcept : _allocator(other.allocator()) {}

    // A block for `count` elements; throws std::bad_array_new_length when its byte length
    // cannot be represented, and whatever the allocator throws.
    T* allocate(size_t count) {
        if (count > PTRDIFF_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(_allocator->do_allocate(count * sizeof(T), alignof(T)));
    }
    // Returns a block of `allocate(count)`.
    void deallocate(T* block, size_t count) noexcept { _allocator->do_deallocate(block, count * sizeof(T), alignof(T)); }
    // A container copy keeps the source's allocator.
    StlAllocator select_on_container_copy_construction() const noexcept { return *this; }

    Allocator* allocator() const noexcept { return _allocator; }

    // Equal when blocks of one may be returned to the other.
    template <typename U>
    bool operator==(const StlAllocator<U>& other) const noexcept {
        return _allocator->do_is_equal(*other.allocator());
    }

private:
    Allocator* _allocator;
};

// The standard string over an engine Allocator; names and paths in records use it.
using DynamicString = std::basic_string<char, std::char_traits<char>, StlAllocator<char>>;

}  // namespace tavik
