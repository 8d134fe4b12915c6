#pragma once
// The pose controller of an articulated actor. It computes no drive forces itself: it makes scene
// constraints, one per link and slice (link centre-of-mass positions, link rotations, joint
// coordinates), whose gains are the tracking parameters and whose targets it keeps up to date.
// The tracking forces are those constraints' forces. Targets are in
// tavik_articulated_controller_targets.h.
#include <articulated/tavik_articulated_components.h>

#include <tavik/error.h>
#include <tavik/pose_controller_params.h>
#include <tavik/span.h>
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/utils/no_copy.h>

#include <concepts>
#include <vector>

namespace tavik {

class Actor;
class Constraint;
class Scene;

// One slice of the controller: how its constraint of one link is made, retargeted and mapped to
// forces on the reduced DoFs.
class PoseConstraintAPI {
public:
    virtual ~PoseConstraintAPI() = default;
    // The new constraint of link `jointIndex`, targeting the given state; null when the link gets
    // none in this slice.
    virtual Constraint* Create(Scene* scene, ActorHandle actor, ActorHandle link, ArticulatedJointType type,
                               const ArticulatedDofInfo& dofInfo, const ArticulatedPoseInfo& poseInfo,
                               Span<const float> pose, const TransformRT& linkCom, int jointIndex,
                               const PoseTrackingParams& params) const = 0;
    virtual void SetTarget(Constraint* constraint, const ArticulatedPoseInfo& poseInfo, Span<const float> pose,
                           const TransformRT& linkCom) const = 0;
    // out (one value per reduced DoF) += the constraint's last force mapped onto the DoFs.
    virtual void AddForce(const Actor* link, const Constraint* constraint, Span<float> out, Error& error) const = 0;
};

// Every link's centre of mass towards its target position (a pivot-to-rigid-target constraint).
class LinkPosConstraint final : public PoseConstraintAPI {
public:
    static constexpr PoseConstraintKind kKind = PoseConstraintKind::LinkPos;
    Constraint* Create(Scene* scene, ActorHandle actor, ActorHandle link, ArticulatedJointType type,
                       const ArticulatedDofInfo& dofInfo, const ArticulatedPoseInfo& poseInfo, Span<const float> pose,
                       const TransformRT& linkCom, int jointIndex, const PoseTrackingParams& params) const override;
    void SetTarget(Constraint* constraint, const ArticulatedPoseInfo& poseInfo, Span<const float> pose,
                   const TransformRT& linkCom) const override;
    void AddForce(const Actor* link, const Constraint* constraint, Span<float> out, Error& error) const override;
};

// Every link's rotation towards its target rotation (a pivot-rotation constraint).
class LinkRotConstraint final : public PoseConstraintAPI {
public:
    static constexpr PoseConstraintKind kKind = PoseConstraintKind::LinkRot;
    Constraint* Create(Scene* scene, ActorHandle actor, ActorHandle link, ArticulatedJointType type,
                       const ArticulatedDofInfo& dofInfo, const ArticulatedPoseInfo& poseInfo, Span<const float> pose,
                       const TransformRT& linkCom, int jointIndex, const PoseTrackingParams& params) const override;
    void SetTarget(Constraint* constraint, const ArticulatedPoseInfo& poseInfo, Span<const float> pose,
                   const TransformRT& linkCom) const override;
    void AddForce(const Actor* link, const Constraint* constraint, Span<float> out, Error& error) const override;
};

// Every joint but Hard ones towards its target coordinate: a single-DoF target for one-DoF joints,
// a rotation target for free and spherical joints (a free joint's translation is left to the
// link-position slice).
class JointConstraint final : public PoseConstraintAPI {
public:
    static constexpr PoseConstraintKind kKind = PoseConstraintKind::Joint;
    Constraint* Create(Scene* scene, ActorHandle actor, ActorHandle link, ArticulatedJointType type,
                       const ArticulatedDofInfo& dofInfo, const ArticulatedPoseInfo& poseInfo, Span<const float> pose,
                       const TransformRT& linkCom, int jointIndex, const PoseTrackingParams& params) const override;
    void SetTarget(Constraint* constraint, const ArticulatedPoseInfo& poseInfo, Span<const float> pose,
                   const TransformRT& linkCom) const override;
    void AddForce(const Actor* link, const Constraint* constraint, Span<float> out, Error& error) const override;
};

template <typename T>
concept PoseConstraint =
    std::same_as<T, LinkPosConstraint> || std::same_as<T, LinkRotConstraint> || std::same_as<T, JointConstraint>;

// On the articulated actor: the constraints of one slice, in link order (links without one skipped).
template <PoseConstraint T>
struct CPoseSliceController : NoCopy {
    T slice;
    std::vector<PoseConstraintInfo> constraintInfos;
    std::vector<Constraint*> constraints;  // owned by the scene, parallel to constraintInfos

    // Creates the slice's constraints from the actor's tables, targeting `pose` and the link
    // centre-of-mass frames `linksCom`; `params` is empty, one entry or one per link.
    CPoseSliceController(Scene* scene, ActorHandle actor, Span<const ActorHandle> links,
                         Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                         Span<const ArticulatedDofInfo> dofInfos, Span<const ArticulatedPoseInfo> poseInfos,
                         Span<const int> parents, Span<const float> pose, Span<const TransformRT> linksCom,
                         Span<const PoseTrackingParams> params);
};

// On the articulated actor while it has a controller: the three slices' records concatenated, link
// positions first, then link rotations, then joints.
struct CControllerConstraints : NoCopy {
    std::vector<PoseConstraintInfo> constraintInfos;
    std::vector<Constraint*> constraints;
};

namespace controller {

// Registers the controller's components: the three slices, the two targets, the constraint
// lists, the target velocity and the target owners.
void InitializeOnce(entt::registry& registry);

// Points every constraint of the slice at the target (pose, link centre-of-mass frames).
template <PoseConstraint T>
void SetTargets(Span<const float> pose, Span<const TransformRT> linksCom, Span<const ArticulatedPoseInfo> poseInfos,
                CPoseSliceController<T>& slice);
// out (one value per reduced DoF) += the slice's constraint forces mapped onto the DoFs; `links`
// are the link actors in link order. Stops at the first error.
template <PoseConstraint T>
void AddForces(Span<const Actor* const> links, Span<float> out, Error& error, const CPoseSliceController<T>& slice);

}  // namespace controller

namespace articulated::compound {

// Refuses a second controller and invalid gains for `actor`; true when neither.
bool CheckPoseController(const entt::registry& registry, entt::entity actor, const PoseControllerParams& params,
                         Error& error);
// Gives `actor` a controller whose constraints start at the current state, with the target
// velocity the current joint velocity. Refuses what CheckPoseController refuses.
void AddPoseController(entt::registry& registry, entt::entity actor, Scene* scene, const PoseControllerParams& params,
                       Error& error);
// The gains read back from the constraints into lists of one entry per link (the caller sizes
// them); Hard joints report the defaults.
void GetPoseControllerParams(const entt::registry& registry, entt::entity actor, PoseControllerParams& out,
                             Error& error);
// New gains for every constraint; every applied entry is checked before any constraint changes.
void SetPoseControllerParams(entt::registry& registry, entt::entity actor, const PoseControllerParams& params,
                             Error& error);
// The controller's constraint forces of the last step mapped onto the reduced DoFs; needs the
// ArticulatedControllerForce query. Valid until the next call or step.
Span<const float> GetPoseControllerForce(entt::registry& registry, entt::entity actor, const Scene* scene,
                                         Error& error);

// The controller's components of a differentiable scene, added and removed.
void InitializeDifferentiablePoseController(entt::registry& registry, entt::entity actor);
void RemoveDifferentiablePoseController(entt::registry& registry, entt::entity actor);

// An empty list passes; otherwise 1 or `numLinks` entries of non-negative finite stiffness and
// damping and finite non-zero saturation. Every entry is checked; the first message stays.
void ValidateTrackingParams(Span<const PoseTrackingParams> params, int numLinks, Error& error);
// Warns once per Hard joint whose own jointTracking entry is not the defaults (it has no constraint).
void WarnIgnoredJointTracking(Span<const ArticulatedJointType> types, Span<const PoseTrackingParams> jointTracking,
                              int numJoints);

}  // namespace articulated::compound

}  // namespace tavik
