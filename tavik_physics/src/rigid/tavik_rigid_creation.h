#pragma once
// Turns an entity the scene has just made into a static or dynamic rigid actor: parameters
// checked, collider kind resolved from the shape, bounds, and for a dynamic actor its mass
// properties, state with integration history, contact surface and equation block.
#include <tavik/actor_params.h>
#include <tavik/error.h>
#include <tavik_core/ecs/registry.h>

#include <memory>

namespace tavik {

class Shape;

// `shape` may be null (a dynamic actor without mass, collider or contact). `requireSurface`: the
// actor takes part in contact and needs a surface mesh. Failures go to `error`; the components
// added so far stay, for the caller to destroy with the entity.
void InitRigidActor(entt::registry& registry, entt::entity e, const RigidActorParams& params, bool requireSurface,
                    std::shared_ptr<const Shape> shape, Error& error);

// The dynamic part of InitRigidActor; `shape` may be null.
void InitRigidActorComponents(entt::registry& registry, entt::entity e, const RigidActorParams& params,
                              bool requireSurface, const Shape* shape, Error& error);

// In a differentiable scene, after InitRigidActor of a dynamic actor: the differentiation
// containers (a derived state of 6) unless the actor is a link, whose belong to its articulated
// actor; the contact-force gradients in every case.
void InitDifferentiableRigidActor(entt::registry& registry, entt::entity e, bool isArticulatedLink);

}  // namespace tavik
