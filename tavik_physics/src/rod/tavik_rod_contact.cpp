/*
 * Brings a rod's contact data up to date with its pose and hands contact assembly to the solver
 * shared with other deformables. UpdateRodContactGeometry drives this per rod: it first tries the
 * visual mesh path and otherwise interpolates samples on the centre line, then refreshes the
 * bounds for the current pose. AssembleAsyncContact reads the current samples, so they must be
 * refreshed after the pose moves and before assembly.
 */
#include "rod/tavik_rod_contact.h"

#include "deformable/tavik_deformable_one_way_contact.h"
#include "ecs/tavik_ecs_invoker.h"
#include "world/tavik_rod_components.h"
#include "rod/tavik_rod_visual_mesh.h"
#include "soft/tavik_soft_contact.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <variant>

namespace tavik::rod {

void UpdateContactSamples(const CFemSegmentDiscretization& segments, Span<const float> u, ContactSamples& samples,
                          const CActiveBoundaryFaces* activeFaces) {
    deformable::InterpolateContactSamples<4>(
        segments, u, activeFaces,
        [](const auto& segment) {
            // Element e runs from node e to node e + 1, and the modulo closes a loop: with 10
            // nodes, element 9 joins nodes 9 and 0.
            return NdArray<int, 2>{segment.elementIndex, (segment.elementIndex + 1) % segment.numNodes};
        },
        [](const auto& segment, int q) { return segment.weights[q]; }, samples);
}

// TS chooses only which displacement is read; the box goes to the Current volume either way.
template <TimeStep TS>
void UpdateBounds(entt::exclude_t<CFemSurfaceDiscretization>, const CPolylineMesh& polyline,
                  const CFinalDisplacementRef<TS>& u, const CPointCloudColliderParams* cloud,
                  CBoundingVolume<TimeStep::Current>& bounds) {
    // Four values per node are x, y, z and twist. On a size mismatch the earlier bounds stay as
    // they were.
    if (size_t(u.size) != 4 * polyline.nodes.size()) return;
    Aabb box = soft::NodeBounds(polyline.nodes, u.View(), 4);
    if (cloud != nullptr)
        for (int c = 0; c < 3; ++c) {
            // Both ends move outwards, so a radius of 0.1 turns the extent 0 to 1 into -0.1 to
            // 1.1.
            box.min[c] -= cloud->radius;
            box.max[c] += cloud->radius;
        }
    bounds.localShape = box;
}

// The template bodies live in this source file, so other sources can link only to the
// instantiations listed here. Another TimeStep needs another line.
template void UpdateBounds<TimeStep::Current>(entt::exclude_t<CFemSurfaceDiscretization>, const CPolylineMesh&,
                                              const CFinalDisplacementRef<TimeStep::Current>&,
                                              const CPointCloudColliderParams*, CBoundingVolume<TimeStep::Current>&);
template void UpdateBounds<TimeStep::StageStart>(entt::exclude_t<CFemSurfaceDiscretization>, const CPolylineMesh&,
                                                 const CFinalDisplacementRef<TimeStep::StageStart>&,
                                                 const CPointCloudColliderParams*, CBoundingVolume<TimeStep::Current>&);

template <TimeStep TS>
void UpdateRodContactGeometry(entt::registry& registry, const std::vector<entt::entity>& rods) {
    for (const entt::entity e : rods) {
        // A true result means the visual mesh supplied the contact positions, so the centre line
        // path below must not run for this rod as well.
        if (ecs::TryInvokeOnEntity(&UpdateRodVisualMeshContactPositions<TS>, registry, e)) {
            // the bounds of the mesh just deformed
            if constexpr (TS == TimeStep::Current)
                if (auto* bounds = registry.try_get<CBoundingVolume<TimeStep::Current>>(e))
                    WriteDeformedBounds(registry.get<CRodDeformedVisualNodes>(e), *bounds);
            continue;
        }
        auto* samples = registry.try_get<CContactSamples<TS>>(e);
        const auto* pose = registry.try_get<CRodPose<TS>>(e);
        const auto* segments = registry.try_get<CFemSegmentDiscretization>(e);
        const auto* polyline = registry.try_get<CPolylineMesh>(e);
        // A rod lacking one of these components is skipped without an error, and the loop goes on
        // to the next rod.
        if (samples == nullptr || pose == nullptr || segments == nullptr || polyline == nullptr) continue;
        const VectorXf& u = pose->value.displacements;
        const Span<const float> values(u.data(), size_t(u.Rows()));
        if (values.size() != 4 * polyline->nodes.size()) continue;
        UpdateContactSamples(*segments, values, samples->samples, registry.try_get<CActiveBoundaryFaces>(e));
        // Samples come from CRodPose but UpdateBounds reads CFinalDisplacementRef, so both must
        // describe the same displacements for the box to fit the samples. A StageStart pass leaves
        // the bounds alone.
        if constexpr (TS == TimeStep::Current) ecs::TryInvokeOnEntity(&UpdateBounds<TS>, registry, e);
    }
}

template void UpdateRodContactGeometry<TimeStep::Current>(entt::registry&, const std::vector<entt::entity>&);
template void UpdateRodContactGeometry<TimeStep::StageStart>(entt::registry&, const std::vector<entt::entity>&);

void AssembleAsyncContact(const AssemblyParams& params, entt::entity entity, entt::get_t<TagRodActor, TagUseContact>,
                          ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                          ecs::CtxGlobal<const CSimulationParams> simulation, const CTimeIntegratorState& state,
                          ContactResponseRead read, const CFemSegmentDiscretization& segments,
                          const CContactLocal2GlobalMap& map, const CContactNodalBasedStructure& structure,
                          const CContactSamples<TimeStep::Current>& samples, const CColliderInfo& collider,
                          CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                          const CRootTransform& root, CDeformablePointAsyncCollisionsResponse& response,
                          CActorSnle& snle) {
    deformable::AssembleOneWayContact<CFemSegmentDiscretization, 4>(
        params, entity, queryActiveContacts, simulation, state, read, segments, map, structure, samples, collider,
        activeCollisions, root, response, snle, "rod");
}

}  // namespace tavik::rod
