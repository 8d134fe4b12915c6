/*
 * Builds and runs an articulated actor's pose controller, which is a set of ordinary scene
 * constraints pulling link positions, link rotations and joints towards a target pose. Three
 * constraint kinds share one interface (Create, SetTarget, AddForce), and CPoseSliceController
 * applies a kind to the links in turn, keeping each constraint beside a record of its link index.
 * AddPoseController validates the gains, creates the three slices at the current pose, joins their
 * constraints into CControllerConstraints and starts the targets from the actor's present state.
 * Later calls read or change gains through that joint list, while target updates and force queries
 * go slice by slice. In differentiable scenes the targets also become inputs, which requires the
 * joint list to exist first.
 */
#include <articulated/tavik_articulated_controller.h>

#include <world/tavik_query_components.h>
#include <articulated/tavik_articulated_controller_targets.h>
#include <articulated/tavik_articulated_pose.h>
#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>

#include <tavik/actor.h>
#include <tavik/constraint.h>
#include <tavik/constraint_params.h>
#include <tavik/scene.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/solvers/differentiable_components.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/rotation_vector.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace tavik_articulated_controller {

// A gain list has three accepted forms: empty for defaults, one entry shared by all links, or one
// entry per link. For link 2 of 3, a list of one gives entry 0 and a list of three gives entry 2.
// Other lengths must be refused beforehand, because the index is not checked here. The reference
// points into the caller's list or to the static default, so the list must outlive it.
const PoseTrackingParams& EntryFor(Span<const PoseTrackingParams> params, size_t link) {
    static const PoseTrackingParams kDefaults;
    if (params.empty()) return kDefaults;
    return params.size() == 1 ? params[0] : params[link];
}

// The parameter structs of the different constraints need no common base for this, only members
// with these three names.
template <typename P>
void SetBase(P& p, const PoseTrackingParams& params) {
    p.stiffness = params.stiffness;
    p.damping = params.damping;
    p.saturation = params.saturation;
}

// NaN and the infinities fail isfinite; negative zero passes, since -0.0f < 0.0f is false.
bool IsNonNegativeAndFinite(float v) { return std::isfinite(v) && !(v < 0.0f); }

// Matches exactly 0, 0 and -1. A saturation of -2 also disables saturation but does not count as
// default here, so it can still trigger the warning about ignored gains.
bool IsDefault(const PoseTrackingParams& p) { return p.stiffness == 0 && p.damping == 0 && p.saturation == -1; }

// Both lists grow by the same slice in the same order, so constraintInfos[k] keeps describing
// constraints[k] in the joined list. The slice keeps its own copy, which the per-kind calls use.
template <PoseConstraint T>
void Append(const CPoseSliceController<T>& slice, CControllerConstraints& all) {
    all.constraintInfos.insert(all.constraintInfos.end(), slice.constraintInfos.begin(), slice.constraintInfos.end());
    all.constraints.insert(all.constraints.end(), slice.constraints.begin(), slice.constraints.end());
}

// The constraint-setter checks of one entry, with the setters' own messages.
void CheckGains(const PoseTrackingParams& p, Error& error) {
    // The checks do not return early: all of them run on an entry, and the caller looks at the
    // error once at the end.
    if (!IsNonNegativeAndFinite(p.stiffness))
        error.SetFirstError("Stiffness must be non-negative and finite.", __FILE__, __LINE__);
    if (!IsNonNegativeAndFinite(p.damping))
        error.SetFirstError("Damping must be non-negative and finite.", __FILE__, __LINE__);
    // Infinity is refused as well as NaN; a negative value is the way to ask for no limit.
    if (!std::isfinite(p.saturation)) error.SetFirstError("Saturation must be finite.", __FILE__, __LINE__);
    if (p.saturation == 0.0f)
        error.SetFirstError(
            "Saturation must not be zero. Use any negative value to disable saturation or a positive value to "
            "enable it.",
            __FILE__, __LINE__);
}

// The returned span views the arrays inside `params`, which must stay alive while it, or an entry
// taken from it, is in use. Joint constraints fall under the default case.
Span<const PoseTrackingParams> ListOf(const PoseControllerParams& params, PoseConstraintKind kind) {
    switch (kind) {
        case PoseConstraintKind::LinkPos: return params.linkPosTracking;
        case PoseConstraintKind::LinkRot: return params.linkRotTracking;
        default: return params.jointTracking;
    }
}

}  // namespace tavik_articulated_controller

// The pivot is the origin of the link's own frame and the target is the frame passed in.
// AddPoseController passes the link's current transform, so the constraint starts on its target
// and a new controller does not jerk the actor. The unnamed parameters are there because the slice
// constructor calls each kind with the same arguments.
Constraint* LinkPosConstraint::Create(Scene* scene, ActorHandle, ActorHandle link, ArticulatedJointType,
                                      const ArticulatedDofInfo&, const ArticulatedPoseInfo&, Span<const float>,
                                      const TransformRT& linkCom, int, const PoseTrackingParams& params) const {
    RigidPivotToRigidTargetConstraintParams p;
    tavik_articulated_controller::SetBase(p, params);
    p.targetTransform = linkCom;
    p.localPosition = {0, 0, 0};
    p.actor = link;
    ErrorAssert error;
    return scene->CreateRigidPivotToRigidTargetConstraint(p, error);
}

// The target of this constraint is a whole rigid frame, so translation and rotation are both
// renewed; setting only the first would leave the rotation of an earlier pose in it.
void LinkPosConstraint::SetTarget(Constraint* constraint, const ArticulatedPoseInfo&, Span<const float>,
                                  const TransformRT& linkCom) const {
    ErrorAssert error;
    constraint->SetTargetPosition(linkCom.translation, error);
    constraint->SetTargetRotation(linkCom.rotation, error);
}

// Carries the six-entry constraint force into the reduced DoFs as Jᵀf and adds it to `out`, whose
// length is taken as the number of Jacobian columns. The Jacobian lookup reports to an error
// object of its own, so `error` tells only of the force.
void LinkPosConstraint::AddForce(const Actor* link, const Constraint* constraint, Span<float> out,
                                 Error& error) const {
    if (!error.IsOK()) return;
    const Span<const float> f = constraint->GetConstraintForce(error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(f.size() == 6, "forceSpan.size() == RigidSize::kDAll");
    ErrorAssert jacobianError;
    const Span<const float> J = link->GetArticulatedLinkJacobian(jacobianError);
    const size_t m = out.size();
    // J is read row by row with m entries each, and the bound on (r + 1) * m stops before a row
    // that J does not fully hold. With m = 2, force entry f[1] meets J[2] and J[3], adding J[2] *
    // f[1] to out[0] and J[3] * f[1] to out[1].
    for (size_t r = 0; r < 6 && r < f.size() && (r + 1) * m <= J.size(); ++r)
        for (size_t c = 0; c < m; ++c) out[c] += J[r * m + c] * f[r];
}

Constraint* LinkRotConstraint::Create(Scene* scene, ActorHandle, ActorHandle link, ArticulatedJointType,
                                      const ArticulatedDofInfo&, const ArticulatedPoseInfo&, Span<const float>,
                                      const TransformRT& linkCom, int, const PoseTrackingParams& params) const {
    RigidPivotRotationConstraintParams p;
    tavik_articulated_controller::SetBase(p, params);
    // Creation takes the target as a rotation vector, while SetTarget passes the quaternion
    // itself; both stand for the same link rotation.
    p.targetRotation = QuaternionToRotationVector(linkCom.rotation);
    p.localRotation = {0, 0, 0};
    p.actor = link;
    ErrorAssert error;
    return scene->CreateRigidPivotRotationConstraint(p, error);
}

void LinkRotConstraint::SetTarget(Constraint* constraint, const ArticulatedPoseInfo&, Span<const float>,
                                  const TransformRT& linkCom) const {
    ErrorAssert error;
    constraint->SetTargetRotation(linkCom.rotation, error);
}

// Adds only a torque's share, so the three linear rows of the link's Jacobian are left out. As
// with the position constraint, the result is added to what `out` already holds.
void LinkRotConstraint::AddForce(const Actor* link, const Constraint* constraint, Span<float> out,
                                 Error& error) const {
    if (!error.IsOK()) return;
    const Span<const float> f = constraint->GetConstraintForce(error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(f.size() == 3, "forceSpan.size() == RigidSize::kDRot");
    ErrorAssert jacobianError;
    const Span<const float> J = link->GetArticulatedLinkJacobian(jacobianError);
    // six columns of the link's block, each as long as the block's size over six
    const size_t column = J.size() / 6, m = out.size();
    // A force of another size, or Jacobian rows shorter than `out`, adds nothing at all: the
    // product below reads m entries from each of three rows and would run past the data.
    if (f.size() != 3 || column < m) return;
    // out += J_rot^T f, the three rotational columns against f, the DoFs along the lanes
    using namespace ::tavik::details;
    // The Add destination keeps the contributions of constraints handled earlier; a plain store
    // would wipe them.
    DestinationAccessor<DestOp::Add, Accessor<float, 1, -1>> sum(Accessor<float, 1, -1>(out.data(), int(m)));
    // The offset of 3 * column skips the linear rows. With two DoFs, J holds 12 floats and column
    // is 2, so the product starts at J[6] and out[0] gains J[6] * f[0] + J[8] * f[1] + J[10] *
    // f[2].
    DirectProductSimdAlongM<float>(sum, Accessor<const float, 1, -1>(J.data() + 3 * column, int(column)),
                                   Accessor<const float, 1, 3>(f.data()), IntOrEmpty<-1>(int(m)), IntOrEmpty<1>(),
                                   IntOrEmpty<3>(), Multiplier<void>());
}

// Picks the constraint by the joint's DoF count: one DoF gets a scalar target, more get a
// quaternion target, and a Hard joint gets none. The initial target is read from the reduced pose
// at the joint's offset.
Constraint* JointConstraint::Create(Scene* scene, ActorHandle actor, ActorHandle, ArticulatedJointType type,
                                    const ArticulatedDofInfo& dofInfo, const ArticulatedPoseInfo& poseInfo,
                                    Span<const float> pose, const TransformRT&, int jointIndex,
                                    const PoseTrackingParams& params) const {
    // Null is a regular result here, not a failure; the slice constructor skips it and leaves no
    // entry for the joint.
    if (type == ArticulatedJointType::Hard) return nullptr;
    ErrorAssert error;
    if (dofInfo.numLinear + dofInfo.numAngular == 1) {
        ArticulatedSingleDofTargetConstraintParams p;
        tavik_articulated_controller::SetBase(p, params);
        p.actor = actor;
        p.jointIndex = jointIndex;
        p.dofIndex = 0;
        p.targetValue = pose[size_t(poseInfo.offset)];
        return scene->CreateArticulatedSingleDofTargetConstraint(p, error);
    }
    Articulated3dRotationTargetConstraintParams p;
    tavik_articulated_controller::SetBase(p, params);
    p.actor = actor;
    p.jointIndex = jointIndex;
    // The quaternion lies after the joint's linear entries. With offset 7 and numLinear 3, it is
    // read from pose[10] to pose[13], and the linear entries do not enter the target.
    const float* q = pose.data() + poseInfo.offset + poseInfo.numLinear;
    p.target = Quaternion{q[0], q[1], q[2], q[3]};
    return scene->CreateArticulated3dRotationTargetConstraint(p, error);
}

void JointConstraint::SetTarget(Constraint* constraint, const ArticulatedPoseInfo& poseInfo, Span<const float> pose,
                                const TransformRT&) const {
    ErrorAssert error;
    // Four angular pose entries mean a quaternion, which stands for three DoFs. This has to select
    // the same joints as the DoF count did in Create, since a scalar constraint and a rotation
    // constraint take different setters.
    if (poseInfo.numAngular == 4) {
        const float* q = pose.data() + poseInfo.offset + poseInfo.numLinear;
        constraint->SetTargetRotation(Quaternion{q[0], q[1], q[2], q[3]}, error);
    } else {
        constraint->SetTargetDofValue(pose[size_t(poseInfo.offset)], error);
    }
}

// The force of a joint constraint is already in reduced coordinates, so no Jacobian is needed,
// only the mapping from its entries to the actor's DoFs. With dofs {5} and f {2}, out[5] grows by
// 2.
void JointConstraint::AddForce(const Actor*, const Constraint* constraint, Span<float> out, Error& error) const {
    if (!error.IsOK()) return;
    const Span<const float> f = constraint->GetConstraintForce(error);
    if (!error.IsOK()) return;
    const Span<const int> dofs = constraint->GetActorDofs(0);
    TAVIK_ASSERT(f.size() == dofs.size(), "Invalid force size");
    for (size_t k = 0; k < f.size() && k < dofs.size(); ++k) out[size_t(dofs[k])] += f[k];
}

template <PoseConstraint T>
CPoseSliceController<T>::CPoseSliceController(Scene* scene, ActorHandle actor, Span<const ActorHandle> links,
                                              Span<const ArticulatedJointType> types,
                                              Span<const NdArray<float, 3>>, Span<const ArticulatedDofInfo> dofInfos,
                                              Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                                              Span<const float> pose, Span<const TransformRT> linksCom,
                                              Span<const PoseTrackingParams> params) {
    // One slot per link is an upper bound, as joints without a constraint are skipped.
    constraintInfos.reserve(links.size());
    constraints.reserve(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        Constraint* c = slice.Create(scene, actor, links[i], types[i], dofInfos[i], poseInfos[i], pose, linksCom[i],
                                     int(i), tavik_articulated_controller::EntryFor(params, i));
        // Skipping makes position in the lists differ from link index. With three joints of which
        // joint 1 is Hard, the joint slice holds two constraints whose recorded indices are 0 and
        // 2. Code that goes from a constraint to its link must therefore use the recorded index.
        if (c == nullptr) continue;
        // This push and the next belong together: the two lists are read in parallel, so an entry
        // in one without the other would shift all later pairs.
        constraintInfos.push_back(PoseConstraintInfo{c->GetHandle(), T::kKind, int32_t(i), int32_t(parents[i])});
        constraints.push_back(c);
    }
}

// The constructor's body is in a source file, so these instantiations provide the code that other
// translation units link against. A new constraint kind needs its own line here and in the macro
// list below.
template struct CPoseSliceController<LinkPosConstraint>;
template struct CPoseSliceController<LinkRotConstraint>;
template struct CPoseSliceController<JointConstraint>;

namespace controller {

void InitializeOnce(entt::registry& registry) {
    // Each slice instantiation is a component type of its own, which lets one actor hold all three
    // at the same time.
    ecs::RegisterComponent<CPoseSliceController<LinkPosConstraint>>(registry);
    ecs::RegisterComponent<CPoseSliceController<LinkRotConstraint>>(registry);
    ecs::RegisterComponent<CPoseSliceController<JointConstraint>>(registry);
    ecs::RegisterComponent<CControllerTarget<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CControllerTarget<TimeStep::Previous>>(registry);
    ecs::RegisterComponent<CControllerConstraints>(registry);
    ecs::RegisterComponent<CControllerTargetVelocity>(registry);
    ecs::RegisterComponent<CTargetOwners>(registry);
}

// Moves existing constraints to a new pose without creating or removing any. The pose infos and
// link transforms are indexed by link, so both must cover the whole actor, even when the slice has
// fewer constraints.
template <PoseConstraint T>
void SetTargets(Span<const float> pose, Span<const TransformRT> linksCom, Span<const ArticulatedPoseInfo> poseInfos,
                CPoseSliceController<T>& slice) {
    for (size_t k = 0; k < slice.constraints.size(); ++k) {
        const size_t i = size_t(slice.constraintInfos[k].index);
        slice.slice.SetTarget(slice.constraints[k], poseInfos[i], pose, linksCom[i]);
    }
}

// Accumulates into `out`, so the caller zeroes it before the first slice and may then run several
// slices over it. The loop stops at the first error and leaves the sums gathered so far, which
// makes `out` meaningful only if `error` is still OK.
template <PoseConstraint T>
void AddForces(Span<const Actor* const> links, Span<float> out, Error& error, const CPoseSliceController<T>& slice) {
    for (size_t k = 0; k < slice.constraints.size() && error.IsOK(); ++k)
        slice.slice.AddForce(links[size_t(slice.constraintInfos[k].index)], slice.constraints[k], out, error);
}

#define TAVIK_CONTROLLER_SLICE(T)                                                                                  \
    template void SetTargets<T>(Span<const float>, Span<const TransformRT>, Span<const ArticulatedPoseInfo>,     \
                                CPoseSliceController<T>&);                                                       \
    template void AddForces<T>(Span<const Actor* const>, Span<float>, Error&, const CPoseSliceController<T>&);
TAVIK_CONTROLLER_SLICE(LinkPosConstraint)
TAVIK_CONTROLLER_SLICE(LinkRotConstraint)
TAVIK_CONTROLLER_SLICE(JointConstraint)
#undef TAVIK_CONTROLLER_SLICE

}  // namespace controller

namespace articulated::compound {

// For an actor of five links, lists of 0, 1 or 5 entries pass and a list of 3 is refused. Entries
// are checked even if no constraint will take them, such as that of a Hard joint, whereas
// SetPoseControllerParams checks just the entries in use.
void ValidateTrackingParams(Span<const PoseTrackingParams> params, int numLinks, Error& error) {
    using tavik_articulated_controller::IsNonNegativeAndFinite;
    if (params.empty()) return;
    if (params.size() != 1 && params.size() != size_t(numLinks))
        error.SetFirstError("Invalid number of tracking params", __FILE__, __LINE__);
    for (const PoseTrackingParams& p : params) {
        if (!IsNonNegativeAndFinite(p.stiffness))
            error.SetFirstError("Tracking stiffness must be non-negative and finite.", __FILE__, __LINE__);
        if (!IsNonNegativeAndFinite(p.damping))
            error.SetFirstError("Tracking damping must be non-negative and finite.", __FILE__, __LINE__);
        if (!std::isfinite(p.saturation))
            error.SetFirstError("Tracking saturation must be finite.", __FILE__, __LINE__);
        if (p.saturation == 0.0f)
            error.SetFirstError("Tracking saturation must not be zero. Use any negative value to disable saturation "
                                "or a positive value to enable it.",
                                __FILE__, __LINE__);
    }
}

// Speaks up only for a list with one entry per joint. A single entry shared by several joints is
// not aimed at the Hard ones among them, so it passes in silence.
void WarnIgnoredJointTracking(Span<const ArticulatedJointType> types, Span<const PoseTrackingParams> jointTracking,
                              int numJoints) {
    if (numJoints < 1 || jointTracking.size() != size_t(numJoints)) return;
    for (int i = 0; i < numJoints && size_t(i) < types.size(); ++i) {
        const PoseTrackingParams& p = jointTracking[size_t(i)];
        if (types[size_t(i)] != ArticulatedJointType::Hard || tavik_articulated_controller::IsDefault(p)) continue;
        TAVIK_LOG(LogChannel::Warning,
                  "jointTracking[%d] sets non-default gains (stiffness=%g, damping=%g, saturation=%g) for a joint "
                  "that has no controller; these values are ignored.",
                  i, double(p.stiffness), double(p.damping), double(p.saturation));
    }
}

// Reads the registry without changing it, so a refused controller leaves the actor as it was.
// CControllerConstraints marks an actor that already has a controller. The actor must have
// CGroupMembers, whose size sets the accepted list length.
bool CheckPoseController(const entt::registry& registry, entt::entity actor, const PoseControllerParams& params,
                         Error& error) {
    using namespace tavik_articulated_controller;
    if (!error.IsOK()) return false;
    if (registry.all_of<CControllerConstraints>(actor)) error.SetFirstError("Controller already exists.", __FILE__, __LINE__);
    const int numLinks = isize(registry.get<CGroupMembers>(actor).actors);
    ValidateTrackingParams(params.jointTracking, numLinks, error);
    ValidateTrackingParams(params.linkPosTracking, numLinks, error);
    ValidateTrackingParams(params.linkRotTracking, numLinks, error);
    return error.IsOK();
}

// Runs all checks before creating the first constraint. The handles, shape data and transforms
// passed to the slices share one index, the link's position among the group members.
void AddPoseController(entt::registry& registry, entt::entity actor, Scene* scene, const PoseControllerParams& params,
                       Error& error) {
    using namespace tavik_articulated_controller;
    if (!CheckPoseController(registry, actor, params, error)) return;
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);

    const SceneHandle sceneHandle = GetSceneHandle(registry);
    const ActorHandle self = MakeHandle<ActorHandle>(sceneHandle, actor);
    std::vector<ActorHandle> links;
    links.reserve(members.actors.size());
    for (entt::entity link : members.actors) links.push_back(MakeHandle<ActorHandle>(sceneHandle, link));

    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    // The pose infos, the parents and the pose are views of the actor's components, and the pose
    // is read again when the targets are filled in. Those components must not be resized or
    // removed until then.
    const Span<const ArticulatedPoseInfo> poseInfos(registry.get<CArticulatedJointPoseInfo>(actor).value);
    const Span<const int> parents(registry.get<CArticulatedParents>(actor).value);
    const auto& poseVector = registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor).value;
    const Span<const float> pose(poseVector.data(), size_t(poseVector.Rows()));
    const std::vector<TransformRT> linksCom = registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(actor).value;
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;

    CControllerConstraints all;
    // The joined list takes positions first, then rotations, then joints. Each slice is appended
    // while its lists are still filled, since it is moved into the registry afterwards.
    CPoseSliceController<LinkPosConstraint> positions(scene, self, links, shape.jointTypes, shape.jointAxes,
                                                      shape.dofInfos, poseInfos, parents, pose, linksCom,
                                                      params.linkPosTracking);
    Append(positions, all);
    CPoseSliceController<LinkRotConstraint> rotations(scene, self, links, shape.jointTypes, shape.jointAxes,
                                                      shape.dofInfos, poseInfos, parents, pose, linksCom,
                                                      params.linkRotTracking);
    Append(rotations, all);
    CPoseSliceController<JointConstraint> joints(scene, self, links, shape.jointTypes, shape.jointAxes, shape.dofInfos,
                                                 poseInfos, parents, pose, linksCom, params.jointTracking);
    Append(joints, all);
    registry.emplace<CPoseSliceController<LinkPosConstraint>>(actor, std::move(positions));
    registry.emplace<CPoseSliceController<LinkRotConstraint>>(actor, std::move(rotations));
    registry.emplace<CPoseSliceController<JointConstraint>>(actor, std::move(joints));
    WarnIgnoredJointTracking(shape.jointTypes, params.jointTracking, props.numLinks);
    registry.emplace<CControllerConstraints>(actor, std::move(all));

    // Current and previous target both start from the pose the constraints were created at, so
    // there is no difference between them until a new target is set.
    const auto makeTarget = [&](ControllerTarget& target) {
        target._jointPose.Resize(props.reducedPoseDim);
        std::copy(pose.begin(), pose.end(), target._jointPose.data());
        target._linkTransformsCom.assign(linksCom.begin(), linksCom.end());
    };
    makeTarget(registry.emplace<CControllerTarget<TimeStep::Current>>(actor));
    makeTarget(registry.emplace<CControllerTarget<TimeStep::Previous>>(actor));
    registry.emplace<CControllerTargetVelocity>(actor);
    // Has to come after CControllerConstraints is in place, because the initialization walks its
    // constraints to turn their targets into inputs.
    if (registry.ctx().contains<TagDifferentiableScene>()) InitializeDifferentiablePoseController(registry, actor);

    ErrorAssert velocityError;
    // The target velocities start from the joints' present velocities, with one entry per reduced
    // DoF. An actor that is already moving is thus not given a target at rest.
    std::vector<float> velocities(size_t(props.reducedDofDim), 0.0f);
    GetArticulatedJointVelocities(registry, actor, velocities, velocityError);
    SetTargetJointVelocities(registry, actor, velocities, velocityError);
}

// Reads the gains back from the constraints themselves. The caller sizes all three lists to the
// number of links beforehand, and a wrong size is refused before anything is written.
void GetPoseControllerParams(const entt::registry& registry, entt::entity actor, PoseControllerParams& out,
                             Error& error) {
    if (!error.IsOK()) return;
    const size_t numLinks = registry.get<CGroupMembers>(actor).actors.size();
    if (out.linkPosTracking.size() != numLinks)
        error.SetFirstError("outParams.linkPosTracking size must equal numLinks", __FILE__, __LINE__);
    if (out.linkRotTracking.size() != numLinks)
        error.SetFirstError("outParams.linkRotTracking size must equal numLinks", __FILE__, __LINE__);
    if (out.jointTracking.size() != numLinks)
        error.SetFirstError("outParams.jointTracking size must equal numLinks", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // A Hard joint has no constraint that would overwrite its entry, so without this reset it
    // would return whatever the caller had left in the list.
    for (PoseTrackingParams& p : out.jointTracking) p = PoseTrackingParams{};
    const CControllerConstraints& controller = registry.get<CControllerConstraints>(actor);
    for (size_t k = 0; k < controller.constraints.size(); ++k) {
        const PoseConstraintInfo& info = controller.constraintInfos[k];
        const Constraint* c = controller.constraints[k];
        DynamicArray<PoseTrackingParams>& list = info.kind == PoseConstraintKind::LinkPos   ? out.linkPosTracking
                                                 : info.kind == PoseConstraintKind::LinkRot ? out.linkRotTracking
                                                                                            : out.jointTracking;
        // Writes by link index, not by position in the joined list. Gains once given as a single
        // shared entry come back as one entry per constraint.
        list[size_t(info.index)] = PoseTrackingParams{c->GetStiffness(), c->GetDamping(), c->GetSaturation()};
    }
}

// Replaces the gains of all existing constraints in two passes, one that checks and one that
// writes. It creates no constraints, so the targets and the set of tracked joints stay as they
// are.
void SetPoseControllerParams(entt::registry& registry, entt::entity actor, const PoseControllerParams& params,
                             Error& error) {
    using namespace tavik_articulated_controller;
    if (!error.IsOK()) return;
    const size_t numLinks = registry.get<CGroupMembers>(actor).actors.size();
    // Empty and single-entry lists pass for any actor; with four links, a list of 2 is refused and
    // a list of 4 accepted.
    const auto badCount = [numLinks](const DynamicArray<PoseTrackingParams>& list) {
        return list.size() > 1 && list.size() != numLinks;
    };
    if (badCount(params.linkPosTracking))
        error.SetFirstError("linkPosTracking size must be empty, 1, or numLinks", __FILE__, __LINE__);
    if (badCount(params.linkRotTracking))
        error.SetFirstError("linkRotTracking size must be empty, 1, or numLinks", __FILE__, __LINE__);
    if (badCount(params.jointTracking))
        error.SetFirstError("jointTracking size must be empty, 1, or numLinks", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    // The warning comes before the gains are checked, so it can be logged for a call that is then
    // refused.
    WarnIgnoredJointTracking(shape.jointTypes, params.jointTracking, int(numLinks));
    const CControllerConstraints& controller = registry.get<CControllerConstraints>(actor);
    // every entry a constraint will take is checked first, so a refusal changes no constraint
    for (const PoseConstraintInfo& info : controller.constraintInfos)
        CheckGains(EntryFor(ListOf(params, info.kind), size_t(info.index)), error);
    if (!error.IsOK()) return;
    for (size_t k = 0; k < controller.constraints.size(); ++k) {
        const PoseConstraintInfo& info = controller.constraintInfos[k];
        // An empty list does not mean "leave unchanged": EntryFor then returns the defaults, and
        // the constraints of that kind are reset to them.
        const PoseTrackingParams& p = EntryFor(ListOf(params, info.kind), size_t(info.index));
        Constraint* c = controller.constraints[k];
        c->SetStiffness(p.stiffness, error);
        c->SetDamping(p.damping, error);
        c->SetSaturation(p.saturation, error);
    }
}

// Sums the forces of the three slices into the buffer of the actor's query component and returns a
// view of it. The next call for the same actor overwrites that buffer, so a caller who wants to
// keep the values must copy them.
Span<const float> GetPoseControllerForce(entt::registry& registry, entt::entity actor, const Scene* scene,
                                         Error& error) {
    if (!error.IsOK()) return {};
    auto* query = registry.try_get<CQueryArticulatedControllerForce>(actor);
    if (query == nullptr) {
        error.SetFirstError("You must register QueryType::ArticulatedControllerForce and step the scene at least once "
                            "before this data will be available.",
                            __FILE__, __LINE__);
        return {};
    }
    // Sized on first use and kept afterwards, so later calls reuse the storage.
    if (query->force.empty()) query->force.resize(size_t(registry.get<CActorDofInfo>(actor).dofsSize));
    const SceneHandle sceneHandle = GetSceneHandle(registry);
    std::vector<const Actor*> links;
    // Links are gathered in member order because the constraints' recorded indices refer to it.
    for (entt::entity link : registry.get<CGroupMembers>(actor).actors)
        links.push_back(scene->GetActor(MakeHandle<ActorHandle>(sceneHandle, link)));
    // The slices only add, so without this the forces of the previous call would be counted again.
    std::fill(query->force.begin(), query->force.end(), 0.0f);
    const Span<float> out(query->force.data(), query->force.size());
    if (const auto* slice = registry.try_get<CPoseSliceController<LinkPosConstraint>>(actor))
        controller::AddForces(Span<const Actor* const>(links), out, error, *slice);
    if (const auto* slice = registry.try_get<CPoseSliceController<LinkRotConstraint>>(actor))
        controller::AddForces(Span<const Actor* const>(links), out, error, *slice);
    if (const auto* slice = registry.try_get<CPoseSliceController<JointConstraint>>(actor))
        controller::AddForces(Span<const Actor* const>(links), out, error, *slice);
    // After a failure the buffer may hold a partial sum, so an empty span is returned in its
    // place.
    if (!error.IsOK()) return {};
    return {query->force.data(), query->force.size()};
}

// Sets up what back-propagation through the controller's targets needs. Existing components are
// replaced, so a repeated call starts again from zero gradients.
void InitializeDifferentiablePoseController(entt::registry& registry, entt::entity actor) {
    const int dofs = registry.get<CArticulatedProps>(actor).value.reducedDofDim;
    CDiffTargetPoseGrad& grad = registry.emplace_or_replace<CDiffTargetPoseGrad>(actor);
    // zeros: the back-propagation adds to `propagated` from its first step on
    for (GradientVector* v : {&grad.newPose, &grad.oldPose, &grad.propagated}) {
        v->Resize(dofs);
        std::fill_n(v->data(), dofs, 0.0f);
    }
    registry.emplace_or_replace<CTargetOwners>(actor);
    // The actor contributes one input per reduced DoF and each link six. An actor with 8 reduced
    // DoFs and 3 links therefore gives 8 + 3 * 6 = 26 inputs.
    registry.emplace_or_replace<CActorDiffInputInfo>(actor).size = dofs;
    for (entt::entity link : registry.get<CGroupMembers>(actor).actors) {
        registry.emplace_or_replace<CActorDiffInputInfo>(link).size = 6;
        registry.emplace_or_replace<CDiffInputOffset>(link);
    }
    // the targets of every controller constraint become inputs of the scene; a constraint already
    // in a compound has its input cache laid out again by that compound's next pre-step (with the
    // links' new input offsets), or it would stay empty and add nothing by its target
    for (const Constraint* c : registry.get<CControllerConstraints>(actor).constraints) {
        ErrorAssert lookup;
        const entt::entity constraint = GetEntity(registry, c->GetHandle(), lookup);
        EmplaceConstraintDifferentiabilityComponents(registry, constraint);
        // A constraint that belongs to no group has no compound to notify and is left with just
        // its new components.
        if (const CGroupMemberInfo* member = registry.try_get<CGroupMemberInfo>(constraint))
            registry.emplace_or_replace<TagGlobalDofsChanged>(member->group);
    }
}

// Does nothing outside a differentiable scene. The actor's input info stays in place with size 0,
// so it counts for no inputs, while the links lose theirs along with their offsets. Components
// added to the constraints are not touched here.
void RemoveDifferentiablePoseController(entt::registry& registry, entt::entity actor) {
    if (!registry.ctx().contains<TagDifferentiableScene>()) return;
    if (auto* info = registry.try_get<CActorDiffInputInfo>(actor)) info->size = 0;
    registry.remove<CDiffTargetPoseGrad, CTargetOwners>(actor);
    for (entt::entity link : registry.get<CGroupMembers>(actor).actors)
        registry.remove<CActorDiffInputInfo, CDiffInputOffset>(link);
}

}  // namespace articulated::compound

}  // namespace tavik
