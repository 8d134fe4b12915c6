#pragma once
// The one-way contact response of a deformable actor: the penalty and friction response of every
// sample touching a collider, per sample in the actor's frame, for the boundary traction operator.
#include <world/tavik_discretization_components.h>
#include <world/tavik_query_components.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_pair_params.h>
#include <contact/tavik_deformable_async_response.h>
#include <ecs/tavik_ecs_system_params.h>
#include <world/tavik_common_components.h>

#include <tavik/solver_params.h>
#include <tavik/span.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::deformable {

// Rebuilds `response` over the discretization's elements × points (sample s on element s / k at
// point s mod k) from the records in order: per record with contacts, the kernel's response in the
// collider's coordinates is brought into the actor's frame with M = C·R (C the record's to-collider
// matrix, the stage-start one with explicit normals; R the root rotation), force Mᵀf and derivative
// MᵀDM, and added to its sample. A record carrying one to-collider matrix per contact (a deforming
// collider) uses M_j = C_j·R for each contact; one with neither one nor one per contact is a failed
// check and adds nothing. With `queryActiveContacts` and the residual the record keeps its contacts'
// forces (actor frame). Energies stay in double. `flags` is not read; D changes nothing.
template <typename Discretization, int D>
void ComputeAsyncContactResponse(ContactResponseRead registryRead, entt::entity entity,
                                 const ExperimentalEvalParams& evalParams,
                                 ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                                 const Discretization& discretization, const CContactSamples<TimeStep::Current>& samples,
                                 const CColliderInfo& colliderInfo,
                                 CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                                 const CTimeIntegratorState& timeIntegratorState, const CRootTransform& rootTransform,
                                 const AssemblyParams& params, CDeformablePointAsyncCollisionsResponse& response,
                                 Span<const bool> flags);

#define TAVIK_ASYNC_CONTACT_RESPONSE(Discretization, D)                                                            \
    extern template void ComputeAsyncContactResponse<Discretization, D>(                                            \
        ContactResponseRead, entt::entity, const ExperimentalEvalParams&, ecs::OptionalTag<TagQueryActiveContacts>, \
        const Discretization&, const CContactSamples<TimeStep::Current>&, const CColliderInfo&,                     \
        CActiveCollisions<ContactType::Async, TimeStep::Current>&, const CTimeIntegratorState&, const CRootTransform&, \
        const AssemblyParams&, CDeformablePointAsyncCollisionsResponse&, Span<const bool>);
TAVIK_ASYNC_CONTACT_RESPONSE(CFemBoundaryDiscretization, 3)
TAVIK_ASYNC_CONTACT_RESPONSE(CFemSurfaceDiscretization, 3)
TAVIK_ASYNC_CONTACT_RESPONSE(CFemSegmentDiscretization, 4)
#undef TAVIK_ASYNC_CONTACT_RESPONSE

}  // namespace tavik::deformable
