#pragma once
// A resizable array of at most N elements kept inside the object: no heap block to chase, so
// component pages of such records are read and written without leaving them. Growing beyond N is
// a failed check that leaves the array unchanged.
#include <tavik_core/utils/debug_inl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tavik {

template <typename T, size_t N>
class InlineArray {
    static_assert(N > 0 && N <= UINT32_MAX);

public:
    using value_type = T;
    static constexpr size_t kMaxSize = N;

    InlineArray() noexcept = default;
    InlineArray(const InlineArray& other) { AppendCopies(other); }
    InlineArray(InlineArray&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        AppendMoved(other);
        other.clear();
    }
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
            AppendMoved(other);
            other.clear();
        }
        return *this;
    }
    ~InlineArray() { clear(); }

    size_t size() const noexcept { return _size; }
    static constexpr size_t capacity() noexcept { return N; }
    static constexpr size_t max_size() noexcept { return N; }
    bool empty() const noexcept { return _size == 0; }

    T* data() noexcept { return std::launder(reinterpret_cast<T*>(_storage)); }
    const T* data() const noexcept { return std::launder(reinterpret_cast<const T*>(_storage)); }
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
    }

    // Destroys from the back, or appends value-initialized elements (copies of `value`); a count
    // above N is a failed check that changes nothing.
    void resize(size_t count) { ResizeWith(count, [](T* slot) { std::construct_at(slot); }); }
    void resize(size_t count, const T& value) {
        ResizeWith(count, [&value](T* slot) { std::construct_at(slot, value); });
    }
    void clear() noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>) std::destroy(begin(), end());
        _size = 0;
    }

private:
    template <typename Make>
    void ResizeWith(size_t count, Make make) {
        const bool fits = count <= N;
        TAVIK_ASSERT(fits, "InlineArray holds at most %zu values", N);
        if (!fits) return;
        while (_size > count) pop_back();
        while (_size < count) {
            make(data() + _size);
            ++_size;
        }
    }
    void AppendCopies(const InlineArray& other) {
        for (const T& value : other) emplace_back(value);
    }
    void AppendMoved(InlineArray& other) {
        for (T& value : other) emplace_back(std::move(value));
    }

    // the count first, on the cache line of the first element
    uint32_t _size = 0;
    alignas(T) unsigned char _storage[N * sizeof(T)];
};

}  // namespace tavik
