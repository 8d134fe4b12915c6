/*
 * Keeps an actor's controller target in two matching forms, a reduced pose and centre-of-mass link
 * frames, and feeds both to the constraint slices the actor has. The setters check the input size,
 * derive the missing form and go through ApplyControllerTarget, which updates the constraints and
 * then the stored current target. Callers exchange link frames while storage uses centre-of-mass
 * frames, so the conversion happens at the entry and exit points. A target velocity is just
 * recorded with a flag; SetOldControllerTargets, run from PreStep, spends it to rebuild the
 * previous target. UpdateOldTargets then carries the current target over once the step is done.
 */
#include <articulated/tavik_articulated_controller_targets.h>

#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>

#include <tavik/constraint.h>
#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>

namespace tavik::articulated::compound {

namespace tavik_articulated_controller_targets {

// Centre of mass in the link's own frame; the fourth SIMD lane is dropped.
NdArray<float, 3> CenterOf(const entt::registry& registry, entt::entity link) {
    const Simd<float, 4>& c = registry.get<CRigidBodyInertia>(link).centerOfMass;
    return {c[0], c[1], c[2]};
}

NdArray<float, 3> Add(const NdArray<float, 3>& a, const NdArray<float, 3>& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
NdArray<float, 3> Sub(const NdArray<float, 3>& a, const NdArray<float, 3>& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// q / (|q| + FLT_MIN): a zero quaternion stays zero instead of turning into NaN
Quaternion NormalizeOrZero(const Quaternion& q) {
    const float n = std::sqrt(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w) + 1.1754943508222875e-38f;
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Link frames from centre-of-mass frames: (q, t - R(q) c), c from link i.
void LinkTransformsFromCom(const entt::registry& registry, entt::entity actor, Span<const TransformRT> com,
                           Span<TransformRT> out) {
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    // The count comes from `com`, so `out` and the member list must hold at least that many
    // entries, in the same link order.
    for (size_t i = 0; i < com.size(); ++i) {
        // T is a copy, so `com` and `out` may be the same memory, as in the last call of
        // CombinePoseAndLinkTargets. With identity rotation, a centre at (1, 0, 0) and c = (0.2,
        // 0, 0), the link frame lands at (0.8, 0, 0).
        const TransformRT T = com[i];
        out[i] = {T.rotation, Sub(T.translation, Rotate(T.rotation, CenterOf(registry, members.actors[i])))};
    }
}

// Writes the targets into the constraints without touching the stored ControllerTarget, which lets
// SetOldControllerTargets put old targets in for a moment. An actor may lack some of the three
// slices, hence try_get.
void SetControllerConstraintTargets(entt::registry& registry, entt::entity actor, Span<const float> pose,
                                    Span<const TransformRT> linksCom) {
    const Span<const ArticulatedPoseInfo> poseInfos(registry.get<CArticulatedJointPoseInfo>(actor).value);
    if (auto* slice = registry.try_get<CPoseSliceController<LinkPosConstraint>>(actor))
        controller::SetTargets(pose, linksCom, poseInfos, *slice);
    if (auto* slice = registry.try_get<CPoseSliceController<LinkRotConstraint>>(actor))
        controller::SetTargets(pose, linksCom, poseInfos, *slice);
    if (auto* slice = registry.try_get<CPoseSliceController<JointConstraint>>(actor))
        controller::SetTargets(pose, linksCom, poseInfos, *slice);
}

// Copies both forms. The callers pass spans over arrays that live on their stack, so keeping a
// view here would dangle as soon as they return.
void Store(ControllerTarget& target, Span<const float> pose, Span<const TransformRT> linksCom) {
    target._jointPose.Resize(int(pose.size()));
    std::copy(pose.begin(), pose.end(), target._jointPose.data());
    target._linkTransformsCom.assign(linksCom.begin(), linksCom.end());
}

void ApplyControllerTarget(entt::registry& registry, entt::entity actor, Span<const float> pose,
                           Span<const TransformRT> linksCom) {
    SetControllerConstraintTargets(registry, actor, pose, linksCom);
    Store(registry.get<CControllerTarget<TimeStep::Current>>(actor), pose, linksCom);
}

// Goes through SetTargetJointVelocities rather than clearing the value, because that also raises
// the `use` flag. Without the flag the next pre-step would return early and leave the old target
// where it was before the reset.
void ResetTargetJointVelocities(entt::registry& registry, entt::entity actor, Error& error) {
    const std::vector<float> zeros(size_t(registry.get<CArticulatedProps>(actor).value.reducedDofDim), 0.0f);
    SetTargetJointVelocities(registry, actor, zeros, error);
}

// A view, not a copy: it is valid until the target's pose is resized or destroyed.
Span<const float> PoseOf(const ControllerTarget& target) {
    return {target._jointPose.data(), size_t(target._jointPose.Rows())};
}

}  // namespace tavik_articulated_controller_targets

// `pose` is in pose layout, where a quaternion joint takes four entries, unlike the DoF layout of
// CombinePoseAndLinkTargets. An error that is already set, or a wrong size, leaves the target and
// the constraints unchanged.
void SetTargetPose(entt::registry& registry, entt::entity actor, Span<const float> pose, Error& error) {
    using namespace tavik_articulated_controller_targets;
    if (!error.IsOK()) return;
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;
    if (pose.size() != size_t(props.reducedPoseDim)) {
        error.SetFirstError("Invalid pose size", __FILE__, __LINE__);
        return;
    }
    // Scratch memory on the stack. The allocator is declared before the array that draws from it,
    // so the array is destroyed first.
    alignas(16) std::byte buffer[8192];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<TransformRT> linksCom(&scratch);
    linksCom.resize(size_t(props.numLinks));
    GetLinkTransformsComFromPose(registry, actor, pose, Span<TransformRT>(linksCom));
    ApplyControllerTarget(registry, actor, pose, Span<const TransformRT>(linksCom));
}

void SetTargetLinkTransforms(entt::registry& registry, entt::entity actor, Span<const TransformRT> links,
                             Error& error) {
    using namespace tavik_articulated_controller_targets;
    if (!error.IsOK()) return;
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;
    if (links.size() != size_t(props.numLinks)) {
        error.SetFirstError("Invalid number of transforms", __FILE__, __LINE__);
        return;
    }
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    alignas(16) std::byte buffer[8192];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<TransformRT> linksCom(&scratch);
    DynamicArray<TransformRT> joints(&scratch);
    DynamicArray<float> pose(&scratch);
    linksCom.resize(links.size());
    joints.resize(links.size());
    pose.resize(size_t(props.reducedPoseDim));
    // The inverse of LinkTransformsFromCom: the centre of mass is t + R(q) c, with c taken from
    // the member at the same index, so `links` must follow the member order.
    for (size_t i = 0; i < links.size(); ++i)
        linksCom[i] = {links[i].rotation,
                       Add(links[i].translation, Rotate(links[i].rotation, CenterOf(registry, members.actors[i])))};
    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    // Solves for the joint values from the centre-of-mass frames. `joints` is a by-product the
    // call needs room for; it is not read afterwards.
    ComputeReducedPoseFromTransforms(
        shape.jointTypes, shape.jointAxes, Span<const ArticulatedPoseInfo>(registry.get<CArticulatedJointPoseInfo>(actor).value),
        Span<const int>(registry.get<CArticulatedParents>(actor).value),
        Span<const ArticulatedRestTransform>(registry.get<CArticulatedRestTransforms>(actor).value),
        registry.get<CRootTransform>(actor).worldFromLocal, Span<const TransformRT>(linksCom), Span<TransformRT>(joints),
        VectorView(pose.data(), int(pose.size())));
    // The given frames are stored, not the ones the derived pose would produce. The two forms can
    // therefore disagree when the joints cannot reach the frames, a gap that
    // SetOldControllerTargets preserves.
    ApplyControllerTarget(registry, actor, Span<const float>(pose), Span<const TransformRT>(linksCom));
}

void GetTargetLinkTransforms(const entt::registry& registry, entt::entity actor, Span<TransformRT> out, Error& error) {
    if (!error.IsOK()) return;
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;
    if (out.size() != size_t(props.numLinks)) {
        error.SetFirstError("Invalid number of transforms", __FILE__, __LINE__);
        return;
    }
    // Reads the stored frames rather than recomputing them from the pose, so frames given to
    // SetTargetLinkTransforms come back as given, up to rounding.
    const auto& target = registry.get<CControllerTarget<TimeStep::Current>>(actor);
    tavik_articulated_controller_targets::LinkTransformsFromCom(
        registry, actor, Span<const TransformRT>(target._linkTransformsCom), out);
}

void ResetTargetPose(entt::registry& registry, entt::entity actor, Span<const float> pose, Error& error) {
    SetTargetPose(registry, actor, pose, error);
    // Skipped when the pose was refused, so a failed reset leaves an earlier pending velocity in
    // place.
    if (error.IsOK()) tavik_articulated_controller_targets::ResetTargetJointVelocities(registry, actor, error);
}

void ResetTargetLinkTransforms(entt::registry& registry, entt::entity actor, Span<const TransformRT> links,
                               Error& error) {
    SetTargetLinkTransforms(registry, actor, links, error);
    if (error.IsOK()) tavik_articulated_controller_targets::ResetTargetJointVelocities(registry, actor, error);
}

// Records the velocity without moving any target yet. A second call before the next pre-step
// replaces the first.
void SetTargetJointVelocities(entt::registry& registry, entt::entity actor, Span<const float> velocities,
                              Error& error) {
    if (!error.IsOK()) return;
    if (velocities.size() != size_t(registry.get<CArticulatedProps>(actor).value.reducedDofDim)) {
        error.SetFirstError("Invalid velocity size", __FILE__, __LINE__);
        return;
    }
    CControllerTargetVelocity& target = registry.get<CControllerTargetVelocity>(actor);
    target.value.Resize(int(velocities.size()));
    std::copy(velocities.begin(), velocities.end(), target.value.data());
    target.use = true;
}

void CombinePoseAndLinkTargets(const entt::registry& registry, entt::entity actor, Span<const float> pose,
                               Span<const bool> positionMask, Span<const bool> rotationMask, Span<TransformRT> links) {
    using namespace tavik_articulated_controller_targets;
    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    const Span<const ArticulatedPoseInfo> poseInfos(registry.get<CArticulatedJointPoseInfo>(actor).value);
    const DynamicArray<int>& parents = registry.get<CArticulatedParents>(actor).value;
    const DynamicArray<ArticulatedRestTransform>& rest = registry.get<CArticulatedRestTransforms>(actor).value;
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    const TransformRT& root = registry.get<CRootTransform>(actor).worldFromLocal;
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;

    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> converted(&scratch);
    // The two sizes differ when a joint stores a quaternion, which has four pose entries for three
    // DoFs: a free joint and two revolutes have 8 DoFs but 9 pose entries. Without quaternions
    // both layouts are the same and `pose` is read directly, with no copy.
    const bool quaternions = props.reducedDofDim != props.reducedPoseDim;
    if (quaternions) {
        converted.resize(size_t(props.reducedPoseDim));
        ConvertDofsToPose(shape.jointTypes, shape.dofInfos, poseInfos, ConstVectorView(pose.data(), int(pose.size())),
                          VectorView(converted.data(), int(converted.size())));
    }
    const ConstVectorView reduced = quaternions ? ConstVectorView(converted.data(), int(converted.size()))
                                                : ConstVectorView(pose.data(), int(pose.size()));
    // Each entry of `links` changes meaning during the loop: before its turn it is the caller's
    // target link frame, afterwards the resulting centre-of-mass frame. A parent must therefore
    // have a lower index than its children, or a child would build on an unprocessed entry.
    for (size_t i = 0; i < links.size(); ++i) {
        const TransformRT J = ComputeJointTransform(reduced, shape.jointTypes[i], shape.jointAxes[i], poseInfos[i]);
        const TransformRT& P = parents[i] < 0 ? root : links[size_t(parents[i])];
        // Chain from the parent's centre-of-mass frame through the joint to this link's
        // centre-of-mass frame. It starts from the parent's final frame, which is how a subtree
        // follows an overridden link.
        TransformRT F = Compose(Compose(Compose(P, rest[i].parentFromJoint), J), rest[i].jointFromBone);
        F.rotation = NormalizeOrZero(F.rotation);
        const bool position = positionMask[i];
        const bool rotation = rotationMask[i];
        if (!position && !rotation) {
            links[i] = F;
            continue;
        }
        const NdArray<float, 3> c = CenterOf(registry, members.actors[i]);
        // G refers to the entry that is about to be overwritten, so r and p are both computed
        // before the write.
        const TransformRT& G = links[i];
        const Quaternion r = NormalizeOrZero(rotation ? G.rotation : F.rotation);
        // p is the link origin, not the centre of mass, so a rotation-only target turns the link
        // about its origin. With F unrotated at (1, 0, 0) and c = (0.1, 0, 0), p is (0.9, 0, 0); a
        // target of 90 degrees about z then puts the centre at (0.9, 0.1, 0).
        const NdArray<float, 3> p = position ? G.translation : Sub(F.translation, Rotate(F.rotation, c));
        links[i] = {r, Add(p, Rotate(r, c))};
    }
    // Converted back in place after the loop, since children need their parents as centre-of-mass
    // frames while it runs.
    LinkTransformsFromCom(registry, actor, Span<const TransformRT>(links.data(), links.size()), links);
}

void SetOldControllerTargets(entt::registry& registry, entt::entity actor) {
    using namespace tavik_articulated_controller_targets;
    CControllerTargetVelocity& velocity = registry.get<CControllerTargetVelocity>(actor);
    // No velocity is pending, so the old targets stay as they are.
    if (!velocity.use) return;
    const double dt = registry.ctx().find<CSceneTime>()->_deltaSeconds;
    const ControllerTarget& current = registry.get<CControllerTarget<TimeStep::Current>>(actor);
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;
    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    const Span<const ArticulatedPoseInfo> poseInfos(registry.get<CArticulatedJointPoseInfo>(actor).value);

    alignas(16) std::byte buffer[5248];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> delta(&scratch);
    DynamicArray<float> oldPose(&scratch);
    DynamicArray<TransformRT> N(&scratch);
    DynamicArray<TransformRT> O(&scratch);
    DynamicArray<TransformRT> oldFrames(&scratch);
    delta.resize(size_t(velocity.value.Rows()));
    // One step backwards along the velocity: at 2 rad/s and dt = 0.01 the delta is -0.02, so a
    // revolute target of 0.5 gets the old target 0.48.
    for (size_t k = 0; k < delta.size(); ++k) delta[k] = float(-dt * double(velocity.value(int(k))));
    oldPose.resize(size_t(props.reducedPoseDim));
    // The delta has one value per DoF and the pose may have more entries, so it is applied joint
    // by joint instead of by plain addition.
    AddLieDeltaToReducedPose(shape.jointTypes, shape.dofInfos, poseInfos,
                             ConstVectorView(current._jointPose.data(), current._jointPose.Rows()),
                             ConstVectorView(delta.data(), int(delta.size())),
                             VectorView(oldPose.data(), int(oldPose.size())));
    N.resize(size_t(props.numLinks));
    O.resize(size_t(props.numLinks));
    // N holds the kinematics of the current target pose, O those of the pose one step earlier.
    GetLinkTransformsComFromPose(registry, actor, PoseOf(current), Span<TransformRT>(N));
    GetLinkTransformsComFromPose(registry, actor, Span<const float>(oldPose), Span<TransformRT>(O));
    // the motion between the two poses' kinematics, applied to the stored link targets, so link
    // targets off the pose's kinematics keep their offset
    oldFrames.resize(size_t(props.numLinks));
    for (size_t i = 0; i < oldFrames.size() && i < current._linkTransformsCom.size(); ++i) {
        const TransformRT& T = current._linkTransformsCom[i];
        // Rotation that takes N to O; the conjugate serves as the inverse because these are unit
        // quaternions. If N is at (1, 0, 0), O at (0.9, 0, 0) and nothing rotates, a stored target
        // at (1, 0.2, 0) becomes (0.9, 0.2, 0).
        const Quaternion motion = Multiply(O[i].rotation, Conjugate(N[i].rotation));
        oldFrames[i] = {Multiply(motion, T.rotation),
                        Add(O[i].translation, Rotate(motion, Sub(T.translation, N[i].translation)))};
    }
    Store(registry.get<CControllerTarget<TimeStep::Previous>>(actor), Span<const float>(oldPose),
          Span<const TransformRT>(oldFrames));

    // UpdateOldTarget receives no target, so the old one is first set as the constraints' ordinary
    // target, and UpdateOldTarget is called while it is in place.
    SetControllerConstraintTargets(registry, actor, Span<const float>(oldPose), Span<const TransformRT>(oldFrames));
    ErrorAssert error;
    for (Constraint* c : registry.get<CControllerConstraints>(actor).constraints) c->UpdateOldTarget(error);
    // Puts the current target back; without this the constraints would go into the step aiming at
    // the old one.
    SetControllerConstraintTargets(registry, actor, PoseOf(current), Span<const TransformRT>(current._linkTransformsCom));
    // The velocity is spent. Later pre-steps skip this actor until SetTargetJointVelocities is
    // called again.
    velocity.use = false;
}

}  // namespace tavik::articulated::compound

namespace tavik::controller {

void PreStep(entt::registry& registry) {
    for (entt::entity e : registry.view<CControllerTarget<TimeStep::Current>, CControllerTargetVelocity,
                                        CControllerTarget<TimeStep::Previous>>())
        articulated::compound::SetOldControllerTargets(registry, e);
}

void UpdateOldTargets(const CControllerTarget<TimeStep::Current>& current, CControllerTarget<TimeStep::Previous>& previous) {
    const int n = std::min(previous._jointPose.Rows(), current._jointPose.Rows());
    for (int i = 0; i < n; ++i) previous._jointPose(i) = current._jointPose(i);
    // Assigned whole, so the number of frames follows the current target, whereas the pose above
    // keeps its own size.
    previous._linkTransformsCom = current._linkTransformsCom;
}

}  // namespace tavik::controller
