#pragma once
// A view whose storages are chosen at run time: the entities that every storage of an include
// list holds and no storage of an exclude list holds. Like the typed views it is led by the
// smallest include storage (the first of them on a tie) and walks it from its last packed
// position to its first, so removing the current entity while walking is safe. It refers to the
// caller's lists of storages, which must outlive it, and copies nothing.
#include <tavik_core/ecs/sparse_set.h>

#include <cstddef>
#include <iterator>

namespace tavik::entt {

class runtime_view {
    using common_type = basic_sparse_set<entity>;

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
        iterator(const runtime_view* view, size_type remaining) noexcept : _view(view), _remaining(remaining) {
            skip_rejected();
        }
        entity_type operator*() const noexcept { return _view->_leading->data()[_remaining - 1]; }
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

        const runtime_view* _view = nullptr;
        size_type _remaining = 0;  // positions of the leading storage still to visit
    };

    // An empty view.
    runtime_view() noexcept = default;
    // The `numInclude` storages of `include` and the `numExclude` of `exclude`; a null include
    // storage, or none at all, makes the view empty, a null exclude storage excludes nothing.
    runtime_view(const common_type* const* include, size_type numInclude, const common_type* const* exclude,
                 size_type numExclude) noexcept
        : _include(include), _numInclude(numInclude), _exclude(exclude), _numExclude(numExclude) {
        for (size_type i = 0; i < numInclude; ++i) {
            if (include[i] == nullptr) {
                _leading = nullptr;
                return;
            }
            if (_leading == nullptr || include[i]->size() < _leading->size()) _leading = include[i];
        }
    }

    iterator begin() const noexcept { return iterator(this, _leading ? _leading->size() : 0); }
    iterator end() const noexcept { return iterator(this, 0); }

    // Whether the view would visit `e`.
    bool contains(entity_type e) const noexcept { return _leading != nullptr && _leading->contains(e) && accepts(e); }
    // An upper bound of the number of entities visited.
    size_type size_hint() const noexcept { return _leading ? _leading->size() : 0; }

    // Calls `func(e)` for every visited entity.
    template <typename Func>
    void each(Func func) const {
        for (const entity_type e : *this) func(e);
    }

private:
    // Whether every include storage holds `e` and no exclude storage does.
    bool accepts(entity_type e) const noexcept {
        for (size_type i = 0; i < _numInclude; ++i)
            if (_include[i] != _leading && !_include[i]->contains(e)) return false;
        for (size_type i = 0; i < _numExclude; ++i)
            if (_exclude[i] != nullptr && _exclude[i]->contains(e)) return false;
        return true;
    }

    const common_type* const* _include = nullptr;
    size_type _numInclude = 0;
    const common_type* const* _exclude = nullptr;
    size_type _numExclude = 0;
    const common_type* _leading = nullptr;
};

}  // namespace tavik::entt
