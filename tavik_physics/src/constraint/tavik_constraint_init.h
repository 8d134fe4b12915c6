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

void InitConstraint_DeformableNodePosition(entt::registry& registry, entt::entity e,
                                           const DeformableNodePositionConstraintParams& params, Error& error);
void InitConstraint_DeformableNodeToRigid(entt::registry& registry, entt::entity e,
                                          const DeformableNodeToRigidConstraintParams& params, Error& error);
void InitConstraint_RodElementRotationToRigid(entt::registry& registry, entt::entity e,
                                             const RodElementRotationToRigidConstraintParams& params, Error& error);
void InitConstraint_DeformableNodeToDeformableNode(entt::registry& registry, entt::entity e,
                                                   const DeformableNodeToDeformableNodeConstraintParams& params,
                                                   Error& error);

// DoFs per node: 3 on a soft or shell actor, 4 on a rod (the first three its displacement); any
// other actor fails a check ("Expected a soft, shell, or rod actor") and gets 3.
int GetNodeDofStride(const entt::registry& registry, entt::entity actor);
// The reference position of `node` in the actor's mesh (its tetrahedral mesh, else its surface
// mesh); the origin with "Expected a soft, shell, or rod actor" or "Node index out-of-bounds",
// and also when `error` is set on entry.
NdArray<float, 3> GetDeformableNodeRestPosition(const entt::registry& registry, entt::entity actor, int node,
                                                Error& error);
// The first node of the soft actor's boundary face nearest to world point `world`; -1 for a
// mesh without boundary faces, 0 with "Find closest only supported for soft actors.".
int FindClosestBoundaryNode(const entt::registry& registry, entt::entity actor, const NdArray<float, 3>& world,
                            Error& error);

namespace constraint_init {

bool IsFinite(const NdArray<float, 3>& v);
// Reports `message` unless every component of `v` is finite.
void CheckFinite(const NdArray<float, 3>& v, const char* message, Error& error);
// Stiffness and damping zero (either sign) or positive and finite; saturation finite and not zero.
// Every check reports, so the first failing one is what stays.
void CheckGains(const ConstraintParams& params, Error& error);
// Reports, naming `field` and both ends, a range that is not one: a NaN end, an infinite end on
// the wrong side (-inf below and +inf above leave that side open), a lower end above the upper.
void CheckRange(float lower, float upper, const char* field, Error& error);
// Reports `finite` when a component of `q` is not finite, else `nonZero` followed by its length and
// the bound when it is too short to normalize (at most 1e-6).
void CheckQuaternion(const Quaternion& q, const char* finite, const char* nonZero, Error& error);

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
