// Mixed force and target control of an articulated actor through the actor object's operations.
#include <actor/tavik_actor_articulated.h>

#include <articulated/tavik_articulated_controller.h>
#include <articulated/tavik_articulated_controller_targets.h>
#include <scene/tavik_scene.h>
#include <world/tavik_actor_kind_text.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/rotation_vector.h>

#include <cmath>

namespace tavik {

namespace tavik_actor_mixed_control {

// Target values a control consumes (the types past the four controls are refused first).
int ValuesOf(experimental::ControlType type) {
    // These counts define how the flat target list is packed. Each pass over the controls advances
    // its offset by them, so a change here moves the values read for all later controls.
    switch (type) {
        case experimental::ControlType::DofPosition:
        case experimental::ControlType::DofForce: return 1;
        case experimental::ControlType::LinkPosition:
        case experimental::ControlType::LinkRotation: return 3;
        default: return 0;
    }
}

}  // namespace tavik_actor_mixed_control

// Runs in two phases: first it checks the kinds, counts, indices and conflicts of all controls,
// then it applies targets and finally forces. A refused control list therefore changes nothing on
// the actor. Targets are packed in control order: DofForce, LinkPosition, DofPosition read from
// offsets 0, 1 and 4, five values in total.
void experimental::SetArticulatedForceAndTargetPose(Actor* actor, Span<const float> targets,
                                                    Span<const ControlType> controlTypes,
                                                    Span<const int> dofOrLinkIndices, Error& error) {
    using tavik_actor_mixed_control::ValuesOf;
    // The entry is a local of the function, so it stays held until the last operation on the actor
    // has returned.
    const SceneGate::Entry entry = EnterActorScene(actor, "experimental::SetArticulatedForceAndTargetPose", error);
    if (!entry) return;
    if (actor == nullptr) {
        error.SetFirstError("Invalid actor.", __FILE__, __LINE__);
        return;
    }
    if (!error.IsOK()) return;
    actor::ActorEntity ref;
    if (!actor::GetActorEntity(actor, ref)) {
        error.SetFirstError("Invalid actor implementation.", __FILE__, __LINE__);
        return;
    }
    entt::registry& registry = *ref.registry;
    const entt::entity e = ref.entity;
    if (!registry.all_of<TagArticulatedActor>(e)) {
        RefuseActorKind(registry, e, "Not an articulated actor.", "an articulated actor", error);
        return;
    }
    if (controlTypes.size() != dofOrLinkIndices.size()) {
        error.SetFirstError("controlTypes and dofOrLinkIndices size mismatch", __FILE__, __LINE__);
        return;
    }
    // a value outside the enumeration is a caller's slip: skipping it would drop the control unseen
    for (size_t c = 0; c < controlTypes.size() && error.IsOK(); ++c) {
        // The comparison is made on the integer, because a caller can cast any number to the
        // enumeration. Count itself is refused too, with its own wording.
        const int32_t type = int32_t(controlTypes[c]);
        if (type >= 0 && type < int32_t(ControlType::Count)) continue;
        error.SetFirstError(Format("%s: control %zu has ControlType %d; the control types are DofPosition (0), "
                                   "LinkPosition (1), LinkRotation (2) and DofForce (3).",
                                   type == int32_t(ControlType::Count) ? "Invalid ControlType::Count"
                                                                       : "Invalid ControlType",
                                   c, int(type)),
                            __FILE__, __LINE__);
    }
    if (!error.IsOK()) return;
    // One LinkPosition and one DofForce consume 3 + 1 = 4 values. The total must match exactly,
    // since the later passes read the targets without a bounds check.
    int32_t consumed = 0;
    for (ControlType type : controlTypes) consumed += ValuesOf(type);
    if (consumed != int32_t(targets.size()))
        error.SetFirstError(Format("Target size mismatch: %zu target values were given, the %zu controls take %d "
                                   "(DofPosition and DofForce 1 each, LinkPosition and LinkRotation 3 each).",
                                   targets.size(), controlTypes.size(), int(consumed)),
                            __FILE__, __LINE__);
    for (float v : targets)
        if (!std::isfinite(v)) {
            error.SetFirstError("Target values must be finite.", __FILE__, __LINE__);
            break;
        }
    if (!error.IsOK()) return;

    const int numDofs = actor->GetNumDofs();
    // Queries on the already checked actor report here and not through the caller's error.
    ErrorAssert internal;
    const int numLinks = isize(actor->GetNestedLinkActors(internal));
    const ArticulatedShapeInfo shape = actor->GetArticulatedShapeInfo(internal);

    // The allocator is declared before the arrays that draw on it, so it is destroyed after them.
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<bool> dofFlags(&scratch);
    DynamicArray<bool> positionFlags(&scratch);
    DynamicArray<bool> rotationFlags(&scratch);
    DynamicArray<bool> jointFlags(&scratch);
    dofFlags.resize(size_t(numDofs), false);
    positionFlags.resize(size_t(numLinks), false);
    rotationFlags.resize(size_t(numLinks), false);
    jointFlags.resize(size_t(numLinks), false);
    // These two record whether any target control was given. They decide below whether a pose
    // controller is required and which target call is made.
    bool dofTarget = false;
    bool linkTarget = false;
    // Position and force controls share one set of flags, so a DoF can have one control of either
    // type but not both.
    const auto takeDof = [&](int index) {
        if (index < 0 || index >= numDofs) {
            error.SetFirstError(Format("DOF index out of range: %d, outside 0..%d of the actor's %d DoFs.", index,
                                       numDofs - 1, numDofs),
                                __FILE__, __LINE__);
            return false;
        }
        if (dofFlags[size_t(index)]) {
            error.SetFirstError(Format("DOF indices are not unique: DoF %d has two controls.", index), __FILE__,
                                __LINE__);
            return false;
        }
        dofFlags[size_t(index)] = true;
        return true;
    };
    // The caller passes the flag set, so position and rotation are tracked apart: one link may
    // have both, but not two of the same type.
    const auto takeLink = [&](int index, DynamicArray<bool>& flags, const char* notUnique) {
        if (index < 0 || index >= numLinks) {
            error.SetFirstError(Format("Link index out of range: %d, outside 0..%d of the actor's %d links.", index,
                                       numLinks - 1, numLinks),
                                __FILE__, __LINE__);
            return;
        }
        if (flags[size_t(index)]) {
            error.SetFirstError(Format("%s: link %d has two such controls.", notUnique, index), __FILE__, __LINE__);
            return;
        }
        flags[size_t(index)] = true;
        linkTarget = true;
    };
    for (size_t c = 0; c < controlTypes.size() && error.IsOK(); ++c) {
        const int index = dofOrLinkIndices[c];
        switch (controlTypes[c]) {
            case ControlType::DofPosition:
                if (!takeDof(index)) break;
                dofTarget = true;
                // Finds the joint that owns the DoF, so that a clash with a link target on the
                // same link can be detected later.
                for (int m = 0; m < numLinks; ++m) {
                    const ArticulatedDofInfo& d = shape.dofInfos[size_t(m)];
                    // A joint covers a half-open range of DoFs: offset 6 with 1 linear and 2
                    // angular DoFs owns 6, 7 and 8. A joint without DoFs matches nothing.
                    if (index >= d.offset && index < d.offset + d.numLinear + d.numAngular) {
                        jointFlags[size_t(m)] = true;
                        break;
                    }
                }
                break;
            // The joint is not flagged here, so a force on a joint may be combined with a target
            // on its link.
            case ControlType::DofForce: takeDof(index); break;
            case ControlType::LinkPosition:
                takeLink(index, positionFlags, "Link position control indices are not unique");
                break;
            case ControlType::LinkRotation:
                takeLink(index, rotationFlags, "Link rotation control indices are not unique");
                break;
            default: break;  // refused above
        }
    }
    if (!error.IsOK()) return;
    // Force controls alone do not need a controller; only position and link targets do.
    if ((dofTarget || linkTarget) && !registry.all_of<CControllerConstraints>(e))
        RefuseActorKind(registry, e, "No pose controller.",
                        "an articulated actor with a pose controller (AddPoseController) for its target controls",
                        error);
    // This waits until all controls are read, because a link control and its conflicting joint
    // control may come in either order.
    for (int m = 0; m < numLinks; ++m)
        if ((positionFlags[size_t(m)] || rotationFlags[size_t(m)]) && jointFlags[size_t(m)]) {
            error.SetFirstError("Cannot have both link and joint controls on the same link-joint pair", __FILE__,
                                __LINE__);
            break;
        }
    if (!error.IsOK()) return;

    // The target pose starts as the current pose, so a DoF without a position control gets its
    // present value as its target.
    DynamicArray<float> pose(&scratch);
    pose.resize(size_t(numDofs));
    actor->GetArticulatedPose(Span<float>(pose), internal);
    size_t offset = 0;
    // The offset advances for every control, also for those skipped here, because the values of
    // all types lie in one list.
    for (size_t c = 0; c < controlTypes.size(); ++c) {
        if (controlTypes[c] == ControlType::DofPosition) pose[size_t(dofOrLinkIndices[c])] = targets[offset];
        offset += size_t(ValuesOf(controlTypes[c]));
    }
    // With at least one link target, everything goes through link transforms, and DofPosition
    // targets take part through the pose handed to the combining step. The pose is set directly
    // only when there are no link targets.
    if (linkTarget) {
        DynamicArray<TransformRT> links(&scratch);
        links.resize(size_t(numLinks));
        // Starting from the current transforms lets a position control keep the link's rotation,
        // and a rotation control its translation, until the two sources are combined.
        actor->GetLinkTransforms(Span<TransformRT>(links), internal);
        offset = 0;
        for (size_t c = 0; c < controlTypes.size(); ++c) {
            const float* v = targets.data() + offset;
            TransformRT& link = links[size_t(dofOrLinkIndices[c])];
            if (controlTypes[c] == ControlType::LinkPosition) link.translation = {v[0], v[1], v[2]};
            // The three values are a rotation vector, axis times angle in radians: (0, 0, 1.5708)
            // is a quarter turn about z.
            if (controlTypes[c] == ControlType::LinkRotation) link.rotation = RotationVectorToQuaternion({v[0], v[1], v[2]});
            offset += size_t(ValuesOf(controlTypes[c]));
        }
        // The flags tell which parts of the link transforms were commanded. The links go in as a
        // writable span, and the same array is then sent as the target.
        articulated::compound::CombinePoseAndLinkTargets(registry, e, Span<const float>(pose),
                                                         Span<const bool>(positionFlags),
                                                         Span<const bool>(rotationFlags), Span<TransformRT>(links));
        actor->SetArticulatedTargetLinkTransforms(Span<const TransformRT>(links), error);
    } else if (dofTarget) {
        actor->SetArticulatedTargetPose(Span<const float>(pose), error);
    }
    // Forces come last, so a target that was refused leaves the external forces as they were.
    if (!error.IsOK()) return;

    DynamicArray<int32_t> forceDofs(&scratch);
    DynamicArray<float> forces(&scratch);
    offset = 0;
    for (size_t c = 0; c < controlTypes.size(); ++c) {
        if (controlTypes[c] == ControlType::DofForce) {
            forceDofs.emplace_back(dofOrLinkIndices[c]);
            forces.emplace_back(targets[offset]);
        }
        offset += size_t(ValuesOf(controlTypes[c]));
    }
    // Without a force control the call is skipped, so this function does not touch the actor's
    // external forces.
    if (!forceDofs.empty())
        actor->SetExternalForcesOnDofs(Span<const int32_t>(forceDofs), Span<const float>(forces), internal);
}

}  // namespace tavik
