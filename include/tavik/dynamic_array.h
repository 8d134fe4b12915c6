#pragma once
// The engine's growable array: every element block comes from, and goes back to, the array's own
// Allocator, so scratch arrays can live on a first-in-last-out allocator.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <ranges>
#include <type_traits>
#include <utility>

#include <tavik/allocator.h>

namespace tavik {

// Growable array of T whose block is requested from `_allocator` as capacity x sizeof(T) bytes
// with alignment alignof(T), and returned with that exact length (also 0).
// Plain values (trivially copyable) are copied and relocated as bytes and never destroyed one by
// one; other elements relocate by move construction followed by destruction of the source.
// Growth: appending one element gives max(capacity + 1, 1.5 capacity), making room for n
// elements gives max(n, 1.5 capacity), both at least 8; `resize` of an array without block gives
// exactly n; constructors, assignment, `assign` and `reserve` give exactly the needed count.
// Blocks never shrink; elements are destroyed last to first. Positions are not checked. A count
// above max_size() throws std::bad_array_new_length before anything changes; what the allocator
// throws passes through.
template <typename T>
class DynamicArray {
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    // Empty, without block, on the default allocator.
    DynamicArray() noexcept : DynamicArray(GetDefaultAllocator()) {}
    // Empty, without block, on `allocator` (not null).
    explicit DynamicArray(Allocator* allocator) noexcept : _allocator(allocator) {}
    // `count` value-initialised elements in a block of exactly `count` (a block also for 0).
    explicit DynamicArray(size_t count, Allocator* allocator = GetDefaultAllocator());
    // Copies of [first, last) in a block of exactly their count (a block also for none).
    template <std::forward_iterator It>
    DynamicArray(It first, It last, Allocator* allocator = GetDefaultAllocator());
    // Copy on the source's allocator, with a capacity of exactly the source's count.
    DynamicArray(const DynamicArray& other) : DynamicArray(other._begin, other._end, other._allocator) {}
    // Takes the block and the allocator; `other` is left without block, on its allocator.
    DynamicArray(DynamicArray&& other) noexcept;
    // Destroys the elements last to first, then returns the block.
    ~DynamicArray();

    // Copies `other`'s elements, which must not be held inside this array's elements; this array
    // keeps its allocator. Self-assignment does nothing.
    DynamicArray& operator=(const DynamicArray& other);
    // Takes `other`'s block when the allocators are equal (`other` is left without block);
    // otherwise moves the elements over and leaves `other` empty with its block.
    DynamicArray& operator=(DynamicArray&& other);
    // Copies the elements of any other container with std::begin/std::end, as copy assignment.
    template <typename C>
        requires(!std::is_same_v<C, DynamicArray>) && requires(const C& c) {
            { std::begin(c) } -> std::forward_iterator;
            std::end(c);
        }
    DynamicArray& operator=(const C& container) {
        assign(std::begin(container), std::end(container));
        return *this;
    }
    // Replaces the elements by copies of [first, last), which must not lie in this array;
    // the capacity grows to exactly their count when smaller.
    template <std::forward_iterator It>
    void assign(It first, It last);

    size_t size() const noexcept { return static_cast<size_t>(_end - _begin); }
    size_t capacity() const noexcept { return static_cast<size_t>(_capacityEnd - _begin); }
    bool empty() const noexcept { return _begin == _end; }
    // Null while the array has no block.
    T* data() noexcept { return _begin; }
    const T* data() const noexcept { return _begin; }
    T* begin() noexcept { return _begin; }
    const T* begin() const noexcept { return _begin; }
    T* end() noexcept { return _end; }
    const T* end() const noexcept { return _end; }
    // Element i < size().
    T& operator[](size_t i) noexcept { return _begin[i]; }
    const T& operator[](size_t i) const noexcept { return _begin[i]; }
    // Last element of a non-empty array.
    T& back() noexcept { return _end[-1]; }
    const T& back() const noexcept { return _end[-1]; }
    // The allocator of the block; never null.
    Allocator* get_allocator() const noexcept { return _allocator; }
    // Largest count a block may hold: its byte length must fit a pointer difference.
    static constexpr size_t max_size() noexcept { return PTRDIFF_MAX / sizeof(T); }

    // Sets the count; new elements are value-initialised (zero for scalars), removed ones
    // destroyed last first.
    void resize(size_t count);
    // Same, with copies of `value` as the new elements; `value` may be an element of this array.
    void resize(size_t count, const T& value);
    // Same, leaving the new elements uninitialised; for byte buffers written at once.
    void resize_noinit(size_t count)
        requires std::is_trivially_copyable_v<T>
    {
        if (count > capacity()) GrowCapacity(ResizeCapacity(count));
        _end = _begin + count;
    }
    // Grows the capacity to exactly `count` when it is smaller.
    void reserve(size_t count);
    // Constructs one element from `args` at the end; the arguments may refer to elements of this array.
    template <typename... Args>
    void emplace_back(Args&&... args);
    // Appends a copy of `value` or moves it in; `value` may be an element of this array.
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    // Appends copies of [first, last), growing to max(total, 1.5 capacity), at least 8;
    // the range may lie in this array.
    template <std::forward_iterator It>
    void append(It first, It last);
    // Destroys the elements last to first; keeps the block and the capacity.
    void clear() noexcept;
    // Replaces the block by one of exactly `capacity` >= size() elements, keeping the elements in
    // order. An empty array returns its old block first and is left without block if the request fails.
    void GrowCapacity(size_t capacity);

    // Destroys the elements of [first, last) last to first; nothing when first >= last.
    static void DestroyRange(T* first, const T* last) noexcept;
    // Value-initialises every raw slot of [first, last).
    static void DefaultConstructRange(T* first, const T* last);
    // Copy-constructs one element per source element at dest, dest + 1, ... in raw storage.
    template <std::forward_iterator It>
    static void CopyConstructRange(T* dest, It first, It last);

private:
    // growth rules: one more element, and room for a known total
    static size_t AppendCapacity(size_t capacity) {
        return std::max({capacity + 1, capacity + capacity / 2, size_t{8}});
    }
    static size_t RoomCapacity(size_t count, size_t capacity) {
        return std::max({count, capacity + capacity / 2, size_t{8}});
    }

    // checked before any change, so that count x sizeof(T) cannot wrap around
    static size_t BlockBytes(size_t count);
    T* RequestBlock(size_t bytes) { return static_cast<T*>(_allocator->do_allocate(bytes, alignof(T))); }
    // returns the block, if any, and leaves the array without one
    void ReleaseBlock() noexcept;
    // moves [first, last) to dest, last first, destroying each source before touching the one below
    static void Relocate(T* first, T* last, T* dest) noexcept;
    // Growth in two steps, so that new elements are built in the new block while the old
    // elements, which they may copy, still stand: BeginGrowth returns a block of `capacity` whose
    // slots from size() on take the new elements; then EndGrowth(block, capacity, their end), or
    // AbortGrowth(block, capacity) when building them threw (the array is then as before). An
    // empty array has nothing to keep: it returns its old block first and installs the new one
    // at once (a failed request leaves it without block).
    T* BeginGrowth(size_t capacity);
    void EndGrowth(T* block, size_t capacity, T* end) noexcept;
    void AbortGrowth(T* block, size_t capacity) noexcept;
    // the capacity `resize` grows to for `count` elements
    size_t ResizeCapacity(size_t count) const { return _begin ? RoomCapacity(count, capacity()) : count; }
    // resize with `fill(first, last)` constructing the new elements; they are built before the old
    // elements move, since a fill value may be one of them
    template <typename Fill>
    void ResizeWith(size_t count, Fill&& fill);
    // destroys the elements from position `count` on
    void Truncate(size_t count) noexcept;
    template <typename It>
    void CopyBytes(It first, It last);
    template <typename It>
    void CopyElements(It first, It last);

    T* _begin = nullptr;
    T* _end = nullptr;
    T* _capacityEnd = nullptr;
    Allocator* _allocator;
};

template <typename T>
DynamicArray<T>::DynamicArray(size_t count, Allocator* allocator) : DynamicArray(allocator) {
    // the delegated constructor has finished, so a throwing element still gets the block returned
    _begin = _end = RequestBlock(BlockBytes(count));
    _capacityEnd = _begin + count;
    DefaultConstructRange(_begin, _capacityEnd);
    _end = _capacityEnd;
}

template <typename T>
template <std::forward_iterator It>
DynamicArray<T>::DynamicArray(It first, It last, Allocator* allocator) : DynamicArray(allocator) {
    const auto count = static_cast<size_t>(std::ranges::distance(first, last));
    _begin = _end = RequestBlock(BlockBytes(count));
    _capacityEnd = _begin + count;
    CopyConstructRange(_begin, first, last);
    _end = _capacityEnd;
}

template <typename T>
DynamicArray<T>::DynamicArray(DynamicArray&& other) noexcept
    : _begin(std::exchange(other._begin, nullptr)),
      _end(std::exchange(other._end, nullptr)),
      _capacityEnd(std::exchange(other._capacityEnd, nullptr)),
      _allocator(other._allocator) {}

template <typename T>
DynamicArray<T>::~DynamicArray() {
    DestroyRange(_begin, _end);
    ReleaseBlock();
}

template <typename T>
DynamicArray<T>& DynamicArray<T>::operator=(const DynamicArray& other) {
    if (this != &other) assign(other._begin, other._end);
    return *this;
}

template <typename T>
DynamicArray<T>& DynamicArray<T>::operator=(DynamicArray&& other) {
    if (this == &other) return *this;
    clear();
    if (_allocator->do_is_equal(*other._allocator)) {
        ReleaseBlock();
        _begin = std::exchange(other._begin, nullptr);
        _end = std::exchange(other._end, nullptr);
        _capacityEnd = std::exchange(other._capacityEnd, nullptr);
        return *this;
    }
    // blocks may not cross allocators: the elements move into this array's own block
    if (other.empty()) return *this;
    if (capacity() < other.size()) GrowCapacity(other.size());
    _end = std::uninitialized_move(other._begin, other._end, _end);
    other.clear();
    return *this;
}

template <typename T>
template <std::forward_iterator It>
void DynamicArray<T>::assign(It first, It last) {
    if constexpr (std::is_trivially_copyable_v<T>) {
        CopyBytes(first, last);
    } else {
        CopyElements(first, last);
    }
}

template <typename T>
void DynamicArray<T>::resize(size_t count) {
    ResizeWith(count, [](T* first, T* last) { DefaultConstructRange(first, last); });
}

template <typename T>
void DynamicArray<T>::resize(size_t count, const T& value) {
    ResizeWith(count, [&value](T* first, T* last) { std::uninitialized_fill(first, last, value); });
}

template <typename T>
template <typename Fill>
void DynamicArray<T>::ResizeWith(size_t count, Fill&& fill) {
    const size_t oldCount = size();
    if (count <= oldCount) {
        Truncate(count);
        return;
    }
    if (count > capacity()) {
        const size_t newCapacity = ResizeCapacity(count);
        T* const block = BeginGrowth(newCapacity);
        try {
            fill(block + oldCount, block + count);
        } catch (...) {
            AbortGrowth(block, newCapacity);
            throw;
        }
        EndGrowth(block, newCapacity, block + count);
        return;
    }
    fill(_end, _begin + count);
    _end = _begin + count;
}

template <typename T>
void DynamicArray<T>::reserve(size_t count) {
    if (count > capacity()) GrowCapacity(count);
}

template <typename T>
template <typename... Args>
void DynamicArray<T>::emplace_back(Args&&... args) {
    if (_end == _capacityEnd) [[unlikely]] {
        // built before the old elements move: the arguments may refer to them
        const size_t newCapacity = AppendCapacity(capacity());
        T* const block = BeginGrowth(newCapacity);
        T* const slot = block + size();
        if constexpr (std::is_nothrow_constructible_v<T, Args...>) {
            std::construct_at(slot, std::forward<Args>(args)...);
        } else {
            try {
                std::construct_at(slot, std::forward<Args>(args)...);
            } catch (...) {
                AbortGrowth(block, newCapacity);
                throw;
            }
        }
        EndGrowth(block, newCapacity, slot + 1);
        return;
    }
    std::construct_at(_end, std::forward<Args>(args)...);
    ++_end;
}

template <typename T>
template <std::forward_iterator It>
void DynamicArray<T>::append(It first, It last) {
    const size_t total = size() + static_cast<size_t>(std::ranges::distance(first, last));
    if (total > capacity()) {
        // copied before the old elements move: the range may lie in this array
        const size_t newCapacity = RoomCapacity(total, capacity());
        T* const block = BeginGrowth(newCapacity);
        T* end;
        try {
            end = std::uninitialized_copy(first, last, block + size());
        } catch (...) {
            AbortGrowth(block, newCapacity);
            throw;
        }
        EndGrowth(block, newCapacity, end);
        return;
    }
    _end = std::uninitialized_copy(first, last, _end);
}

template <typename T>
void DynamicArray<T>::clear() noexcept {
    DestroyRange(_begin, _end);
    _end = _begin;
}

template <typename T>
void DynamicArray<T>::GrowCapacity(size_t capacity) {
    T* const block = BeginGrowth(capacity);
    EndGrowth(block, capacity, block + size());
}

template <typename T>
void DynamicArray<T>::DestroyRange(T* first, const T* last) noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (ptrdiff_t i = last - first; i > 0; --i) std::destroy_at(first + (i - 1));
    }
}

template <typename T>
void DynamicArray<T>::DefaultConstructRange(T* first, const T* last) {
    std::uninitialized_value_construct(first, first + (last - first));
}

template <typename T>
template <std::forward_iterator It>
void DynamicArray<T>::CopyConstructRange(T* dest, It first, It last) {
    std::uninitialized_copy(first, last, dest);
}

template <typename T>
size_t DynamicArray<T>::BlockBytes(size_t count) {
    if (count > max_size()) throw std::bad_array_new_length();
    return count * sizeof(T);
}

template <typename T>
void DynamicArray<T>::ReleaseBlock() noexcept {
    if (_begin) _allocator->do_deallocate(_begin, capacity() * sizeof(T), alignof(T));
    _begin = _end = _capacityEnd = nullptr;
}

template <typename T>
void DynamicArray<T>::Relocate(T* first, T* last, T* dest) noexcept {
    if constexpr (std::is_trivially_copyable_v<T>) {
        // the order is not observable for plain values: one bulk copy
        if (first != last) std::memcpy(static_cast<void*>(dest), first, static_cast<size_t>(last - first) * sizeof(T));
    } else {
        for (ptrdiff_t i = last - first - 1; i >= 0; --i) {
            std::construct_at(dest + i, std::move(first[i]));
            std::destroy_at(first + i);
        }
    }
}

template <typename T>
T* DynamicArray<T>::BeginGrowth(size_t capacity) {
    const size_t bytes = BlockBytes(capacity);
    if (_begin != _end) return RequestBlock(bytes);
    ReleaseBlock();
    _begin = _end = RequestBlock(bytes);
    _capacityEnd = _begin + capacity;
    return _begin;
}

template <typename T>
void DynamicArray<T>::EndGrowth(T* block, size_t capacity, T* end) noexcept {
    if (block != _begin) {
        Relocate(_begin, _end, block);
        ReleaseBlock();
        _begin = block;
        _capacityEnd = block + capacity;
    }
    _end = end;
}

template <typename T>
void DynamicArray<T>::AbortGrowth(T* block, size_t capacity) noexcept {
    if (block != _begin) _allocator->do_deallocate(block, capacity * sizeof(T), alignof(T));
}

template <typename T>
void DynamicArray<T>::Truncate(size_t count) noexcept {
    DestroyRange(_begin + count, _end);
    _end = _begin + count;
}

template <typename T>
template <typename It>
void DynamicArray<T>::CopyBytes(It first, It last) {
    const auto count = static_cast<size_t>(std::ranges::distance(first, last));
    if (count > capacity()) {
        const size_t bytes = BlockBytes(count);
        // the old contents are not kept: the block goes back first, and a failed request leaves none
        ReleaseBlock();
        _begin = _end = RequestBlock(bytes);
        _capacityEnd = _begin + count;
    }
    _end = std::uninitialized_copy(first, last, _begin);
}

template <typename T>
template <typename It>
void DynamicArray<T>::CopyElements(It first, It last) {
    const auto count = static_cast<size_t>(std::ranges::distance(first, last));
    const size_t oldCount = size();
    if (count <= oldCount) {
        Truncate(count);
        std::copy(first, last, _begin);
        return;
    }
    if (count > capacity()) GrowCapacity(count);
    const It middle = std::ranges::next(first, static_cast<std::iter_difference_t<It>>(oldCount));
    std::copy(first, middle, _begin);
    _end = std::uninitialized_copy(middle, last, _end);
}

}  // namespace tavik
