#pragma once
// Assembly of a compound's constraints into its constraint block: each constraint is evaluated
// (now and, with damping, at the stage start), turned into its penalty terms and added at its
// global DoFs. The gradient targets of the differentiable step (1: the stage-start state, 3: the
// current targets, 4: the stage-start targets) have their own instances; 0 is the Newton system.
#include <constraint/tavik_compound_constraint_terms.h>
#include <constraint/tavik_constraint.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>

#include <tavik/allocator.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik {

// Adds one constraint's terms for `GradTarget` (0, 1, 3 or 4) into `snle`, whose residual the
// caller has sized to cover the constraint's indices. The Newton instance also fills the
// constraint's ConstraintForce query (−residual over its local DoFs) when the residual is asked.
// A constraint with no dynamic actor, or of kind None or a value past the last kind, adds nothing;
// the last two fail a check first. A constraint joining an articulated link to an outside
// actor takes its transfer temporaries from `scratch` (the heap when null).
template <int GradTarget>
void AssembleConstraint(entt::registry& registry, entt::entity constraint, const AssemblyParams& params,
                        CCompoundConstraintSnle& snle, Allocator* scratch = nullptr);

namespace compound {

// Sizes the block's residual to the largest index its constraints touch (their global DoFs, or
// for targets 3 and 4 their differentiable inputs) plus one, clears what `params` asks for and
// adds every member constraint in list order. Target 2 has no constraint terms: nothing is added.
// With `terms` and workers to help, a long list's Newton terms are evaluated in parallel first;
// each sum still takes its terms in list order, so the block has the same bits either way.
void AssembleConstraints(const AssemblyParams& params, const CGroupMembers& members, entt::registry& registry,
                         CCompoundConstraintSnle& snle, CCompoundConstraintTerms* terms = nullptr);

}  // namespace compound

}  // namespace tavik
