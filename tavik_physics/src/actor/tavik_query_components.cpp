/*
 * Makes the node and surface-node position results known to the given registry as ECS components.
 */
#include <actor/tavik_query_components.h>

#include <ecs/tavik_ecs_register_component.h>

namespace tavik::query {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CQueryNodePositions>(registry);
    ecs::RegisterComponent<CQuerySurfaceNodePositions>(registry);
}

}  // namespace tavik::query
