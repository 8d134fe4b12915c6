#pragma once
// The sample mesh of a reduced-order actor (hyper-reduction): the tetrahedra whose elastic energy
// stands for the whole volume and the boundary faces that stand for its contact, from a sample
// mesh stored with the shape, a regular stride, or a list of tetrahedra.
#include <tavik/experimental_rom_params.h>
#include <tavik/span.h>

#include <world/tavik_discretization_components.h>
#include <shape/tavik_shape.h>

#include <memory>

#include <tavik_core/ecs/registry.h>

namespace tavik {

// The named sample mesh's tetrahedra with its weights; a missing name is a failed check.
CActiveVolumeElements CreateActiveVolumeElements(const experimental::SampleMeshInitFromFile& init,
                                                 const TetrahedralMeshShape& tetMeshShape);
// Every volumeStepSize-th tetrahedron from 0 (none for kNoElements), without weights.
CActiveVolumeElements CreateActiveVolumeElements(const experimental::SampleMeshInitRandomSampling& init,
                                                 const TetrahedralMeshShape& tetMeshShape);
// The listed tetrahedra as given (order and repeats kept), without weights.
CActiveVolumeElements CreateActiveVolumeElements(const experimental::SampleMeshInitFromSpecificVolumeElements& init,
                                                 const TetrahedralMeshShape& tetMeshShape);

// The named sample mesh's boundary faces with its weights.
CActiveBoundaryFaces CreateActiveBoundaryFaces(const experimental::SampleMeshInitFromFile& init,
                                               const TetrahedralMeshShape& tetMeshShape,
                                               const CFemBoundaryDiscretization& boundary);
// Every boundaryStepSize-th boundary face from 0 (none for kNoElements), without weights.
CActiveBoundaryFaces CreateActiveBoundaryFaces(const experimental::SampleMeshInitRandomSampling& init,
                                               const TetrahedralMeshShape& tetMeshShape,
                                               const CFemBoundaryDiscretization& boundary);
// The boundary faces owned by the listed tetrahedra, in face order, without weights.
CActiveBoundaryFaces CreateActiveBoundaryFaces(const experimental::SampleMeshInitFromSpecificVolumeElements& init,
                                               const TetrahedralMeshShape& tetMeshShape,
                                               const CFemBoundaryDiscretization& boundary);

// The stride selection over one face type of the boundary discretization.
template <typename BoundaryFaceT>
CActiveBoundaryFaces CreateActiveBoundaryFaces(const experimental::SampleMeshInitRandomSampling& init,
                                               const std::shared_ptr<const TetrahedralMesh>& mesh,
                                               Span<const BoundaryFaceT> faces);

namespace rom {
// After the actor's active boundary faces changed (set, swapped, put aside or restored): its
// current and stage-start contact samples over the faces now active, with their sample trees built
// again over them.
void RefreshContactSamples(entt::registry& registry, entt::entity e);
}  // namespace rom

}  // namespace tavik
