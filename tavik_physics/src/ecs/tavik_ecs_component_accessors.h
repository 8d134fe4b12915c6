#pragma once
// The four type-erased accessors of a registered type T, as capture-free functions: its storage
// in a registry, one entity's value, the storage's page table, and its registry-context value.
// The two that take a storage accept only T's storage class: another is an "Invalid cast" check,
// which traps whatever the callback answers, since there is no storage of T to go on with.
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/debug_inl.h>

#include <type_traits>

namespace tavik::ecs {

template <typename T>
struct ComponentAccessors {
    // The registry's storage of T, created empty when missing.
    static entt::basic_sparse_set<entt::entity>& GetStorage(entt::basic_registry<entt::entity>& registry) {
        return registry.storage<T>();
    }
    // The address of the T of `e` in `set`, T's storage, which must hold `e`: the capture's walks
    // ask only for entities of the storage, so nothing is looked up twice.
    static void* GetComponent(entt::basic_sparse_set<entt::entity>& set, entt::entity e)
        requires(!std::is_empty_v<T>)
    {
        return &CheckedCast<entt::storage_for_t<T>&>(set).get(e);
    }
    // The page table of `set` (T's storage) after compaction: page k holds packed positions
    // 1024 k to 1024 k + 1023. Null while the storage never held a value.
    static void* GetPackedData(entt::basic_sparse_set<entt::entity>& set)
        requires(!std::is_empty_v<T>)
    {
        auto& storage = CheckedCast<entt::storage_for_t<T>&>(set);
        storage.compact();
        return static_cast<void*>(storage.raw());
    }
    // The T of the registry context, or null.
    static void* TryCtx(entt::basic_registry<entt::entity>& registry) { return registry.ctx().find<T>(); }
};

}  // namespace tavik::ecs
