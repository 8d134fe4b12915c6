#pragma once
// Soft skinned actors: a tetrahedral soft actor whose nodes an articulated skeleton carries by
// linear-blend skinning. The soft unknowns stay the unposed displacement u in the skeleton's
// reference pose; the skinned displacement s = S(x0 + u) − x0 is what the rest of the system reads
// as the actor's displacement. Posed energy terms are evaluated on s and chained to the soft
// unknowns through J_s and to the skeleton's reduced coordinates through J_q.
#include <world/tavik_common_components.h>
#include <world/tavik_skinned_components.h>

#include <tavik/error.h>
#include <tavik/handle.h>
#include <tavik/soft_skinned_actor_params.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::rom {
struct CRomJacobian;
}

namespace tavik::skinned {

using Entities = Span<const entt::entity>;
template <TimeStep S>
using SkinnedVelocity = CTimeSlice<float, VelocityVectorMetadata<DisplacementLayer::Skinned>, S>;
template <TimeStep S>
using SkinnedDisplacement = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Skinned>, S>;

// Registers CSkinnedComposition, CNodePositions, CSoftSkinnedAssemblyScratchMemory,
// CSoftSkinnedJacobianDynamic, CSoftSkinnedJacobianRest and CSoftAttachmentLinks, in that order.
void InitializeOnce(entt::registry& registry);

// Turns soft actor `e` into a soft skinned actor of skeleton `articulated`: "Soft skinned actor
// cannot use unposed gravity", "... both posed and unposed inertia", "... both posed and unposed
// stress", "The dedicated assembly logic for soft skinned actors requires actor-level projection
// for ROMs." (posed terms on a reduced-order body projected element by element), and the
// skinned-mesh set-up's errors. `collides`: the skinned surface gets contact of its
// own. Nothing happens with an error set before.
void InitSkinnedActor(entt::registry& registry, entt::entity e, const SoftSkinnedActorParams& params, bool collides,
                      ActorHandle articulated, Error& error);

// The posed mass a link carries: mass, centre of mass and inertia about it (world axes).
struct CarriedInertia {
    float mass = 0;
    NdArray<float, 3> centre{};
    NdArray<float, 3, 3> inertia{};
};

// Per link of `skeleton` (out: one per link, overwritten) the lumped masses of the nodes of its
// soft skinned parts that have posed inertia or gravity, shared by the nodes' skinning weights, at
// their skinned positions: what the skeleton moves and holds through them. False, every entry
// zero, without such parts.
bool CarriedLinkInertia(const entt::registry& registry, entt::entity skeleton, Span<CarriedInertia> out);

// Step pipelines over an island's soft skinned actors (entities without the inputs are skipped).
// Before each stage: skinning at the stage start, stage-start skinned velocity.
void PreStagePipeline(entt::registry& registry, Entities actors);
// Before each assembly: skinning at the current state, skinned velocity from the displacements.
void UpdateDerivedStatePipeline(entt::registry& registry, Entities actors);
// Before each assembly: J_q of every actor, then J_s.
void UpdateJacobiansPipeline(entt::registry& registry, Entities actors);
// After the last stage: skinning of the whole mesh, step-end skinned velocity.
void PostLastStagePipeline(entt::registry& registry, Entities actors);

// s = S(x0 + u) − x0 of every node at the current state.
void ResolveWholeMesh(entt::registry& registry, entt::entity e);

// The reduced-order basis of soft actor `e` while it is solved in reduced order; null for a full
// soft actor and for a reduced-order one switched to full order, which keeps its basis.
const rom::CRomJacobian* ReducedOrderBasis(const entt::registry& registry, entt::entity e);

// Scene pre-step: v_s previous := v_s, v_s := 0.
void EntityIncrementStep(entt::get_t<TagSoftSkinnedActor>, SkinnedVelocity<TimeStep::Current>& v,
                         SkinnedVelocity<TimeStep::Previous>& vPrev);
// Before the first stage: the skinned velocity history brought to the new step.
void EntityPreFirstStage(entt::get_t<TagSoftSkinnedActor>, const CTimeIntegratorState& state,
                         const SkinnedVelocity<TimeStep::Previous>& vPrev,
                         CIntegrationVelocitySlices<DisplacementLayer::Skinned>& history,
                         CVelocityStep<DisplacementLayer::Skinned>& step);
// After each stage: s and v_s zero after a diverged stage; v_s stored as the stage's value.
void EntityPostStage(entt::get_t<TagSoftSkinnedActor>, const CConvergenceStatus& status,
                     const CTimeIntegratorState& state, SkinnedDisplacement<TimeStep::Current>& s,
                     SkinnedVelocity<TimeStep::Current>& v, CVelocityStep<DisplacementLayer::Skinned>& step);

// The posed terms of actor `e` (nothing without one): E, g and H on the skinned coordinates, then
// J_s^T g and J_q^T g into the coupling block, J_s^T H J_s into the soft actor's Hessian (added to
// its unposed terms when it has some), J_s^T H J_q and its transpose into the coupling block and
// J_q^T H J_q added into the skeleton's reduced Hessian. Runs after the soft actors' own and the
// skeletons' assembly of the same request.
void EntityAssembleBody(const AssemblyParams& params, entt::registry& registry, entt::entity e);
// The same on every listed actor, in order: the additions into one skeleton never overlap.
void AssembleBodyPipeline(entt::registry& registry, Entities actors, const AssemblyParams& params);

// Samples (and, current, bounds) of the colliding skinned surfaces at `S`, from s at `S`.
template <TimeStep S>
void UpdateSkinContactGeometry(entt::registry& registry, Entities actors);
// The contact Jacobians of every colliding skinned surface with contacts: slice 0 by the soft
// unknowns, slice 1 by the skeleton's reduced coordinates.
void SetUpCollidingJacobians(entt::registry& registry, Entities actors);

}  // namespace tavik::skinned
