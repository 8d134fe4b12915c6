#pragma once
// The constraint kinds' initializers and the steps they share. Each validates its parameters and
// actors and, only when all pass, gives the entity its CConstraintInfo, its CConstraintData and
// (kinds with a target) both targets, in that order; on failure it reports the first failing
// check and adds nothing, and the scene's creator discards the entity.
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_target.h>

#include <tavik/constraint_params.h>
#include <tavik/error.h>

#include <string>
#include <utility>
#include <vector>

namespace tavik {

void InitConstraint_RigidSphericalJoint(entt::registry& registry, entt::entity e,
                                        const RigidSphericalJointConstraintParams& params, Error& error);
void InitConstraint_RigidPrismaticJoint(entt::registry& registry, entt::entity e,
                                        const RigidPrismaticJointConstraintParams& params, Error& error);
void InitConstraint_JointRotationRange(entt::registry& registry, entt::entity e,
                                       const JointRotationRangeConstraintParams& params, Error& error);
void InitConstraint_JointRotationTracking(entt::registry& registry, entt::entity e,
                                          const JointRotationTrackingConstraintParams& params, Error& error);
void InitConstraint_RigidPivotPosition(entt::registry& registry, entt::entity e,
                                       const RigidPivotPositionConstraintParams& params, Error& error);
void InitConstraint_RigidPivotToRigidTarget(entt::registry& registry, entt::entity e,
                                            const RigidPivotToRigidTargetConstraintParams& params, Error& error);
void InitConstraint_RigidPivotRotation(entt::registry& registry, entt::entity e,
                                       const RigidPivotRotationConstraintParams& params, Error& error);

void InitConstraint_ArticulatedSingleDofRange(entt::registry& registry, entt::entity e,
                                              const ArticulatedSingleDofRangeConstraintParams& params, Error& error);
void InitConstraint_Articulated3dRotationRange(entt::registry& registry, entt::entity e,
                                               const Articulated3dRotationRangeConstraintParams& params,
                                               Error& error);
void InitConstraint_ArticulatedSingleDofTarget(entt::registry& registry, entt::entity e,
                                               const ArticulatedSingleDofTargetConstraintParams& params,
                                               Error& error);
void InitConstraint_Articulated3dRotationTarget(entt::registry& registry, entt::entity e,
                                                const Articulated3dRotationTargetConstraintParams& params,
                                                Error& error);

namespace constraint_init {

bool IsFinite(const NdArray<float, 3>& v);
// Reports `message` unless every component of `v` is finite.
void CheckFinite(const NdArray<float, 3>& v, const char* message, Error& error);
// Stiffness and damping zero (either sign) or positive and finite; saturation finite and not zero.
// Every check reports, so the first failing one is what stays.
void CheckGains(const ConstraintParams& params, Error& error);

// The last step of every initializer: the record, the kind's data and, with a target, the current
// and stage-start targets, both `target`. `name` becomes the kind name plus "Constraint".
template <ConstraintType Kind>
CConstraintData<Kind>& Emplace(entt::registry& registry, entt::entity e, const char* kindName,
                               std::vector<entt::entity>&& actors, std::vector<std::vector<int>>&& actorDofs,
                               std::vector<std::vector<int>>&& actorTargets, const ConstraintParams& params) {
    CConstraintInfo& info = registry.emplace<CConstraintInfo>(
        e, std::as_const(registry), Kind, std::move(actors), std::move(actorDofs), std::move(actorTargets), params);
    info.name = std::string(kindName) + "Constraint";
    return registry.emplace<CConstraintData<Kind>>(e);
}

template <typename T>
void EmplaceTargets(entt::registry& registry, entt::entity e, const T& target) {
    registry.emplace<CConstraintTarget<T, TimeStep::Current>>(e).value = target;
    registry.emplace<CConstraintTarget<T, TimeStep::StageStart>>(e).value = target;
}

}  // namespace constraint_init

}  // namespace tavik
