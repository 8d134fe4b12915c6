// The pre-step pass that keeps automatic compounds: every constraint in the compound of its
// actors, compounds merged when a constraint joins two, dissolved and formed again when they lose
// a member.
#include <constraint/tavik_compound.h>

#include <constraint/tavik_constraint.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <world/tavik_skinned_components.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <vector>

namespace tavik {

namespace tavik_compound_auto_detail {

// The entities of T's storage, from its last entry to its first; empty without a storage.
template <typename T>
std::vector<entt::entity> TaggedLastFirst(entt::registry& reg) {
    std::vector<entt::entity> list;
    if (const auto* tagged = std::as_const(reg).storage<T>(); tagged != nullptr && !tagged->empty())
        list.assign(tagged->begin(), tagged->end());
    return list;
}

// Takes every member out of automatic compound C (the constraints to be placed again), lists its
// former member actors in `formerMembers` and destroys C.
void Dissolve(entt::registry& reg, entt::entity C, std::vector<entt::entity>& formerMembers) {
    CGroupMembers& members = reg.get<CGroupMembers>(C);
    formerMembers.insert(formerMembers.end(), members.actors.begin(), members.actors.end());
    while (!members.constraints.empty()) {
        const entt::entity constraint = members.constraints.back();
        ErrorAssert error;
        RemoveConstraintFromCompound(reg, C, constraint, error);
        reg.emplace_or_replace<TagEnsureEntityInCompound>(constraint);
    }
    while (!members.actors.empty()) {
        const entt::entity actor = members.actors.back();
        ErrorAssert error;
        RemoveActorFromCompound(reg, C, actor, error);
        if (reg.all_of<TagBlendedActor>(actor)) reg.emplace_or_replace<TagEnsureEntityInCompound>(actor);
    }
    reg.destroy(C);
}

// Moves every member of compound V into T (each list taken from its end, so T receives them in
// reverse order after its own) and destroys V.
void Merge(entt::registry& reg, entt::entity T, entt::entity V) {
    CGroupMembers& from = reg.get<CGroupMembers>(V);
    while (!from.actors.empty()) {
        const entt::entity actor = from.actors.back();
        ErrorAssert error;
        RemoveActorFromCompound(reg, V, actor, error);
        AddActorToCompound(reg, T, actor, error);
    }
    while (!from.constraints.empty()) {
        const entt::entity constraint = from.constraints.back();
        ErrorAssert error;
        RemoveConstraintFromCompound(reg, V, constraint, error);
        AddConstraintToCompound(reg, T, constraint, error);
    }
    reg.destroy(V);
}

// Puts constraint `e` into the compound of its dynamic actors (a link of a mixed constraint
// standing for its articulated actor); one whose actors are all static stays out of every one.
void PlaceConstraint(entt::registry& reg, entt::entity e, std::vector<entt::entity>& actors) {
    if (reg.all_of<CGroupMemberInfo>(e)) return;
    const CConstraintInfo& info = reg.get<CConstraintInfo>(e);
    [[maybe_unused]] const int numActors = isize(info.actors);
    TAVIK_ASSERT(numActors > 0, "Invalid constraint data");
    const ecs::PartialRegistryRead<const CArticulatedEntity> links(reg);
    actors.clear();
    for (entt::entity actor : info.actors) {
        if (reg.all_of<TagStaticActor>(actor)) continue;
        if (info.hasMixedLinks)
            if (const entt::entity owner = TryGetParentArticulatedActor(links, actor); owner != entt::null)
                actor = owner;
        actors.push_back(actor);
    }
    if (actors.empty()) return;
    const entt::entity compound = compound::JoinActorsInCompound(reg, Span<const entt::entity>(actors));
    ErrorAssert error;
    AddConstraintToCompound(reg, compound, e, error);
}

}  // namespace tavik_compound_auto_detail

entt::entity compound::JoinActorsInCompound(entt::registry& reg, Span<const entt::entity> actors) {
    std::vector<entt::entity> candidates;
    entt::entity userCreatedCompound = entt::null;
    for (entt::entity actor : actors) {
        const CGroupMemberInfo* membership = reg.try_get<CGroupMemberInfo>(actor);
        if (membership == nullptr) continue;
        if (std::find(candidates.begin(), candidates.end(), membership->group) == candidates.end())
            candidates.push_back(membership->group);
        if (!reg.all_of<TagAutoCompound>(membership->group)) userCreatedCompound = membership->group;
    }
    if (userCreatedCompound != entt::null) {
        for ([[maybe_unused]] entt::entity actor : actors) {
            [[maybe_unused]] const CGroupMemberInfo* membership = reg.try_get<CGroupMemberInfo>(actor);
            TAVIK_ASSERT((membership != nullptr) && (membership->group == userCreatedCompound),
                         "All actors must belong to the same user-created compound");
        }
        return userCreatedCompound;
    }
    while (candidates.size() >= 2) {
        tavik_compound_auto_detail::Merge(reg, candidates.front(), candidates.back());
        candidates.pop_back();
    }
    entt::entity outCompound = entt::null;
    if (candidates.empty()) {
        outCompound = reg.create();
        ErrorAssert error;
        InitCompoundActor(reg, outCompound, error);
        reg.emplace<TagAutoCompound>(outCompound);
    } else {
        outCompound = candidates.front();
    }
    for (entt::entity actor : actors) {
        if (const CGroupMemberInfo* membership = reg.try_get<CGroupMemberInfo>(actor)) {
            TAVIK_ASSERT(membership->group == outCompound,
                         "All other compounds should have been merged in the loop above");
            continue;
        }
        ErrorAssert error;
        AddActorToCompound(reg, outCompound, actor, error);
    }
    return outCompound;
}

void compound::UpdateAutoCompounds(entt::registry& reg) {
    std::vector<entt::entity> formerMembers;
    for (entt::entity C : tavik_compound_auto_detail::TaggedLastFirst<TagAutoCompoundChanged>(reg))
        tavik_compound_auto_detail::Dissolve(reg, C, formerMembers);
    reg.clear<TagAutoCompoundChanged>();

    const std::vector<entt::entity> tagged =
        tavik_compound_auto_detail::TaggedLastFirst<TagEnsureEntityInCompound>(reg);
    std::vector<entt::entity> actors;
    for (entt::entity e : tagged) {
        if (reg.all_of<CConstraintInfo>(e)) {
            tavik_compound_auto_detail::PlaceConstraint(reg, e, actors);
            continue;
        }
        if (reg.all_of<TagBlendedActor>(e)) {
            // a blended actor is solved with its sources
            actors.assign(1, e);
            if (const auto* composition = reg.try_get<CBlendedComposition>(e))
                for (const entt::entity source : composition->sourceEntities)
                    if (reg.valid(source)) actors.push_back(source);
            compound::JoinActorsInCompound(reg, Span<const entt::entity>(actors));
            continue;
        }
        TAVIK_ASSERT(false, "This entity does not require an auto compound");
    }
    reg.clear<TagEnsureEntityInCompound>();
    // every former member starts over in an island of its own unless a compound took it again
    // (made here, not at the dissolution, to spare an island per member that is placed again)
    for (entt::entity actor : formerMembers)
        if (!reg.all_of<CIslandMemberInfo>(actor)) island::CreateForActor(reg, actor);
}

}  // namespace tavik
