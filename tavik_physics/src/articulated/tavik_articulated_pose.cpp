/*
 * Keeps an articulated actor's pose and velocities in step across their several forms: reduced
 * values, joint and link transforms, the full pose, and the rigid state of each link. The pose
 * setters share one path. They write the input that changed, rerun the kinematics through
 * UpdateLinksFromReducedPose, which also renews the Jacobian, push the joint velocities through
 * that Jacobian, and last drop the step histories. The order matters because link velocities are J
 * v, and J has to belong to the new pose. The getters leave the registry's components as they are.
 */
#include <articulated/tavik_articulated_pose.h>

#include <articulated/tavik_articulated_step.h>
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_step.h>
#include <world/tavik_simulation.h>
#include <world/tavik_integration.h>
#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik::articulated::compound {

namespace articulated_pose {

// Gathers what the kinematics read besides the reduced pose. The root transform is among them, so
// a new root has to be stored before the kinematics run.
KinematicTables Tables(const entt::registry& registry, entt::entity actor) {
    return {registry.get<CArticulatedBodyShape>(actor), registry.get<CArticulatedJointPoseInfo>(actor),
            registry.get<CArticulatedParents>(actor), registry.get<CArticulatedRestTransforms>(actor),
            registry.get<CRootTransform>(actor)};
}

// Links carry step histories of their own, so clearing only the actor's would leave the links
// continuing from states that were just overwritten.
void InvalidateHistories(entt::registry& registry, entt::entity actor, const CGroupMembers& members) {
    InvalidateActorStepHistory(registry, actor);
    for (entt::entity link : members.actors) InvalidateActorStepHistory(registry, link);
}

// The fourth lane is set to 0 because axes and velocities have three components in a four-lane
// vector.
Simd<float, 4> Scaled(const NdArray<float, 3>& axis, float s) {
    return Simd<float, 4>::Set(s * axis[0], s * axis[1], s * axis[2], 0.0f);
}

// Counterpart of Scaled: it reads the first three lanes and ignores the fourth. Dot(Scaled(a, s),
// a) is s times the squared length of a, so s comes back only for an axis of unit length; an axis
// of length 2 would return 4 s.
float Dot(Simd<float, 4> v, const NdArray<float, 3>& axis) { return (v[0] * axis[0] + v[1] * axis[1]) + v[2] * axis[2]; }

}  // namespace articulated_pose

void UpdateLinksFromReducedPose(entt::registry& registry, entt::entity actor, const CGroupMembers& members) {
    // Only the reduced pose and the root transform are inputs here. Joint and link transforms, the
    // full pose, link states, link root transforms and the Jacobian are all derived from them and
    // overwritten, so a change made directly to one of those is lost at the next call.
    CArticulatedReducedPose<TimeStep::Current>& pose = registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor);
    auto& joints = registry.get<CArticulatedJointTransforms<TimeStep::Current>>(actor);
    auto& links = registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(actor);
    // Has to run first: the loops below take the link states from the full pose filled here, and
    // the Jacobian update takes the joint and link transforms.
    ComputeKinematics(articulated_pose::Tables(registry, actor), ConstVectorView(pose.value.data(), pose.value.Rows()),
                      {joints, links, registry.get<CArticulatedFullPose>(actor)});
    // Members without the link tag, an offset, a full pose reference or a current state are passed
    // over, so a group may hold actors of other kinds.
    for (entt::entity link : members.actors) {
        if (!registry.all_of<TagArticulatedLinkActor, CDofOffset, CArticulatedFullPoseRef, CRigidState<TimeStep::Current>>(link))
            continue;
        // the link's block of the full pose: translation, then quaternion
        const float* p = registry.get<CArticulatedFullPoseRef>(link).value.data() + registry.get<CDofOffset>(link).posesOffset;
        // The state takes the rotation first, while the block stores the translation first, hence
        // p[3] to p[6] before p[0] to p[2]. The quaternion is stored as x, y, z, w, in the order
        // SetArticulatedPoseFromLinks writes it.
        registry.get<CRigidState<TimeStep::Current>>(link).value = {{p[3], p[4], p[5], p[6]}, {p[0], p[1], p[2]}};
    }
    // The state set above is the centre-of-mass frame; the link's own frame follows from it and
    // the inertia component. This pass therefore has to come after the states are written, and it
    // has its own component test because it needs different data.
    for (entt::entity link : members.actors) {
        if (!registry.all_of<CRigidBodyInertia, CRigidState<TimeStep::Current>, CRootTransform>(link)) continue;
        tavik::rigid::ComputeRootTransformCurrent(registry.get<CRigidBodyInertia>(link),
                                                  registry.get<CRigidState<TimeStep::Current>>(link),
                                                  registry.get<CRootTransform>(link));
    }
    // Last, because it reads the joint and link transforms of the new pose.
    // SetArticulatedJointVelocities multiplies by this Jacobian, so velocities set after this call
    // match the new pose.
    UpdateJacobianState<TimeStep::Current>(registry.get<CArticulatedParents>(actor),
                                           registry.get<CArticulatedRestTransforms>(actor),
                                           registry.get<CRootTransform>(actor), registry.get<CArticulatedBodyShape>(actor),
                                           joints, links, registry.get<CArticulatedJacobian>(actor));
}

namespace articulated_pose {

// The links' velocities the joints' give at the pose just set, w = J v: kept from the old pose,
// they moved the links as there (an arm set to another pose mid-swing turned its elbow at +4.6
// rad/s in its next step where its joints read -1.9), while the joints read back another motion.
void KeepJointVelocities(entt::registry& registry, entt::entity actor) {
    const int dofs = registry.get<CArticulatedProps>(actor).value.reducedDofDim;
    // Zero-filled, so a DoF entry the getter does not write goes back as 0. The max keeps a
    // negative count from turning into a huge size_t.
    std::vector<float> v(size_t(std::max(dofs, 0)));
    Error error;
    // Joint velocities are stored apart from the pose, so they still hold their values from before
    // the pose change. Reading and setting them again changes the link velocities through the new
    // Jacobian.
    GetArticulatedJointVelocities(registry, actor, v, error);
    SetArticulatedJointVelocities(registry, actor, v, error);
}

}  // namespace articulated_pose

void SetArticulatedBodyPose(entt::registry& registry, entt::entity actor, Span<const float> pose, Error& error) {
    if (!error.IsOK()) return;
    CArticulatedReducedPose<TimeStep::Current>& current = registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor);
    // Both tests come before the first write, so a rejected pose leaves the actor, its links and
    // their histories as they were.
    if (pose.size() != size_t(current.value.Rows()))
        error.SetFirstError("Size of pose must be num dofs.", __FILE__, __LINE__);
    if (!AllFinite(pose))
        error.SetFirstError("Articulated pose values must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // The size test above makes this copy fill the stored pose exactly.
    std::copy(pose.begin(), pose.end(), current.value.data());
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    UpdateLinksFromReducedPose(registry, actor, members);
    // Needs the Jacobian UpdateLinksFromReducedPose has just renewed; called before it, the links
    // would get velocities belonging to the old pose.
    articulated_pose::KeepJointVelocities(registry, actor);
    articulated_pose::InvalidateHistories(registry, actor, members);
}

void SetArticulatedPoseFromLinks(entt::registry& registry, entt::entity actor) {
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    VectorXf& fullPose = registry.get<CArticulatedFullPose>(actor).value;
    // Member k fills the seven values from 7k, so the third link (k = 2) takes entries 14 to 20.
    // This relies on the member order being the link order of the full pose, and on each member
    // having a current rigid state.
    for (size_t k = 0; k < members.actors.size(); ++k) {
        const TransformRT& T = registry.get<CRigidState<TimeStep::Current>>(members.actors[k]).value;
        float* p = fullPose.data() + 7 * k;
        p[0] = T.translation[0], p[1] = T.translation[1], p[2] = T.translation[2];
        p[3] = T.rotation.x, p[4] = T.rotation.y, p[5] = T.rotation.z, p[6] = T.rotation.w;
    }
    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    auto& current = registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor).value;
    // Inverse direction of the kinematics: link frames go in, and joint transforms, link
    // transforms and the reduced pose come out. The root transform is an input and stays as
    // stored.
    ComputeReducedPose(shape.jointTypes, shape.jointAxes,
                       Span<const ArticulatedPoseInfo>(registry.get<CArticulatedJointPoseInfo>(actor).value),
                       Span<const int>(registry.get<CArticulatedParents>(actor).value),
                       Span<const ArticulatedRestTransform>(registry.get<CArticulatedRestTransforms>(actor).value),
                       registry.get<CRootTransform>(actor).worldFromLocal,
                       ConstVectorView(fullPose.data(), fullPose.Rows()),
                       Span<TransformRT>(registry.get<CArticulatedJointTransforms<TimeStep::Current>>(actor).value),
                       Span<TransformRT>(registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(actor).value),
                       VectorView(current.data(), current.Rows()));
    // The smaller of the two row counts bounds the copy, and an actor without a previous pose
    // skips it. With both poses equal, their difference shows no motion from placing the links.
    if (auto* previous = registry.try_get<CArticulatedReducedPose<TimeStep::Previous>>(actor))
        std::copy_n(current.data(), std::min(current.Rows(), previous->value.Rows()), previous->value.data());
    // Runs the kinematics forward from the pose just found. The link states read above are
    // overwritten, so the links end where the reduced pose puts them, even if the caller's
    // placement did not fit the joints exactly.
    UpdateLinksFromReducedPose(registry, actor, members);
    articulated_pose::KeepJointVelocities(registry, actor);
    articulated_pose::InvalidateHistories(registry, actor, members);
}

void SetArticulatedRootTransform(entt::registry& registry, entt::entity actor, const TransformRT& transform) {
    // The reduced pose is untouched, so the joints keep their values and the whole body moves with
    // its root. The link velocities are still renewed below, as the Jacobian is rebuilt with the
    // new root.
    registry.get<CRootTransform>(actor).worldFromLocal = transform;
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    UpdateLinksFromReducedPose(registry, actor, members);
    articulated_pose::KeepJointVelocities(registry, actor);
    articulated_pose::InvalidateHistories(registry, actor, members);
}

void GetLinkTransforms(entt::registry& registry, entt::entity actor, Span<TransformRT> out, Error& error) {
    if (!error.IsOK()) return;
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    if (out.size() != members.actors.size()) {
        error.SetFirstError("Incorrect number of transforms", __FILE__, __LINE__);
        return;
    }
    // Output i belongs to member i of the group.
    for (size_t i = 0; i < out.size(); ++i) out[i] = registry.get<CRootTransform>(members.actors[i]).worldFromLocal;
}

void SetArticulatedJointVelocities(entt::registry& registry, entt::entity actor, Span<const float> v, Error& error) {
    using namespace articulated_pose;
    if (!error.IsOK()) return;
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;
    // A bad size or a non-finite value returns before any joint is written, so a failed call
    // changes neither joints nor links.
    if (v.size() != size_t(props.reducedDofDim)) error.SetFirstError("Size of vel must be num dofs.", __FILE__, __LINE__);
    if (!AllFinite(v)) error.SetFirstError("Articulated joint velocities must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    auto& joints = registry.get<CArticulatedJointVels<TimeStep::Current>>(actor).value;
    for (int i = 0; i < props.numLinks; ++i) {
        RigidBodyVel& joint = joints[size_t(i)].value;
        const ArticulatedDofInfo& d = shape.dofInfos[size_t(i)];
        // Each joint's slice of v holds its linear DoFs first, then its angular ones. With offset
        // 6 and numLinear 3, the linear part is v[6] to v[8] and w starts at v[9]; with numLinear
        // 0, w starts at the offset itself.
        const float* w = v.data() + d.offset + d.numLinear;
        switch (shape.jointTypes[size_t(i)]) {
            case ArticulatedJointType::Free:
                joint.vcom = Simd<float, 4>::Set(v[size_t(d.offset)], v[size_t(d.offset + 1)], v[size_t(d.offset + 2)], 0.0f);
                joint.omega = Simd<float, 4>::Set(w[0], w[1], w[2], 0.0f);
                joint.isVSymDirty = true;
                break;
            // One speed along the joint axis: 2 on the axis (0, 0, 1) gives vcom (0, 0, 2). omega
            // is not written here, so isVSymDirty is left alone; the cases that write omega raise
            // it.
            case ArticulatedJointType::Prismatic: joint.vcom = Scaled(shape.jointAxes[size_t(i)], v[size_t(d.offset)]); break;
            case ArticulatedJointType::Revolute:
                joint.omega = Scaled(shape.jointAxes[size_t(i)], w[0]);
                joint.isVSymDirty = true;
                break;
            case ArticulatedJointType::Spherical:
                joint.omega = Simd<float, 4>::Set(w[0], w[1], w[2], 0.0f);
                joint.isVSymDirty = true;
                break;
            // Other joint types take nothing from v and keep their stored velocity.
            default: break;
        }
    }

    // the links move with w = J v
    const JacobianMatrix& J = registry.get<CArticulatedJacobian>(actor).value;
    // 6 per link even when J has no storage (an actor without DoFs)
    std::vector<float> linkVelocities(size_t(6 * props.numLinks), 0.0f);
    // Plain row-by-column product. Rows come in sixes, three linear then three angular values per
    // link, and column c belongs to reduced DoF c. Without DoFs nothing is added and the links get
    // zero velocity.
    for (int r = 0; r < J.Rows(); ++r) {
        float sum = 0.0f;
        for (int c = 0; c < J.Cols(); ++c) sum += J(r, c) * v[size_t(c)];
        linkVelocities[size_t(r)] = sum;
    }
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    for (entt::entity link : members.actors) {
        if (!registry.all_of<TagArticulatedLinkActor, CDofOffset, CRigidVel<TimeStep::Current>>(link)) continue;
        // dofsOffset counts from the start of this actor's own link velocities, so it has to be
        // the first of six entries inside that array.
        const float* w = linkVelocities.data() + registry.get<CDofOffset>(link).dofsOffset;
        RigidBodyVel& velocity = registry.get<CRigidVel<TimeStep::Current>>(link).value;
        velocity.vcom = Simd<float, 4>::Set(w[0], w[1], w[2], 0.0f);
        velocity.omega = Simd<float, 4>::Set(w[3], w[4], w[5], 0.0f);
        velocity.isVSymDirty = true;
        // the previous velocity of a dynamic link equals its new one
        if (!registry.all_of<TagRigidActor, CPrevRigidVelocity>(link) || registry.all_of<TagStaticActor>(link)) continue;
        // With the previous velocity equal to the new one, the jump made here does not appear as a
        // velocity change of the link over a step. Static links are left out.
        CPrevRigidVelocity& previous = registry.get<CPrevRigidVelocity>(link);
        previous.linearVelocity = velocity.vcom;
        previous.angularVelocity = velocity.omega;
    }
    InvalidateHistories(registry, actor, members);
}

void GetArticulatedJointVelocities(const entt::registry& registry, entt::entity actor, Span<float> out, Error& error) {
    using namespace articulated_pose;
    if (!error.IsOK()) return;
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;
    // A size mismatch leaves out untouched. It has to be caught here, since the loop below writes
    // through raw pointers.
    if (out.size() != size_t(props.reducedDofDim)) {
        error.SetFirstError("Size of outVel must be num dofs.", __FILE__, __LINE__);
        return;
    }
    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    const auto& joints = registry.get<CArticulatedJointVels<TimeStep::Current>>(actor).value;
    const CTimeIntegratorState* integrator = registry.try_get<CTimeIntegratorState>(actor);
    // a free or spherical joint's stage end holds the sine of its turn over h, as a rigid body's
    // does: read back as the turn's rate, as the links' and rigid bodies' getters read theirs (a
    // joint set at 100 rad/s read 84.15 after steps of 10 ms)
    const auto rate = [&](const RigidBodyVel& joint) {
        // 100 rad/s over 10 ms is a turn of 1 rad; its sine, 0.8415, divided by 0.01 s is the
        // 84.15 mentioned above. An actor without an integrator state returns omega as stored.
        return integrator != nullptr ? tavik::rigid::StepEndRate(*integrator, joint)
                                     : NdArray<float, 3>{joint.omega[0], joint.omega[1], joint.omega[2]};
    };
    for (int i = 0; i < props.numLinks; ++i) {
        const RigidBodyVel& joint = joints[size_t(i)].value;
        const ArticulatedDofInfo& d = shape.dofInfos[size_t(i)];
        // Same slices as in SetArticulatedJointVelocities: linear values at the offset, angular
        // ones numLinear further on.
        float* linear = out.data() + d.offset;
        float* angular = linear + d.numLinear;
        switch (shape.jointTypes[size_t(i)]) {
            case ArticulatedJointType::Free: {
                const NdArray<float, 3> w = rate(joint);
                for (int k = 0; k < 3; ++k) linear[k] = joint.vcom[k], angular[k] = w[k];
                break;
            }
            case ArticulatedJointType::Prismatic: linear[0] = Dot(joint.vcom, shape.jointAxes[size_t(i)]); break;
            // Projects on the joint axis, so a part of omega across the axis does not show in the
            // result. The value is read directly, without the rate conversion of the free and
            // spherical cases.
            case ArticulatedJointType::Revolute: angular[0] = Dot(joint.omega, shape.jointAxes[size_t(i)]); break;
            case ArticulatedJointType::Spherical: {
                const NdArray<float, 3> w = rate(joint);
                for (int k = 0; k < 3; ++k) angular[k] = w[k];
                break;
            }
            default: break;
        }
    }
}

void GetLinkTransformsComFromPose(const entt::registry& registry, entt::entity actor, Span<const float> pose,
                                  Span<TransformRT> outLinkTransformsCom) {
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(actor).value;
    const DynamicArray<int>& parents = registry.get<CArticulatedParents>(actor).value;
    TAVIK_ASSERT(isize(pose) == props.reducedPoseDim, "Invalid pose size");
    TAVIK_ASSERT(outLinkTransformsCom.size() == parents.size(), "Invalid number of transforms");
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    // Declared after the allocator and its buffer, so it is destroyed before them. The joint
    // transforms are a by-product of the kinematics that the caller does not get.
    DynamicArray<TransformRT> joints(&scratch);
    joints.resize(parents.size());
    const ArticulatedShapeInfo shape = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    // Takes the caller's pose with the actor's stored root transform, and writes only to the local
    // joints and the caller's output. Any pose can thus be tried without disturbing the
    // simulation.
    ComputeTransformsFromReducedPose(shape.jointTypes, shape.jointAxes,
                                     Span<const ArticulatedPoseInfo>(registry.get<CArticulatedJointPoseInfo>(actor).value),
                                     Span<const int>(parents), Span<const ArticulatedRestTransform>(
                                                                   registry.get<CArticulatedRestTransforms>(actor).value),
                                     registry.get<CRootTransform>(actor).worldFromLocal,
                                     ConstVectorView(pose.data(), int(pose.size())), Span<TransformRT>(joints),
                                     outLinkTransformsCom);
}

}  // namespace tavik::articulated::compound
