#pragma once
// One-way contact of an actor whose contact surface other DoFs drive (a skin, a rod): every
// collider's contact points through the actor's contact Jacobians into its own contact block.
#include <world/tavik_query_components.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <ecs/tavik_ecs_system_params.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>
#include <world/tavik_scene_components.h>
#include <tavik/span.h>

#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik {

// Fills `snle` with the entity's Async contacts: one residual over the island's DoFs and one
// matrix over its Async contact graph (3 x 3 blocks with `blockMatrix`). Without contact points,
// or under a Hessian request with points whose Jacobians are all empty, only clears the block's
// in-use flag. Writes the forces of a watched entity's results when the residual is requested.
void AssembleAsyncSkinnedContact(const AssemblyParams& params, bool blockMatrix, entt::get_t<TagSkinnedContact>,
                                 ecs::OptionalTag<TagQueryActiveContacts> query, const entt::registry& registry,
                                 entt::entity entity, ecs::CtxGlobal<const CSimulationParams> simulation,
                                 CActiveCollisions<ContactType::Async, TimeStep::Current>& active,
                                 const CIslandMemberInfo& member, const CTimeIntegratorState& integrator,
                                 const CContactSamples<TimeStep::Current>& samples, const CColliderInfo& colliderInfo,
                                 const CCollJacs<CollRole::Colliding>& jacs, CSkinnedContactSnle& snle);

// AssembleAsyncSkinnedContact on each listed actor that carries skinned contact.
void AssembleSkinnedContactOf(entt::registry& registry, Span<const entt::entity> actors,
                              const AssemblyParams& params, bool blockMatrix);

}  // namespace tavik
