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

// How the values of one type move and die; the type-independent storage reaches them only
// through this table, so its page upkeep, removal and teardown are compiled once.
struct value_ops {
    std::size_t size;
    std::size_t align;
    // Moves the value at `from` into the live value at `to`, then destroys the one at `from`.
    // Null when copying the bytes does the same.
    void (*relocate)(void* to, void* from);
    // Destroys `count` values from `first`, first to last; null when destruction does nothing.
    void (*destroy)(void* first, std::size_t count) noexcept;
    // The same, last to first.
    void (*destroy_backward)(void* first, std::size_t count) noexcept;
};

// The part of every value storage that does not depend on the value type.
class value_storage : public basic_sparse_set<entity> {
public:
    // Values per page.
    static constexpr size_type page_size = 1024;

    // The page table: page k holds the values of packed positions 1024 k to 1024 k + 1023.
    // Null while no page was ever allocated.
    void* const* raw() const noexcept { return _pages.empty() ? nullptr : _pages.data(); }
    void** raw() noexcept { return _pages.empty() ? nullptr : _pages.data(); }

protected:
    value_storage(const type_info& valueType, const value_ops& ops) noexcept;
    // Destroys the values first to last, then returns the pages.
    ~value_storage() override;

    // Makes room for appending `e` and its value, so that only the value's construction may
    // still throw; returns the raw slot of the value (packed position size()). Inlined, as the
    // room is mostly there.
    [[gnu::always_inline]] void* prepare_emplace(entity_type e) {
        reserve_for(e);
        const size_type pos = size();
        if (pos / page_size == _pages.size()) add_page();
        return slot(pos);
    }
    void pop(size_type pos) override;
    void pop_all() override;

    // The slot of packed position `pos` < size() for values of `Size` bytes: keyed by the size
    // alone, so that types of one size share the code.
    template <std::size_t Size>
    [[gnu::always_inline]] void* slot_at(size_type pos) const noexcept {
        return static_cast<std::byte*>(_pages[pos / page_size]) + pos % page_size * Size;
    }
    // The slot of `e`, or null when the storage does not hold it; inlined, as try_index is.
    template <std::size_t Size>
    [[gnu::always_inline]] void* try_slot(entity_type e) const noexcept {
        const size_type pos = try_index(e);
        return pos == npos ? nullptr : slot_at<Size>(pos);
    }

    std::vector<void*> _pages;

private:
    // Appends a page for page_size more values.
    void add_page();
    void* slot(size_type pos) const noexcept {
        return static_cast<std::byte*>(_pages[pos / page_size]) + pos % page_size * _ops->size;
    }

    const value_ops* _ops;
};

template <typename Entity, typename Type>
class basic_storage;

template <typename Type>
    requires(!std::is_empty_v<Type>)
class basic_storage<entity, Type> : public value_storage {
    static_assert(std::is_move_constructible_v<Type> && std::is_destructible_v<Type>,
                  "components are relocated by move");

public:
    using value_type = Type;

    basic_storage() noexcept : value_storage(type_id<Type>(), ops) {}

    // The value of `e`, which the storage must hold.
    Type& get(entity_type e) noexcept { return element_at(index(e)); }
    const Type& get(entity_type e) const noexcept { return element_at(index(e)); }
    // The value of `e`, or null when the storage does not hold it.
    Type* try_get(entity_type e) noexcept { return static_cast<Type*>(try_slot<sizeof(Type)>(e)); }
    const Type* try_get(entity_type e) const noexcept { return static_cast<const Type*>(try_slot<sizeof(Type)>(e)); }
    // The value at packed position `pos` < size().
    Type& element_at(size_type pos) noexcept { return *static_cast<Type*>(slot_at<sizeof(Type)>(pos)); }
    const Type& element_at(size_type pos) const noexcept { return *static_cast<const Type*>(slot_at<sizeof(Type)>(pos)); }

    // Gives `e`, which the storage must not hold, a value built from `args` (an aggregate is
    // brace-initialised) and returns it.
    template <typename... Args>
    Type& emplace(entity_type e, Args&&... args) {
        void* slot = prepare_emplace(e);
        Type* value;
        if constexpr (std::is_constructible_v<Type, Args...>)
            value = ::new (slot) Type(std::forward<Args>(args)...);
        else
            value = ::new (slot) Type{std::forward<Args>(args)...};
        push_back_reserved(e);
        return *value;
    }
    // Calls each of `func` with the value of `e` (which must be held) and returns the value.
    template <typename... Func>
    Type& patch(entity_type e, Func&&... func) {
        Type& value = get(e);
        (std::forward<Func>(func)(value), ...);
        return value;
    }

private:
    static void relocate(void* to, void* from) {
        Type& hole = *static_cast<Type*>(to);
        Type& moved = *static_cast<Type*>(from);
        if constexpr (std::is_move_assignable_v<Type>) {
            hole = std::move(moved);
        } else {
            hole.~Type();
            ::new (to) Type(std::move(moved));
        }
        moved.~Type();
    }
    static void destroy(void* first, std::size_t count) noexcept {
        for (std::size_t i = 0; i < count; ++i) static_cast<Type*>(first)[i].~Type();
    }
    static void destroy_backward(void* first, std::size_t count) noexcept {
        for (std::size_t i = count; i-- > 0;) static_cast<Type*>(first)[i].~Type();
    }

    static constexpr value_ops ops{sizeof(Type), alignof(Type),
                                   std::is_trivially_copyable_v<Type> ? nullptr : &relocate,
                                   std::is_trivially_destructible_v<Type> ? nullptr : &destroy,
                                   std::is_trivially_destructible_v<Type> ? nullptr : &destroy_backward};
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

}  // namespace tavik::entt
