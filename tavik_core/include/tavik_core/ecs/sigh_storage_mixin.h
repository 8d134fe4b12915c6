#pragma once
// A storage that announces its changes: construction after a value is added, update after a
// value is patched or replaced, destruction before a value is removed (by any path, the
// registry's destroy included). Listeners receive the owning registry and the entity.
#include <tavik_core/ecs/signal.h>
#include <tavik_core/ecs/storage.h>

#include <type_traits>
#include <utility>

namespace tavik::entt {

template <typename Entity>
class basic_registry;

template <typename Storage>
class sigh_storage_mixin final : public Storage {
public:
    using registry_type = basic_registry<entity>;
    using entity_type = entity;
    using signal_type = sigh<void(registry_type&, entity_type)>;

    // An empty storage owned by `owner`, which its signals pass to the listeners.
    explicit sigh_storage_mixin(registry_type& owner) noexcept : _owner(&owner) {}

    // The registry that owns the storage.
    registry_type& registry() const noexcept { return *_owner; }

    sink<void(registry_type&, entity_type)> on_construct() noexcept { return sink{_construction}; }
    sink<void(registry_type&, entity_type)> on_update() noexcept { return sink{_update}; }
    sink<void(registry_type&, entity_type)> on_destroy() noexcept { return sink{_destruction}; }

    // Adds `e` (not held) with a value built from `args`, then signals construction; returns
    // the value (nothing for an empty type).
    template <typename... Args>
    decltype(auto) emplace(entity_type e, Args&&... args) {
        Storage::emplace(e, std::forward<Args>(args)...);
        _construction.publish(*_owner, e);
        if constexpr (!std::is_empty_v<typename Storage::value_type>) return this->get(e);
    }

    // Calls each of `func` on the value of `e` (held), then signals the update; returns the
    // value (for an empty type there is no value and no function).
    template <typename... Func>
    decltype(auto) patch(entity_type e, Func&&... func) {
        if constexpr (std::is_empty_v<typename Storage::value_type>) {
            static_assert(sizeof...(Func) == 0, "an empty type has no value to patch");
            _update.publish(*_owner, e);
        } else {
            Storage::patch(e, std::forward<Func>(func)...);
            _update.publish(*_owner, e);
            return this->get(e);
        }
    }

protected:
    void pop(typename Storage::size_type pos) override {
        const entity_type e = this->data()[pos];
        _destruction.publish(*_owner, e);
        // a listener may have moved or removed the entity meanwhile
        const auto current = this->try_index(e);
        if (current != Storage::npos) Storage::pop(current);
    }

private:
    registry_type* _owner;
    signal_type _construction;
    signal_type _update;
    signal_type _destruction;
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
