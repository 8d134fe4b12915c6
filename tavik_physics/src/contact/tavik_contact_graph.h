#pragma once
// The sparsity pattern of the contact Hessian: which DoF blocks (single DoFs or node triples) of an
// island share at least one contact.
#include <contact/tavik_contact_components.h>

#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>
#include <tavik_core/utils/graph.h>

namespace tavik {

// Node a lists, ascending and once each, every block b that shares a contact of the entities'
// current active collisions of type CT with a (B = 1: DoFs, B = 3: DoF triples). Async couples
// each Jacobian slice with itself and every other; Sync only slices with each other. Nodes run to
// the largest block met.
template <int B, ContactType CT>
Graph<int, int, DynamicArray> MakeContactGraph(const entt::registry& registry, Span<const entt::entity> entities);

// Shapes a contact equation record for one assembly pass: one residual segment of numDofs at
// offset 0 (sized under a residual request) and one derivative matrix, rebuilt under a Hessian
// request over MakeContactGraph's pattern, block-sparse (B = 3) or sparse (B = 1).
template <ContactType CT>
void ShapeContactSnle(const AssemblyParams& params, bool blockMatrix, const entt::registry& registry,
                      Span<const entt::entity> entities, int numDofs, InteractionSnle& snle);

}  // namespace tavik
