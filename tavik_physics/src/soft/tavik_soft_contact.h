#pragma once
// One-way contact of a soft actor: its contact samples (the quadrature points of its boundary
// faces) follow the displacements before each detection, its current bounds follow the nodes, and
// the response of the samples touching colliders is integrated over the faces into its block.
#include "world/tavik_common_components.h"
#include "world/tavik_discretization_components.h"
#include "world/tavik_query_components.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_collider_components.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_pair_params.h"
#include "contact/tavik_deformable_async_response.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_scene_components.h"
#include "world/tavik_simulation.h"
#include "soft/tavik_soft_components.h"
#include "soft/tavik_soft_recentering.h"
#include "rom/tavik_rom_jacobian.h"

#include <tavik/span.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

#include <vector>

namespace tavik::soft {

// The box of the nodes at rest positions + u (`stride` values per node, the first three the
// displacement; u empty: at rest), in the actor's frame.
Aabb NodeBounds(Span<const NdArray<float, 3>> rest, Span<const float> u, int stride = 3);

// Current bounds: the box of the tetrahedral mesh's nodes at the final displacement of TS, in
// the actor's frame (the stage-start form serves the stage-start detection, which reads the
// current bounds too). A skin's displacement is not relative to its actor's frame: the skin's
// own bounds system covers it.
template <TimeStep TS>
void UpdateBounds(entt::exclude_t<TagCompoundActor>, const CColliderInfo& collider, const CTetrahedralMesh& mesh,
                  const CFinalDisplacementRef<TS>& u, CBoundingVolume<TimeStep::Current>& bounds);

// Sample s = face · k + q: weight and rest position of point q of boundary face `face`.
void FillContactSamples(const CFemBoundaryDiscretization& boundary, ContactSamples& samples);

// Positions of the samples at displacement u: sum_a N_a(q) (X_a + u_a) over the face's parent;
// with `activeFaces` only those faces' samples, listed as the active ones.
void UpdateContactSamplePositions(const CFemBoundaryDiscretization& boundary, const CLocal2GlobalMap& map,
                                  Span<const float> u, const CActiveBoundaryFaces* activeFaces,
                                  ContactSamples& samples);

// Rebuilds the deformed-to-rest map of a deforming SDF collider from the displacement at `TS`.
template <TimeStep TS>
void UpdateMap(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>, const DisplacementSlice<TS>& u,
               CSdfMapping<TS>& mapping);

// The current samples and bounds (the box of the deformed nodes, local frame) of the listed soft
// actors, and their deformed-to-rest maps; the stage-start samples and maps with
// TimeStep::StageStart.
template <TimeStep TS>
void UpdateSoftContactGeometry(entt::registry& registry, const std::vector<entt::entity>& softActors);

// The response of the samples in contact, integrated over their faces and added to the block; an
// actor without active one-way collisions ends with an empty response and an unchanged block. A
// reduced-order actor projected element by element keeps its response: its own assembly takes over.
void AssembleAsyncContact(const AssemblyParams& params, entt::entity entity,
                          entt::get_t<TagSoftActor, TagUseContact>, entt::exclude_t<TagSoftSkinnedActor>,
                          ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                          ecs::CtxGlobal<const CSimulationParams> simulation, const CTimeIntegratorState& state,
                          ContactResponseRead read, const CFemBoundaryDiscretization& boundary,
                          const CBoundaryLocal2GlobalMap& map, const CBoundaryNodalBasedStructure& structure,
                          const CContactSamples<TimeStep::Current>& samples, const CColliderInfo& collider,
                          CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                          const CRootTransform& root, CDeformablePointAsyncCollisionsResponse& response,
                          CActorSnle& snle, const CActiveBoundaryFaces* activeFaces,
                          ecs::OptionalTag<TagRomActor> rom, const CRomProjectionStrategy* romStrategy);

}  // namespace tavik::soft
