#pragma once
// RegisterComponent<T>: how a module declares a component, tag or registry-context type to the
// component registry of one scene registry (between InitializeComponentRegistryOnce and
// FinalizeComponentRegistration). Reflection info and type index are made once per process;
// the record and the type's empty storage once per registry.
#include <ecs/tavik_ecs_component_accessors.h>
#include <ecs/tavik_ecs_registry.h>

#include <typlex/type_traits.h>

#include <concepts>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace tavik::ecs {

// T has a reflection record: a GetTypeInfo() of its own or a TyplexTypeTraits declaration.
template <typename T>
concept ReflectedComponent = requires {
    { TyplexTypeTraits<T>::GetTypeInfo() } -> std::convertible_to<const Typlex::TypeInfo*>;
};

// Registers T with `registry`'s component registry: its reflection record (null when T is not
// reflected), its type index, its name and its accessors (a type without data members gets
// neither getComponent nor getPackedData).
template <typename T>
void RegisterComponent(entt::basic_registry<entt::entity>& registry) {
    const Typlex::TypeInfo* reflectionInfo = nullptr;
    if constexpr (ReflectedComponent<T>) reflectionInfo = TyplexTypeTraits<T>::GetTypeInfo();
    using Accessors = ComponentAccessors<T>;
    GetStorageFn getStorage = &Accessors::GetStorage;
    GetComponentFn getComponent;
    GetPackedDataFn getPackedData;
    if constexpr (!std::is_empty_v<T>) {
        getComponent = &Accessors::GetComponent;
        getPackedData = &Accessors::GetPackedData;
    }
    TryCtxFn tryCtx = &Accessors::TryCtx;
    detail::RegisterComponentImpl(registry, reflectionInfo, entt::type_id<T>(), typeid(T), std::move(getStorage),
                                  std::move(getComponent), std::move(getPackedData), std::move(tryCtx));
}

}  // namespace tavik::ecs
