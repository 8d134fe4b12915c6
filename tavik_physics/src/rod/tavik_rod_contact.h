#pragma once
// One-way contact of a rod on its centre line: its contact samples (the quadrature points of its
// segments) follow the node displacements before each detection, its current bounds follow the
// nodes, and the response of the samples touching colliders is integrated over the segments into
// its block.
#include "world/tavik_discretization_components.h"
#include "world/tavik_query_components.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_pair_params.h"
#include "contact/tavik_deformable_async_response.h"
#include "contact/tavik_point_cloud_contact.h"
#include "world/tavik_rod_components.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_scene_components.h"

#include <tavik/span.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

#include <vector>

namespace tavik::rod {

// Sample s = segment · k + q: weight and position of point q of the segment at displacement u (4
// values per node; sum_a N_a(q) (X_a + u_a)); u empty: the rest positions.
void UpdateContactSamples(const CFemSegmentDiscretization& segments, Span<const float> u, ContactSamples& samples,
                          const CActiveBoundaryFaces* activeFaces = nullptr);

// Current bounds of a rod touching on its centre line: the box of the nodes at the final
// displacement of TS (4 values per node), in the rod's frame, grown by a point cloud's sphere
// radius.
template <TimeStep TS>
void UpdateBounds(entt::exclude_t<CFemSurfaceDiscretization>, const CPolylineMesh& polyline,
                  const CFinalDisplacementRef<TS>& u, const CPointCloudColliderParams* cloud,
                  CBoundingVolume<TimeStep::Current>& bounds);

// The samples of the listed rods at their TS pose, and with TimeStep::Current their bounds (the
// box of the deformed nodes, local frame; of the deformed visual mesh for visual-mesh contact).
template <TimeStep TS>
void UpdateRodContactGeometry(entt::registry& registry, const std::vector<entt::entity>& rods);

// The response of the samples in contact, integrated over their segments and added to the block;
// a rod without active one-way collisions ends with an empty response and an unchanged block.
void AssembleAsyncContact(const AssemblyParams& params, entt::entity entity, entt::get_t<TagRodActor, TagUseContact>,
                          ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                          ecs::CtxGlobal<const CSimulationParams> simulation, const CTimeIntegratorState& state,
                          ContactResponseRead read, const CFemSegmentDiscretization& segments,
                          const CContactLocal2GlobalMap& map, const CContactNodalBasedStructure& structure,
                          const CContactSamples<TimeStep::Current>& samples, const CColliderInfo& collider,
                          CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                          const CRootTransform& root, CDeformablePointAsyncCollisionsResponse& response,
                          CActorSnle& snle);

}  // namespace tavik::rod
