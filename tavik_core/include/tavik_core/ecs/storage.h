#pragma once
// Component storage: an entity set whose entity at packed position p owns the value in slot
// p % 1024 of value page p / 1024. Pages are allocated as needed and kept; values never move
// except when swap-and-pop removal relocates the last value (by move) into a freed slot.
// An empty type stores no values, only its entities.
#include <tavik_core/ecs/sparse_set.h>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik::entt {

template <typename Entity, typename Type>
class basic_storage;

template <typename Type>
    requires(!std::is_empty_v<Type>)
class basic_storage<entity, Type> : public basic_sparse_set<entity> {
    static_assert(std::is_move_constructible_v<Type> && std::is_destructible_v<Type>,
                  "components are relocated by move");

public:
    using value_type = Type;
    // Values per page.
    static constexpr size_type page_size = 1024;

    basic_storage() noexcept : basic_sparse_set(type_id<Type>()) {}
    ~basic_storage() override;

    // The value of `e`, which the storage must hold.
    Type& get(entity_type e) noexcept { return element_at(index(e)); }
    const Type& get(entity_type e) const noexcept { return element_at(index(e)); }
    // The value of `e`, or null when the storage does not hold it.
    Type* try_get(entity_type e) noexcept {
        const size_type pos = try_index(e);
        return pos == npos ? nullptr : &element_at(pos);
    }
    const Type* try_get(entity_type e) const noexcept {
        const size_type pos = try_index(e);
        return pos == npos ? nullptr : &element_at(pos);
    }
    // The value at packed position `pos` < size().
    Type& element_at(size_type pos) noexcept { return _pages[pos / page_size][pos % page_size]; }
    const Type& element_at(size_type pos) const noexcept { return _pages[pos / page_size][pos % page_size]; }

    // Gives `e`, which the storage must not hold, a value built from `args` (an aggregate is
    // brace-initialised) and returns it.
    template <typename... Args>
    Type& emplace(entity_type e, Args&&... args);
    // Calls each of `func` with the value of `e` (which must be held) and returns the value.
    template <typename... Func>
    Type& patch(entity_type e, Func&&... func) {
        Type& value = get(e);
        (std::forward<Func>(func)(value), ...);
        return value;
    }

    // The page table: page k holds the values of packed positions 1024 k to 1024 k + 1023.
    // Null while no page was ever allocated.
    Type* const* raw() const noexcept { return _pages.empty() ? nullptr : _pages.data(); }
    Type** raw() noexcept { return _pages.empty() ? nullptr : _pages.data(); }

protected:
    void pop(size_type pos) override;

private:
    // The slot of packed position `pos`, allocating its page when missing.
    Type* assure_slot(size_type pos);

    std::vector<Type*> _pages;
};

template <typename Type>
    requires std::is_empty_v<Type>
class basic_storage<entity, Type> : public basic_sparse_set<entity> {
public:
    using value_type = Type;

    basic_storage() noexcept : basic_sparse_set(type_id<Type>()) {}

    // Adds `e`, which the storage must not hold; the arguments are not used.
    template <typename... Args>
    void emplace(entity_type e, Args&&...) {
        push_back(e);
    }
};

template <typename Type>
    requires(!std::is_empty_v<Type>)
basic_storage<entity, Type>::~basic_storage() {
    for (size_type pos = 0; pos < size(); ++pos) element_at(pos).~Type();
    for (Type* page : _pages) ::operator delete(page, std::align_val_t{alignof(Type)});
}

template <typename Type>
    requires(!std::is_empty_v<Type>)
template <typename... Args>
Type& basic_storage<entity, Type>::emplace(entity_type e, Args&&... args) {
    Type* slot = assure_slot(size());
    if constexpr (std::is_constructible_v<Type, Args...>)
        ::new (static_cast<void*>(slot)) Type(std::forward<Args>(args)...);
    else
        ::new (static_cast<void*>(slot)) Type{std::forward<Args>(args)...};
    try {
        push_back(e);
    } catch (...) {
        slot->~Type();
        throw;
    }
    return *slot;
}

template <typename Type>
    requires(!std::is_empty_v<Type>)
void basic_storage<entity, Type>::pop(size_type pos) {
    const size_type last = size() - 1;
    Type& hole = element_at(pos);
    if (pos != last) {
        Type& moved = element_at(last);
        if constexpr (std::is_move_assignable_v<Type>) {
            hole = std::move(moved);
        } else {
            hole.~Type();
            ::new (static_cast<void*>(&hole)) Type(std::move(moved));
        }
    }
    element_at(last).~Type();
    basic_sparse_set::pop(pos);
}

template <typename Type>
    requires(!std::is_empty_v<Type>)
Type* basic_storage<entity, Type>::assure_slot(size_type pos) {
    const size_type page = pos / page_size;
    if (page == _pages.size()) {
        _pages.reserve(page + 1);
        _pages.push_back(static_cast<Type*>(::operator new(sizeof(Type) * page_size, std::align_val_t{alignof(Type)})));
    }
    return &_pages[page][pos % page_size];
}

}  // namespace tavik::entt
