#pragma once
// The world displacement of a linear reduced-order actor, u = B q + s carried by its rigid frame
// about the mesh pivot: for the active unique nodes with the reduced-order Jacobian during Newton
// iterations, and for every node at the end of a stage.
#include <tavik/state_enums.h>
#include <tavik_core/utils/vector_component.h>

#include <world/tavik_discretization_components.h>
#include <ecs/tavik_ecs_system_params.h>
#include <rom/tavik_rom_jacobian.h>
#include <rom/tavik_soft_rom_components.h>
#include <world/tavik_common_components.h>

namespace tavik::rom {

using CurrentDisplacementSlice = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, TimeStep::Current>;

namespace linear {

// kAllNodes false: the displacement of the active unique nodes (every node without them; the
// others read zero) and the Jacobian (zero rows for the others), six rigid columns leading unless
// the actor carries TagRomActorFixRigidTransformInSolve. The Jacobian must already have its shape.
template <bool kAllNodes>
void ResolveDisplacementAndJacobian(entt::get_t<TagRomActor>, ecs::OptionalTag<TagRomActorFixRigidTransformInSolve> fixRigid,
                                    const CRomLinearBasis& basis, const CRomModeAmplitudes& amplitudes,
                                    const CRomShiftVector& shift, CurrentDisplacementSlice& displacement,
                                    CRomJacobian& jacobian, const CTetrahedralMesh& mesh,
                                    const CRigidState<TimeStep::Current>& rigidState, const CMeshPivot& pivot,
                                    CAuxiliaryPositionsForRomRigidTransform& positions,
                                    const CActiveUniqueNodes* activeNodes);

// kAllNodes true: the displacement of every node.
template <bool kAllNodes>
void ResolveDisplacement(entt::get_t<TagRomActor>, const CRomLinearBasis& basis, const CRomModeAmplitudes& amplitudes,
                         const CRomShiftVector& shift, CurrentDisplacementSlice& displacement,
                         const CTetrahedralMesh& mesh, const CRigidState<TimeStep::Current>& rigidState,
                         const CMeshPivot& pivot, CAuxiliaryPositionsForRomRigidTransform& positions,
                         const CActiveUniqueNodes* activeNodes);

extern template void ResolveDisplacementAndJacobian<false>(entt::get_t<TagRomActor>,
                                                           ecs::OptionalTag<TagRomActorFixRigidTransformInSolve>,
                                                           const CRomLinearBasis&, const CRomModeAmplitudes&,
                                                           const CRomShiftVector&, CurrentDisplacementSlice&,
                                                           CRomJacobian&, const CTetrahedralMesh&,
                                                           const CRigidState<TimeStep::Current>&, const CMeshPivot&,
                                                           CAuxiliaryPositionsForRomRigidTransform&,
                                                           const CActiveUniqueNodes*);
extern template void ResolveDisplacement<true>(entt::get_t<TagRomActor>, const CRomLinearBasis&, const CRomModeAmplitudes&,
                                               const CRomShiftVector&, CurrentDisplacementSlice&,
                                               const CTetrahedralMesh&, const CRigidState<TimeStep::Current>&,
                                               const CMeshPivot&, CAuxiliaryPositionsForRomRigidTransform&,
                                               const CActiveUniqueNodes*);

}  // namespace linear

}  // namespace tavik::rom
