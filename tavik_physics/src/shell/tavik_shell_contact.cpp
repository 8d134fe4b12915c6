/*
 * Keeps a shell's contact samples and bounds in step with its displacements and assembles its
 * one-way contact response. UpdateShellContactGeometry walks a list of entities, refreshes the
 * samples of each one that has matching data and, for the current time step only, invokes the
 * bounds update as well. AssembleAsyncContact later reads the current samples, so they must be
 * refreshed after the displacements change and before assembly. The interpolation and the response
 * integration themselves are shared deformable-body routines, specialised here for triangles.
 */
#include "shell/tavik_shell_contact.h"

#include "deformable/tavik_deformable_one_way_contact.h"
#include "contact/tavik_point_cloud_contact.h"
#include "ecs/tavik_ecs_invoker.h"
#include "soft/tavik_soft_contact.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <variant>

namespace tavik::shell {

// The two callables tell the shared interpolation how to read a triangle: its node indices, looked
// up by element index, and the integration weight of point q.
void UpdateContactSamples(const CFemSurfaceDiscretization& surface, Span<const float> u, ContactSamples& samples,
                          const CActiveBoundaryFaces* activeFaces) {
    deformable::InterpolateContactSamples<3>(
        surface, u, activeFaces, [](const auto& triangle) { return triangle.triangles[size_t(triangle.elementIndex)]; },
        [](const auto& triangle, int q) { return triangle.integrationWeights[q]; }, samples);
}

template <TimeStep TS>
void UpdateBounds(entt::get_t<TagShellActor>, const CTriangularMesh& mesh, const CFinalDisplacementRef<TS>& u,
                  const CPointCloudColliderParams* cloud, CBoundingVolume<TimeStep::Current>& bounds) {
    const Span<const NdArray<float, 3>> rest = mesh.mesh->GetCoordinates();
    // A displacement that does not hold three values per mesh node leaves the previous bounds in
    // place.
    if (size_t(u.size) != 3 * rest.size()) return;
    Aabb box = soft::NodeBounds(rest, u.View());
    // a point cloud's spheres reach past its nodes
    if (cloud != nullptr)
        for (int c = 0; c < 3; ++c) {
            // With a radius of 0.1, an extent of 0 to 1 becomes -0.1 to 1.1, so spheres centred on
            // the outermost nodes stay inside the box.
            box.min[c] -= cloud->radius;
            box.max[c] += cloud->radius;
        }
    // Written to the current bounds whichever time step the displacement was taken from.
    bounds.localShape = box;
}

// The template bodies live in this source file, so both time steps are instantiated explicitly for
// callers that see just the declaration.
template void UpdateBounds<TimeStep::Current>(entt::get_t<TagShellActor>, const CTriangularMesh&,
                                              const CFinalDisplacementRef<TimeStep::Current>&,
                                              const CPointCloudColliderParams*, CBoundingVolume<TimeStep::Current>&);
template void UpdateBounds<TimeStep::StageStart>(entt::get_t<TagShellActor>, const CTriangularMesh&,
                                                 const CFinalDisplacementRef<TimeStep::StageStart>&,
                                                 const CPointCloudColliderParams*, CBoundingVolume<TimeStep::Current>&);

template <TimeStep TS>
void UpdateShellContactGeometry(entt::registry& registry, const std::vector<entt::entity>& shells) {
    for (const entt::entity e : shells) {
        auto* samples = registry.try_get<CContactSamples<TS>>(e);
        const auto* u = registry.try_get<DisplacementSlice<TS>>(e);
        const auto* surface = registry.try_get<CFemSurfaceDiscretization>(e);
        const CTriangularMesh* mesh = registry.try_get<CTriangularMesh>(e);
        // Entities lacking any of these components are skipped without an error, so the list may
        // hold shells that take no part in contact.
        if (samples == nullptr || u == nullptr || surface == nullptr || mesh == nullptr) continue;
        const Span<const float> values(u->value.data(), size_t(u->value.Rows()));
        // Guards the interpolation against a displacement vector sized for another node count;
        // such a shell keeps its old samples and bounds.
        if (values.size() != 3 * size_t(mesh->mesh->GetNumNodes())) continue;
        UpdateContactSamples(*surface, values, samples->samples, registry.try_get<CActiveBoundaryFaces>(e));
        // A stage-start pass stops at the samples, so it cannot replace the current bounds with
        // those of an older state.
        if constexpr (TS == TimeStep::Current) ecs::TryInvokeOnEntity(&UpdateBounds<TS>, registry, e);
    }
}

template void UpdateShellContactGeometry<TimeStep::Current>(entt::registry&, const std::vector<entt::entity>&);
template void UpdateShellContactGeometry<TimeStep::StageStart>(entt::registry&, const std::vector<entt::entity>&);

void AssembleAsyncContact(const AssemblyParams& params, entt::entity entity, entt::get_t<TagShellActor, TagUseContact>,
                          ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                          ecs::CtxGlobal<const CSimulationParams> simulation, const CTimeIntegratorState& state,
                          ContactResponseRead read, const CFemSurfaceDiscretization& surface,
                          const CContactLocal2GlobalMap& map, const CContactNodalBasedStructure& structure,
                          const CContactSamples<TimeStep::Current>& samples, const CColliderInfo& collider,
                          CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                          const CRootTransform& root, CDeformablePointAsyncCollisionsResponse& response,
                          CActorSnle& snle) {
    // The 3 matches the three displacements per node, as in the 3 x 3 blocks of the body Hessian.
    deformable::AssembleOneWayContact<CFemSurfaceDiscretization, 3>(
        params, entity, queryActiveContacts, simulation, state, read, surface, map, structure, samples, collider,
        activeCollisions, root, response, snle, "shell");
}

}  // namespace tavik::shell
