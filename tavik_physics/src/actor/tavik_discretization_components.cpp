/*
 * Registers the two mesh components and the active boundary faces; the variant-based contact
 * discretizations are not registered here.
 */
#include <actor/tavik_discretization_components.h>

#include <ecs/tavik_ecs_register_component.h>

namespace tavik::discretization {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CSurfaceMesh>(registry);
    ecs::RegisterComponent<CVisualMesh>(registry);
    ecs::RegisterComponent<CActiveBoundaryFaces>(registry);
}

}  // namespace tavik::discretization
