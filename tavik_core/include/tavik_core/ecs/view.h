#pragma once
// Views: the entities that every storage of a get list holds and no storage of an exclude list
// holds. A view is led by the smallest of its get storages (the first of them on a tie) and
// walks it from its last packed position to its first; removing the current entity while
// walking is safe. A view is a small handle: copy it freely.
#include <tavik_core/ecs/sigh_storage_mixin.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tavik::entt {

template <typename Entity, typename Get, typename Exclude>
class basic_view;

template <typename... Get, typename... Exclude>
class basic_view<entity, get_t<Get...>, exclude_t<Exclude...>> {
    static_assert(sizeof...(Get) > 0, "a view needs at least one get type");

    using common_type = basic_sparse_set<entity>;

    // Position of T (const or not) in the get list.
    template <typename T>
    static constexpr std::size_t get_position() {
        constexpr bool matches[] = {std::is_same_v<std::remove_cv_t<T>, std::remove_cv_t<Get>>...};
        for (std::size_t i = 0; i < sizeof...(Get); ++i)
            if (matches[i]) return i;
        return sizeof...(Get);
    }

public:
    using entity_type = entity;
    using size_type = std::size_t;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = entity_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const entity_type*;
        using reference = entity_type;

        iterator() noexcept = default;
        iterator(const basic_view* view, size_type remaining) noexcept
            : _view(view), _leading(view->_leading), _remaining(remaining) {
            skip_rejected();
        }
        entity_type operator*() const noexcept { return _leading->data()[_remaining - 1]; }
        iterator& operator++() noexcept {
            --_remaining;
            skip_rejected();
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator previous = *this;
            ++*this;
            return previous;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a._remaining == b._remaining; }

    private:
        void skip_rejected() noexcept {
            while (_remaining != 0 && !_view->accepts(**this)) --_remaining;
        }

        const basic_view* _view = nullptr;
        const common_type* _leading = nullptr;
        size_type _remaining = 0;  // positions of the leading storage still to visit
    };

    // An empty view.
    basic_view() noexcept = default;
    // A view over the given storages; a null storage holds nothing.
    basic_view(storage_for_t<Get>*... pools, const storage_for_t<std::remove_const_t<Exclude>>*... filter) noexcept
        : _pools{pools...}, _filter{filter...} {
        const common_type* candidates[] = {pools...};
        for (std::size_t i = 0; i < sizeof...(Get); ++i) {
            if (candidates[i] == nullptr) {
                _leading = nullptr;
                return;
            }
            if (_leading == nullptr || candidates[i]->size() < _leading->size()) {
                _leading = candidates[i];
                _leadingIndex = i;
            }
        }
    }

    iterator begin() const noexcept { return iterator(this, _leading ? _leading->size() : 0); }
    iterator end() const noexcept { return iterator(this, 0); }

    // Whether the view would visit `e`.
    bool contains(entity_type e) const noexcept { return _leading != nullptr && _leading->contains(e) && accepts(e); }
    // The storage that leads the walk, or null when the view is empty by construction.
    const common_type* handle() const noexcept { return _leading; }
    // An upper bound of the number of entities visited.
    size_type size_hint() const noexcept { return _leading ? _leading->size() : 0; }

    // The view's storage of T (one of the get types), or null.
    template <typename T>
    auto* storage() const noexcept {
        return std::get<get_position<T>()>(_pools);
    }

    // The values of `e` (which the view must contain) of the given get types: one reference,
    // or a tuple of references for several.
    template <typename T, typename... Other>
    decltype(auto) get(entity_type e) const noexcept {
        if constexpr (sizeof...(Other) == 0)
            return storage<T>()->get(e);
        else
            return std::forward_as_tuple(storage<T>()->get(e), storage<Other>()->get(e)...);
    }

    // Calls `func` for every visited entity, with the entity and the values of the get types
    // that carry data, or with the values alone.
    template <typename Func>
    void each(Func func) const {
        for (const entity_type e : *this)
            std::apply(
                [&](auto&... values) {
                    if constexpr (std::is_invocable_v<Func&, entity_type, decltype(values)...>)
                        func(e, values...);
                    else
                        func(values...);
                },
                std::tuple_cat(values_of<Get>(e)...));
    }

private:
    template <typename T>
    auto values_of(entity_type e) const noexcept {
        if constexpr (std::is_empty_v<T>)
            return std::tuple<>{};
        else
            return std::tuple<T&>(storage<T>()->get(e));
    }

    // Whether every get storage but the leading one holds `e` and no exclude storage does.
    bool accepts(entity_type e) const noexcept {
        if (!holds_all(e, std::index_sequence_for<Get...>{})) return false;
        for (const common_type* excluded : _filter)
            if (excluded != nullptr && excluded->contains(e)) return false;
        return true;
    }

    template <std::size_t... I>
    bool holds_all(entity_type e, std::index_sequence<I...>) const noexcept {
        return ((I == _leadingIndex || std::get<I>(_pools)->contains(e)) && ...);
    }

    std::tuple<storage_for_t<Get>*...> _pools{};
    std::array<const common_type*, sizeof...(Exclude)> _filter{};
    const common_type* _leading = nullptr;
    std::size_t _leadingIndex = 0;  // position of the leading storage in the get list
};

}  // namespace tavik::entt
