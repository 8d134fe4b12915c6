#pragma once
// Two-way contact of a reduced-order soft actor: the Jacobians of its contact samples by its
// degrees of freedom, from the samples to their faces' nodes (through the root frame's rotation
// unless that is the identity) and on through the reduced-order Jacobian.
#include <contact/tavik_coll_jacs.h>
#include <rom/tavik_rom_jacobian.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_simulation.h>

namespace tavik::rom {

// Slice 0 of every synchronous contact block of the actor; asynchronous blocks are left alone.
void SetupCollidingJacobians(entt::get_t<TagRomActor>, entt::exclude_t<TagSoftSkinnedActor>,
                             const CFemBoundaryDiscretization& boundary, const CRootTransform& root,
                             const CDofOffset& offset, const CRomJacobian& jacobian,
                             CCollJacs<CollRole::Colliding>& jacs);

// SetupCollidingJacobians on `e` when it qualifies.
void SetupCollidingJacobiansOf(entt::registry& registry, entt::entity e);

}  // namespace tavik::rom
