#pragma once
// Reference-counted components: components that several users of one entity need at once (query
// results, debug-draw data). The first reference creates the component, the last release
// removes it; the count lives in the component itself.
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/no_copy.h>

#include <cstdint>
#include <type_traits>

namespace tavik {

// Base of every reference-counted component: the count of users holding a reference.
struct RefCounted : NoCopy {
    int32_t referenceCount = 1;
};

// Takes one reference on the T of `e`, first emplacing a default T (construction signals fire)
// when `e` has none; returns the component (valid until T's storage next changes).
template <typename T>
T* AddOrIncRefComponent(entt::registry& registry, entt::entity e) {
    static_assert(std::is_base_of_v<RefCounted, T>, "only reference-counted components");
    if (T* comp = registry.try_get<T>(e)) {
        ++comp->referenceCount;
        return comp;
    }
    T& comp = registry.emplace<T>(e);
    comp.referenceCount = 1;
    return &comp;
}

// Releases one reference on the T of `e`; the last one erases the component (destruction
// signals fire). Releasing a component that is absent, or whose count is not above zero, is a
// failed check; the absent one changes nothing, the other is still counted down and kept.
template <typename T>
void RemoveOrDecRefComponent(entt::registry& registry, entt::entity e) {
    static_assert(std::is_base_of_v<RefCounted, T>, "only reference-counted components");
    T* comp = registry.try_get<T>(e);
    TAVIK_ASSERT(comp != nullptr,
                 "Component not found. Please make sure that DecRefComponent is called exactly once for each call to "
                 "AddOrIncRefComponent.");
    if (comp == nullptr) return;
    TAVIK_ASSERT(comp->referenceCount > 0, "It should have already been removed.");
    if (--comp->referenceCount == 0) registry.storage<T>().erase(e);
}

// With `add`: AddOrIncRefComponent; otherwise RemoveOrDecRefComponent and null.
template <typename T>
T* AddRemoveOrRefComponent(entt::registry& registry, entt::entity e, bool add) {
    if (add) return AddOrIncRefComponent<T>(registry, e);
    RemoveOrDecRefComponent<T>(registry, e);
    return nullptr;
}

}  // namespace tavik
