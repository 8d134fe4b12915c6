#pragma once
// A storage that announces its changes: construction after a value is added, update after a
// value is patched or replaced, destruction before a value is removed (by any path, the
// registry's destroy included). Listeners receive the owning registry and the entity. A storage
// may also count its changes, for others to read without a call (count_changes).
#include <tavik_core/ecs/signal.h>
#include <tavik_core/ecs/storage.h>

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace tavik::entt {

template <typename Entity>
class basic_registry;

// The three signals of one storage and the registry they pass to their listeners. Publishing
// is compiled once here, not in every storage type.
class storage_signals {
public:
    using registry_type = basic_registry<entity>;
    using signal_type = sigh<void(registry_type&, entity)>;

    explicit storage_signals(registry_type& owner) noexcept;
    ~storage_signals();
    storage_signals(const storage_signals&) = delete;
    storage_signals& operator=(const storage_signals&) = delete;

    registry_type& owner() const noexcept { return *_owner; }
    signal_type& construction() noexcept { return _construction; }
    signal_type& update() noexcept { return _update; }
    signal_type& destruction() noexcept { return _destruction; }

    void constructed(entity e) const;
    void updated(entity e) const;
    void destroying(entity e) const;
    // Whether an addition has listeners to hear of it, or is counted.
    bool announces_construction() const noexcept { return !_construction.empty() || _counted; }
    // Whether a removal has listeners to hear of it one value at a time (the count takes a
    // removal of every value at once as one change: count_change).
    bool announces_destruction() const noexcept { return !_destruction.empty(); }

    // Counts every addition, update and removal from now on, in a count that others may read
    // while the storage changes (threads may update different values of it at once).
    void count_changes() noexcept { _counted = true; }
    void count_change() const noexcept {
        if (_counted) std::atomic_ref<std::uint64_t>(_changes).fetch_add(1, std::memory_order_relaxed);
    }
    // The changes counted so far.
    std::uint64_t change_count() const noexcept {
        return std::atomic_ref<std::uint64_t>(_changes).load(std::memory_order_relaxed);
    }

private:
    registry_type* _owner;
    bool _counted = false;
    mutable std::uint64_t _changes = 0;
    signal_type _construction;
    signal_type _update;
    signal_type _destruction;
};

template <typename Storage>
class sigh_storage_mixin final : public Storage {
public:
    using registry_type = basic_registry<entity>;
    using entity_type = entity;
    using signal_type = storage_signals::signal_type;

    // An empty storage owned by `owner`, which its signals pass to the listeners.
    explicit sigh_storage_mixin(registry_type& owner) noexcept : _signals(owner) { this->attach(&_signals); }

    // The registry that owns the storage.
    registry_type& registry() const noexcept { return _signals.owner(); }

    sink<void(registry_type&, entity_type)> on_construct() noexcept { return sink{_signals.construction()}; }
    sink<void(registry_type&, entity_type)> on_update() noexcept { return sink{_signals.update()}; }
    sink<void(registry_type&, entity_type)> on_destroy() noexcept { return sink{_signals.destruction()}; }
    // Its signals and change count (storage_signals::count_changes).
    storage_signals& signals() noexcept { return _signals; }
    const storage_signals& signals() const noexcept { return _signals; }

    // Adds `e` (not held) with a value built from `args`, then signals construction; returns
    // the value (nothing for an empty type).
    template <typename... Args>
    decltype(auto) emplace(entity_type e, Args&&... args) {
        Storage::emplace(e, std::forward<Args>(args)...);
        // most storages have no listener: no call to publish to none
        if (_signals.announces_construction()) _signals.constructed(e);
        if constexpr (!std::is_empty_v<typename Storage::value_type>) return this->get(e);
    }

    // Calls each of `func` on the value of `e` (held), then signals the update; returns the
    // value (for an empty type there is no value and no function).
    template <typename... Func>
    decltype(auto) patch(entity_type e, Func&&... func) {
        if constexpr (std::is_empty_v<typename Storage::value_type>) {
            static_assert(sizeof...(Func) == 0, "an empty type has no value to patch");
            _signals.updated(e);
        } else {
            Storage::patch(e, std::forward<Func>(func)...);
            _signals.updated(e);
            return this->get(e);
        }
    }

private:
    // the set announces destruction through it before every removal
    storage_signals _signals;
};

// The signalling storage of T in a registry; const T gives the const storage.
template <typename T>
struct storage_for {
    using type = sigh_storage_mixin<basic_storage<entity, std::remove_cv_t<T>>>;
};
template <typename T>
struct storage_for<const T> {
    using type = const sigh_storage_mixin<basic_storage<entity, std::remove_cv_t<T>>>;
};

template <typename T>
using storage_for_t = typename storage_for<T>::type;

}  // namespace tavik::entt
