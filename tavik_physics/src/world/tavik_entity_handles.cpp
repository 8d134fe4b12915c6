#include <world/tavik_entity_handles.h>

#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_scene_ids.h>

#include <tavik_core/utils/log.h>

namespace tavik {

namespace {

// The entity of `handle` when the handle belongs to this registry's scene and its entity lives;
// null otherwise. No lock: one context-value read and one array access.
entt::entity Resolve(const entt::registry& registry, uint64_t handle) {
    const uint64_t sceneId = GetSceneHandle(registry).value;
    // a scene id past 32 bits cannot appear in the upper half of any handle
    if (handle == 0 || sceneId == 0 || sceneId > 0xFFFFFFFF || (handle >> 32) != sceneId) return entt::null;
    const auto e = static_cast<entt::entity>(static_cast<uint32_t>(handle));
    return registry.valid(e) ? e : entt::entity{entt::null};
}

}  // namespace

SceneHandle GetSceneHandle(const entt::registry& registry) {
    const CSceneHandle* handle = registry.ctx().find<CSceneHandle>();
    return handle != nullptr ? handle->handle : SceneHandle{};
}

namespace {

entt::entity GetEntityOfKind(const entt::registry& registry, uint64_t handle, const char* kind, const char* object,
                             Error& error) {
    if (!error.IsOK()) return entt::null;
    const entt::entity e = Resolve(registry, handle);
    if (e != entt::null) return e;
    if (scene_ids::IsOfAnotherContext(handle >> 32, GetSceneHandle(registry).value))
        error.SetFirstError(scene_ids::ForeignContextMessage(kind, handle, object), __FILE__, __LINE__);
    else
        error.SetFirstError(Format("Invalid %s.", kind), __FILE__, __LINE__);
    return e;
}

}  // namespace

entt::entity GetEntity(const entt::registry& registry, ActorHandle handle, Error& error) {
    return GetEntityOfKind(registry, handle.value, "ActorHandle", "an actor", error);
}

entt::entity GetEntity(const entt::registry& registry, ConstraintHandle handle, Error& error) {
    return GetEntityOfKind(registry, handle.value, "ConstraintHandle", "a constraint", error);
}

namespace group {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CGroupMembers>(registry);
    ecs::RegisterComponent<CGroupMemberInfo>(registry);
}

}  // namespace group

}  // namespace tavik
