/*
 * Carries out the operations on an articulated actor as free functions over a registry and an
 * entity: its links, shape and joint parameters, its pose and velocities, arithmetic on poses, and
 * the pose controller with its targets. A call goes through a gate on the error and the entity's
 * kind, then checks of the input, and then into articulated::compound or the pose conversions.
 * Callers give poses with one value per DoF, while the reduced pose used inside may have another
 * length, so poses are converted on the way in and out. While a controller exists, setting the
 * actor's pose or velocity also sets the controller's targets, and CTargetOwners records which
 * call set each target and in which step.
 */
#include <actor/tavik_actor_articulated.h>

#include <world/tavik_actor_checks.h>
#include <world/tavik_actor_kind_text.h>
#include <articulated/tavik_articulated_actor_params.h>
#include <articulated/tavik_articulated_controller.h>
#include <articulated/tavik_articulated_controller_targets.h>
#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_scene.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_skinned_components.h>

#include <tavik/constraint.h>
#include <tavik/scene.h>
#include <tavik_core/articulated_body/articulated_body.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::actor {

namespace tavik_actor_articulated {

// An error set earlier gives false and is left as it is, so a caller can return on false alone.
// Past this gate the functions below read the articulated components with `get`, without testing
// for them again.
bool IsArticulated(const entt::registry& registry, entt::entity e, Error& error) {
    if (!error.IsOK()) return false;
    if (registry.all_of<TagArticulatedActor>(e)) return true;
    RefuseActorKind(registry, e, "Not an articulated actor.", "an articulated actor", error);
    return false;
}

// The controller's target components exist exactly while CControllerConstraints does.
bool HasController(const entt::registry& registry, entt::entity e, Error& error) {
    // The gate of the functions that need a controller. It does not look at TagArticulatedActor:
    // the constraints component alone decides, and once it is there the target components can be
    // read without a test.
    if (!error.IsOK()) return false;
    if (registry.all_of<CControllerConstraints>(e)) return true;
    RefuseActorKind(registry, e, "No pose controller.",
                    "an articulated actor with a pose controller (AddPoseController)", error);
    return false;
}

// True for an empty span. Callers outside this namespace write its full name; the unqualified
// AllFinite they use on spans of floats is a different function.
bool AllFinite(Span<const TransformRT> transforms) {
    return std::all_of(transforms.begin(), transforms.end(), [](const TransformRT& T) { return IsFiniteTransform(T); });
}

// Tests neither the component nor the shape pointer, so the entity must have passed a gate first.
// GetArticulatedShapeInfo below is the variant that reports both cases as errors.
ArticulatedShapeInfo ShapeOf(const entt::registry& registry, entt::entity e) {
    return registry.get<CArticulatedBodyShape>(e).shape->GetArticulatedShapeInfo();
}

// Needs an entity that has CArticulatedJointPoseInfo. The span looks into that component and must
// not be kept beyond it.
Span<const ArticulatedPoseInfo> PoseInfosOf(const entt::registry& registry, entt::entity e) {
    return Span<const ArticulatedPoseInfo>(registry.get<CArticulatedJointPoseInfo>(e).value);
}

// Zero when the entity has no DoF info, so a size check against it then accepts only an empty
// span.
int NumDofs(const entt::registry& registry, entt::entity e) {
    const CActorDofInfo* info = registry.try_get<CActorDofInfo>(e);
    return info != nullptr ? info->dofsSize : 0;
}

// A pose in the DoF layout as a reduced pose: the input itself when the layouts coincide, else
// converted into `scratch`; empty with "Invalid pose size" when it does not hold one value per DoF.
Span<const float> ConvertApiPoseToReducedPose(const entt::registry& registry, entt::entity e, Span<const float> pose,
                                              DynamicArray<float>& scratch, Error& error) {
    // The result is a view of either `pose` or `scratch`, so both must outlive it.
    if (!error.IsOK()) return {};
    const CActorDofInfo& info = registry.get<CActorDofInfo>(e);
    if (pose.size() != size_t(info.dofsSize)) {
        error.SetFirstError(Format("Invalid pose size: %zu values were given, the actor has %d DoFs.", pose.size(),
                                   int(info.dofsSize)),
                            __FILE__, __LINE__);
        return {};
    }
    // Equal sizes are taken to mean equal layouts. With 9 DoFs and a reduced size of 9 the input
    // comes back as it is and `scratch` is not touched; with a reduced size of 10, `scratch` grows
    // to 10 values and is filled from the 9.
    if (info.posesSize == info.dofsSize) return pose;
    scratch.resize(size_t(info.posesSize));
    const ArticulatedShapeInfo shape = ShapeOf(registry, e);
    articulated::ConvertDofsToPose(shape.jointTypes, shape.dofInfos, PoseInfosOf(registry, e),
                                   articulated::ConstVectorView(pose.data(), int(pose.size())),
                                   articulated::VectorView(scratch.data(), int(scratch.size())));
    return Span<const float>(scratch);
}

// ConvertApiPoseToReducedPose into stack room of its own (heap blocks only past it).
class ReducedPoseOf {
    // The order of the members matters, because they are constructed in the order of declaration:
    // the allocator works in the buffer, the array takes its memory from the allocator, and
    // `view`, declared last, is filled through the array. With `view` moved above `_values`, the
    // conversion would write into an array not yet constructed. The buffer has room for at most
    // 1024 floats.
    alignas(16) std::byte _buffer[4096];
    FiloAllocator _allocator{_buffer, sizeof(_buffer)};
    DynamicArray<float> _values{&_allocator};

public:
    // After a failure the view is empty, but it is empty for an actor with no DoFs too, so callers
    // test `error` and not the view.
    ReducedPoseOf(const entt::registry& registry, entt::entity e, Span<const float> pose, Error& error)
        : view(ConvertApiPoseToReducedPose(registry, e, pose, _values, error)) {}
    // A copy's view could still point into the buffer of the object it was copied from, so copying
    // is ruled out.
    ReducedPoseOf(const ReducedPoseOf&) = delete;
    ReducedPoseOf& operator=(const ReducedPoseOf&) = delete;

    // May be the caller's own span and not the buffer, so it holds only while both this object and
    // the pose given to it are alive.
    const Span<const float> view;
};

// The bounds of joint positions and of joint velocities, linear and angular.
struct JointBounds {
    // `what` and the units only go into the message; the two floats are compared with the values.
    const char* what;
    float linear, angular;
    const char *linearUnit, *angularUnit;
};
// Both sets of bounds go through the same check; only the limits and the words of the message
// differ.
constexpr JointBounds kJointPositionBounds{"position", kMaxJointDisplacement, kMaxJointAngle, "m", "rad"};
constexpr JointBounds kJointVelocityBounds{"velocity", kMaxJointSpeed, kMaxJointAngularSpeed, "m/s", "rad/s"};

// Refuses, naming the DoF, its joint, its value and the bound, the first finite value of `values`
// (one per DoF) whose magnitude is beyond `bounds`; `field` names the values.
bool WithinJointBounds(const entt::registry& registry, entt::entity e, Span<const float> values, const char* field,
                       const JointBounds& bounds, Error& error) {
    // Reads the shape without a test, so the entity must be articulated.
    if (!error.IsOK()) return false;
    const ArticulatedShapeInfo shape = ShapeOf(registry, e);
    for (size_t j = 0; j < shape.dofInfos.size(); ++j) {
        const ArticulatedDofInfo& d = shape.dofInfos[j];
        // The joint's DoFs start at `offset`, the linear ones first and the angular ones after
        // them. With offset 6, numLinear 1 and a size of 3, DoF 6 is held to the linear bound and
        // DoFs 7 and 8 to the angular one.
        for (int k = 0; k < d.GetSize(); ++k) {
            const size_t dof = size_t(d.offset + k);
            // Keeps the read inside `values` should the shape name more DoFs than the span holds.
            if (dof >= values.size()) continue;
            const bool linear = k < d.numLinear;
            const float bound = linear ? bounds.linear : bounds.angular;
            // a NaN or infinity is left to the setter's own finiteness test
            if (!std::isfinite(values[dof]) || !(std::fabs(values[dof]) > bound)) continue;
            const char* unit = linear ? bounds.linearUnit : bounds.angularUnit;
            // The bound is given the sign of the value before the two go to FormatBeside: for a
            // value of -12 and a bound of 10 it gets -12 and -10. A value exactly at the bound
            // does not come this far, since only a larger magnitude is refused.
            error.SetFirstError(Format("%s: DoF %zu (joint \"%s\") is %s %s, beyond the largest %s %s taken, %g %s. "
                                       "Nothing is changed.",
                                       field, dof, shape.jointNames[j].c_str(),
                                       FormatBeside(values[dof], std::copysign(bound, values[dof])).c_str(), unit,
                                       linear ? "linear" : "angular", bounds.what, double(bound), unit),
                                __FILE__, __LINE__);
            return false;
        }
    }
    return true;
}

// WithinJointBounds of joint positions and velocities; true for a span of another size (the
// setters refuse that themselves).
bool WithinPositionBounds(const entt::registry& registry, entt::entity e, Span<const float> values, const char* field,
                          Error& error) {
    // For a span of another size `error` is not looked at, so a true result does not mean that
    // `error` is clear.
    return values.size() != size_t(NumDofs(registry, e)) ||
           WithinJointBounds(registry, e, values, field, kJointPositionBounds, error);
}

// Counts on the size test as WithinPositionBounds does: the bounds are looked at only when there
// is one value per DoF.
bool WithinVelocityBounds(const entt::registry& registry, entt::entity e, Span<const float> values, const char* field,
                          Error& error) {
    return values.size() != size_t(NumDofs(registry, e)) ||
           WithinJointBounds(registry, e, values, field, kJointVelocityBounds, error);
}

// The counter lives in the registry's context. Without one the step reads as 0, so stamps taken
// then are all equal.
uint64_t StepOf(const entt::registry& registry) {
    const CSceneStepCounter* counter = registry.ctx().find<CSceneStepCounter>();
    return counter != nullptr ? counter->value : 0;
}

void SetAllTargetOwners(entt::registry& registry, entt::entity e, TargetOwner owner) {
    CTargetOwners* owners = registry.try_get<CTargetOwners>(e);
    // An entity without CTargetOwners keeps no record, and that is not an error.
    if (owners == nullptr) return;
    // All three stamps get the current step, the velocity's included. A new target pose later in
    // the same step therefore takes over the old pose's owner as well, through the velStep test in
    // SetNewPoseOwner.
    const uint64_t step = StepOf(registry);
    *owners = CTargetOwners{owner, owner, TargetOwner::ControllerInit, step, step, step};
}

// A new target pose: its owner and step; also the old pose's when the velocity was set this step.
void SetNewPoseOwner(entt::registry& registry, entt::entity e, TargetOwner owner) {
    CTargetOwners* owners = registry.try_get<CTargetOwners>(e);
    if (owners == nullptr) return;
    const uint64_t step = StepOf(registry);
    owners->newPoseOwner = owner;
    owners->newPoseStep = step;
    // With the velocity set in step 7 and a pose following in step 7, the old pose's owner and
    // step become those of this call. If the pose comes in step 8, velStep is still 7 and the old
    // pose's record stays.
    if (owners->velStep == step) {
        owners->oldPoseOwner = owner;
        owners->oldPoseStep = step;
    }
}

// A new target velocity: the old target will come from the new one.
void SetVelocityOwner(entt::registry& registry, entt::entity e, TargetOwner owner) {
    CTargetOwners* owners = registry.try_get<CTargetOwners>(e);
    if (owners == nullptr) return;
    owners->velOwner = owner;
    owners->velStep = StepOf(registry);
    // Copies the record of the new pose as it stands now. Together with the velStep test in
    // SetNewPoseOwner this gives the same record whichever of pose and velocity is set first
    // within a step: in both orders the old pose ends up with the owner and step of that pose
    // call.
    owners->oldPoseOwner = owners->newPoseOwner;
    owners->oldPoseStep = owners->newPoseStep;
}

// Size check of a per-joint setter, then every entry validated; the stored values change only
// when all passed.
template <typename T, typename Validate>
void SetPerJoint(std::vector<T>& stored, Span<const T> values, const char* sizeMessage, Validate validate,
                 Error& error) {
    if (!error.IsOK()) return;
    if (int32_t(values.size()) != int32_t(stored.size())) error.SetFirstError(sizeMessage, __FILE__, __LINE__);
    // Past the size check an empty span can only mean that the stored list is empty too, so there
    // is nothing to validate or copy.
    if (!error.IsOK() || values.empty()) return;
    for (const T& value : values) validate(value, error);
    // Copying waits until the whole list has been validated. For three values of which the second
    // is refused, the first is not stored either.
    if (error.IsOK()) std::copy(values.begin(), values.end(), stored.begin());
}

}  // namespace tavik_actor_articulated


Span<const ActorHandle> GetNestedLinkActors(const entt::registry& registry, entt::entity e, Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return {};
    // No handles are copied: the span looks into the CBoneHandles component and must not be kept
    // beyond it.
    return Span<const ActorHandle>(registry.get<CBoneHandles>(e).value);
}

Span<const ActorHandle> GetNestedSoftActors(const entt::registry& registry, entt::entity e, Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return {};
    const auto* composition = registry.try_get<CBlendedComposition>(e);
    // An articulated actor without a blended composition has no nested soft actors: the result is
    // empty and `error` stays clear.
    if (composition == nullptr) return {};
    return Span<const ActorHandle>(composition->sourceHandles.data(), composition->sourceHandles.size());
}

ArticulatedShapeInfo GetArticulatedShapeInfo(const entt::registry& registry, entt::entity e, Error& error) {
    if (!error.IsOK()) return {};
    const CArticulatedBodyShape* shape = registry.try_get<CArticulatedBodyShape>(e);
    // Goes by the component and not by the actor's tag, and a component with a null shape is
    // refused in the same way as a missing one.
    if (shape == nullptr || shape->shape == nullptr) {
        RefuseActorKind(registry, e, "CArticulatedBodyShape component not found", "an articulated actor", error);
        return {};
    }
    return shape->shape->GetArticulatedShapeInfo();
}

Span<Constraint* const> GetArticulatedJointLimitConstraints(const entt::registry& registry, entt::entity e,
                                                            Error& error) {
    if (!error.IsOK()) return {};
    const CArticulatedJointLimits* limits = registry.try_get<CArticulatedJointLimits>(e);
    // A missing limits component is an error here, whereas GetArticulatedJointLimits takes it to
    // mean that no DoF is limited.
    if (limits == nullptr) {
        RefuseActorKind(registry, e, "CArticulatedJointLimits component not found", "an articulated actor", error);
        return {};
    }
    return Span<Constraint* const>(limits->value);
}

Span<const ArticulatedJointFrictionParams> GetArticulatedJointFrictionParams(const entt::registry& registry,
                                                                             entt::entity e, Error& error) {
    // The kind is tested only while `error` is clear, so the single test after it covers both an
    // earlier error and a refusal made here.
    if (error.IsOK() && !registry.all_of<TagArticulatedActor>(e))
        RefuseActorKind(registry, e, "GetArticulatedJointFrictionParams is only supported for articulated actors.",
                        "an articulated actor", error);
    if (!error.IsOK()) return {};
    return Span<const ArticulatedJointFrictionParams>(registry.get<CArticulatedJointFrictionParams>(e).value);
}

void SetArticulatedJointFrictionParams(entt::registry& registry, entt::entity e,
                                       Span<const ArticulatedJointFrictionParams> params, Error& error) {
    if (!error.IsOK()) return;
    if (!registry.all_of<TagArticulatedActor>(e)) {
        RefuseActorKind(registry, e, "SetArticulatedJointFrictionParams is only supported for articulated actors.",
                        "an articulated actor", error);
        return;
    }
    // The number of joints is the length of the stored list, which is overwritten in place and
    // keeps its length.
    tavik_actor_articulated::SetPerJoint(registry.get<CArticulatedJointFrictionParams>(e).value, params,
                "SetArticulatedJointFrictionParams size must equal the number of joints.",
                [](const ArticulatedJointFrictionParams& p, Error& err) { ValidateFriction(p, err); }, error);
}

Span<const float> GetArticulatedJointInertiaParams(const entt::registry& registry, entt::entity e, Error& error) {
    // As in the friction getter, the `get` below is reached only for a tagged entity with a clear
    // error.
    if (error.IsOK() && !registry.all_of<TagArticulatedActor>(e))
        RefuseActorKind(registry, e, "GetArticulatedJointInertiaParams is only supported for articulated actors.",
                        "an articulated actor", error);
    if (!error.IsOK()) return {};
    return Span<const float>(registry.get<CArticulatedInertiaParams>(e).value);
}

void SetArticulatedJointInertiaParams(entt::registry& registry, entt::entity e, Span<const float> inertias,
                                      Error& error) {
    if (!error.IsOK()) return;
    if (!registry.all_of<TagArticulatedActor>(e)) {
        RefuseActorKind(registry, e, "SetArticulatedJointInertiaParams is only supported for articulated actors.",
                        "an articulated actor", error);
        return;
    }
    // The stored inertias set the expected length here too, so an actor with 4 joints takes
    // exactly 4 values.
    tavik_actor_articulated::SetPerJoint(registry.get<CArticulatedInertiaParams>(e).value, inertias,
                "SetArticulatedJointInertiaParams size must equal the number of joints.",
                [](float inertia, Error& err) { ValidateInertia(inertia, err); }, error);
}

void GetArticulatedJointLimits(const entt::registry& registry, entt::entity e, Span<NdArray<float, 2>> out,
                               Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    const int numDofs = tavik_actor_articulated::NumDofs(registry, e);
    // The room must match exactly: a larger span is refused as well as a smaller one.
    if (out.size() != size_t(numDofs))
        error.SetFirstError(Format("Invalid size. Room for %zu limits was given, the actor has %d DoFs.", out.size(),
                                   numDofs),
                            __FILE__, __LINE__);
    if (!error.IsOK()) return;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Starts every DoF as unlimited, so one that no limit constraint names is reported as minus to
    // plus infinity.
    std::fill(out.begin(), out.end(), NdArray<float, 2>{-kInf, kInf});
    const CArticulatedJointLimits* limits = registry.try_get<CArticulatedJointLimits>(e);
    if (limits == nullptr) return;
    for (Constraint* c : limits->value) {
        // Entry j of the three spans belongs together. With DoFs {4, 5}, lower values {-1, -2} and
        // upper values {1, 2}, out[4] becomes {-1, 1} and out[5] becomes {-2, 2}. If two
        // constraints name the same DoF, the later one in the list wins.
        const Span<const int> dofs = c->GetActorDofs(0);
        const Span<const float> lower = c->GetMinValues(error);
        const Span<const float> upper = c->GetMaxValues(error);
        // On this return the output is already in use: it holds the limits of the constraints read
        // so far and infinities elsewhere.
        if (!error.IsOK()) return;
        // a DoF outside the actor (a broken constraint) is skipped, not written past the output
        for (size_t j = 0; j < dofs.size() && j < lower.size() && j < upper.size(); ++j)
            if (dofs[j] >= 0 && size_t(dofs[j]) < out.size()) out[size_t(dofs[j])] = {lower[j], upper[j]};
    }
}

ActorHandle GetArticulatedActor(const entt::registry& registry, entt::entity e, const Scene* scene, Error& error) {
    if (!error.IsOK()) return {};
    // A link knows its owner only as an entity, so the handle is built from that entity and the
    // scene's handle. `scene` is used on this path alone and must not be null here; a skinned
    // actor carries a finished handle.
    if (const CArticulatedEntity* owner = registry.try_get<CArticulatedEntity>(e))
        return MakeHandle<ActorHandle>(scene->GetHandle(), owner->value);
    if (const auto* skinned = registry.try_get<CSkinnedComposition>(e)) return skinned->articulatedHandle;
    RefuseActorKind(registry, e, "Actor is not an articulated link or soft skinned actor",
                    "a link of an articulated actor or a soft skinned actor", error);
    return {};
}

Span<const float> GetArticulatedLinkJacobian(const entt::registry& registry, entt::entity e, Error& error) {
    if (!error.IsOK()) return {};
    const CArticulatedEntity* owner = registry.try_get<CArticulatedEntity>(e);
    if (owner == nullptr) {
        RefuseActorKind(registry, e, "CArticulatedEntity component not found", "a link of an articulated actor", error);
        return {};
    }
    // The matrix is kept on the owning actor, one for all its links, while `e` is the link whose
    // rows are wanted.
    const articulated::JacobianMatrix& J = registry.get<CArticulatedJacobian>(owner->value).value;
    const size_t m = size_t(J.Cols());
    const size_t d = size_t(registry.get<CDofOffset>(e).dofsOffset);
    const size_t k = size_t(registry.get<CActorDofInfo>(e).dofsSize);
    // A matrix without columns, or one too short to hold this link's rows, gives an empty span and
    // no error, so callers must check the size before reading.
    if (m == 0 || (d + k) > size_t(J.Rows())) return {};
    // The rows lie one after another, m values each. A link with offset 12 and 6 DoFs in a matrix
    // of 9 columns gets 54 values, starting at value 108.
    return {J.data() + d * m, k * m};
}

void GetArticulatedPose(const Actor& actor, const entt::registry& registry, entt::entity e, Span<float> out,
                        Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    actor.GetDofPositions({}, out, error);
}

void GetLinkTransforms(entt::registry& registry, entt::entity e, Span<TransformRT> out, Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    articulated::compound::GetLinkTransforms(registry, e, out, error);
}

void GetArticulatedJointVelocities(const entt::registry& registry, entt::entity e, Span<float> out, Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    articulated::compound::GetArticulatedJointVelocities(registry, e, out, error);
}

void SetArticulatedPoseFromLinks(entt::registry& registry, entt::entity e, Span<const TransformRT> links,
                                 Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    // The order of this list ties input to link: links[j] is written to members.actors[j].
    const CGroupMembers& members = registry.get<CGroupMembers>(e);
    if (links.size() != members.actors.size())
        error.SetFirstError(Format("Incorrect number of link transforms: %zu were given, the actor has %zu links.",
                                   links.size(), members.actors.size()),
                            __FILE__, __LINE__);
    if (!tavik_actor_articulated::AllFinite(links)) error.SetFirstError("Link transforms must be finite.", __FILE__, __LINE__);
    // Count and finiteness are settled before the first write, so input refused here leaves no
    // link moved.
    if (!error.IsOK()) return;
    for (size_t j = 0; j < links.size(); ++j) {
        const entt::entity link = members.actors[j];
        rigid::SetRootTransform(links[j], registry.get<CRigidBodyInertia>(link), registry.get<CRootTransform>(link),
                                registry.get<CRigidState<TimeStep::Current>>(link));
    }
    // Is given no transforms, as it works from the link state written by the loop above, and so
    // must come after it.
    articulated::compound::SetArticulatedPoseFromLinks(registry, e);
    if (!registry.all_of<CControllerConstraints>(e)) return;
    // The targets move along with the actor. Left at the old pose, they would have the controller
    // drive the links back there.
    articulated::compound::ResetTargetLinkTransforms(registry, e, links, error);
    if (error.IsOK()) tavik_actor_articulated::SetAllTargetOwners(registry, e, TargetOwner::PoseFromLinks);
}

void SetArticulatedPoseFromJoints(entt::registry& registry, entt::entity e, Span<const float> pose, Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    const tavik_actor_articulated::ReducedPoseOf converted(registry, e, pose, error);
    const Span<const float> reduced = converted.view;
    if (!error.IsOK()) return;
    // The bounds are tested on `pose`, which has one value per DoF, and not on `reduced`, whose
    // entries need not line up with the DoFs once the layouts differ.
    if (!tavik_actor_articulated::WithinPositionBounds(registry, e, pose, "Joint pose", error)) return;
    articulated::compound::SetArticulatedBodyPose(registry, e, reduced, error);
    if (!registry.all_of<CControllerConstraints>(e)) return;
    // The same reduced pose becomes the controller's target, so the actor and its target agree
    // after the call.
    articulated::compound::ResetTargetPose(registry, e, reduced, error);
    if (error.IsOK()) tavik_actor_articulated::SetAllTargetOwners(registry, e, TargetOwner::PoseFromJoints);
}

void SetArticulatedJointVelocities(entt::registry& registry, entt::entity e, Span<const float> velocities,
                                   Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    // The returned flag is not used; a refusal travels on in `error`.
    tavik_actor_articulated::WithinVelocityBounds(registry, e, velocities, "Joint velocities", error);
    articulated::compound::SetArticulatedJointVelocities(registry, e, velocities, error);
    if (!error.IsOK()) return;
    // An existing controller takes the actor's new velocities as its target velocities as well.
    if (registry.all_of<CControllerConstraints>(e)) {
        articulated::compound::SetTargetJointVelocities(registry, e, velocities, error);
        if (!error.IsOK()) return;
    }
    // Reached with or without a controller; it does nothing for an entity that has no
    // CTargetOwners.
    tavik_actor_articulated::SetVelocityOwner(registry, e, TargetOwner::JointVelocities);
}

void AddArticulatedPoseLieDelta(const entt::registry& registry, entt::entity e, Span<const float> pose,
                                Span<const float> deltaDofs, Span<float> outPose, Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    const size_t n = size_t(tavik_actor_articulated::NumDofs(registry, e));
    if (pose.size() != n) error.SetFirstError("Invalid size of pose", __FILE__, __LINE__);
    if (deltaDofs.size() != n) error.SetFirstError("Invalid size of delta DoFs", __FILE__, __LINE__);
    if (outPose.size() != n) error.SetFirstError("Invalid size of outPose", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // The values are looked at only once all three sizes are right.
    if (!AllFinite(pose)) error.SetFirstError("Pose values must be finite.", __FILE__, __LINE__);
    if (!AllFinite(deltaDofs)) error.SetFirstError("Delta DoF values must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const CActorDofInfo& info = registry.get<CActorDofInfo>(e);
    if (info.posesSize == info.dofsSize) {
        // When the layouts coincide the step is plain addition: a pose of {0.5, 1} and a delta of
        // {0.25, -1} give {0.75, 0}. Each entry is read before it is written, so `outPose` may be
        // the same storage as `pose`.
        for (size_t i = 0; i < n; ++i) outPose[i] = pose[i] + deltaDofs[i];
        return;
    }
    const ArticulatedShapeInfo shape = tavik_actor_articulated::ShapeOf(registry, e);
    const Span<const ArticulatedPoseInfo> poseInfos = tavik_actor_articulated::PoseInfosOf(registry, e);
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    // ReducedPoseOf does not serve here: its view is read-only and may be the caller's own input,
    // while this pose is changed in place.
    DynamicArray<float> reduced(&scratch);
    reduced.resize(size_t(info.posesSize));
    const articulated::VectorView reducedView(reduced.data(), int(reduced.size()));
    articulated::ConvertDofsToPose(shape.jointTypes, shape.dofInfos, poseInfos,
                                   articulated::ConstVectorView(pose.data(), int(n)), reducedView);
    // The second of three steps: DoF values to reduced pose, delta added there, and back to DoF
    // values. `reduced` is both input and output, and `outPose` is not written before the last
    // step.
    articulated::AddLieDeltaToReducedPose(shape.jointTypes, shape.dofInfos, poseInfos,
                                          articulated::ConstVectorView(reduced.data(), int(reduced.size())),
                                          articulated::ConstVectorView(deltaDofs.data(), int(n)), reducedView);
    articulated::ConvertPoseToDofs(shape.jointTypes, shape.dofInfos, poseInfos,
                                   articulated::ConstVectorView(reduced.data(), int(reduced.size())),
                                   articulated::VectorView(outPose.data(), int(n)));
}

void ComputeArticulatedPoseLieDelta(const entt::registry& registry, entt::entity e, Span<const float> poseA,
                                    Span<const float> poseB, Span<float> outDelta, Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    // The delta has one value per DoF, even when the two reduced poses it is computed from are
    // longer.
    if (outDelta.size() != size_t(tavik_actor_articulated::NumDofs(registry, e))) {
        error.SetFirstError("Invalid size of delta", __FILE__, __LINE__);
        return;
    }
    const tavik_actor_articulated::ReducedPoseOf convertedA(registry, e, poseA, error);
    // If the first pose was refused, this conversion returns at once with an empty view, so one
    // test of `error` below covers both. Each object has a buffer of its own, so the two take over
    // 8 KB of stack together.
    const tavik_actor_articulated::ReducedPoseOf convertedB(registry, e, poseB, error);
    const Span<const float> a = convertedA.view;
    const Span<const float> b = convertedB.view;
    if (!error.IsOK()) return;
    const ArticulatedShapeInfo shape = tavik_actor_articulated::ShapeOf(registry, e);
    articulated::ComputeLieDeltaReducedPose(shape.jointTypes, shape.dofInfos, tavik_actor_articulated::PoseInfosOf(registry, e),
                                            articulated::ConstVectorView(a.data(), int(a.size())),
                                            articulated::ConstVectorView(b.data(), int(b.size())),
                                            articulated::VectorView(outDelta.data(), int(outDelta.size())));
}

void ComputeArticulatedPoseDistance(const entt::registry& registry, entt::entity e, Span<const float> poseA,
                                    Span<const float> poseB, Span<float> outLinear, Span<float> outAngular,
                                    Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    // Joints are counted by links, one for each, so both outputs need numLinks entries and not one
    // per DoF.
    const size_t joints = size_t(registry.get<CArticulatedProps>(e).value.numLinks);
    if (outLinear.size() != joints) error.SetFirstError("Invalid output size.", __FILE__, __LINE__);
    if (outAngular.size() != joints) error.SetFirstError("Invalid output size.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const tavik_actor_articulated::ReducedPoseOf convertedA(registry, e, poseA, error);
    const tavik_actor_articulated::ReducedPoseOf convertedB(registry, e, poseB, error);
    const Span<const float> a = convertedA.view;
    const Span<const float> b = convertedB.view;
    if (!error.IsOK()) return;
    // Distances come out per joint, so this call needs the joint types and pose infos but not the
    // DoF infos that the delta takes.
    articulated::ReducedPoseDistance(tavik_actor_articulated::ShapeOf(registry, e).jointTypes, tavik_actor_articulated::PoseInfosOf(registry, e),
                                     articulated::ConstVectorView(a.data(), int(a.size())),
                                     articulated::ConstVectorView(b.data(), int(b.size())), outLinear, outAngular);
}

// False has two meanings: with `error` clear the actor has no controller, with `error` set the
// question was refused.
bool HasPoseController(const entt::registry& registry, entt::entity e, Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return false;
    return registry.all_of<CControllerConstraints>(e);
}

void AddPoseController(entt::registry& registry, entt::entity e, Scene* scene, const PoseControllerParams& params,
                       Error& error) {
    if (!tavik_actor_articulated::IsArticulated(registry, e, error)) return;
    // a second controller or bad gains are refused as such before room is asked for
    if (!articulated::compound::CheckPoseController(registry, e, params, error)) return;
    // at most three constraints a link (its position, its rotation, its joint), made all or none
    const int64_t links = int64_t(registry.get<CGroupMembers>(e).actors.size());
    // An upper bound, since a link may need fewer than three. With 7 links it asks for room for 21
    // constraints, counted as kConstraintEntities entities each. The scene must really be a
    // SceneImpl for the cast.
    if (!CheckedCast<SceneImpl*>(scene)->HasRoomFor(3 * kConstraintEntities * links, error)) return;
    articulated::compound::AddPoseController(registry, e, scene, params, error);
}

void RemovePoseController(entt::registry& registry, entt::entity e, Scene* scene, Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    // the list is let go first: the scene refuses to destroy constraints a controller still holds
    const std::vector<Constraint*> constraints = registry.get<CControllerConstraints>(e).constraints;
    // The target components go in the same call as CControllerConstraints, which keeps the rule
    // HasController rests on: one is there exactly while the others are.
    registry.remove<CPoseSliceController<LinkPosConstraint>, CPoseSliceController<LinkRotConstraint>,
                    CPoseSliceController<JointConstraint>, CControllerConstraints,
                    CControllerTarget<TimeStep::Current>, CControllerTarget<TimeStep::Previous>,
                    CControllerTargetVelocity>(e);
    // Walks the copy taken above, because the list itself went with its component.
    for (Constraint* c : constraints) scene->DestroyConstraint(c);
    articulated::compound::RemoveDifferentiablePoseController(registry, e);
}

void SetArticulatedTargetLinkTransforms(entt::registry& registry, entt::entity e, Span<const TransformRT> links,
                                        Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    if (!tavik_actor_articulated::AllFinite(links)) error.SetFirstError("Target link transforms must be finite.", __FILE__, __LINE__);
    articulated::compound::SetTargetLinkTransforms(registry, e, links, error);
    // Only the new target pose changes hands. The old one keeps its owner unless the target
    // velocity was set in this same step.
    if (error.IsOK()) tavik_actor_articulated::SetNewPoseOwner(registry, e, TargetOwner::TargetLinkTransforms);
}

void SetArticulatedTargetPose(entt::registry& registry, entt::entity e, Span<const float> pose, Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    // Has to be tested here, as the bounds check further down passes over values that are not
    // finite.
    if (!AllFinite(pose)) error.SetFirstError("Target pose values must be finite.", __FILE__, __LINE__);
    // With `error` already set by the line above, nothing is converted and the view is empty.
    const tavik_actor_articulated::ReducedPoseOf converted(registry, e, pose, error);
    const Span<const float> reduced = converted.view;
    tavik_actor_articulated::WithinPositionBounds(registry, e, pose, "Target pose", error);
    articulated::compound::SetTargetPose(registry, e, reduced, error);
    if (error.IsOK()) tavik_actor_articulated::SetNewPoseOwner(registry, e, TargetOwner::TargetPose);
}

void ResetArticulatedTargetLinkTransforms(entt::registry& registry, entt::entity e, Span<const TransformRT> links,
                                          Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    if (!tavik_actor_articulated::AllFinite(links)) error.SetFirstError("Target link transforms must be finite.", __FILE__, __LINE__);
    articulated::compound::ResetTargetLinkTransforms(registry, e, links, error);
    // A reset is recorded for the old target pose as well as the new one, unlike
    // SetArticulatedTargetLinkTransforms, which records the new one.
    if (error.IsOK()) tavik_actor_articulated::SetAllTargetOwners(registry, e, TargetOwner::ResetTargetLinkTransforms);
}

void ResetArticulatedTargetPose(entt::registry& registry, entt::entity e, Span<const float> pose, Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    if (!AllFinite(pose)) error.SetFirstError("Target pose values must be finite.", __FILE__, __LINE__);
    const tavik_actor_articulated::ReducedPoseOf converted(registry, e, pose, error);
    const Span<const float> reduced = converted.view;
    // Checks the caller's values, one per DoF, as a joint bound has no meaning for the entries of
    // a reduced pose.
    tavik_actor_articulated::WithinPositionBounds(registry, e, pose, "Target pose", error);
    articulated::compound::ResetTargetPose(registry, e, reduced, error);
    // Stamps all the targets with this step, so what earlier calls had recorded is replaced, the
    // velocity's owner included.
    if (error.IsOK()) tavik_actor_articulated::SetAllTargetOwners(registry, e, TargetOwner::ResetTargetPose);
}

void SetArticulatedTargetVelocity(entt::registry& registry, entt::entity e, Span<const float> velocities,
                                  Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    if (!AllFinite(velocities)) error.SetFirstError("Target velocity values must be finite.", __FILE__, __LINE__);
    tavik_actor_articulated::WithinVelocityBounds(registry, e, velocities, "Target velocity", error);
    // Velocities are handed on as given: they have one value per DoF in either pose layout, so no
    // conversion is needed.
    articulated::compound::SetTargetJointVelocities(registry, e, velocities, error);
    // Changes the old pose's record too, which takes over the owner and step of the new pose.
    if (error.IsOK()) tavik_actor_articulated::SetVelocityOwner(registry, e, TargetOwner::TargetVelocity);
}

Span<const PoseConstraintInfo> GetPoseControllerConstraints(const entt::registry& registry, entt::entity e,
                                                            Error& error) {
    if (!error.IsOK()) return {};
    const CControllerConstraints* controller = registry.try_get<CControllerConstraints>(e);
    if (controller == nullptr) {
        RefuseActorKind(registry, e, "CControllerConstraints const component not found",
                        "an articulated actor with a pose controller (AddPoseController)", error);
        return {};
    }
    // A view into the controller's component, so it must not be kept past RemovePoseController.
    return Span<const PoseConstraintInfo>(controller->constraintInfos);
}

void GetPoseControllerParams(const entt::registry& registry, entt::entity e, PoseControllerParams& out,
                             Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    articulated::compound::GetPoseControllerParams(registry, e, out, error);
}

void SetPoseControllerParams(entt::registry& registry, entt::entity e, const PoseControllerParams& params,
                             Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    articulated::compound::SetPoseControllerParams(registry, e, params, error);
}

void GetArticulatedTargetPose(const entt::registry& registry, entt::entity e, Span<float> outPose, Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    const int n = tavik_actor_articulated::NumDofs(registry, e);
    // The exact size is needed because both ways out below write n values.
    if (outPose.size() != size_t(n)) {
        error.SetFirstError(
            Format("Invalid pose size: room for %zu values was given, the actor has %d DoFs.", outPose.size(), n),
            __FILE__, __LINE__);
        return;
    }
    // The target is stored as a reduced pose, so this getter has to undo what
    // ConvertApiPoseToReducedPose did for the setter.
    const ControllerTarget::PoseVector& pose = registry.get<CControllerTarget<TimeStep::Current>>(e)._jointPose;
    // As many rows as DoFs means that the layouts coincide and the values are copied as they are.
    // With 9 DoFs and 10 rows the pose is converted back into 9 values instead.
    if (pose.Rows() == n) {
        std::copy_n(pose.data(), size_t(n), outPose.data());
        return;
    }
    const ArticulatedShapeInfo shape = tavik_actor_articulated::ShapeOf(registry, e);
    articulated::ConvertPoseToDofs(shape.jointTypes, shape.dofInfos, tavik_actor_articulated::PoseInfosOf(registry, e),
                                   articulated::ConstVectorView(pose.data(), pose.Rows()),
                                   articulated::VectorView(outPose.data(), n));
}

void GetArticulatedTargetLinkTransforms(const entt::registry& registry, entt::entity e, Span<TransformRT> out,
                                        Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return;
    articulated::compound::GetTargetLinkTransforms(registry, e, out, error);
}

// Takes the registry as non-const, like GetLinkTransforms and unlike the other getters here, so do
// not treat it as a pure read.
Span<const float> GetPoseControllerForce(entt::registry& registry, entt::entity e, const Scene* scene, Error& error) {
    if (!tavik_actor_articulated::HasController(registry, e, error)) return {};
    return articulated::compound::GetPoseControllerForce(registry, e, scene, error);
}

}  // namespace tavik::actor
