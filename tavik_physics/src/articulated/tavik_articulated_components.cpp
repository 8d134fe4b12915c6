/*
 * Registers the component types of articulated actors and links with the scene registry, and
 * provides two helpers that work on them. One issues the revision numbers by which links tell
 * whether their copied Jacobian slice is out of date, and the other adds up link masses through
 * the actor's group members. Registration also hooks in the rebuild that runs after a restore and
 * passes on to the transmissions' own setup. The revision counter is the one piece of state here
 * outside the registry, and it is shared by the whole process.
 */
#include <articulated/tavik_articulated_components.h>

#include <articulated/tavik_articulated_assembly.h>
#include <articulated/tavik_articulated_creation.h>
#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_transmission.h>

#include <world/tavik_restore_callbacks.h>

#include <ecs/tavik_ecs_register_component.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <tavik_core/utils/debug_inl.h>

#include <atomic>

namespace tavik::articulated {

void InitializeOnce(entt::registry& registry) {
    // the skinning data and the transmissions take their places in this order once their kinds exist
    ecs::RegisterComponent<CArticulatedEntity>(registry);
    ecs::RegisterComponent<CArticulatedFullPose>(registry);
    ecs::RegisterComponent<CArticulatedFullPoseRef>(registry);
    ecs::RegisterComponent<CArticulatedInertiaParams>(registry);
    ecs::RegisterComponent<CArticulatedJointFrictionParams>(registry);
    ecs::RegisterComponent<CArticulatedParents>(registry);
    ecs::RegisterComponent<CArticulatedJacobian>(registry);
    ecs::RegisterComponent<CArticulatedJointLimits>(registry);
    ecs::RegisterComponent<CArticulatedCycleJoints>(registry);
    ecs::RegisterComponent<CArticulatedJointPoseInfo>(registry);
    ecs::RegisterComponent<CArticulatedJointTransforms<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CArticulatedJointTransforms<TimeStep::Previous>>(registry);
    ecs::RegisterComponent<CArticulatedJointTransforms<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CArticulatedJointVels<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CArticulatedJointVels<TimeStep::Previous>>(registry);
    ecs::RegisterComponent<CArticulatedJointVels<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CArticulatedLinkTransforms<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CArticulatedLinkTransforms<TimeStep::Previous>>(registry);
    ecs::RegisterComponent<CArticulatedLinkTransforms<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CArticulatedProps>(registry);
    ecs::RegisterComponent<CArticulatedReducedPose<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CArticulatedReducedPose<TimeStep::Previous>>(registry);
    ecs::RegisterComponent<CArticulatedReducedPose<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CArticulatedRestTransforms>(registry);
    ecs::RegisterComponent<CArticulatedRigidJacobian>(registry);
    ecs::RegisterComponent<CArticulatedSkinExportParams>(registry);
    ecs::RegisterComponent<compound::CArticulatedSkinningData>(registry);
    ecs::RegisterComponent<CBoneHandles>(registry);
    ecs::RegisterComponent<CIntegrationArticulatedReducedPose>(registry);
    ecs::RegisterComponent<CIntegrationArticulatedJointVels>(registry);
    ecs::RegisterComponent<CIntegrationStep<CIntegrationArticulatedReducedPose>>(registry);
    ecs::RegisterComponent<CIntegrationStep<CIntegrationArticulatedJointVels>>(registry);
    ecs::RegisterComponent<CTransmissions>(registry);
    ecs::RegisterComponent<compound::CArticulatedAssemblyScratch>(registry);
    capture::details::RegisterPostRestoreCallback(registry, &compound::RebuildAfterRestore);
    transmission::InitializeOnce(registry);
}

// Counts from 1, so neither marker for "no revision yet" comes out: 0 is the initial value on the
// actor's Jacobian and the largest uint64_t that on a link's copy. A link starting from the
// largest value therefore sees a difference at its first comparison and copies its slice.
uint64_t NewJacobianRevision() {
    // actors' Jacobians are evaluated on several workers at once
    static std::atomic<uint64_t> next{1};
    // The atomic increment alone makes the numbers distinct: two workers calling at once get, say,
    // 7 and 8, in either order. Relaxed ordering publishes no other memory, so a Jacobian written
    // on one thread needs its own synchronization before another reads it.
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Walks the links at each call and caches nothing, so a changed link mass shows at once. An actor
// without group members weighs 0. Each member must carry CRigidBodyInertia, since get, unlike
// try_get, does not allow for a missing component.
float GetActorMass(const entt::registry& registry, entt::entity actor) {
    TAVIK_ASSERT(registry.all_of<TagArticulatedActor>(actor), "Expected articulated actor.");
    float mass = 0.0f;
    const CGroupMembers* members = registry.try_get<CGroupMembers>(actor);
    if (members == nullptr) return mass;
    for (entt::entity link : members->actors) mass += registry.get<CRigidBodyInertia>(link).mass;
    return mass;
}

}  // namespace tavik::articulated
