#pragma once
// The entity registry of a scene: entities with recycled, versioned indices, one signalling
// storage per component type (keyed by the type's index), views, and the registry context.
//
// Concurrency: the const lookups (storage<T>() const, try_get, all_of, any_of, views of a const
// registry, ctx().find) never create anything and may run on several threads at once while no
// thread changes the registry. The mutable storage<T>() creates a missing storage.
#include <tavik_core/ecs/context.h>
#include <tavik_core/ecs/sigh_storage_mixin.h>
#include <tavik_core/ecs/runtime_view.h>
#include <tavik_core/ecs/view.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik::entt {

template <>
class basic_registry<entity> {
    using common_type = basic_sparse_set<entity>;

    // Visits the storages in creation order as (type index, storage) pairs.
    template <typename Set>
    class storage_range {
    public:
        class iterator {
        public:
            iterator(const basic_registry* owner, std::size_t pos) noexcept : _owner(owner), _pos(pos) {}
            std::pair<id_type, Set&> operator*() const noexcept {
                const id_type id = _owner->_poolOrder[_pos];
                return {id, *_owner->_pools[id]};
            }
            iterator& operator++() noexcept {
                ++_pos;
                return *this;
            }
            friend bool operator==(const iterator& a, const iterator& b) noexcept { return a._pos == b._pos; }

        private:
            const basic_registry* _owner;
            std::size_t _pos;
        };

        explicit storage_range(const basic_registry* owner) noexcept : _owner(owner) {}
        iterator begin() const noexcept { return iterator(_owner, 0); }
        iterator end() const noexcept { return iterator(_owner, _owner->_poolOrder.size()); }

    private:
        const basic_registry* _owner;
    };

public:
    using entity_type = entity;
    using size_type = std::size_t;

    basic_registry() = default;
    // Destroys the storages (and their values, without signals), then the context values.
    ~basic_registry();
    basic_registry(const basic_registry&) = delete;
    basic_registry& operator=(const basic_registry&) = delete;

    // ---- entities

    // A new entity: the most recently released index with its advanced version, else the next
    // unused index with version 0. Null (after a failed check) when entity_limit() entities live,
    // and null when every index is live or retired.
    entity_type create();
    // Removes `e` from every storage that holds it, in storage creation order (each storage
    // signals destruction first), then releases it: its index goes on the free list and its
    // version advances. An index whose version would wrap (past 0xFFE) is retired instead and never
    // handed out again, so that no entity (and no handle made of one) names a later one. A dead
    // entity is a failed check and changes nothing.
    void destroy(entity_type e);
    // Whether `e` is a live entity of this registry (index in the list with the same version).
    bool valid(entity_type e) const noexcept {
        const std::uint32_t i = to_entity(e);
        return i < _entities.size() && _entities[i] == e;
    }
    // The version stored for the index of `e`: the live version, or the version the next
    // entity on that index will carry; 0xFFF for an index never used.
    std::uint32_t current(entity_type e) const noexcept {
        const std::uint32_t i = to_entity(e);
        return i < _entities.size() ? to_version(_entities[i]) : entity_traits::version_mask;
    }
    // Number of indices ever handed out (live or released).
    size_type entity_list_size() const noexcept { return _entities.size(); }
    // Number of live entities.
    size_type alive() const noexcept { return _entities.size() - _free.size() - _retired; }
    // Number of indices retired after their last version.
    size_type retired() const noexcept { return _retired; }
    // Most entities alive at once: every index but the null one (2^20 - 1), unless lowered.
    size_type entity_limit() const noexcept { return _limit; }
    // Lowers the limit (tests fill a registry without a million entities); clamped to the indices.
    void set_entity_limit(size_type limit) noexcept {
        _limit = limit < entity_traits::entity_mask ? limit : size_type{entity_traits::entity_mask};
    }

    // ---- storages

    // The storage of T, created empty when the registry has none.
    template <typename T>
    storage_for_t<T>& storage() {
        static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "storages are keyed by plain types");
        const id_type id = type_index<T>::value();
        if (id < _pools.size() && _pools[id]) [[likely]]
            return static_cast<storage_for_t<T>&>(*_pools[id]);
        return static_cast<storage_for_t<T>&>(add_storage(id, &make_storage<T>));
    }
    // The storage of T, or null; never creates.
    template <typename T>
    const storage_for_t<std::remove_const_t<T>>* storage() const noexcept {
        return static_cast<const storage_for_t<std::remove_const_t<T>>*>(storage(type_index<T>::value()));
    }
    // The mutable storage of T, or null; never creates.
    template <typename T>
    storage_for_t<std::remove_const_t<T>>* try_storage() noexcept {
        return static_cast<storage_for_t<std::remove_const_t<T>>*>(storage(type_index<T>::value()));
    }
    // The storage kept under a type index, or null.
    common_type* storage(id_type id) noexcept { return id < _pools.size() ? _pools[id].get() : nullptr; }
    const common_type* storage(id_type id) const noexcept { return id < _pools.size() ? _pools[id].get() : nullptr; }
    // Every storage, in creation order, as (type index, storage) pairs.
    storage_range<common_type> storage() noexcept { return storage_range<common_type>(this); }
    storage_range<const common_type> storage() const noexcept { return storage_range<const common_type>(this); }

    // ---- components

    // Gives `e` a T built from `args` and returns it (nothing for an empty type); signals
    // construction. When `e` already has a T: a failed check, and the existing value is kept.
    template <typename T, typename... Args>
    decltype(auto) emplace(entity_type e, Args&&... args) {
        auto& pool = storage<T>();
        if (pool.contains(e)) [[unlikely]] {
            report_present(e);
            if constexpr (!std::is_empty_v<T>) return pool.get(e);
        } else {
            return pool.emplace(e, std::forward<Args>(args)...);
        }
    }
    // As emplace when `e` has no T; otherwise assigns a T built from `args` and signals update.
    template <typename T, typename... Args>
    decltype(auto) emplace_or_replace(entity_type e, Args&&... args) {
        auto& pool = storage<T>();
        if (!pool.contains(e)) return pool.emplace(e, std::forward<Args>(args)...);
        if constexpr (std::is_empty_v<T>)
            return pool.patch(e);
        else
            return pool.patch(e, [&](T& value) { value = make_value<T>(std::forward<Args>(args)...); });
    }
    // The T of `e`, first emplaced from `args` when missing.
    template <typename T, typename... Args>
    T& get_or_emplace(entity_type e, Args&&... args) {
        static_assert(!std::is_empty_v<T>, "an empty type has no value");
        auto& pool = storage<T>();
        if (T* value = pool.try_get(e)) return *value;
        return pool.emplace(e, std::forward<Args>(args)...);
    }
    // Assigns a T built from `args` to the T of `e` (which must exist) and signals update.
    template <typename T, typename... Args>
    T& replace(entity_type e, Args&&... args) {
        return patch<T>(e, [&](T& value) { value = make_value<T>(std::forward<Args>(args)...); });
    }
    // Calls each of `func` with the T of `e` (which must exist) and signals update.
    template <typename T, typename... Func>
    T& patch(entity_type e, Func&&... func) {
        auto* pool = try_storage<T>();
        T* value = pool != nullptr ? pool->try_get(e) : nullptr;
        if (value == nullptr) [[unlikely]] report_missing(e);
        return pool->patch(e, std::forward<Func>(func)...);
    }
    // Removes the listed components of `e`, each of which must exist (a failed check for a
    // missing one, which is then skipped); each storage signals destruction first.
    template <typename... T>
    void erase(entity_type e) {
        (erase_one<T>(e), ...);
    }
    // Removes those of the listed components that `e` has; returns how many were removed.
    template <typename... T>
    size_type remove(entity_type e) {
        return (size_type{0} + ... + remove_one<T>(e));
    }
    // Removes every component of the listed types from every entity.
    template <typename... T>
    void clear() {
        (clear_one<T>(), ...);
    }

    // Whether `e` has all of / any of the listed types. A missing storage holds nothing.
    template <typename... T>
    bool all_of([[maybe_unused]] entity_type e) const noexcept {
        return (holds<T>(e) && ...);
    }
    template <typename... T>
    bool any_of([[maybe_unused]] entity_type e) const noexcept {
        return (holds<T>(e) || ...);
    }

    // The values of `e` of the listed types: one reference, or a tuple of references. Each
    // must exist (a failed check otherwise).
    template <typename T, typename... Other>
    decltype(auto) get(entity_type e) {
        if constexpr (sizeof...(Other) == 0)
            return get_one<T>(*this, e);
        else
            return std::forward_as_tuple(get_one<T>(*this, e), get_one<Other>(*this, e)...);
    }
    template <typename T, typename... Other>
    decltype(auto) get(entity_type e) const {
        if constexpr (sizeof...(Other) == 0)
            return get_one<T>(*this, e);
        else
            return std::forward_as_tuple(get_one<T>(*this, e), get_one<Other>(*this, e)...);
    }
    // The values of `e` of the listed types, or null for those it lacks: one pointer or a tuple
    // of pointers. Never creates a storage.
    template <typename T, typename... Other>
    auto try_get(entity_type e) {
        if constexpr (sizeof...(Other) == 0)
            return try_get_one<T>(*this, e);
        else
            return std::make_tuple(try_get_one<T>(*this, e), try_get_one<Other>(*this, e)...);
    }
    template <typename T, typename... Other>
    auto try_get(entity_type e) const {
        if constexpr (sizeof...(Other) == 0)
            return try_get_one<T>(*this, e);
        else
            return std::make_tuple(try_get_one<T>(*this, e), try_get_one<Other>(*this, e)...);
    }

    // A view over the storages of Get (created when missing) without the entities of Exclude.
    template <typename... Get, typename... Exclude>
    basic_view<entity, get_t<Get...>, exclude_t<Exclude...>> view(exclude_t<Exclude...> = exclude_t<Exclude...>{}) {
        return {&storage<std::remove_const_t<Get>>()..., &storage<Exclude>()...};
    }
    // The same on a const registry: read-only values, and a missing storage holds nothing.
    template <typename... Get, typename... Exclude>
    basic_view<entity, get_t<const Get...>, exclude_t<Exclude...>> view(
        exclude_t<Exclude...> = exclude_t<Exclude...>{}) const {
        return {storage<Get>()..., storage<Exclude>()...};
    }

    // The signals of T's storage (created when missing).
    template <typename T>
    auto on_construct() {
        return storage<T>().on_construct();
    }
    template <typename T>
    auto on_update() {
        return storage<T>().on_update();
    }
    template <typename T>
    auto on_destroy() {
        return storage<T>().on_destroy();
    }

    // ---- context

    context& ctx() noexcept { return _ctx; }
    const context& ctx() const noexcept { return _ctx; }
    // The T of the context, or null.
    template <typename T>
    auto* try_ctx() noexcept {
        return _ctx.find<T>();
    }
    template <typename T>
    auto* try_ctx() const noexcept {
        return _ctx.find<T>();
    }

private:
    template <typename T, typename... Args>
    static T make_value(Args&&... args) {
        if constexpr (std::is_constructible_v<T, Args...>)
            return T(std::forward<Args>(args)...);
        else
            return T{std::forward<Args>(args)...};
    }

    // inlined: a step asks hundreds of times per body, and the call costs as much as the probe
    template <typename T>
    [[gnu::always_inline]] bool holds(entity_type e) const noexcept {
        return holds(type_index<T>::value(), e);
    }
    [[gnu::always_inline]] bool holds(id_type id, entity_type e) const noexcept {
        const common_type* pool = storage(id);
        return pool != nullptr && pool->contains(e);
    }

    template <typename T, typename Self>
    [[gnu::always_inline]] static auto try_get_one(Self& self, entity_type e) {
        using V = std::remove_const_t<T>;
        static_assert(!std::is_empty_v<V>, "an empty type has no value");
        if constexpr (std::is_const_v<Self>) {
            const auto* pool = self.template storage<V>();
            return pool != nullptr ? pool->try_get(e) : nullptr;
        } else {
            auto* pool = self.template try_storage<V>();
            return pool != nullptr ? pool->try_get(e) : nullptr;
        }
    }

    template <typename T, typename Self>
    static decltype(auto) get_one(Self& self, entity_type e) {
        auto* value = try_get_one<T>(self, e);
        if (value == nullptr) [[unlikely]] report_missing(e);
        return *value;
    }

    template <typename T>
    void erase_one(entity_type e) {
        auto* pool = try_storage<T>();
        if (pool == nullptr || !pool->contains(e)) [[unlikely]] {
            report_missing(e);
            return;
        }
        pool->erase(e);
    }

    template <typename T>
    size_type remove_one(entity_type e) {
        auto* pool = try_storage<T>();
        return pool != nullptr && pool->remove(e) ? 1 : 0;
    }

    template <typename T>
    void clear_one() {
        if (auto* pool = try_storage<T>()) pool->clear();
    }

    // one factory per type, so that each use of storage<T>() only passes its address
    template <typename T>
    static common_type* make_storage(basic_registry& owner) {
        return new storage_for_t<T>(owner);
    }
    common_type& add_storage(id_type id, common_type* (*make)(basic_registry&));
    static void report_present(entity_type e);
    static void report_missing(entity_type e);

    context _ctx;  // declared first, so destroyed after the storages
    std::vector<std::unique_ptr<common_type>> _pools;  // by type index; null where none exists
    std::vector<id_type> _poolOrder;                   // type indices in creation order
    std::vector<entity_type> _entities;                // per index: the live entity, or null index with the next version
    std::vector<std::uint32_t> _free;                  // released indices, last released last
    size_type _retired = 0;                            // indices whose versions are spent
    size_type _limit = entity_traits::entity_mask;
};

using registry = basic_registry<entity>;

}  // namespace tavik::entt
