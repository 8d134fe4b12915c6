// The scene's constraint creation frame, the fifteen creators, lookup and destruction.
#include <scene/tavik_scene.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_controller.h>
#include <world/tavik_common_components.h>
#include <constraint/tavik_compound.h>
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_kinds.h>
#include <constraint/tavik_constraint_scatter.h>
#include <world/tavik_entity_handles.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tavik {

// Creates, finds and destroys constraints, each of which is an entity in the scene's registry. A
// public creator hands its parameters to a shared template, which picks the initializer by
// parameter type and passes it to this common frame. The link between constraints and actors is
// kept in both directions: CConstraintInfo lists a constraint's actors, and CConstraintMemberInfo
// lists an actor's constraints. Creation writes the second list only after the initializer has
// succeeded, and destruction has to clear it before the entity goes. Public calls pass the scene's
// gate first and give null or do nothing when it refuses.
Constraint* SceneImpl::CreateConstraintImpl(const ConstraintInit& init, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("A constraint creator", error);
    if (!entry) return nullptr;
    // its own, and the compound with its island that may join its actors
    if (!error.IsOK() || !HasRoomFor(kConstraintEntities, error)) return nullptr;
    CreationScope scope(*this);
    const entt::entity e = CreateEntity();
    // The interface is in place before the initializer runs, and the handle is built from the
    // scene's handle and the entity, which is how GetConstraint finds the object again at the end.
    _registry.emplace<CConstraintInterface>(e, CreateConstraintInterface(_registry, e, this));
    const ConstraintHandle handle = MakeHandle<ConstraintHandle>(_handle, e);
    // The initializer must leave a CConstraintInfo on the entity when it succeeds, because the
    // loop below reads its actors without testing for it.
    init(_registry, e, error);
    // No actor has been told about the constraint yet, so undoing the scope need not touch any
    // member list.
    if (!error.IsOK()) {
        scope.Undo();
        return nullptr;
    }
    for (entt::entity actor : _registry.get<CConstraintInfo>(e).actors) {
        // a constraint that names one actor twice is listed once
        std::vector<entt::entity>& constraints = _registry.get_or_emplace<CConstraintMemberInfo>(actor).constraints;
        if (std::find(constraints.begin(), constraints.end(), e) == constraints.end()) constraints.push_back(e);
    }
    // filled when the constraint's compound lays out its DoFs
    _registry.emplace<CConstraintGlobalSparsityCache>(e);
    // Counted only after the last point of failure; DestroyConstraintEntity takes it back.
    ++_numConstraints;
    _registry.emplace<TagEnsureEntityInCompound>(e);
    _registry.emplace<TagFullyInitialized>(e);
    Constraint* constraintPtr = GetConstraint(handle);
    TAVIK_ASSERT(constraintPtr != nullptr);
    return constraintPtr;
}

// The parameter type alone selects the kind, so a new constraint needs a ConstraintKind
// specialization with an initializer and a one-line creator. The gate is entered here under the
// public call's name and again inside CreateConstraintImpl while this entry is still held.
template <typename Params>
Constraint* SceneImpl::CreateConstraintOfKind(const char* call, const Params& params, Error& error) {
    using Kind = ConstraintKind<Params>;
    const SceneGate::Entry entry = _gate.Enter(call, error);
    if (!entry) return nullptr;
    if (!error.IsOK()) return nullptr;
    // The parameters are captured by reference, which works because the initializer runs before
    // this call returns.
    return CreateConstraintImpl(
        [&params](entt::registry& registry, entt::entity e, Error& initError) {
            Kind::info.initialize(registry, e, params, initError);
        },
        error);
}

// Also called during articulated actor creation, for limits on joints that are not Free, Hard or
// Spherical. A failure sets the shared error, which then fails the whole actor.
Constraint* SceneImpl::CreateArticulatedSingleDofRangeConstraint(
    ArticulatedSingleDofRangeConstraintParams const& params, Error& error) {
    return CreateConstraintOfKind("Scene::CreateArticulatedSingleDofRangeConstraint", params, error);
}

// Takes three minimum and three maximum values at once, which is why Spherical joints use it for
// their limits instead of one constraint per axis.
Constraint* SceneImpl::CreateArticulated3dRotationRangeConstraint(
    Articulated3dRotationRangeConstraintParams const& params, Error& error) {
    return CreateConstraintOfKind("Scene::CreateArticulated3dRotationRangeConstraint", params, error);
}

Constraint* SceneImpl::CreateArticulatedSingleDofTargetConstraint(
    ArticulatedSingleDofTargetConstraintParams const& params, Error& error) {
    return CreateConstraintOfKind("Scene::CreateArticulatedSingleDofTargetConstraint", params, error);
}

Constraint* SceneImpl::CreateArticulated3dRotationTargetConstraint(
    Articulated3dRotationTargetConstraintParams const& params, Error& error) {
    return CreateConstraintOfKind("Scene::CreateArticulated3dRotationTargetConstraint", params, error);
}

Constraint* SceneImpl::CreateJointRotationRangeConstraint(JointRotationRangeConstraintParams const& params,
                                                          Error& error) {
    return CreateConstraintOfKind("Scene::CreateJointRotationRangeConstraint", params, error);
}

Constraint* SceneImpl::CreateJointRotationTrackingConstraint(JointRotationTrackingConstraintParams const& params,
                                                             Error& error) {
    return CreateConstraintOfKind("Scene::CreateJointRotationTrackingConstraint", params, error);
}

Constraint* SceneImpl::CreateRodElementRotationToRigidConstraint(
    RodElementRotationToRigidConstraintParams const& params, Error& error) {
    return CreateConstraintOfKind("Scene::CreateRodElementRotationToRigidConstraint", params, error);
}

Constraint* SceneImpl::CreateRigidPivotPositionConstraint(RigidPivotPositionConstraintParams const& params,
                                                          Error& error) {
    return CreateConstraintOfKind("Scene::CreateRigidPivotPositionConstraint", params, error);
}

Constraint* SceneImpl::CreateRigidPivotToRigidTargetConstraint(RigidPivotToRigidTargetConstraintParams const& params,
                                                               Error& error) {
    return CreateConstraintOfKind("Scene::CreateRigidPivotToRigidTargetConstraint", params, error);
}

Constraint* SceneImpl::CreateRigidPivotRotationConstraint(RigidPivotRotationConstraintParams const& params,
                                                          Error& error) {
    return CreateConstraintOfKind("Scene::CreateRigidPivotRotationConstraint", params, error);
}

Constraint* SceneImpl::CreateRigidPrismaticJointConstraint(RigidPrismaticJointConstraintParams const& params,
                                                           Error& error) {
    return CreateConstraintOfKind("Scene::CreateRigidPrismaticJointConstraint", params, error);
}

// Articulated actors close their loops with this constraint, one for each joint beyond the link
// count.
Constraint* SceneImpl::CreateRigidSphericalJointConstraint(RigidSphericalJointConstraintParams const& params,
                                                           Error& error) {
    return CreateConstraintOfKind("Scene::CreateRigidSphericalJointConstraint", params, error);
}

Constraint* SceneImpl::CreateDeformableNodePositionConstraint(DeformableNodePositionConstraintParams const& params,
                                                              Error& error) {
    return CreateConstraintOfKind("Scene::CreateDeformableNodePositionConstraint", params, error);
}

Constraint* SceneImpl::CreateDeformableNodeToDeformableNodeConstraint(
    DeformableNodeToDeformableNodeConstraintParams const& params, Error& error) {
    return CreateConstraintOfKind("Scene::CreateDeformableNodeToDeformableNodeConstraint", params, error);
}

Constraint* SceneImpl::CreateDeformableNodeToRigidConstraint(DeformableNodeToRigidConstraintParams const& params,
                                                             Error& error) {
    return CreateConstraintOfKind("Scene::CreateDeformableNodeToRigidConstraint", params, error);
}

// Null covers three cases: the gate refused, the handle did not resolve, or the entity is not a
// constraint.
Constraint* SceneImpl::GetConstraint(ConstraintHandle handle) {
    const SceneGate::Entry entry = _gate.Read("Scene::GetConstraint");
    if (!entry) return nullptr;
    const entt::entity e = ResolveHandle(
        handle.value, "ConstraintHandle", "a constraint", "Ignoring attempt to get a constraint using a ConstraintHandle from a different scene.");
    if (e == entt::null) return nullptr;
    // try_get is needed because a resolved entity may lack the interface component; get would
    // require it to be there.
    const CConstraintInterface* owner = _registry.try_get<CConstraintInterface>(e);
    return owner != nullptr ? owner->constraint.get() : nullptr;
}

const Constraint* SceneImpl::GetConstraint(ConstraintHandle handle) const {
    // Shares the lookup above, which must therefore stay free of changes to the scene.
    return const_cast<SceneImpl*>(this)->GetConstraint(handle);
}

// A null pointer is ignored. Any other pointer must still be alive, since its handle is read
// before a check can run.
void SceneImpl::DestroyConstraint(Constraint* constraint) {
    if (constraint != nullptr) DestroyConstraint(constraint->GetHandle());
}

void SceneImpl::DestroyConstraint(ConstraintHandle handle) {
    const SceneGate::Entry entry = _gate.Enter("Scene::DestroyConstraint");
    if (!entry) return;
    const entt::entity e = ResolveHandle(
        handle.value, "ConstraintHandle", "a constraint", "Ignoring attempt to destroy a constraint using a ConstraintHandle from a different scene.");
    // The second test keeps entities that are not constraints away from the code below, which
    // fetches constraint components without testing for them.
    if (e == entt::null || GetConstraint(handle) == nullptr) return;
    // the actor holds these by pointer: destroying one here would leave it dangling
    if (IsArticulatedActorConstraint(e)) {
        TAVIK_LOG(LogChannel::Warning,
                  "Ignoring attempt to destroy a constraint that belongs to an articulated actor (a joint limit, "
                  "cycle joint or pose-controller constraint). Destroy the actor or remove its pose controller "
                  "instead.");
        return;
    }
    DestroyConstraintEntity(e);
}

// The entity must carry CConstraintInterface. Limits and controller constraints are stored by
// pointer and loop joints by handle, so both forms are prepared for the comparison. The search
// visits every actor that has one of the three lists, so its cost grows with the number of
// articulated actors.
bool SceneImpl::IsArticulatedActorConstraint(entt::entity e) const {
    const Constraint* constraint = _registry.get<CConstraintInterface>(e).constraint.get();
    const ConstraintHandle handle = MakeHandle<ConstraintHandle>(_handle, e);
    const auto holds = [](const auto& list, const auto& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    // Storage lookup on a const registry gives null when no component of that type was ever
    // stored, so each of the three searches tests for it first.
    if (const auto* limits = _registry.storage<CArticulatedJointLimits>())
        for (entt::entity actor : *limits)
            if (holds(limits->get(actor).value, constraint)) return true;
    if (const auto* cycles = _registry.storage<CArticulatedCycleJoints>())
        for (entt::entity actor : *cycles)
            if (holds(cycles->get(actor).value, handle)) return true;
    if (const auto* controllers = _registry.storage<CControllerConstraints>())
        for (entt::entity actor : *controllers)
            if (holds(controllers->get(actor).constraints, constraint)) return true;
    return false;
}

// Does not ask whether an articulated actor owns the constraint; DestroyConstraint does that
// before calling.
void SceneImpl::DestroyConstraintEntity(entt::entity e) {
    // Creation lists a constraint once per actor even if it names the actor twice. For actors {A,
    // A} the second A is skipped here; otherwise its search would find nothing and trip the
    // assertion.
    std::vector<entt::entity> handled;
    for (entt::entity actor : _registry.get<CConstraintInfo>(e).actors) {
        if (std::find(handled.begin(), handled.end(), actor) != handled.end()) continue;
        handled.push_back(actor);
        CConstraintMemberInfo* member = _registry.try_get<CConstraintMemberInfo>(actor);
        // An actor without the component gets an empty list in its place, so a missing component
        // and a missing entry end in the same assertion.
        std::vector<entt::entity> none;
        std::vector<entt::entity>& actorConstraints = member != nullptr ? member->constraints : none;
        const auto itr = std::find(actorConstraints.begin(), actorConstraints.end(), e);
        TAVIK_ASSERT(itr != actorConstraints.end(),
                     "CConstraintInfo on the constraint entity is out-of-sync with CConstraintMemberInfo on the actor");
        if (itr == actorConstraints.end()) continue;
        actorConstraints.erase(itr);
        // Dropping the empty component means that an actor which has it also has at least one
        // constraint. member and actorConstraints must not be used after this.
        if (actorConstraints.empty()) _registry.remove<CConstraintMemberInfo>(actor);
    }
    // The compound refers to the constraint by entity, so it has to let go before the entity is
    // destroyed. A constraint that has not joined a compound has no group and skips this.
    if (const CGroupMemberInfo* group = _registry.try_get<CGroupMemberInfo>(e)) {
        ErrorAssert error;
        RemoveConstraintFromCompound(_registry, group->group, e, error);
    }
    --_numConstraints;
    // The interface component goes with the entity, so handles to this constraint no longer lead
    // to it.
    _registry.destroy(e);
}

// The const view of the registry is used on purpose: a non-const storage lookup would create the
// storage if it did not exist. A scene without constraints simply makes no calls.
void SceneImpl::ForEachConstraint(std::function<void(Constraint*)> const& function) {
    const SceneGate::Entry entry = _gate.Enter("Scene::ForEachConstraint");
    if (!entry) return;
    // from the last element of the storage to the first
    if (const auto* owners = std::as_const(_registry).storage<CConstraintInterface>())
        for (entt::entity e : *owners) function(owners->get(e).constraint.get());
}

// Visits in the same order as the overload above, but the callback sees the constraints as const.
void SceneImpl::ForEachConstraint(std::function<void(Constraint const*)> const& function) const {
    const SceneGate::Entry entry = _gate.Enter("Scene::ForEachConstraint");
    if (!entry) return;
    if (const auto* owners = _registry.storage<CConstraintInterface>())
        for (entt::entity e : *owners) function(owners->get(e).constraint.get());
}

}  // namespace tavik
