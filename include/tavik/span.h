#pragma once
// Non-owning views of contiguous elements.
#include <cstddef>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <utility>

namespace tavik {

namespace detail {

// a container whose std::data points at elements that a T* may view (T const-qualified or not)
template <typename C, typename T>
concept SpanSource = requires(C& c) {
    std::data(c);
    std::size(c);
} && std::is_convertible_v<std::remove_pointer_t<decltype(std::data(std::declval<C&>()))> (*)[], T (*)[]>;

}  // namespace detail

// View of `size` contiguous elements at `data`: a pointer and a count, copied as plain bytes.
// Positions and counts are not checked.
template <typename T>
class Span {
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = size_t;
    using iterator = T*;

    // Empty view.
    constexpr Span() noexcept = default;
    // The `size` elements at `data` (null only when `size` is 0).
    constexpr Span(T* data, size_t size) noexcept : _data(data), _size(size) {}
    // All elements of a DynamicArray, std::vector, std::array, C array, NdArray or Span. A
    // temporary container is accepted only by a view of const elements (or when it is itself a view).
    template <typename C>
        requires(!std::is_same_v<std::remove_cvref_t<C>, Span>) && detail::SpanSource<std::remove_reference_t<C>, T> &&
                (std::is_lvalue_reference_v<C> || std::is_const_v<T> || std::ranges::borrowed_range<C>)
    constexpr Span(C&& container) noexcept : _data(std::data(container)), _size(std::size(container)) {}

    constexpr T* data() const noexcept { return _data; }
    constexpr size_t size() const noexcept { return _size; }
    constexpr bool empty() const noexcept { return _size == 0; }
    constexpr T* begin() const noexcept { return _data; }
    constexpr T* end() const noexcept { return _data + _size; }
    // Element i < size().
    constexpr T& operator[](size_t i) const noexcept { return _data[i]; }
    // The elements from `offset` <= size() to the end.
    constexpr Span subspan(size_t offset) const noexcept { return {_data + offset, _size - offset}; }
    // `count` elements from `offset`; offset + count <= size().
    constexpr Span subspan(size_t offset, size_t count) const noexcept { return {_data + offset, count}; }

private:
    T* _data = nullptr;
    size_t _size = 0;
};

// Element count of an array, span or vector as an int; the count must fit in an int.
template <typename C>
constexpr int isize(const C& container) noexcept {
    return static_cast<int>(std::size(container));
}

}  // namespace tavik

// a span does not own its elements, so one made from a temporary span stays valid
template <typename T>
inline constexpr bool std::ranges::enable_borrowed_range<tavik::Span<T>> = true;
