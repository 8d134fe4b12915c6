#pragma once
// A compound's degrees of freedom are its members' slices end to end, in member order; its
// constraints scatter into one residual and one square sparse matrix over island DoF indices
// (CCompoundConstraintSnle), through per-constraint caches of where each local entry lands. Both
// are rebuilt here when the compound's layout changes, on the stepping thread, never during an
// assembly.
#include <ecs/tavik_ecs_system_params.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>
#include <tavik_core/ecs/registry.h>

namespace tavik::compound {

// Pre-step system on every compound tagged TagGlobalDofsChanged: lays its members out from its
// own offsets (0 for a missing differentiable offset) and rebuilds its caches. An articulated
// actor's links are laid out from 0, and its constraint block is kept out of the island system:
// its full-DoF problem takes them.
void OnGlobalDofsChanged(entt::get_t<TagGlobalDofsChanged, TagCompoundActor>, ecs::OptionalTag<TagArticulatedActor>,
                         entt::registry& registry, entt::entity entity, const CGroupMembers& members,
                         const CDofOffset& offset, const CDerivedStateOffset* derivedStateOffset,
                         const CDiffInputOffset* diffInputOffset);

// Gives each member actor, in order, the running offsets from the four given ones (a
// differentiable offset only to the members that carry one), then rebuilds the constraint caches
// and block when the compound has constraints (the input caches only in a differentiable scene).
void UpdateDofInfo(entt::registry& registry, entt::entity compound, const CGroupMembers& members, int dofsOffset,
                   int solutionOffset, int derivedStateOffset, int diffInputOffset);

// Each member constraint's globalDofs (its actors' DoF indices in the island: a link of a mixed
// constraint by every articulated DoF that moves it; a static actor by none) and hessianEntries
// (positions of its dense n x n block in the matrix values), and the compound's block: one
// residual at offset 0 and one sparse matrix at (0, 0) with the union of the constraints'
// blocks, rows up to the largest DoF index touched.
void UpdateConstraintGlobalSparsity(entt::registry& registry, const CGroupMembers& members, entt::entity compound);

// Each member constraint's globalInputs, where it has the cache: its actors' differentiable-input
// offsets plus the local target indices (a static actor has no inputs in the island; the kinds
// with targets name one actor, so a constraint in a compound never loses a target to this).
void UpdateConstraintGlobalInputSparsity(entt::registry& registry, const CGroupMembers& members,
                                         entt::entity compound);

}  // namespace tavik::compound
