/*
 * Keeps a compound's membership in three places that must change together: the ordered member
 * lists on the compound, a group record on each member pointing back, and the compound's size
 * totals. Adding or removing first runs its checks, then updates lists, records and totals, and
 * tags the compound with TagGlobalDofsChanged so that its members are laid out again. Actors also
 * move between islands on the way, while constraints touch only the lists, the records and the
 * compound's constraint block. Removal from an automatic compound marks it for the pre-step as
 * well.
 */
#include <constraint/tavik_compound.h>

#include <world/tavik_common_components.h>
#include <constraint/tavik_compound_constraint_terms.h>
#include <constraint/tavik_constraint.h>
#include <world/tavik_differentiable_components.h>
#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>

namespace tavik {

namespace tavik_compound_detail {

// Adds `sign` times the sizes of `actor` to those of `compound`; the differentiable sizes only
// where both carry them.
void AccumulateSizes(entt::registry& reg, entt::entity compound, entt::entity actor, int32_t sign) {
    // Both entities must carry CActorDofInfo. With sign 1, a compound of 12 DoFs taking a 6-DoF
    // actor goes to 18; with -1 it returns to 12.
    CActorDofInfo& total = reg.get<CActorDofInfo>(compound);
    const CActorDofInfo& part = reg.get<CActorDofInfo>(actor);
    total.dofsSize += sign * part.dofsSize;
    total.posesSize += sign * part.posesSize;
    // Adding and removing test the same condition, so what was added is what gets subtracted,
    // provided neither entity gains or loses the component in between.
    if (reg.all_of<CActorDerivedStateInfo>(compound) && reg.all_of<CActorDerivedStateInfo>(actor))
        reg.get<CActorDerivedStateInfo>(compound).size += sign * reg.get<CActorDerivedStateInfo>(actor).size;
    if (reg.all_of<CActorDiffInputInfo>(compound) && reg.all_of<CActorDiffInputInfo>(actor))
        reg.get<CActorDiffInputInfo>(compound).size += sign * reg.get<CActorDiffInputInfo>(actor).size;
}

// Removes the element at `at` from `list`, keeping the order of the others.
void EraseKeepingOrder(DynamicArray<entt::entity>& list, entt::entity* at) {
    // `at` must point at an element, not the end. Removing b from [a, b, c, d] shifts to [a, c, d,
    // d], and the resize then drops the last d.
    std::move(at + 1, list.end(), at);
    list.resize(list.size() - 1);
}

// The member `e` of `list`, searched from the back (members are unique, and the passes take
// the last ones first), or the end.
entt::entity* FindMember(DynamicArray<entt::entity>& list, entt::entity e) {
    // The decrement comes before the read, so the end is never dereferenced and an empty list
    // skips the loop.
    for (entt::entity* it = list.end(); it != list.begin();)
        if (*--it == e) return it;
    return list.end();
}

}  // namespace tavik_compound_detail

// `e` must not carry any of these components yet, as emplace requires. The totals start empty and
// grow only through membership changes.
void InitCompoundActor(entt::registry& registry, entt::entity e, Error& error) {
    if (!error.IsOK()) return;
    registry.emplace<CActorInfo>(e, CActorInfo{"Compound", ActorType::None});
    registry.emplace<TagCompoundActor>(e);
    registry.emplace<CGroupMembers>(e);
    registry.emplace<CActorDofInfo>(e);
    registry.emplace<CDofOffset>(e);
    // Decided once, at creation: a compound made without the differentiable tag in the context
    // gets none of the components below, and AccumulateSizes then passes over those sizes.
    if (!registry.ctx().contains<TagDifferentiableScene>()) return;
    registry.emplace<CActorDerivedStateInfo>(e);
    registry.emplace<CDerivedStateOffset>(e);
    registry.emplace<CActorDiffInputInfo>(e);
    registry.emplace<CDiffInputOffset>(e);
}

void AddActorToCompound(entt::registry& reg, entt::entity compound, entt::entity actor, Error& error) {
    if (!error.IsOK()) return;
    if (!reg.all_of<TagCompoundActor>(compound)) error.SetFirstError("Not a compound", __FILE__, __LINE__);
    if (!reg.all_of<CActorInfo>(actor)) error.SetFirstError("Not an actor", __FILE__, __LINE__);
    if (reg.all_of<CGroupMemberInfo>(actor)) error.SetFirstError("Actor is already in a compound", __FILE__, __LINE__);
    if (reg.all_of<TagStaticActor>(actor))
        error.SetFirstError("A static actor cannot be added to a compound", __FILE__, __LINE__);
    // Articulated actors may carry the compound tag themselves, so the tag alone is not enough to
    // refuse an actor.
    if (reg.all_of<TagCompoundActor>(actor) && !reg.all_of<TagArticulatedActor>(actor))
        error.SetFirstError(
            "A compound actor cannot be nested within another compound, unless it is an articulated actor", __FILE__,
            __LINE__);
    // The single exit for all checks above; past it the registry changes, so a new check belongs
    // before this line.
    if (!error.IsOK()) return;
    TAVIK_ASSERT((reg.all_of<CDofOffset, CActorDofInfo>(actor)), "Actor missing required components");

    // The actor leaves its old island before it is nested in the compound's, so it is not held by
    // two at once.
    island::RemoveActor(reg, actor);
    // A compound without island membership, such as one with no members yet, gets an island here
    // on its first actor.
    const CIslandMemberInfo* info = reg.try_get<CIslandMemberInfo>(compound);
    const entt::entity island = info != nullptr ? info->island : island::CreateForActor(reg, compound);
    TAVIK_ASSERT(reg.valid(island));
    reg.get<CGroupMembers>(compound).actors.emplace_back(actor);
    reg.emplace<CGroupMemberInfo>(actor, CGroupMemberInfo{compound});
    island::AddNestedActor(reg, island, compound, actor);
    tavik_compound_detail::AccumulateSizes(reg, compound, actor, 1);
    // The tag may still be there from an earlier change, where a plain emplace would not be
    // allowed.
    reg.emplace_or_replace<TagGlobalDofsChanged>(compound);
}

// `dofs` and `poses` are differences, not new sizes. If a member grows from 6 to 9 DoFs, passing 3
// lifts a total of 12 to 15; removing it later subtracts its current 9 and leaves 6, so skipping
// this call would unbalance the total.
void OnMemberSizesChanged(entt::registry& reg, entt::entity actor, int32_t dofs, int32_t poses) {
    const CGroupMemberInfo* membership = reg.try_get<CGroupMemberInfo>(actor);
    if (membership == nullptr || (dofs == 0 && poses == 0)) return;
    CActorDofInfo& total = reg.get<CActorDofInfo>(membership->group);
    total.dofsSize += dofs;
    total.posesSize += poses;
    reg.emplace_or_replace<TagGlobalDofsChanged>(membership->group);
}

void RemoveActorFromCompound(entt::registry& reg, entt::entity compound, entt::entity actor, Error& error) {
    if (!reg.all_of<TagCompoundActor>(compound)) error.SetFirstError("Not a compound actor", __FILE__, __LINE__);
    if (reg.all_of<TagArticulatedActor>(compound))
        error.SetFirstError("It is illegal to remove links from articulated actors", __FILE__, __LINE__);
    // Also stops on an error already recorded by the caller.
    if (!error.IsOK()) return;
    CGroupMembers& members = reg.get<CGroupMembers>(compound);
    entt::entity* found = tavik_compound_detail::FindMember(members.actors, actor);
    if (found == members.actors.end()) {
        error.SetFirstError("Actor is not a member of the compound.", __FILE__, __LINE__);
        return;
    }
    island::RemoveActor(reg, actor);
    tavik_compound_detail::EraseKeepingOrder(members.actors, found);
    [[maybe_unused]] const CGroupMemberInfo* groupInfo = reg.try_get<CGroupMemberInfo>(actor);
    TAVIK_ASSERT(groupInfo && (groupInfo->group == compound), "CGroupMemberInfo out-of-sync with CGroupMembers!");
    reg.remove<CGroupMemberInfo>(actor);
    // Reads the actor's own sizes, which removal from the compound leaves in place.
    tavik_compound_detail::AccumulateSizes(reg, compound, actor, -1);
    // With no members left there is nothing to lay out, so the compound leaves its island instead
    // of being tagged.
    if (members.actors.empty())
        island::RemoveActor(reg, compound);
    else
        reg.emplace_or_replace<TagGlobalDofsChanged>(compound);
    // Set even when the compound was just emptied, so the pre-step still gets to dissolve it.
    if (reg.all_of<compound::TagAutoCompound>(compound))
        reg.emplace_or_replace<compound::TagAutoCompoundChanged>(compound);
}

void AddConstraintToCompound(entt::registry& reg, entt::entity compound, entt::entity constraint, Error& error) {
    if (!error.IsOK()) return;
    if (!reg.all_of<TagCompoundActor>(compound)) error.SetFirstError("Not a compound", __FILE__, __LINE__);
    if (reg.all_of<CGroupMemberInfo>(constraint))
        error.SetFirstError("Constraint already in a compound", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const CConstraintInfo& info = reg.get<CConstraintInfo>(constraint);
    const ecs::PartialRegistryRead<const CArticulatedEntity> links(reg);
    // `actor` is a copy, so swapping a link for its owner below leaves the constraint's own list
    // unchanged. The loop only checks; nothing is written until every actor has passed.
    for (entt::entity actor : info.actors) {
        // a static actor is no member: the constraint holds the others against it
        if (reg.all_of<TagStaticActor>(actor)) continue;
        // Links are not members themselves when their articulated actor is, so the membership test
        // must look at the owner.
        if (info.hasMixedLinks)
            if (const entt::entity owner = TryGetParentArticulatedActor(links, actor); owner != entt::null)
                actor = owner;
        // membership by the member's record, which mirrors the list (no search)
        const CGroupMemberInfo* membership = reg.try_get<CGroupMemberInfo>(actor);
        if (membership == nullptr || membership->group != compound) {
            error.SetFirstError("Actor in constraint is not compound member", __FILE__, __LINE__);
            return;
        }
    }
    CGroupMembers& members = reg.get<CGroupMembers>(compound);
    members.constraints.emplace_back(constraint);
    reg.emplace<CGroupMemberInfo>(constraint, CGroupMemberInfo{compound});
    // True for the first constraint, and again after the list was emptied, since removing the last
    // one also removes both components. That pairing keeps emplace from meeting an existing block.
    if (members.constraints.size() == 1) {
        CCompoundConstraintSnle& block = reg.emplace<CCompoundConstraintSnle>(compound);
        // an articulated actor's constraints go into its full-DoF problem instead
        block.useInSolver = !reg.all_of<TagArticulatedActor>(compound);
        reg.emplace<CCompoundConstraintTerms>(compound);
    }
    reg.emplace_or_replace<TagGlobalDofsChanged>(compound);
}

void RemoveConstraintFromCompound(entt::registry& reg, entt::entity compound, entt::entity constraint, Error& error) {
    if (!error.IsOK()) return;
    const CGroupMemberInfo* info = reg.try_get<CGroupMemberInfo>(constraint);
    if (info == nullptr || info->group != compound) {
        error.SetFirstError("Constraint is not a member of the compound.", __FILE__, __LINE__);
        return;
    }
    CGroupMembers& members = reg.get<CGroupMembers>(compound);
    entt::entity* itr = tavik_compound_detail::FindMember(members.constraints, constraint);
    TAVIK_ASSERT(itr != members.constraints.end(), "CGroupMembers out-of-sync");
    // Where the assertion is compiled out, a constraint missing from the list still loses its
    // group record below.
    if (itr != members.constraints.end()) tavik_compound_detail::EraseKeepingOrder(members.constraints, itr);
    reg.remove<CGroupMemberInfo>(constraint);
    if (members.constraints.empty()) reg.remove<CCompoundConstraintSnle, CCompoundConstraintTerms>(compound);
    reg.emplace_or_replace<TagGlobalDofsChanged>(compound);
    if (reg.all_of<compound::TagAutoCompound>(compound))
        reg.emplace_or_replace<compound::TagAutoCompoundChanged>(compound);
}

// The removals above read the first tag and set the second; the third is not touched by the
// operations here.
void compound::InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<TagAutoCompound>(registry);
    ecs::RegisterComponent<TagAutoCompoundChanged>(registry);
    ecs::RegisterComponent<TagEnsureEntityInCompound>(registry);
}

}  // namespace tavik
