#include <contact/tavik_contact_components.h>

#include <contact/tavik_collider_components.h>
#include <ecs/tavik_ecs_register_component.h>
#include <tavik_core/contact/contact_partition.h>

namespace tavik::contact {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CActorAsyncContactSemaphore>(registry);
    ecs::RegisterComponent<CColliderInfo>(registry);
    ecs::RegisterComponent<CSphereCollider>(registry);
    ecs::RegisterComponent<CBoxCollider>(registry);
    ecs::RegisterComponent<CPlaneCollider>(registry);
    ecs::RegisterComponent<CMeshCollider>(registry);
    ecs::RegisterComponent<CContactPartitions>(registry);
    ecs::RegisterComponent<CContactSamples<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CContactSamples<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CConservativePotentialColliders<ContactType::Async>>(registry);
    ecs::RegisterComponent<CConservativePotentialColliders<ContactType::Sync>>(registry);
    ecs::RegisterComponent<CPotentialColliders<ContactType::Async>>(registry);
    ecs::RegisterComponent<CPotentialColliders<ContactType::Sync>>(registry);
}

}  // namespace tavik::contact
