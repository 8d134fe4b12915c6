/*
 * Registers, once per registry, the component types that carry a rod's rest data, its pose at
 * several points of a step, its pose history and its visual mesh data. It also installs a callback
 * that refreshes derived visual mesh data after a restore.
 */
#include "world/tavik_rod_components.h"

#include "contact/tavik_contact_filter.h"
#include "world/tavik_restore_callbacks.h"
#include "ecs/tavik_ecs_register_component.h"
#include "rod/tavik_rod_visual_mesh.h"
#include "world/tavik_common_components.h"

namespace tavik::rod {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CPolylineMesh>(registry);
    ecs::RegisterComponent<CNodalMasses>(registry);
    ecs::RegisterComponent<CElementRotationalInertias>(registry);
    ecs::RegisterComponent<CReferenceElementFrameAxes>(registry);
    ecs::RegisterComponent<CReferenceNodeCurvatureBinormal>(registry);
    ecs::RegisterComponent<CRodMaterialParams>(registry);
    ecs::RegisterComponent<CIntegrationRodPoses>(registry);
    ecs::RegisterComponent<CIntegrationStep<CIntegrationRodPoses>>(registry);
    // Each time step tag makes CRodPose a distinct type, so registering one tag does not cover the
    // others. A pose used with a further tag needs its own line here.
    ecs::RegisterComponent<CRodPose<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CRodPose<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CRodPose<TimeStep::Previous>>(registry);
    ecs::RegisterComponent<CRodVisualMeshEmbedding>(registry);
    ecs::RegisterComponent<CRodSkinningData>(registry);
    ecs::RegisterComponent<CRodDeformedVisualNodes>(registry);
    ecs::RegisterComponent<TagUseVisualMeshContact>(registry);
    // the deformed visual mesh is not captured: it follows the restored pose
    capture::details::RegisterPostRestoreCallback(registry, &RefreshVisualMeshesAfterRestore);
}

}  // namespace tavik::rod
