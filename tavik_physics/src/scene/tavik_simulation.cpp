/*
 * Writes prescribed values into a solver vector and registers the component types of the
 * simulation and of its nonlinear solve with an entt registry.
 */
#include <scene/tavik_simulation.h>

#include <ecs/tavik_ecs_register_component.h>
#include <scene/tavik_scene_components.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>

namespace tavik {

// The matrix is a view, so passing it by value still writes to the caller's storage. Indices count
// from the start of the slice, and poseValues needs an entry for each of them. With indices {4, 7}
// and values {0.5, 0}, elements 4 and 7 are set and the others keep their values; for a repeated
// index the last value wins.
void SetDirichletBCs(const CDirichletBC<float>& dirichlet,
                     Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> slice) {
    const size_t n = dirichlet.poseIndices.size();
    for (size_t i = 0; i < n; ++i) slice(dirichlet.poseIndices[i]) = dirichlet.poseValues[i];
}

namespace simulation {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CActorConvergenceWeights>(registry);
    ecs::RegisterComponent<CActorDofInfo>(registry);
    // Registered for float, the one form SetDirichletBCs accepts.
    ecs::RegisterComponent<CDirichletBC<float>>(registry);
    ecs::RegisterComponent<CDofOffset>(registry);
    ecs::RegisterComponent<CDofPositionsBC>(registry);
    ecs::RegisterComponent<CExternalForces>(registry);
    ecs::RegisterComponent<CSimulationParams>(registry);
    ecs::RegisterComponent<TagGlobalDofsChanged>(registry);
    ecs::RegisterComponent<TagUseContact>(registry);
    ecs::RegisterComponent<TagUseGravity>(registry);
    ecs::RegisterComponent<TagUseInertia>(registry);
    ecs::RegisterComponent<TagUseNewtonEulerInertia>(registry);
    ecs::RegisterComponent<TagUseStress>(registry);
}

}  // namespace simulation

namespace snle {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CActorSnle>(registry);
    ecs::RegisterComponent<CCompoundConstraintSnle>(registry);
    ecs::RegisterComponent<CIslandContactSnle>(registry);
    ecs::RegisterComponent<CSkinnedContactSnle>(registry);
    ecs::RegisterComponent<CSkinnedInteractionSnle>(registry);
    ecs::RegisterComponent<CSoftSkinnedUnposedSnle>(registry);
}

}  // namespace snle

}  // namespace tavik
