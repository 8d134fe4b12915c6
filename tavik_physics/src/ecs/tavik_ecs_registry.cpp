/*
 * Builds and queries the catalogue of component types that belongs to one entt registry.
 * Registrations append records to a CComponentMetadata in the registry context, and finalization
 * sorts them once and fills maps whose values are positions in the sorted array. The queries at
 * the end go through GetMetadata with `finalOnly` set, so before finalization they fail a check
 * and give an empty result, a null or no callbacks. The demangled-name cache is the one state
 * shared between registries, and it has its own mutex.
 */
#include <ecs/tavik_ecs_registry.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <typlex/type_info.h>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace tavik::ecs {

namespace {

// The registry's metadata, or null after a failed check: none was started, or `finalOnly`
// asks for a finalized one and it is not (nothing is handed out before the records settle).
template <typename Registry>
auto* GetMetadata(Registry& registry, bool finalOnly) {
    auto* metadata = registry.template try_ctx<CComponentMetadata>();
    TAVIK_ASSERT(metadata != nullptr, "Please call InitializeComponentRegistryOnce first.");
    // Returning the typed null, not a literal nullptr, keeps the deduced `auto*` return type the
    // same on both paths.
    if (metadata == nullptr) return metadata;
    TAVIK_ASSERT(metadata->isFinal || !finalOnly, "You must call FinalizeComponentRegistration first.");
    return metadata->isFinal || !finalOnly ? metadata : nullptr;
}

// The reflected full name, else the demangled type name (a leading '*' of the raw name skipped).
// Every scene registers the same few hundred types, so a demangled name is kept for the process
// once made: demangling them cost a third of an empty scene's creation.
std::string ComponentName(const Typlex::TypeInfo* reflectionInfo, const std::type_info& typeInfo) {
    if (reflectionInfo != nullptr) return reflectionInfo->nameWithNamespace;
    static std::mutex s_mutex;
    static std::unordered_map<std::type_index, std::string> s_demangled;
    {
        // The lock covers only the lookup and the copy of the found name, so demangling runs
        // unlocked. Two threads may therefore demangle the same type at once; the later
        // try_emplace keeps the first entry and both return the same text.
        const std::lock_guard<std::mutex> lock(s_mutex);
        if (const auto found = s_demangled.find(typeInfo); found != s_demangled.end()) return found->second;
    }
    const char* raw = typeInfo.name();
    // The marker is not part of a mangled name, and the demangler would reject the string with it.
    if (*raw == '*') ++raw;
    int status = 0;
    // Given no output buffer, __cxa_demangle allocates the result with malloc, so it must be
    // released with std::free and not delete.
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                                &std::free);
    if (status != 0 || demangled == nullptr) {
        TAVIK_ASSERT(false, "Failed to demangle type name");
        // The raw name is returned without being cached, so a later call for the same type tries
        // again and reports again.
        return raw;
    }
    const std::lock_guard<std::mutex> lock(s_mutex);
    return s_demangled.try_emplace(typeInfo, demangled.get()).first->second;
}

// Number of storages of `registry` whose type was never registered.
int CountUnregisteredStorages(const entt::registry& registry, const CComponentMetadata& metadata) {
    // A storage keyed by the metadata's own type is left out of the count, since that type is
    // bookkeeping and has no record. The count relies on indexByEnttId being filled already.
    const uint32_t metadataId = entt::type_id<CComponentMetadata>().hash();
    int count = 0;
    for (const auto [id, storage] : registry.storage())
        if (id != metadataId && !metadata.indexByEnttId.contains(id)) ++count;
    return count;
}

// Enters the record at position `i` into the lookup maps. It must run after the sort, because a
// later move of the records would leave the stored positions pointing at other types.
void IndexRecord(CComponentMetadata& metadata, int i) {
    const ComponentTypeInfo& record = metadata.componentTypes[size_t(i)];
    // emplace keeps an existing entry. If positions 3 and 4 hold the same type, the map stays at 3
    // and the check fails for 4, while both records remain in the array.
    const bool wasAdded = metadata.indexByEnttId.emplace(record.enttId, i).second;
    TAVIK_ASSERT(wasAdded, "The ECS component %s has already been registered.", record.name.c_str());
    const Typlex::TypeInfo* reflectionInfo = record.reflectionInfo;
    // An unreflected type has no TypeId and no attributes, so it can be found by its entt id but
    // not through the other two maps.
    if (reflectionInfo == nullptr) return;
    {
        const bool wasAdded = metadata.indexByTypeId.emplace(reflectionInfo->typeId, i).second;
        TAVIK_ASSERT(wasAdded,
                     "The Typlex::TypeId for ECS component %s has already been registered. This should not be possible "
                     "unless the entt::id_type has also been registered. See assert above.",
                     reflectionInfo->nameWithNamespace);
    }
    // The first use of an attribute creates its list and later ones append to it. As `i` rises
    // from call to call, records 0 and 2 sharing an attribute give the list {0, 2}.
    for (const Typlex::AttributeEntry& attribute : reflectionInfo->attributes)
        metadata.indicesByAttribute.try_emplace(attribute.typeId).first->second.emplace_back(i);
}


}  // namespace

void InitializeComponentRegistryOnce(entt::registry& reg) {
    TAVIK_ASSERT(!reg.try_ctx<CComponentMetadata>(), "Redundant call to InitializeComponentRegistryOnce");
    // The context's emplace inserts only when no value of this type exists, which is how earlier
    // records survive a repeated call.
    reg.ctx().emplace<CComponentMetadata>();
}

void detail::RegisterComponentImpl(entt::registry& registry, const Typlex::TypeInfo* reflectionInfo,
                                   const entt::type_info& enttInfo, const std::type_info& typeInfo,
                                   GetStorageFn&& getStorage, GetComponentFn&& getComponent,
                                   GetPackedDataFn&& getPackedData, TryCtxFn&& tryCtx) {
    TAVIK_ASSERT(!!getStorage, "All components must implement this function.");
    TAVIK_ASSERT(!!tryCtx, "All components must implement this function.");
    TAVIK_ASSERT(!reflectionInfo || (reflectionInfo->_constructInPlace && reflectionInfo->_destructInPlace),
                 "Please add a default constructor to %s for maximum compatibility with generic reflection-based "
                 "features.",
                 reflectionInfo->nameWithNamespace);
    // Called for its side effect of creating the storage; the returned reference is dropped. It
    // has to come before getStorage is moved into the record below.
    getStorage(registry);
    CComponentMetadata* found = GetMetadata(registry, false);
    if (found == nullptr) return;
    CComponentMetadata& metadata = *found;
    TAVIK_ASSERT(!metadata.isFinal, "It is illegal to register components after calling FinalizeComponentRegistration.");
    // the sorted records and their maps are handed out already: they stay as they are
    if (metadata.isFinal) return;
    // Duplicates are not looked for here; they come to light when finalization indexes the
    // records.
    metadata.componentTypes.emplace_back(ComponentName(reflectionInfo, typeInfo), reflectionInfo, enttInfo.hash(),
                                         std::move(getStorage), std::move(getComponent), std::move(getPackedData),
                                         std::move(tryCtx));
}

void FinalizeComponentRegistration(entt::registry& registry) {
    CComponentMetadata* found = GetMetadata(registry, false);
    if (found == nullptr) return;
    CComponentMetadata& metadata = *found;
    TAVIK_ASSERT(!metadata.isFinal, "FinalizeComponentRegistration has already been called.");
    if (metadata.isFinal) return;
    metadata.isFinal = true;
    // Sorting makes positions follow the names and not the order of registration: "b::Z"
    // registered before "a::Y" ends up at 1, with "a::Y" at 0. The comparison is by character
    // value, so upper case sorts before lower case.
    std::sort(metadata.componentTypes.begin(), metadata.componentTypes.end(),
              [](const ComponentTypeInfo& a, const ComponentTypeInfo& b) { return a.name < b.name; });
    for (int i = 0; i < int(metadata.componentTypes.size()); ++i) IndexRecord(metadata, i);
    const int unregistered = CountUnregisteredStorages(registry, metadata);
    if (unregistered != 0)
        TAVIK_LOG(LogChannel::Warning,
                  "There are %d ECS components that have been used with the entt::registry but not explicitly "
                  "registered via tavik::ecs::RegisterComponent. Unfortunately, we don't know what they are called. "
                  "Please find them and register them.",
                  unregistered);
}

void DetectUnregisteredComponents(const entt::registry&) {}

// The span views the metadata's own array, so it must not outlive the registry's metadata. Later
// registrations are refused, which keeps it from being reallocated.
Span<const ComponentTypeInfo> GetAllComponentTypes(const entt::registry& registry) {
    const CComponentMetadata* metadata = GetMetadata(registry, true);
    if (metadata == nullptr) return {};
    return metadata->componentTypes;
}

void EnumerateComponentsWithAttribute(const entt::registry& registry, Typlex::TypeId attributeTypeId,
                                      const ComponentCallback& callback) {
    const CComponentMetadata* metadata = GetMetadata(registry, true);
    if (metadata == nullptr) return;
    const auto found = metadata->indicesByAttribute.find(attributeTypeId);
    // An attribute that no registered type carries is an ordinary empty result, not a failed
    // check.
    if (found == metadata->indicesByAttribute.end()) return;
    for (const int i : found->second) callback(metadata->componentTypes[size_t(i)]);
}

void EnumerateComponentTypesForEntity(const entt::registry& registry, entt::entity e,
                                      const ComponentCallback& callback) {
    const CComponentMetadata* metadata = GetMetadata(registry, true);
    if (metadata == nullptr) return;
    // registration made every storage, so the lookup that never creates finds each of them
    for (const ComponentTypeInfo& record : metadata->componentTypes) {
        // The lookup is by id through the type-erased base set, so one loop serves every type. Its
        // cost grows with the number of registered types, not with what the entity holds.
        const entt::basic_sparse_set<entt::entity>* storage = registry.storage(record.enttId);
        if (storage != nullptr && storage->contains(e)) callback(record);
    }
}

// Only registered types are tested, so a context value of an unregistered type is not reported.
void EnumerateGlobalCtxComponentTypes(const entt::registry& registry, const ComponentCallback& callback) {
    const CComponentMetadata* metadata = GetMetadata(registry, true);
    if (metadata == nullptr) return;
    // tryCtx only looks the value up; it takes the registry mutable to hand out a mutable address
    auto& lookedUp = const_cast<entt::registry&>(registry);
    for (const ComponentTypeInfo& record : metadata->componentTypes)
        if (record.tryCtx(lookedUp) != nullptr) callback(record);
}

const ComponentTypeInfo* TryGetComponentTypeInfo(const entt::registry& registry, Typlex::TypeId typeId) {
    const CComponentMetadata* metadata = GetMetadata(registry, true);
    if (metadata == nullptr) return nullptr;
    const auto found = metadata->indexByTypeId.find(typeId);
    // The pointer leads into the sorted array and stays valid as long as the metadata does.
    return found == metadata->indexByTypeId.end() ? nullptr : &metadata->componentTypes[size_t(found->second)];
}

// Takes the entt type hash, which every record has, so unreflected types can be found here too.
const ComponentTypeInfo* TryGetComponentTypeInfo(const entt::registry& registry, uint32_t enttId) {
    const CComponentMetadata* metadata = GetMetadata(registry, true);
    if (metadata == nullptr) return nullptr;
    const auto found = metadata->indexByEnttId.find(enttId);
    return found == metadata->indexByEnttId.end() ? nullptr : &metadata->componentTypes[size_t(found->second)];
}

}  // namespace tavik::ecs
