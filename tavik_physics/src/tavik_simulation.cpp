/*
 * Registers the simulation's components and tags with the given registry, one call per type and in
 * a fixed order. It keeps no state of its own and touches no entity.
 */
#include <tavik_simulation.h>

#include <tavik_ecs_register_component.h>
#include <tavik_scene_components.h>
#include <tavik_core/integration/integration_bundle.h>

namespace tavik::simulation {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CActorConvergenceWeights>(registry);
    ecs::RegisterComponent<CActorDofInfo>(registry);
    ecs::RegisterComponent<CDofOffset>(registry);
    ecs::RegisterComponent<CSimulationParams>(registry);
    ecs::RegisterComponent<TagGlobalDofsChanged>(registry);
    ecs::RegisterComponent<TagUseContact>(registry);
}

}  // namespace tavik::simulation
