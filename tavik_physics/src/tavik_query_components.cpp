/*
 * Registers the query components with the given registry, node positions before surface node
 * positions.
 */
#include <tavik_query_components.h>

#include <tavik_ecs_register_component.h>

namespace tavik::query {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CQueryNodePositions>(registry);
    ecs::RegisterComponent<CQuerySurfaceNodePositions>(registry);
}

}  // namespace tavik::query
