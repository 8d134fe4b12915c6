#pragma once
// From the handles applications hold back to the entities of a scene's registry, and the group
// components that record compound membership. A handle made by another scene, a zero handle or
// the handle of a destroyed entity never resolves.
#include <tavik/error.h>
#include <tavik/dynamic_array.h>
#include <tavik/handle.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

// The handle of an entity of the scene `scene`: (scene id << 32) | entity; 0 when the scene id is 0
// or `e` is null.
template <typename HandleT>
HandleT MakeHandle(SceneHandle scene, entt::entity e) {
    if (scene.value == 0 || e == entt::null) return HandleT{};
    return HandleT{{(scene.value << 32) | entt::to_integral(e)}};
}

// The handle of the scene that owns `registry` (its CSceneHandle).
SceneHandle GetSceneHandle(const entt::registry& registry);
// The live entity an actor handle of this scene names; null with "Invalid ActorHandle." otherwise,
// and null without a message when `error` is set on entry.
entt::entity GetEntity(const entt::registry& registry, ActorHandle handle, Error& error);
// The same for a constraint handle, with "Invalid ConstraintHandle.".
entt::entity GetEntity(const entt::registry& registry, ConstraintHandle handle, Error& error);

// On a group (compound) entity: its member actors and constraints.
struct CGroupMembers {
    DynamicArray<entt::entity> actors;
    DynamicArray<entt::entity> constraints;
};

// On a member of a group: the group entity.
struct CGroupMemberInfo {
    entt::entity group = entt::null;
};

namespace group {

// Registers CGroupMembers, then CGroupMemberInfo, with the scene registry's component registry.
void InitializeOnce(entt::registry& registry);

}  // namespace group

}  // namespace tavik
