#pragma once
// A rod actor's components, made once on a fresh entity from its parameters and its polyline:
// material, poses and state slices, stencils and the actor matrix, masses, contact setup.
#include <tavik/error.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/graph.h>

#include <memory>
#include <utility>

namespace tavik {

class PolylineShape;

// Every material rule checked, the first broken one reported: axial stiffness and density > 0,
// torsional and flexural stiffnesses and rotational inertia >= 0, inertia and torsional stiffness
// not both zero, damping coefficients >= 0; every value finite (a NaN or infinity in a stiffness,
// density or inertia gets that field's message).
void ValidateRodMaterialParams(const experimental::RodMaterialParams& material, Error& error);

// Stencil a holds nodes a, a + 1, a + 2 (mod n) in slots 0, 1, 2; an open rod's last two
// stencils hold (n - 2, n - 1) and (n - 1). Returns (stencil nodes, stencil slots).
std::pair<Graph<int, int, DynamicArray>, Graph<int, int, DynamicArray>> GenerateRodConnectivityAndStencil(int numNodes,
                                                                                                          bool closed);

// Contact and material are checked before any component is placed. A later failure (collider
// type, point-cloud settings, visual-mesh contact) leaves the placed components for the caller to
// destroy with the entity.
void InitRodActor(entt::registry& registry, entt::entity e, const experimental::RodActorParams& params,
                  std::shared_ptr<const PolylineShape> shape, Error& error);

}  // namespace tavik
