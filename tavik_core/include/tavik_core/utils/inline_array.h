#pragma once
// A resizable array of at most N elements whose first I lie inside the object: no heap block to
// chase while it holds at most I, so component pages of such records are read and written without
// leaving them. Holding more moves all elements to one block of room N from the pooled allocator,
// which falling back to I or fewer returns. Growing beyond N is a failed check that leaves the
// array unchanged.
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/pooled_allocator.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tavik {

template <typename T, size_t N, size_t I = N>
class InlineArray {
    static_assert(N > 0 && N <= UINT32_MAX && I > 0 && I <= N);
    // with room for fewer than N inside, the elements are reached through a pointer to them
    static constexpr bool kSpills = I < N;

public:
    using value_type = T;
    static constexpr size_t kMaxSize = N;
    static constexpr size_t kMaxSizeInside = I;

    InlineArray() noexcept = default;
    InlineArray(const InlineArray& other) { AppendCopies(other); }
    InlineArray(InlineArray&& other) noexcept(std::is_nothrow_move_constructible_v<T>) { Take(other); }
    InlineArray& operator=(const InlineArray& other) {
        if (this != &other) {
            clear();
            AppendCopies(other);
        }
        return *this;
    }
    InlineArray& operator=(InlineArray&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            clear();
            Take(other);
        }
        return *this;
    }
    ~InlineArray() { clear(); }

    size_t size() const noexcept { return _size; }
    static constexpr size_t capacity() noexcept { return N; }
    static constexpr size_t max_size() noexcept { return N; }
    bool empty() const noexcept { return _size == 0; }
    // Whether the elements lie in a block of their own.
    bool IsSpilled() const noexcept {
        if constexpr (kSpills) return _data != Inside();
        return false;
    }

    T* data() noexcept {
        if constexpr (kSpills) return _data;
        return Inside();
    }
    const T* data() const noexcept {
        if constexpr (kSpills) return _data;
        return Inside();
    }
    T* begin() noexcept { return data(); }
    const T* begin() const noexcept { return data(); }
    T* end() noexcept { return data() + _size; }
    const T* end() const noexcept { return data() + _size; }

    T& operator[](size_t i) noexcept { return data()[i]; }
    const T& operator[](size_t i) const noexcept { return data()[i]; }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }
    T& back() noexcept { return data()[_size - 1]; }
    const T& back() const noexcept { return data()[_size - 1]; }

    // Room is fixed: asking for more than N is a failed check.
    void reserve(size_t count) const noexcept { TAVIK_ASSERT(count <= N, "InlineArray holds at most %zu values", N); }

    // Appends a value made from `args` (which may refer to an element); a full array is a failed
    // check and stays as it was, returning its last element.
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        const bool hasRoom = _size < N;
        TAVIK_ASSERT(hasRoom, "InlineArray holds at most %zu values", N);
        if (!hasRoom) return back();
        if constexpr (kSpills) {
            if (_size == I && !IsSpilled()) return SpillAppending(std::forward<Args>(args)...);
        }
        T* slot = data() + _size;
        std::construct_at(slot, std::forward<Args>(args)...);
        ++_size;
        return *slot;
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    void pop_back() noexcept {
        if (_size == 0) return;
        std::destroy_at(data() + --_size);
        Unspill();
    }

    // Destroys from the back, or appends value-initialized elements (copies of `value`); a count
    // above N is a failed check that changes nothing.
    void resize(size_t count) {
        ResizeWith(count, [this] { emplace_back(); });
    }
    void resize(size_t count, const T& value) {
        ResizeWith(count, [this, &value] { emplace_back(value); });
    }
    void clear() noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>) std::destroy(begin(), end());
        _size = 0;
        Unspill();
    }

private:
    T* Inside() noexcept { return std::launder(reinterpret_cast<T*>(_storage)); }
    const T* Inside() const noexcept { return std::launder(reinterpret_cast<const T*>(_storage)); }

    // Moves the I elements inside to a new block of room N, beside the value made from `args`,
    // which is made first since it may refer to one of them.
    template <typename... Args>
    T& SpillAppending(Args&&... args) {
        T* block = static_cast<T*>(GetPooledAllocator()->do_allocate(N * sizeof(T), alignof(T)));
        T* slot = std::construct_at(block + _size, std::forward<Args>(args)...);
        std::uninitialized_move(Inside(), Inside() + _size, block);
        std::destroy(Inside(), Inside() + _size);
        _data = block;
        ++_size;
        return *slot;
    }
    // Brings the elements of a block back inside once they fit there, and returns the block.
    void Unspill() noexcept {
        if constexpr (kSpills) {
            if (_size > I || !IsSpilled()) return;
            T* block = _data;
            std::uninitialized_move(block, block + _size, Inside());
            std::destroy(block, block + _size);
            GetPooledAllocator()->do_deallocate(block, N * sizeof(T), alignof(T));
            _data = Inside();
        }
    }
    template <typename Append>
    void ResizeWith(size_t count, Append append) {
        const bool fits = count <= N;
        TAVIK_ASSERT(fits, "InlineArray holds at most %zu values", N);
        if (!fits) return;
        while (_size > count) pop_back();
        while (_size < count) append();
    }
    void AppendCopies(const InlineArray& other) {
        for (const T& value : other) emplace_back(value);
    }
    // Takes the other's block, or moves its elements inside; the other is left empty.
    void Take(InlineArray& other) {
        if (other.IsSpilled()) {
            if constexpr (kSpills) {
                _data = std::exchange(other._data, other.Inside());
                _size = std::exchange(other._size, 0);
            }
            return;
        }
        for (T& value : other) emplace_back(std::move(value));
        other.clear();
    }

    struct NoPointer {};
    // the elements: those inside, or the block's
    [[no_unique_address]] std::conditional_t<kSpills, T*, NoPointer> _data = InitialData();
    // the count first, on the cache line of the first element
    uint32_t _size = 0;
    alignas(T) unsigned char _storage[I * sizeof(T)];

    auto InitialData() noexcept {
        if constexpr (kSpills)
            return reinterpret_cast<T*>(_storage);
        else
            return NoPointer{};
    }
};

}  // namespace tavik
