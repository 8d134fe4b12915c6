/*
 * Registers the soft module's component types with an entt registry.
 */
#include "soft/tavik_soft_components.h"

#include "ecs/tavik_ecs_register_component.h"
#include "soft/tavik_soft_mass.h"
#include "soft/tavik_soft_material.h"

namespace tavik::soft {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CRigidTransformEval>(registry);
    ecs::RegisterComponent<CRigidTransformEvalPoint>(registry);
    ecs::RegisterComponent<CSkinnedEnergy>(registry);
    ecs::RegisterComponent<CStressDisplacementRef>(registry);
    ecs::RegisterComponent<CSoftExportParams>(registry);
    ecs::RegisterComponent<CSoftPerElementMassMatrix>(registry);
    ecs::RegisterComponent<CRestElementExtents>(registry);
}

// Separate from InitializeOnce, which does not register the material parameters, so a registry
// needs both calls to have the full set.
void InitializeMaterialOnce(entt::registry& registry) { ecs::RegisterComponent<CSoftMaterialParams>(registry); }

}  // namespace tavik::soft
