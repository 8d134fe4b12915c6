/*
 * Work on reduced-order soft actors once a step's contacts are known: re-selecting the active
 * boundary faces and recording the reduced state. The selection lowers one distance per face from
 * the asynchronous and synchronous contacts, hands these with the deformed face centroids to the
 * hierarchy manager, and writes the chosen faces back with their weights. The active nodes are
 * then recomputed from the faces, and the contact samples are refreshed last so that they follow
 * the new selection.
 */
#include <rom/tavik_soft_rom_active_elements.h>

#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collider_components.h>
#include <ecs/tavik_ecs_invoker.h>
#include <rom/tavik_soft_rom_components.h>
#include <rom/tavik_soft_rom_sample_mesh.h>
#include <soft/tavik_soft_recentering.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_recording_data.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <limits>
#include <variant>

namespace tavik::rom {

namespace tavik_soft_rom_active_elements_local {

using OnePointFaces = FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 1>>;

// Keeps the minimum per face over the collision records, so a face hit by several colliders ends
// with its closest distance: 0.02 and then -0.01 leave -0.01. A sample index is used directly as a
// face index, which holds only with one quadrature point per face. Indices outside the array are
// skipped, as are samples without a matching distance.
template <ContactType CT>
void LowerFaceDistances(const CActiveCollisions<CT, TimeStep::Current>& collisions, DynamicArray<float>& distances) {
    for (const ActiveCollision& record : collisions) {
        const ContactDetectionResult& r = record.result;
        for (size_t i = 0; i < r.sampleIndices.size() && i < r.sdfInfo.distances.size(); ++i) {
            const auto face = size_t(r.sampleIndices[i]);
            if (face < distances.size()) distances[face] = std::min(distances[face], r.sdfInfo.distances[i]);
        }
    }
}

void Swap(entt::get_t<TagRomActor>, ecs::CtxGlobal<const CSceneTime> time, const CRomCommonProperties& common,
          const CDynamicSampleMeshStrategy<experimental::DynamicSampleMeshBsh>& strategy, const CTetrahedralMesh& mesh,
          const CActiveVolumeElements& volume, CActiveBoundaryFaces& faces, CActiveUniqueNodes& nodes,
          const CFemBoundaryDiscretization& boundary, const soft::DisplacementSlice<TimeStep::Current>& u,
          const CRootTransform& root, const CActiveCollisions<ContactType::Async, TimeStep::Current>& async,
          const CActiveCollisions<ContactType::Sync, TimeStep::Current>& sync, const CRequiresFarSdfEvaluation& far,
          hyper::CDynamicSampleMeshBshManager& manager) {
    // The rest of the function relies on one sample per face, so another boundary element leaves
    // faces, nodes and manager as they were.
    const auto* onePoint = std::get_if<OnePointFaces>(&boundary.variant);
    if (onePoint == nullptr) {
        TAVIK_LOG(LogChannel::Warning,
                  "Dynamic BSH Hyper-Reduction: FEM boundary discretization is not P1Q1_1. This is incompatible with "
                  "dynamic BSH-based hyper-reduction. Please pass P1Q1 as the desired boundary element to "
                  "SoftActorParams upon actor creation. Dynamic BSH Hyper-Reduction is disabled.");
        return;
    }
    // The work arrays draw on a stack block through a first-in, last-out allocator; centroids is
    // declared after distances and so is destroyed before it, as that order requires.
    alignas(16) std::byte inlineBlock[32768];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    const size_t F = onePoint->femElements.size();
    DynamicArray<float> distances(F, &scratch);
    // Infinity marks a face without a contact sample in this step; any finite distance replaces it
    // through the minimum.
    for (float& d : distances) d = std::numeric_limits<float>::infinity();
    LowerFaceDistances(async, distances);
    LowerFaceDistances(sync, distances);
    const Span<const NdArray<float, 3>> X = mesh.mesh->GetCoordinates();
    const Span<const NdArray<int, 3>> triangles = mesh.mesh->GetBoundaryFacesConnectivity();
    DynamicArray<NdArray<float, 3>> centroids(triangles.size(), &scratch);
    for (size_t f = 0; f < triangles.size(); ++f) {
        NdArray<float, 3> sum{0, 0, 0};
        for (const int a : triangles[f]) {
            // Displacements are stored three per node, so node 4 reads entries 12, 13 and 14. They
            // are added in the local frame, before the root transform takes the deformed point to
            // world space.
            const NdArray<float, 3> x = TransformPoint(
                root.worldFromLocal, {X[size_t(a)][0] + u.value(3 * a), X[size_t(a)][1] + u.value(3 * a + 1),
                                      X[size_t(a)][2] + u.value(3 * a + 2)});
            for (size_t c = 0; c < 3; ++c) sum[c] += x[c];
        }
        centroids[f] = {sum[0] / 3, sum[1] / 3, sum[2] / 3};
    }
    hyper::DynamicSampleMeshBshManager& bsh = manager.manager;
    // The manager gets the time at the end of the step, total plus delta, and the faces that are
    // still active from the last selection. This has to come before UpdateActiveFaces below, which
    // overwrites that list.
    bsh.Update(Span<const NdArray<float, 3>>(centroids.data(), centroids.size()),
               Span<const int>(faces._activeFaces.data(), faces._activeFaces.size()),
               Span<const float>(distances.data(), distances.size()), time->_totalSeconds + time->_deltaSeconds,
               manager.maxSdfDecreaseRate, far.distance);
    // The face budget is a fraction of all boundary faces, rounded down: a density of 0.25 over
    // 1003 faces gives 250.
    bsh.ComputeActiveBoundaryFaces(int(std::floor(strategy.settings.maxSubsamplingDensity * float(F))),
                                   strategy.settings.activationDistance);
    TAVIK_ASSERT(faces._numQuadPerFace == 1, "_numQuadPerFace == BoundaryFaceT::kNumQuadPoints");
    faces.UpdateActiveFaces(bsh.GetActiveSamples(), ElementsOf(*onePoint), bsh.GetWeights());
    // Recompute reads the active faces, so it must follow their update; otherwise the node set
    // would still belong to the former selection.
    nodes.Recompute(volume, faces);
    // Each active node brings three equations. With 36 reduced DoFs, 11 nodes give 33 and warn,
    // while 12 give exactly 36 and pass. The new selection stays in force either way.
    if (3 * isize(nodes._nodes) < common.properties.numDofs)
        TAVIK_LOG(LogChannel::Warning,
                  "Underdetermined ROM problem after mesh swapping: Number of active node DoFs < ROM DoFs.");
}

void RecordRomAmplitudes(entt::get_t<TagRomActor>, const CRomModeAmplitudes& amplitudes, CRecordingData& record) {
    const int dims[1] = {amplitudes.value.Rows()};
    RecordDataset<float>("romAmplitudes", Span<const int>(dims, 1),
                         Span<const float>(amplitudes.value.data(), size_t(amplitudes.value.Rows())), record);
}

void RecordRomRigidTransform(entt::get_t<TagRomActor>, const CRigidState<TimeStep::Current>& rigid,
                             CRecordingData& record) {
    const TransformRT& T = rigid.value;
    const float values[7] = {T.translation[0], T.translation[1], T.translation[2], T.rotation.x,
                             T.rotation.y,     T.rotation.z,     T.rotation.w};
    const int dims[1] = {7};
    RecordDataset<float>("romRigidTransform", Span<const int>(dims, 1), Span<const float>(values, 7), record);
}

}  // namespace tavik_soft_rom_active_elements_local

// Swap returns void, so its early exit on other face types looks the same here as a full
// selection; only a false result of the invocation itself skips the refresh.
void SwapActiveElements(entt::registry& registry, entt::entity e) {
    if (!ecs::TryInvokeOnEntity(&tavik_soft_rom_active_elements_local::Swap, registry, e)) return;
    RefreshContactSamples(registry, e);
}

void RecordingPipeline(entt::registry& registry, Span<const entt::entity> entities) {
    using namespace tavik_soft_rom_active_elements_local;
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker;
    // Amplitudes are handled for the whole list first, then the rigid transforms, so the two
    // datasets are written in separate passes.
    invoker.InvokeForEachEntityInSet(&RecordRomAmplitudes, registry, entities);
    invoker.InvokeForEachEntityInSet(&RecordRomRigidTransform, registry, entities);
}

}  // namespace tavik::rom
