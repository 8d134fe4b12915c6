#pragma once
// One ContactParams for a contact pair from the colliding actor's and the collider's own.
#include <contact/tavik_contact_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <ecs/tavik_ecs_system_params.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>

#include <tavik/contact_params.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

// What the contact response reads of any entity of the registry.
using ContactResponseRead =
    ecs::PartialRegistryRead<const ContactParams, const CPointCloudColliderParams, const CColliderInfo, const TagStaticActor, const TagShellActor,
                             const TagRodActor, const TagUseVisualMeshContact, const TagRigidActor, const CRootTransform,
                             const CRigidState<TimeStep::Current>, const CRigidState<TimeStep::StageStart>,
                             const CRigidBodyInertia>;

// The combined parameters of colliding against collider; both must carry ContactParams.
ContactParams GetContactPairParams(const ContactResponseRead& registry, entt::entity colliding, entt::entity collider);

// 1 for a rod colliding through its centre line, 2 otherwise.
int CollidingIntegralDim(const ContactResponseRead& registry, entt::entity colliding);

// The collider's record with the friction and damping coefficients as geometric means, the
// stiffness and fall-off velocity the colliding side's against a static collider (else geometric
// means), and the stiffness scaled by s^(2 - dim) and pcRadius^(-pcDim).
ContactParams CombineContactParams(const ContactParams& colliding, const ContactParams& collider, bool colliderIsStatic,
                                   int collidingIntegralDim, int colliderPointCloudDim, float colliderPointCloudRadius);

}  // namespace tavik
