/*
 * Declares free functions that work on one actor, given as an entity and the registry that holds
 * it, plus the lookup that turns an Actor pointer into that pair and its scene. A caller holding
 * an object resolves it with GetActorEntity and passes the registry and entity on. The entity
 * functions report failure through their trailing Error argument, so a returned span, handle or
 * bool means something only while that error is clear. Results come back either as a returned view
 * or in a span that the caller supplies and owns.
 */
#pragma once
// The actor object's articulated operations: structure and joint parameters, poses and
// velocities, Lie deltas, and the pose controller. Each checks the actor's kind and the caller's
// input, then forwards to the articulated code, keeping the controller's targets and target owners
// in step with the actor's state.
#include <tavik/actor.h>
#include <tavik_core/ecs/registry.h>

namespace tavik::actor {

// Structure and joint parameters.
Span<const ActorHandle> GetNestedLinkActors(const entt::registry& registry, entt::entity e, Error& error);
Span<const ActorHandle> GetNestedSoftActors(const entt::registry& registry, entt::entity e, Error& error);
ArticulatedShapeInfo GetArticulatedShapeInfo(const entt::registry& registry, entt::entity e, Error& error);
Span<Constraint* const> GetArticulatedJointLimitConstraints(const entt::registry& registry, entt::entity e,
                                                            Error& error);
Span<const ArticulatedJointFrictionParams> GetArticulatedJointFrictionParams(const entt::registry& registry,
                                                                             entt::entity e, Error& error);
void SetArticulatedJointFrictionParams(entt::registry& registry, entt::entity e,
                                       Span<const ArticulatedJointFrictionParams> params, Error& error);
Span<const float> GetArticulatedJointInertiaParams(const entt::registry& registry, entt::entity e, Error& error);
void SetArticulatedJointInertiaParams(entt::registry& registry, entt::entity e, Span<const float> inertias,
                                      Error& error);
// Unlike the getters that return a view, this one fills the caller's storage, with two floats in
// each element of out.
void GetArticulatedJointLimits(const entt::registry& registry, entt::entity e, Span<NdArray<float, 2>> out,
                               Error& error);
ActorHandle GetArticulatedActor(const entt::registry& registry, entt::entity e, const Scene* scene, Error& error);
Span<const float> GetArticulatedLinkJacobian(const entt::registry& registry, entt::entity e, Error& error);

// Poses, velocities and Lie deltas; `actor` is the object of `e`.
void GetArticulatedPose(const Actor& actor, const entt::registry& registry, entt::entity e, Span<float> out,
                        Error& error);
// The registry is not const here, unlike in GetArticulatedPose, so code that holds only a const
// registry cannot make this read.
void GetLinkTransforms(entt::registry& registry, entt::entity e, Span<TransformRT> out, Error& error);
void GetArticulatedJointVelocities(const entt::registry& registry, entt::entity e, Span<float> out, Error& error);
void SetArticulatedPoseFromLinks(entt::registry& registry, entt::entity e, Span<const TransformRT> links,
                                 Error& error);
// SetArticulatedPoseFromJointsBackward adds the target gradient to the state gradient when
// CTargetOwners names PoseFromJoints, so the owner recorded for this setter decides what its
// gradient contains.
void SetArticulatedPoseFromJoints(entt::registry& registry, entt::entity e, Span<const float> pose, Error& error);
// With JointVelocities as the recorded velOwner, the backward form also subtracts the step size
// times the gradient of the old target pose.
void SetArticulatedJointVelocities(entt::registry& registry, entt::entity e, Span<const float> velocities,
                                   Error& error);
// The registry is const and the result goes to outPose, so the actor's own pose is not changed
// through this call.
void AddArticulatedPoseLieDelta(const entt::registry& registry, entt::entity e, Span<const float> pose,
                                Span<const float> deltaDofs, Span<float> outPose, Error& error);
void ComputeArticulatedPoseLieDelta(const entt::registry& registry, entt::entity e, Span<const float> poseA,
                                    Span<const float> poseB, Span<float> outDelta, Error& error);
void ComputeArticulatedPoseDistance(const entt::registry& registry, entt::entity e, Span<const float> poseA,
                                    Span<const float> poseB, Span<float> outLinear, Span<float> outAngular,
                                    Error& error);

// The pose controller.
bool HasPoseController(const entt::registry& registry, entt::entity e, Error& error);
void AddPoseController(entt::registry& registry, entt::entity e, Scene* scene, const PoseControllerParams& params,
                       Error& error);
void RemovePoseController(entt::registry& registry, entt::entity e, Scene* scene, Error& error);
void SetArticulatedTargetLinkTransforms(entt::registry& registry, entt::entity e, Span<const TransformRT> links,
                                        Error& error);
// SetArticulatedTargetPoseBackward gives zeros unless the recorded newPoseOwner is TargetPose, so
// the owner must follow the last writer of the target.
void SetArticulatedTargetPose(entt::registry& registry, entt::entity e, Span<const float> pose, Error& error);
void ResetArticulatedTargetLinkTransforms(entt::registry& registry, entt::entity e, Span<const TransformRT> links,
                                          Error& error);
void ResetArticulatedTargetPose(entt::registry& registry, entt::entity e, Span<const float> pose, Error& error);
// The backward form gives zeros unless velOwner is TargetVelocity.
void SetArticulatedTargetVelocity(entt::registry& registry, entt::entity e, Span<const float> velocities,
                                  Error& error);
Span<const PoseConstraintInfo> GetPoseControllerConstraints(const entt::registry& registry, entt::entity e,
                                                            Error& error);
void GetPoseControllerParams(const entt::registry& registry, entt::entity e, PoseControllerParams& out,
                             Error& error);
void SetPoseControllerParams(entt::registry& registry, entt::entity e, const PoseControllerParams& params,
                             Error& error);
void GetArticulatedTargetPose(const entt::registry& registry, entt::entity e, Span<float> outPose, Error& error);
void GetArticulatedTargetLinkTransforms(const entt::registry& registry, entt::entity e, Span<TransformRT> out,
                                        Error& error);
// This read also needs a mutable registry, while the scene is taken as const.
Span<const float> GetPoseControllerForce(entt::registry& registry, entt::entity e, const Scene* scene, Error& error);

// The registry, entity and scene behind an actor object of this library; false for null or an
// object of another class.
struct ActorEntity {
    // Both pointers are borrowed: the struct frees nothing, and a default-built one refers to no
    // actor.
    entt::registry* registry = nullptr;
    // No live entity compares equal to entt::null, so the default cannot be mistaken for an actor.
    entt::entity entity = entt::null;
    Scene* scene = nullptr;
};
// Read out only after a true result; the function has no Error argument, so the bool is the sole
// sign of failure.
bool GetActorEntity(Actor* actor, ActorEntity& out);

}  // namespace tavik::actor
