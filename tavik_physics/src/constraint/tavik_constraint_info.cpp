/*
 * Builds the record of a constraint from its type, its actors and the DoF and target lists, taking
 * over the caller's vectors. The three lists are parallel, with one entry per constrained actor.
 * From the actors it also derives whether the constraint joins different articulated parents.
 */
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_sizes.h>

#include <tavik_core/utils/debug_inl.h>

#include <tavik/span.h>

#include <numeric>
#include <utility>

namespace tavik {

CConstraintInfo::CConstraintInfo(ecs::PartialRegistryRead<const CArticulatedEntity> registry, ConstraintType type_,
                                 std::vector<entt::entity>&& actors_, std::vector<std::vector<int>>&& actorDofs_,
                                 std::vector<std::vector<int>>&& actorTargets_, const ConstraintParams& params)
    : type(type_),
      actors(std::move(actors_)),
      actorDofs(std::move(actorDofs_)),
      actorTargets(std::move(actorTargets_)),
      stiffness(params.stiffness),
      damping(params.damping),
      saturation(params.saturation) {
    // a moved-from vector is left valid but unspecified: the caller's lists end empty
    actors_.clear();
    actorDofs_.clear();
    actorTargets_.clear();
    // Reads the member, since the parameter has been emptied by now.
    hasMixedLinks = ComputeHasMixedLinks(registry, actors);
    TAVIK_ASSERT(isize(actors) == GetNumConstrainedActors(type), "Inconsistent constraint info");
    TAVIK_ASSERT(isize(actorDofs) == GetNumConstrainedActors(type), "Inconsistent constraint info");
    TAVIK_ASSERT(isize(actorTargets) == GetNumConstrainedActors(type), "Inconsistent constraint info");
}

// Named rvalue references are lvalues, so the lists must be moved again to bind to the other
// constructor.
CConstraintInfo::CConstraintInfo(const entt::registry& registry, ConstraintType type_,
                                 std::vector<entt::entity>&& actors_, std::vector<std::vector<int>>&& actorDofs_,
                                 std::vector<std::vector<int>>&& actorTargets_, const ConstraintParams& params)
    : CConstraintInfo(ecs::PartialRegistryRead<const CArticulatedEntity>(registry), type_, std::move(actors_),
                      std::move(actorDofs_), std::move(actorTargets_), params) {}

bool CConstraintInfo::ComputeHasMixedLinks(ecs::PartialRegistryRead<const CArticulatedEntity> registry,
                                           const std::vector<entt::entity>& actors) {
    TAVIK_ASSERT(isize(actors) <= 2, "Constraints cannot act on more than two actors");
    // A single actor has no partner to differ from.
    if (actors.size() != 2) return false;
    // Null takes part in the comparison: two free actors give false, a link and a free actor give
    // true, and two links give true only under different parents.
    return entt::to_integral(TryGetParentArticulatedActor(registry, actors[0])) !=
           entt::to_integral(TryGetParentArticulatedActor(registry, actors[1]));
}

entt::entity TryGetParentArticulatedActor(ecs::PartialRegistryRead<const CArticulatedEntity> registry,
                                          entt::entity e) {
    // An actor outside an articulation has no such component; that is a normal case and yields
    // null.
    const CArticulatedEntity* link = registry.TryGet<const CArticulatedEntity>(e);
    return link != nullptr ? link->value : entt::entity(entt::null);
}

// Sums over the actors: lists of 3 and 0 targets give 3.
int CConstraintInfo::GetNumTargets() const {
    return std::accumulate(actorTargets.begin(), actorTargets.end(), 0,
                           [](int sum, const std::vector<int>& targets) { return sum + isize(targets); });
}

}  // namespace tavik
