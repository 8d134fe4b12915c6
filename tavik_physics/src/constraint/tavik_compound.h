#pragma once
// Compound actors: an entity that makes a group of actors, and of the constraints between them,
// one top-level member of an island. Its members are nested in its island, its degrees of
// freedom are theirs end to end. These are the membership operations; each reports bad input
// through the error record and then changes nothing.
//
// Static actors are never members: a constraint that names one acts on its other actors only
// (the static body stands still, as the world does).
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

#include <cstdint>

namespace tavik {

// Makes `e` an empty compound: named "Compound", with empty member lists and sizes.
void InitCompoundActor(entt::registry& registry, entt::entity e, Error& error);
// Makes `actor` (no static actor, no compound unless articulated, in no compound yet) a member of
// `compound`: it leaves its island for the compound's, which is made when missing.
void AddActorToCompound(entt::registry& registry, entt::entity compound, entt::entity actor, Error& error);
// Takes member `actor` out of `compound` (not an articulated actor) and out of every island; an
// emptied compound leaves its island.
void RemoveActorFromCompound(entt::registry& registry, entt::entity compound, entt::entity actor, Error& error);
// Makes `constraint` (in no compound yet) a member constraint of `compound`, which must hold every
// dynamic actor of it (a link of a mixed constraint counts as its articulated actor). The first
// constraint gives the compound its constraint block.
void AddConstraintToCompound(entt::registry& registry, entt::entity compound, entt::entity constraint,
                             Error& error);
// Takes member `constraint` out of `compound`; the last one takes the constraint block with it.
void RemoveConstraintFromCompound(entt::registry& registry, entt::entity compound, entt::entity constraint,
                                  Error& error);

// After member `actor`'s own sizes changed by (dofs, poses) outside the membership operations (a
// reduced-order actor's mode count): its compound's sizes follow, and the pre-step lays the
// members out again. Nothing for an actor in no compound.
void OnMemberSizesChanged(entt::registry& registry, entt::entity actor, int32_t dofs, int32_t poses);

namespace compound {

// On a compound made by the pre-step for constraints and blended actors.
struct TagAutoCompound {};
// On an automatic compound that lost a member since the last pre-step.
struct TagAutoCompoundChanged {};

// Registers the compound tags.
void InitializeOnce(entt::registry& registry);

// The pre-step pass: dissolves the automatic compounds that lost a member, then puts every
// constraint tagged TagEnsureEntityInCompound into the compound that holds all its dynamic
// actors, creating and merging automatic compounds as needed. A constraint whose actors are all
// static joins no compound. Clears both tags.
void UpdateAutoCompounds(entt::registry& registry);

// The compound that now holds every actor of `actors` (none static): their user-made compound
// when they share one, else one automatic compound (those of the listed actors merged into the
// first one met, or a new one) that every actor not yet in one joins, in list order.
entt::entity JoinActorsInCompound(entt::registry& registry, Span<const entt::entity> actors);

}  // namespace compound

}  // namespace tavik
