#pragma once
// Compound actors: an entity that makes a group of actors, and of the constraints between them,
// one top-level member of an island. Its members are nested in its island, its degrees of
// freedom are theirs end to end. These are the membership operations; each reports bad input
// through the error record and then changes nothing.
#include <tavik/error.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

// Makes `e` an empty compound: named "Compound", with empty member lists and sizes.
void InitCompoundActor(entt::registry& registry, entt::entity e, Error& error);
// Makes `actor` (no static actor, no compound unless articulated, in no compound yet) a member of
// `compound`: it leaves its island for the compound's, which is made when missing.
void AddActorToCompound(entt::registry& registry, entt::entity compound, entt::entity actor, Error& error);
// Takes member `actor` out of `compound` (not an articulated actor) and out of every island; an
// emptied compound leaves its island.
void RemoveActorFromCompound(entt::registry& registry, entt::entity compound, entt::entity actor, Error& error);
// Takes member `constraint` out of `compound`.
void RemoveConstraintFromCompound(entt::registry& registry, entt::entity compound, entt::entity constraint,
                                  Error& error);

namespace compound {

// On a compound made by the pre-step for constraints and blended actors.
struct TagAutoCompound {};
// On an automatic compound that lost a member since the last pre-step.
struct TagAutoCompoundChanged {};

// Registers the compound tags.
void InitializeOnce(entt::registry& registry);

}  // namespace compound

}  // namespace tavik
