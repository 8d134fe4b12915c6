#pragma once
// Blended actors: the skeleton of a soft skinned actor whose skin mesh is pulled, node by node,
// toward the soft parts hanging on it (its sources). The skin's skinned displacement and its
// Jacobian by the reduced coordinates are first skinned as any articulated skin's, then each
// source is blended in, in source order, by the rule of the skin shape's blending tables.
#include <world/tavik_common_components.h>
#include <world/tavik_skinned_components.h>

#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>
#include <tavik/handle.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

#include <memory>

namespace tavik {

class Shape;

namespace blended {

using Entities = Span<const entt::entity>;

// Registers CBlendingData, CBlendedActiveNodes and CBlendedComposition, in that order.
void InitializeOnce(entt::registry& registry);

// Makes skeleton `e` a blended actor of the soft skinned `sources` (in source order). With a skin
// shape, the skin gets its contact discretization, the per-source blending tables (looked up by
// each source's name after its last '/'), its colliding components partitioned by skinning and by
// blending source, and starts from its blended displacement. "Blended skin shape carries no
// blending data.", "No blending data for this soft actor", and the discretization's errors.
void InitBlendedActor(entt::registry& registry, entt::entity e, const ArticulatedActorParams& params,
                      Span<const ActorHandle> sources, std::shared_ptr<const Shape> skinShape, Error& error);

// The blends of the step, each after the skin's own skinning and its sources' of the same moment:
// stage-start and current displacements over the active nodes' sources, J_q likewise, and the
// current displacement over every blended node after the last stage.
void PreStagePipeline(entt::registry& registry, Entities actors);
void UpdateDerivedStatePipeline(entt::registry& registry, Entities actors);
void UpdateJacobiansPipeline(entt::registry& registry, Entities actors);
void PostLastStagePipeline(entt::registry& registry, Entities actors);

// The contact Jacobians of every blended skin with contacts: slice 0 by the governing source's
// unknowns, slice 1 by the skeleton's reduced coordinates.
void SetUpCollidingJacobians(entt::registry& registry, Entities actors);

}  // namespace blended

}  // namespace tavik
