#pragma once
// The component registry of one scene registry: a record per registered component, tag or
// context type (name, reflection info, type index, four type-erased accessors), kept in the
// registry context as `CComponentMetadata`. Per registry: InitializeComponentRegistryOnce, then
// registrations (RegisterComponent<T>, tavik_ecs_register_component.h), then
// FinalizeComponentRegistration, which sorts the records by name and opens the lookups.
// Failed checks go to OnAssertionFailure; after one the callback lets pass, the operation
// leaves every record already handed out untouched.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

#include <typlex/type_id.h>

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <unordered_map>

namespace Typlex {
class TypeInfo;
}

namespace tavik::ecs {

// The type's storage in a registry (made when missing).
using GetStorageFn = std::function<entt::basic_sparse_set<entt::entity>&(entt::basic_registry<entt::entity>&)>;
// The address of one entity's value inside the type's storage.
using GetComponentFn = std::function<void*(entt::basic_sparse_set<entt::entity>&, entt::entity)>;
// The storage's page table (pages of 1024 values in packed order).
using GetPackedDataFn = std::function<void*(entt::basic_sparse_set<entt::entity>&)>;
// The address of the type's registry-context value, or null.
using TryCtxFn = std::function<void*(entt::basic_registry<entt::entity>&)>;

// The record of one registered type. getComponent and getPackedData are empty for a type
// without data: test them before calling.
struct ComponentTypeInfo {
    ComponentTypeInfo(std::string&& name_, const Typlex::TypeInfo* reflectionInfo_, const uint32_t& enttId_,
                      GetStorageFn&& getStorage_, GetComponentFn&& getComponent_, GetPackedDataFn&& getPackedData_,
                      TryCtxFn&& tryCtx_)
        : name(std::move(name_)),
          reflectionInfo(reflectionInfo_),
          enttId(enttId_),
          getStorage(std::move(getStorage_)),
          getComponent(std::move(getComponent_)),
          getPackedData(std::move(getPackedData_)),
          tryCtx(std::move(tryCtx_)) {}
    ComponentTypeInfo(ComponentTypeInfo&&) noexcept = default;
    ComponentTypeInfo& operator=(ComponentTypeInfo&&) noexcept = default;
    ComponentTypeInfo(const ComponentTypeInfo&) = delete;
    ComponentTypeInfo& operator=(const ComponentTypeInfo&) = delete;

    std::string name;                      // reflected full name, else the demangled type name
    const Typlex::TypeInfo* reflectionInfo;  // null when the type is not reflected
    uint32_t enttId;                       // the type's index: the key of its storage and context value
    GetStorageFn getStorage;
    GetComponentFn getComponent;
    GetPackedDataFn getPackedData;
    TryCtxFn tryCtx;
};

// The registry-context value holding every record of a registry and, once final, the lookup
// maps (positions into componentTypes).
struct CComponentMetadata {
    bool isFinal = false;
    DynamicArray<ComponentTypeInfo> componentTypes;  // call order until final, then by name
    std::unordered_map<uint32_t, int> indexByEnttId;
    std::unordered_map<Typlex::TypeId, int> indexByTypeId;                     // reflected types only
    std::unordered_map<Typlex::TypeId, DynamicArray<int>> indicesByAttribute;  // ascending positions
};

using ComponentCallback = std::function<void(const ComponentTypeInfo&)>;

// Places an empty CComponentMetadata in the registry context; a second call is a failed check
// ("Redundant call to InitializeComponentRegistryOnce") that keeps the existing metadata.
void InitializeComponentRegistryOnce(entt::basic_registry<entt::entity>& reg);

namespace detail {

// Checks the accessors, makes the type's storage, names the type and appends its record.
// getStorage and tryCtx must be set; getComponent and getPackedData may be empty.
void RegisterComponentImpl(entt::basic_registry<entt::entity>& registry, const Typlex::TypeInfo* reflectionInfo,
                           const entt::type_info& enttInfo, const std::type_info& typeInfo, GetStorageFn&& getStorage,
                           GetComponentFn&& getComponent, GetPackedDataFn&& getPackedData, TryCtxFn&& tryCtx);

}  // namespace detail

// Closes registration: sorts the records by name, builds the maps (reporting duplicates) and
// logs a warning counting the storages of types that were used but never registered.
void FinalizeComponentRegistration(entt::basic_registry<entt::entity>& registry);
// Does nothing: finalization already looks for unregistered storages.
void DetectUnregisteredComponents(const entt::basic_registry<entt::entity>& registry);

// Every record, by name (empty before finalization).
Span<const ComponentTypeInfo> GetAllComponentTypes(const entt::basic_registry<entt::entity>& registry);
// Calls back with each reflected record whose type carries the attribute `attributeTypeId`.
void EnumerateComponentsWithAttribute(const entt::basic_registry<entt::entity>& registry, Typlex::TypeId attributeTypeId,
                                      const ComponentCallback& callback);
// Calls back with each record whose storage holds `e` (tags included).
void EnumerateComponentTypesForEntity(const entt::basic_registry<entt::entity>& registry, entt::entity e,
                                      const ComponentCallback& callback);
// Calls back with each record whose type has a value in the registry context.
void EnumerateGlobalCtxComponentTypes(const entt::basic_registry<entt::entity>& registry,
                                      const ComponentCallback& callback);
// The record of the reflected type `typeId`, or null.
const ComponentTypeInfo* TryGetComponentTypeInfo(const entt::basic_registry<entt::entity>& registry,
                                                 Typlex::TypeId typeId);
// The record of the type with index `enttId`, or null.
const ComponentTypeInfo* TryGetComponentTypeInfo(const entt::basic_registry<entt::entity>& registry, uint32_t enttId);

// One step of the start-up registrations of every scene registry: the module and the function
// that registers its types.
struct ModuleRegistration {
    const char* name;
    void (*initializeOnce)(entt::basic_registry<entt::entity>&);
};

// The start-up registrations in their fixed order.
Span<const ModuleRegistration> GetModuleRegistrations();
// Runs the start-up registrations, in order, on `registry`.
void InitializeOnce(entt::basic_registry<entt::entity>& registry);

}  // namespace tavik::ecs
