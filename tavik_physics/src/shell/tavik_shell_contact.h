#pragma once
// One-way contact of a shell: its contact samples (the quadrature points of its triangles) follow
// the displacements before each detection, its current bounds follow the nodes, and the response
// of the samples touching colliders is integrated over the triangles into its block.
#include "world/tavik_discretization_components.h"
#include "world/tavik_query_components.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_pair_params.h"
#include "contact/tavik_deformable_async_response.h"
#include "contact/tavik_point_cloud_contact.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_scene_components.h"
#include "world/tavik_simulation.h"
#include "shell/tavik_shell_components.h"

#include <tavik/span.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

#include <vector>

namespace tavik::shell {

// Sample s = triangle · k + q: weight and position of point q of the triangle at displacement u
// (sum_a N_a(q) (X_a + u_a)); u empty: the rest positions.
void UpdateContactSamples(const CFemSurfaceDiscretization& surface, Span<const float> u, ContactSamples& samples,
                          const CActiveBoundaryFaces* activeFaces = nullptr);

// Current bounds: the box of the triangle mesh's nodes at the final displacement of TS, in the
// shell's frame, grown by a point cloud's sphere radius.
template <TimeStep TS>
void UpdateBounds(entt::get_t<TagShellActor>, const CTriangularMesh& mesh, const CFinalDisplacementRef<TS>& u,
                  const CPointCloudColliderParams* cloud, CBoundingVolume<TimeStep::Current>& bounds);

// The current samples and bounds (the box of the deformed nodes, local frame) of the listed
// shells; the stage-start samples with TimeStep::StageStart.
template <TimeStep TS>
void UpdateShellContactGeometry(entt::registry& registry, const std::vector<entt::entity>& shells);

// The response of the samples in contact, integrated over their triangles and added to the block;
// a shell without active one-way collisions ends with an empty response and an unchanged block.
void AssembleAsyncContact(const AssemblyParams& params, entt::entity entity, entt::get_t<TagShellActor, TagUseContact>,
                          ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                          ecs::CtxGlobal<const CSimulationParams> simulation, const CTimeIntegratorState& state,
                          ContactResponseRead read, const CFemSurfaceDiscretization& surface,
                          const CContactLocal2GlobalMap& map, const CContactNodalBasedStructure& structure,
                          const CContactSamples<TimeStep::Current>& samples, const CColliderInfo& collider,
                          CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                          const CRootTransform& root, CDeformablePointAsyncCollisionsResponse& response,
                          CActorSnle& snle);

}  // namespace tavik::shell
