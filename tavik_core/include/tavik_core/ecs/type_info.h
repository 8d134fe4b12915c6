#pragma once
// Process-wide type identities of the registry, and the type-list markers of views and systems.
// A type's index is a sequence number handed out on its first use in the process, so it is
// valid within one run only; persistent data names types by their reflection id instead.
#include <tavik_core/ecs/entity.h>

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tavik::entt {

namespace detail {

// The next free type index (an atomic counter starting at 1, so that 0 names no type: scenes may
// be built on several threads at once).
id_type NextTypeIndex() noexcept;

template <typename T>
struct type_index_of {
    static id_type value() noexcept {
        static const id_type s_value = NextTypeIndex();
        return s_value;
    }
};

}  // namespace detail

// The index of T, with const, volatile and references stripped; numbered on first use.
template <typename T>
struct type_index {
    static id_type value() noexcept { return detail::type_index_of<std::remove_cvref_t<T>>::value(); }
};

// The identity of one type: its index, which is also its hash; the name is always empty
// (the registry derives no names from the compiler).
class type_info {
public:
    template <typename T>
    explicit type_info(std::in_place_type_t<T>) noexcept : _index(type_index<T>::value()) {}

    // The type's sequence number.
    id_type index() const noexcept { return _index; }
    // The same number: the key of the type's storage and context value in every registry.
    id_type hash() const noexcept { return _index; }
    // Always empty.
    std::string_view name() const noexcept { return {}; }

    friend bool operator==(const type_info& a, const type_info& b) noexcept { return a._index == b._index; }

private:
    id_type _index;
};

namespace detail {

template <typename T>
const type_info& type_id_of() noexcept {
    static const type_info s_info{std::in_place_type<T>};
    return s_info;
}

}  // namespace detail

// The identity record of T (cv and references stripped), made once per process.
template <typename T>
const type_info& type_id() noexcept {
    return detail::type_id_of<std::remove_cvref_t<T>>();
}

// A list of types.
template <typename... T>
struct type_list {
    using type = type_list;
    static constexpr std::size_t size = sizeof...(T);
};

// The types a view or a system requires.
template <typename... T>
struct get_t final : type_list<T...> {
    constexpr get_t() noexcept = default;
};

// The types a view or a system excludes.
template <typename... T>
struct exclude_t final : type_list<T...> {
    constexpr exclude_t() noexcept = default;
};

template <typename... T>
inline constexpr get_t<T...> get{};

template <typename... T>
inline constexpr exclude_t<T...> exclude{};

}  // namespace tavik::entt
