#pragma once
// The actor object behind every actor entity, and the component that owns it.
#include <tavik/actor.h>
#include <tavik_core/ecs/registry.h>

#include <memory>

namespace tavik {

class SceneImpl;

// On every actor entity: its actor object, destroyed with the component.
struct CActorInterface {
    std::unique_ptr<Actor> actor;
};

// A new actor object for `e` (not null) of `scene` (not null, the owner of `registry`).
std::unique_ptr<Actor> CreateActorInterface(entt::registry& registry, entt::entity e, SceneImpl* scene);

namespace actor {

// Registers the actor object's own component (the application's pointer), without reflection.
void InitializeOnce(entt::registry& registry);
// True for the kinds that own nested actors: articulated only.
bool CanOwnNestedActors(ActorType type);

}  // namespace actor

}  // namespace tavik
