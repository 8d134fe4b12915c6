#pragma once
// The user's Dirichlet boundary conditions of an actor: checked against its kind, turned into the
// pose entries its solver stores, and appended to its CDofPositionsBC. Values are in world
// coordinates. Every refusal sets the first error and changes nothing.
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/graph.h>

namespace tavik {

// Fixes the DOFs `dofs` of actor `e` to `values` (one each). Soft and shell actors take whole
// nodes in order, rods whole nodes or zero twists, rigid actors sorted DOFs with the rotation all
// or none. Permanent conditions survive CDofPositionsBC::Clear.
void AddDofBoundaryConditions(entt::registry& registry, entt::entity e, Span<const int> dofs, Span<const float> values,
                              bool permanent, Error& error);
// Soft and shell actors: fixes each node of `nodes` at three coordinates of `positions`.
void AddNodeBoundaryConditions(entt::registry& registry, entt::entity e, Span<const int> nodes,
                               Span<const float> positions, bool permanent, Error& error);
// Soft and shell actors: fixes the constrained nodes their mesh shape lists where the actor's
// root transform places them now; nothing when the shape lists none.
void AddConstrainedNodeBoundaryConditions(entt::registry& registry, entt::entity e, bool permanent, Error& error);

// Appends, for each index k and each neighbour j of row k of `graph`, the position of the entry
// (j, k) in the graph's target array, then sorts what this call appended. Indices beyond the
// graph add nothing.
void AppendColValueIndexCache(const Graph<int, int, DynamicArray>& graph, Span<const int> indices,
                              DynamicArray<int>& cache);

}  // namespace tavik
