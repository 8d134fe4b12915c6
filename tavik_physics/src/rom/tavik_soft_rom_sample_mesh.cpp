/*
 * Turns the sample mesh settings of a reduced-order actor into its sets of active tetrahedra and
 * boundary faces, and rebuilds contact samples when the face set has changed. Each creation
 * overload collects element indices (looked up by name, strided, or derived from a list of
 * tetrahedra) and passes them on with the shape's mesh; the boundary overloads first resolve which
 * face type the discretization holds. Only a named sample mesh brings weights, the other sources
 * pass an empty span. The refresh reads whatever face set the entity carries at that moment, so
 * the new set must be in place before it runs.
 */
#include <rom/tavik_soft_rom_sample_mesh.h>

#include <contact/tavik_contact_components.h>
#include <deformable/tavik_deformable.h>
#include <soft/tavik_soft_contact.h>

#include <tavik_core/utils/debug_inl.h>

#include <unordered_set>
#include <variant>
#include <vector>

namespace tavik {

namespace {

// 0, s, 2s, ... below count; nothing for kNoElements
std::vector<int> Stride(int stepSize, int count) {
    std::vector<int> ids;
    // The sentinel is handled before the range check, so it means an empty selection and not an
    // invalid step.
    if (stepSize == experimental::kNoElements) return ids;
    TAVIK_CHECK(stepSize >= 1, "Invalid stepSize: must be kNoElements (%d) or >= 1", experimental::kNoElements);
    if (stepSize < 1) return ids;
    // A step of 4 over 10 elements gives 0, 4, 8; a step at or above count leaves just element 0,
    // and a count of 0 leaves nothing.
    for (int i = 0; i < count; i += stepSize) ids.push_back(i);
    return ids;
}

// The result points into the shape's own map, so it must not outlive that map entry. Callers test
// for nullptr and return an empty set, which covers the case where execution goes on after the
// failed check.
const SampleMeshInfo* FindSampleMesh(const experimental::SampleMeshInitFromFile& init,
                                     const TetrahedralMeshShape& tetMeshShape) {
    const auto it = tetMeshShape.GetSampleMeshes().find(std::string(init.sampleMeshName.data(), init.sampleMeshName.size()));
    TAVIK_CHECK(it != tetMeshShape.GetSampleMeshes().end(), "Could not find sample mesh");
    return it == tetMeshShape.GetSampleMeshes().end() ? nullptr : &it->second;
}

// f(faces) with the face elements of the boundary discretization's alternative
template <typename F>
CActiveBoundaryFaces WithFaces(const CFemBoundaryDiscretization& boundary, F&& f) {
    // The lambda is compiled once per alternative of the variant, so f has to accept a span of
    // each face type. The span views the discretization's storage without copying it.
    return std::visit([&](const auto& discretization) { return f(Span(discretization.femElements.data(), discretization.femElements.size())); },
                      boundary.variant);
}

}  // namespace

CActiveVolumeElements CreateActiveVolumeElements(const experimental::SampleMeshInitFromFile& init,
                                                 const TetrahedralMeshShape& tetMeshShape) {
    const SampleMeshInfo* sampleMesh = FindSampleMesh(init, tetMeshShape);
    if (!sampleMesh) return {};
    const DynamicArray<int>& elems = sampleMesh->volumeElements;
    const DynamicArray<float>& weights = sampleMesh->volumeElementWeights;
    TAVIK_CHECK(elems.size() == weights.size());
    // Weights pair with elements by position, so lists of different length give an empty set
    // instead of a partial pairing.
    if (elems.size() != weights.size()) return {};
    return CActiveVolumeElements(tetMeshShape._mesh, elems, weights);
}

CActiveVolumeElements CreateActiveVolumeElements(const experimental::SampleMeshInitRandomSampling& init,
                                                 const TetrahedralMeshShape& tetMeshShape) {
    const std::vector<int> ids = Stride(init.volumeStepSize, tetMeshShape._mesh->GetNumElements());
    return CActiveVolumeElements(tetMeshShape._mesh, ids, Span<const float>());
}

CActiveVolumeElements CreateActiveVolumeElements(const experimental::SampleMeshInitFromSpecificVolumeElements& init,
                                                 const TetrahedralMeshShape& tetMeshShape) {
    return CActiveVolumeElements(tetMeshShape._mesh, init.volumeElements, Span<const float>());
}

CActiveBoundaryFaces CreateActiveBoundaryFaces(const experimental::SampleMeshInitFromFile& init,
                                               const TetrahedralMeshShape& tetMeshShape,
                                               const CFemBoundaryDiscretization& boundary) {
    const SampleMeshInfo* sampleMesh = FindSampleMesh(init, tetMeshShape);
    if (!sampleMesh) return {};
    const DynamicArray<int>& activeBoundaryFaceIndices = sampleMesh->boundaryElements;
    const DynamicArray<float>& activeBoundaryFaceWeights = sampleMesh->boundaryElementWeights;
    TAVIK_CHECK(activeBoundaryFaceIndices.size() == activeBoundaryFaceWeights.size());
    if (activeBoundaryFaceIndices.size() != activeBoundaryFaceWeights.size()) return {};
    return WithFaces(boundary, [&](auto faces) {
        return CActiveBoundaryFaces(tetMeshShape._mesh, activeBoundaryFaceIndices, faces, activeBoundaryFaceWeights);
    });
}

template <typename BoundaryFaceT>
CActiveBoundaryFaces CreateActiveBoundaryFaces(const experimental::SampleMeshInitRandomSampling& init,
                                               const std::shared_ptr<const TetrahedralMesh>& mesh,
                                               Span<const BoundaryFaceT> faces) {
    // The stride runs over positions in the face list of the discretization, not over tetrahedra,
    // so two selected faces may belong to the same tetrahedron.
    const std::vector<int> ids = Stride(init.boundaryStepSize, int(faces.size()));
    return CActiveBoundaryFaces(mesh, Span<const int>(ids), faces, Span<const float>());
}

CActiveBoundaryFaces CreateActiveBoundaryFaces(const experimental::SampleMeshInitRandomSampling& init,
                                               const TetrahedralMeshShape& tetMeshShape,
                                               const CFemBoundaryDiscretization& boundary) {
    return WithFaces(boundary, [&](auto faces) { return CreateActiveBoundaryFaces(init, tetMeshShape._mesh, faces); });
}

CActiveBoundaryFaces CreateActiveBoundaryFaces(const experimental::SampleMeshInitFromSpecificVolumeElements& init,
                                               const TetrahedralMeshShape& tetMeshShape,
                                               const CFemBoundaryDiscretization& boundary) {
    // The set makes the ownership test cheap for each face and absorbs repeated tetrahedra, so a
    // face is selected at most once.
    const std::unordered_set<int> elements(init.volumeElements.begin(), init.volumeElements.end());
    std::vector<int> ids;
    const Span<const TetrahedralMesh::BoundaryFaceInfo> owners = tetMeshShape._mesh->GetBoundaryFaces();
    // With tetrahedra 4 and 9 listed and face owners 4, 2, 9, 4, the ids are 0, 2, 3. They are
    // positions in the mesh's boundary list but are used below to index the discretization's
    // faces, so both lists must keep the same order.
    for (int f = 0; f < int(owners.size()); ++f)
        if (elements.count(owners[size_t(f)].element) != 0) ids.push_back(f);
    return WithFaces(boundary, [&](auto faces) {
        return CActiveBoundaryFaces(tetMeshShape._mesh, Span<const int>(ids), faces, Span<const float>());
    });
}

namespace rom {

namespace tavik_soft_rom_sample_mesh_local {

template <TimeStep TS>
void Refill(entt::registry& registry, entt::entity e) {
    auto* samples = registry.try_get<CContactSamples<TS>>(e);
    const auto* u = registry.try_get<soft::DisplacementSlice<TS>>(e);
    const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(e);
    const auto* map = registry.try_get<CLocal2GlobalMap>(e);
    // An entity lacking one of these components is left untouched, so a refresh may be requested
    // without first testing for contact samples.
    if (samples == nullptr || u == nullptr || boundary == nullptr || map == nullptr) return;
    // the old tree is over the samples of before: no refit to the new ones
    samples->samples.bsh.reset();
    // The active faces are looked up here and not earlier, and the pointer may be null when the
    // actor has no sample mesh.
    soft::UpdateContactSamplePositions(*boundary, *map, Span<const float>(u->value.data(), size_t(u->value.Rows())),
                                       registry.try_get<CActiveBoundaryFaces>(e), samples->samples);
}

}  // namespace tavik_soft_rom_sample_mesh_local

void RefreshContactSamples(entt::registry& registry, entt::entity e) {
    using namespace tavik_soft_rom_sample_mesh_local;
    Refill<TimeStep::Current>(registry, e);
    Refill<TimeStep::StageStart>(registry, e);
    // The trees come last because they are built over the sample positions that both refills have
    // just written.
    deformable::BuildContactSampleTrees(registry, e);
}

}  // namespace rom

}  // namespace tavik
