// Constraints, pose controllers and contact switches from the records of a description: actor
// names resolved through the level's registry, world positions and rotations carried through the
// instance transform, actor-local lengths scaled by the actor's metric scale.
#include <tavik/actor.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "prefab/tavik_prefab_instance.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace tavik::prefab::detail {

namespace {


// Turns the name in a record into a handle, with the instance's name prefix joined on first. There
// are two ways to fail: the lookup sets an error itself, which is passed on as it is, or it finds
// nothing, which is logged with the full name and reported here. Either way an empty handle comes
// back, so the caller must test `error` and not the handle. Once an error is set, further calls
// return at once, which lets CreateEach resolve several names in a row and check once.
ActorHandle ResolveConstraintActor(const Level& level, std::string_view name, Error& error) {
    if (!error.IsOK()) return ActorHandle();
    const std::string fullName = JoinPrefabName(level.params.namePrefix, name);
    const std::optional<ActorHandle> found = FindPrefabActor(level.names, fullName, error);
    if (!error.IsOK()) return ActorHandle();
    if (found) return *found;
    TAVIK_LOG(LogChannel::Error, "Constraint references actor \"%s\" which was not found.", fullName.c_str());
    error.SetFirstError("Failed to find actor referenced by constraint.", __FILE__, __LINE__);
    return ActorHandle();
}

// The rotation vector v (axis times angle) of a world rotation, carried by the instance rotation:
// the rotation R ⊗ q(v) as a rotation vector of angle in [0, pi].
V3 RotateRotationVector(const Quaternion& R, const V3& v) {
    // The length of a rotation vector is its angle in radians.
    const float a = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    // Near zero, sin(a/2)/a tends to 1/2 and cos(a/2) to 1, so v/2 with w = 1 stands in for the
    // exact quaternion and avoids dividing by a tiny angle. A zero vector gives the identity.
    Quaternion q{v[0] / 2, v[1] / 2, v[2] / 2, 1};
    if (a > 1e-9f) {
        const float sinHalf = float(std::sin(double(a) / 2)), cosHalf = float(std::cos(double(a) / 2));
        q = {v[0] / a * sinHalf, v[1] / a * sinHalf, v[2] / a * sinHalf, cosHalf};
    }
    // R stands on the left, so the recorded rotation acts first and the instance rotation after
    // it. Normalizing also takes out the small length error of the near-zero form above.
    Quaternion r = Normalize(Multiply(R, q));
    // r and -r are the same rotation. Taking the one with w >= 0 keeps the half angle within [0,
    // pi/2] and so the result within [0, pi]. With R the identity and v = (0, 0, 3pi/2), r is (0,
    // 0, 0.707, -0.707); flipped, it gives (0, 0, -pi/2), the same turn the short way round.
    if (r.w < 0) r = {-r.x, -r.y, -r.z, -r.w};
    const float x = std::sqrt((r.x * r.x + r.y * r.y) + r.z * r.z);
    // acos loses precision for arguments near 1, and so does asin. The branch takes whichever
    // function has the smaller argument, at most about 0.707 for a unit quaternion, which also
    // keeps rounding from pushing the argument past 1.
    const float halfAngle = x > r.w ? std::acos(r.w) : std::asin(x);
    const float angle = 2 * halfAngle;
    // With almost no vector part there is no axis to divide out. The angle is then practically
    // zero, so putting it on the x axis gives a zero vector to within rounding.
    if (!(x > 1e-9f)) return {angle, 0, 0};
    return {r.x / x * angle, r.y / x * angle, r.z / x * angle};
}

// 1 but for a linear DoF of an articulated actor, which is a length and scales with the actor.
float GetDofMetricScale(const Level& level, ActorHandle handle, int32_t jointIndex, int32_t dofIndex) {
    const Actor* actor = level.scene->GetActor(handle);
    TAVIK_ASSERT(actor != nullptr, "We just created this actor. It should still be valid.");
    // Anything that is not a valid linear DoF gets the neutral factor 1, so callers can multiply
    // without a test of their own. Negative indices are turned away here, before the joint index
    // is cast to size_t below, where it would wrap to a huge value.
    if (!actor || actor->GetType() != ActorType::Articulated || jointIndex < 0 || dofIndex < 0) return 1;
    // A local error object: a failed shape query leads to factor 1 and does not stop the creation
    // of the constraint through the caller's `error`.
    Error error;
    const ArticulatedShapeInfo info = actor->GetArticulatedShapeInfo(error);
    // A joint's linear DoFs are numbered before its other ones. With numLinear = 1, dofIndex 0 is
    // a length and takes the actor's scale, while dofIndex 1 keeps factor 1.
    if (!error.IsOK() || size_t(jointIndex) >= info.dofInfos.size() || dofIndex >= info.dofInfos[jointIndex].numLinear)
        return 1;
    return MetricScaleOf(level.metric, handle);
}

// Creates one constraint per record: its parameter part with the named actors resolved into the
// handle members, transformed, then handed to the scene's creation call.
template <typename Prefab, typename Params, typename Transform>
void CreateEach(const DynamicArray<Prefab>& records,
                std::initializer_list<std::pair<DynamicString Prefab::*, ActorHandle Params::*>> names,
                Transform&& transform, Constraint* (Scene::*create)(Params const&, Error&), Level& level,
                Error& error) {
    // Records are handled in order and the first failure ends the loop. Constraints created before
    // it are not undone here; they stay in the scene and in level.result.constraints.
    for (const Prefab& record : records) {
        if (!error.IsOK()) return;
        // A separate copy, so the transform can change values in place while the description stays
        // as it was and can be instantiated again with another transform.
        Params params = record;
        // Handles must be filled in before the transform runs, because several transforms look up
        // the metric scale of the actor by its handle. Each pair names the string member to read
        // and the handle member to write.
        for (const auto& [name, handle] : names) params.*handle = ResolveConstraintActor(level, record.*name, error);
        if (!error.IsOK()) return;
        transform(params);
        Constraint* constraint = (level.scene->*create)(params, error);
        // Tested before the append, so a failed creation leaves no entry in the result list.
        if (!error.IsOK()) return;
        level.result.constraints.emplace_back(constraint);
    }
}

// Switches contact for pairs of named actors. Whether a list is symmetric is not part of its
// entries; the caller says so for the whole list. For the asymmetric call the order of the two
// names matters, as they are passed on as first and second actor.
void ApplyActorContactEntries(const DynamicArray<ActorContactEntry>& entries, bool symmetric, Level& level,
                              Error& error) {
    for (const ActorContactEntry& entry : entries) {
        if (!error.IsOK()) return;
        if (entry.actors.size() != 2) {
            error.SetFirstError("ActorContactEntry must have exactly 2 actors.", __FILE__, __LINE__);
            return;
        }
        const std::string nameA = JoinPrefabName(level.params.namePrefix, entry.actors[0]);
        const std::string nameB = JoinPrefabName(level.params.namePrefix, entry.actors[1]);
        // Both names are looked up before either result is judged. An error set by a lookup ends
        // the function without the "not found" message, which is kept for lookups that worked but
        // had no match.
        const std::optional<ActorHandle> a = FindPrefabActor(level.names, nameA, error);
        const std::optional<ActorHandle> b = FindPrefabActor(level.names, nameB, error);
        if (!error.IsOK()) return;
        if (!a || !b) {
            // One name is logged: the second if the first was found, otherwise the first, also
            // when both are missing.
            TAVIK_LOG(LogChannel::Error, "Actor contact filter references actor \"%s\" which was not found.",
                      (a ? nameB : nameA).c_str());
            error.SetFirstError("Failed to find actor referenced by contact filter.", __FILE__, __LINE__);
            return;
        }
        const IncludeNestedActors include = entry.includeNestedActors ? IncludeNestedActors::Yes : IncludeNestedActors::No;
        // An error from either call is picked up at the top of the next round, or by the caller
        // after the last entry.
        if (symmetric)
            level.scene->EnableActorContactSymmetric(*a, *b, entry.enable, include, error);
        else
            level.scene->EnableActorContactAsymmetric(*a, *b, entry.enable, include, error);
    }
}

// Same scheme as for actors, but layer names are used exactly as written. The instance's name
// prefix is not joined on, so two instances of one description switch the same layers.
void ApplyLayerContactEntries(const DynamicArray<LayerContactEntry>& entries, bool symmetric, Level& level,
                              Error& error) {
    for (const LayerContactEntry& entry : entries) {
        if (!error.IsOK()) return;
        if (entry.layers.size() != 2) {
            error.SetFirstError("LayerContactEntry must have exactly 2 layers.", __FILE__, __LINE__);
            return;
        }
        if (symmetric)
            level.scene->EnableLayerContactSymmetric(entry.layers[0], entry.layers[1], entry.enable, error);
        else
            level.scene->EnableLayerContactAsymmetric(entry.layers[0], entry.layers[1], entry.enable, error);
    }
}

}  // namespace

// Runs CreateEach once per kind of constraint. Once one kind fails, the calls after it create
// nothing, since each tests `error` before its first record. The result list is therefore ordered
// by kind, in the order of the calls below, and by record within a kind. Actors must already be
// registered in level.names, and their metric scales must be available, when this is called.
void CreatePrefabConstraints(const ConstraintLists& c, Level& level, Error& error) {
    const InstanceTransform& T = level.transform;
    const auto metric = [&level](ActorHandle actor) { return MetricScaleOf(level.metric, actor); };
    // For kinds whose parameters are handed over as recorded, apart from the resolved handles.
    const auto none = [](auto&) {};
    CreateEach<RigidSphericalJointConstraintPrefab, RigidSphericalJointConstraintParams>(
        c.rigidSphericalJoint,
        {{&RigidSphericalJointConstraintPrefab::actorA, &RigidSphericalJointConstraintParams::actorA},
         {&RigidSphericalJointConstraintPrefab::actorB, &RigidSphericalJointConstraintParams::actorB}},
        [&](RigidSphericalJointConstraintParams& p) {
            // Each anchor lies in the frame of its own actor and takes that actor's scale, as the
            // two can differ. With scale 2 for A and 1 for B, an anchor at 0.5 on both sides
            // becomes 1.0 on A and stays 0.5 on B.
            p.localPosA = Times(metric(p.actorA), p.localPosA);
            p.localPosB = Times(metric(p.actorB), p.localPosB);
        },
        &Scene::CreateRigidSphericalJointConstraint, level, error);
    CreateEach<RigidPrismaticJointConstraintPrefab, RigidPrismaticJointConstraintParams>(
        c.rigidPrismaticJoint,
        {{&RigidPrismaticJointConstraintPrefab::actorA, &RigidPrismaticJointConstraintParams::actorA},
         {&RigidPrismaticJointConstraintPrefab::actorB, &RigidPrismaticJointConstraintParams::actorB}},
        [&](RigidPrismaticJointConstraintParams& p) {
            // A direction, so it is rotated but neither moved nor scaled.
            p.freeAxis = Rotate(T.R, p.freeAxis);
            // The limits are distances and take the scale of the instance, not of one actor: with
            // T.s = 2 a maximum of 0.3 becomes 0.6. A limit that is not set stays unset.
            if (p.max) *p.max *= T.s;
            if (p.min) *p.min *= T.s;
        },
        &Scene::CreateRigidPrismaticJointConstraint, level, error);
    CreateEach<DeformableNodeToDeformableNodeConstraintPrefab, DeformableNodeToDeformableNodeConstraintParams>(
        c.deformableNodeToDeformableNode,
        {{&DeformableNodeToDeformableNodeConstraintPrefab::actorA,
          &DeformableNodeToDeformableNodeConstraintParams::actorA},
         {&DeformableNodeToDeformableNodeConstraintPrefab::actorB,
          &DeformableNodeToDeformableNodeConstraintParams::actorB}},
        none, &Scene::CreateDeformableNodeToDeformableNodeConstraint, level, error);
    // Only the point on the rigid side is a local position to scale; the deformable side goes
    // through unchanged.
    CreateEach<DeformableNodeToRigidConstraintPrefab, DeformableNodeToRigidConstraintParams>(
        c.deformableNodeToRigid,
        {{&DeformableNodeToRigidConstraintPrefab::rigidActor, &DeformableNodeToRigidConstraintParams::rigidActor},
         {&DeformableNodeToRigidConstraintPrefab::deformableActor,
          &DeformableNodeToRigidConstraintParams::deformableActor}},
        [&](DeformableNodeToRigidConstraintParams& p) { p.rigidLocalPos = Times(metric(p.rigidActor), p.rigidLocalPos); },
        &Scene::CreateDeformableNodeToRigidConstraint, level, error);
    // The reference frame is composed with the instance rotation, not merely turned as a vector.
    // For a zero vector and a quarter turn about z, composing gives (0, 0, pi/2), whereas turning
    // the vector would leave it zero and lose the rotation.
    CreateEach<JointRotationRangeConstraintPrefab, JointRotationRangeConstraintParams>(
        c.jointRotationRange,
        {{&JointRotationRangeConstraintPrefab::actorA, &JointRotationRangeConstraintParams::actorA},
         {&JointRotationRangeConstraintPrefab::actorB, &JointRotationRangeConstraintParams::actorB}},
        [&](JointRotationRangeConstraintParams& p) { p.refFrameRotVec = RotateRotationVector(T.R, p.refFrameRotVec); },
        &Scene::CreateJointRotationRangeConstraint, level, error);
    CreateEach<RigidPivotPositionConstraintPrefab, RigidPivotPositionConstraintParams>(
        c.rigidPivotPosition,
        {{&RigidPivotPositionConstraintPrefab::actor, &RigidPivotPositionConstraintParams::actor}},
        [&](RigidPivotPositionConstraintParams& p) {
            // The target is a world point and goes through the whole instance transform. The pivot
            // below is local to the actor, which already carries the placement, so it is only
            // scaled.
            p.targetPosition = T.Point(p.targetPosition);
            p.localPosition = Times(metric(p.actor), p.localPosition);
        },
        &Scene::CreateRigidPivotPositionConstraint, level, error);
    CreateEach<RigidPivotToRigidTargetConstraintPrefab, RigidPivotToRigidTargetConstraintParams>(
        c.rigidPivotToRigidTarget,
        {{&RigidPivotToRigidTargetConstraintPrefab::actor, &RigidPivotToRigidTargetConstraintParams::actor}},
        [&](RigidPivotToRigidTargetConstraintParams& p) {
            // the target rotation is carried as given, not renormalised
            p.targetTransform = {T.Rotation(p.targetTransform.rotation), T.Point(p.targetTransform.translation)};
            p.localPosition = Times(metric(p.actor), p.localPosition);
        },
        &Scene::CreateRigidPivotToRigidTargetConstraint, level, error);
    // The target comes back with an angle of at most pi, so a recorded angle beyond that is
    // replaced by the equivalent shorter turn.
    CreateEach<RigidPivotRotationConstraintPrefab, RigidPivotRotationConstraintParams>(
        c.rigidPivotRotation,
        {{&RigidPivotRotationConstraintPrefab::actor, &RigidPivotRotationConstraintParams::actor}},
        [&](RigidPivotRotationConstraintParams& p) { p.targetRotation = RotateRotationVector(T.R, p.targetRotation); },
        &Scene::CreateRigidPivotRotationConstraint, level, error);
    CreateEach<DeformableNodePositionConstraintPrefab, DeformableNodePositionConstraintParams>(
        c.deformableNodePosition,
        {{&DeformableNodePositionConstraintPrefab::actor, &DeformableNodePositionConstraintParams::actor}},
        [&](DeformableNodePositionConstraintParams& p) { p.position = T.Point(p.position); },
        &Scene::CreateDeformableNodePositionConstraint, level, error);
    CreateEach<JointRotationTrackingConstraintPrefab, JointRotationTrackingConstraintParams>(
        c.jointRotationTracking,
        {{&JointRotationTrackingConstraintPrefab::actorA, &JointRotationTrackingConstraintParams::actorA},
         {&JointRotationTrackingConstraintPrefab::actorB, &JointRotationTrackingConstraintParams::actorB}},
        [&](JointRotationTrackingConstraintParams& p) {
            p.refFrameRotVec = RotateRotationVector(T.R, p.refFrameRotVec);
        },
        &Scene::CreateJointRotationTrackingConstraint, level, error);
    CreateEach<ArticulatedSingleDofTargetConstraintPrefab, ArticulatedSingleDofTargetConstraintParams>(
        c.articulatedSingleDofTarget,
        {{&ArticulatedSingleDofTargetConstraintPrefab::actor, &ArticulatedSingleDofTargetConstraintParams::actor}},
        [&](ArticulatedSingleDofTargetConstraintParams& p) {
            // The unit of the target depends on the DoF it addresses. For an actor of scale 2, a
            // linear target of 0.1 becomes 0.2, while an angle of 1.57 stays as it is.
            p.targetValue *= GetDofMetricScale(level, p.actor, p.jointIndex, p.dofIndex);
        },
        &Scene::CreateArticulatedSingleDofTargetConstraint, level, error);
    CreateEach<Articulated3dRotationTargetConstraintPrefab, Articulated3dRotationTargetConstraintParams>(
        c.articulated3dRotationTarget,
        {{&Articulated3dRotationTargetConstraintPrefab::actor, &Articulated3dRotationTargetConstraintParams::actor}},
        none, &Scene::CreateArticulated3dRotationTargetConstraint, level, error);
    CreateEach<ArticulatedSingleDofRangeConstraintPrefab, ArticulatedSingleDofRangeConstraintParams>(
        c.articulatedSingleDofRange,
        {{&ArticulatedSingleDofRangeConstraintPrefab::actor, &ArticulatedSingleDofRangeConstraintParams::actor}},
        [&](ArticulatedSingleDofRangeConstraintParams& p) {
            // One lookup serves both ends, so the range is scaled as a whole.
            const float factor = GetDofMetricScale(level, p.actor, p.jointIndex, p.dofIndex);
            p.minValue *= factor;
            p.maxValue *= factor;
        },
        &Scene::CreateArticulatedSingleDofRangeConstraint, level, error);
    CreateEach<Articulated3dRotationRangeConstraintPrefab, Articulated3dRotationRangeConstraintParams>(
        c.articulated3dRotationRange,
        {{&Articulated3dRotationRangeConstraintPrefab::actor, &Articulated3dRotationRangeConstraintParams::actor}},
        none, &Scene::CreateArticulated3dRotationRangeConstraint, level, error);
}

// Attaches pose controllers to articulated actors that the level has already created. The first
// bad record ends the loop, and controllers attached before it stay.
void AddPrefabPoseControllers(const DynamicArray<PoseControllerPrefab>& controllers, Level& level, Error& error) {
    for (const PoseControllerPrefab& controller : controllers) {
        if (!error.IsOK()) return;
        // Tested before the prefix is joined, since the joined name might no longer be empty and
        // would then be reported as an actor that was not found.
        if (controller.articulatedActor.empty()) {
            error.SetFirstError("Pose controller must specify the name of an articulated actor to control.", __FILE__,
                                __LINE__);
            return;
        }
        const std::string fullName = JoinPrefabName(level.params.namePrefix, controller.articulatedActor);
        const std::optional<ActorHandle> handle = FindPrefabActor(level.names, fullName, error);
        if (!error.IsOK()) return;
        if (!handle) {
            error.SetFirstError("Failed to find articulated actor referenced by pose controller.", __FILE__, __LINE__);
            return;
        }
        Actor* articulatedActor = level.scene->GetActor(*handle);
        TAVIK_ASSERT(articulatedActor != nullptr, "We just created this actor. It should still be valid.");
        // The name may well belong to a rigid or soft actor, so the type is checked before a
        // controller is attached.
        if (!articulatedActor || articulatedActor->GetType() != ActorType::Articulated) {
            error.SetFirstError("Failed to attach pose controller. The referenced actor must be articulated.",
                                __FILE__, __LINE__);
            return;
        }
        // Starts from the default parameters; only the three tracking settings come from the
        // record.
        PoseControllerParams params;
        params.linkPosTracking = controller.linkPosTracking;
        params.linkRotTracking = controller.linkRotTracking;
        params.jointTracking = controller.jointTracking;
        articulatedActor->AddPoseController(params, error);
    }
}

// Applies the lists that are present, layers before actors and asymmetric before symmetric, so for
// overlapping entries the symmetric actor switches are made last. The first call needs no error
// test, because the function it calls returns at once if an error is already set.
void ApplyPrefabContactFilter(const ContactFilter& filter, Level& level, Error& error) {
    if (filter.layerContactAsymmetric) ApplyLayerContactEntries(*filter.layerContactAsymmetric, false, level, error);
    if (error.IsOK() && filter.layerContactSymmetric)
        ApplyLayerContactEntries(*filter.layerContactSymmetric, true, level, error);
    if (error.IsOK() && filter.actorContactAsymmetric)
        ApplyActorContactEntries(*filter.actorContactAsymmetric, false, level, error);
    if (error.IsOK() && filter.actorContactSymmetric)
        ApplyActorContactEntries(*filter.actorContactSymmetric, true, level, error);
}

}  // namespace tavik::prefab::detail
