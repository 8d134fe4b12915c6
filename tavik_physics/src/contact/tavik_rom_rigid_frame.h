#pragma once
// The rigid frame of a reduced-order soft actor as collision detection sees it: the transform that
// places its geometry at a time step, and the contact-Jacobian columns of the frame's six
// parameters (translation, then a rotation increment about the frame's centre).
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>

#include <tavik/quaternion.h>
#include <tavik_core/contact/contact_detection_result.h>
#include <tavik_core/ecs/registry.h>

#include <optional>

namespace tavik::rom {

// The rigid state at TS turned about the mesh pivot p into one transform (R, t + p - R p); none
// for an entity that is no reduced-order actor or has no rigid state at TS.
template <TimeStep TS>
std::optional<TransformRT> GetRigidTransform(const entt::registry& registry, entt::entity e);

// Six leading Jacobian entries per contact of `result` for the frame's parameters, the former
// entries moved behind them and the DoF indices renumbered; nothing for an entity without a
// current rigid state.
void AddRigidContactJacobians(const entt::registry& registry, entt::entity e, ContactDetectionResult& result);

extern template std::optional<TransformRT> GetRigidTransform<TimeStep::Current>(const entt::registry&, entt::entity);
extern template std::optional<TransformRT> GetRigidTransform<TimeStep::StageStart>(const entt::registry&, entt::entity);
extern template std::optional<TransformRT> GetRigidTransform<TimeStep::Previous>(const entt::registry&, entt::entity);

}  // namespace tavik::rom
