/*
 * Computes nodal displacements in the world from mode amplitudes: the modes and the shift give a
 * displacement in the actor's own frame, which the rigid state then carries about the pivot. The
 * displacement vector is used in place, first for the local and then for the world result, so the
 * two stages cannot be swapped. The auxiliary positions are a work buffer in between. One entry
 * point also fills the Jacobian, and both share the same local step.
 */
#include <rom/tavik_soft_rom_linear_displacement.h>

#include <tavik_core/rom/linear_rom.h>
#include <tavik_core/rom/rigid_transform.h>

#include <variant>

namespace tavik::rom::linear {

namespace {

ConstJacobianView View(const DenseMatrix& B) { return {B.data(), B.Rows(), B.Cols(), B.LeadingDimension()}; }

// local displacement B q + s of the subset's nodes, the others zero
void LocalDisplacement(NodeSubset subset, const CRomLinearBasis& basis, const CRomModeAmplitudes& amplitudes,
                       const CRomShiftVector& shift, VectorXf& displacement) {
    // Clearing first also removes values of nodes that were active in an earlier call but are not
    // in this subset.
    displacement.Fill(0.0f);
    const VectorView u(displacement.data(), displacement.Rows());
    impl::DisplacementFromBasis(subset, View(basis.ActiveBasis()), amplitudes.value, u);
    AddAffineShiftVector(subset, shift.value, u);
}

}  // namespace

template <bool kAllNodes>
void ResolveDisplacementAndJacobian(entt::get_t<TagRomActor>, ecs::OptionalTag<TagRomActorFixRigidTransformInSolve> fixRigid,
                                    const CRomLinearBasis& basis, const CRomModeAmplitudes& amplitudes,
                                    const CRomShiftVector& shift, CurrentDisplacementSlice& displacement,
                                    CRomJacobian& jacobian, const CTetrahedralMesh& mesh,
                                    const CRigidState<TimeStep::Current>& rigidState, const CMeshPivot& pivot,
                                    CAuxiliaryPositionsForRomRigidTransform& positions,
                                    const CActiveUniqueNodes* activeNodes) {
    // A default subset stands for all nodes, so an actor without a sample mesh takes the same path
    // as one with it.
    NodeSubset subset;
    if (!kAllNodes && activeNodes) subset = NodeSubset(activeNodes->_nodes.data(), activeNodes->_nodes.size());
    DenseMatrix& J = std::get<DenseMatrix>(jacobian.variant);
    // Rows of nodes outside the subset are not written below, so stale entries must be cleared
    // here.
    J.Fill(0.0f);
    LocalDisplacement(subset, basis, amplitudes, shift, displacement.value);
    const ConstJacobianView B = View(basis.ActiveBasis());
    // Reads the local displacement just computed and overwrites it with the world one. The last
    // argument asks for the six rigid columns; it has to agree with the DOF count from creation,
    // where the same tag left those six out.
    rigid_transform::details::TransformDisplacementsAndJacobianImpl(
        *mesh.mesh, subset, pivot.pivot, rigidState.value, VectorView(positions.value.data(), positions.value.Rows()),
        VectorView(displacement.value.data(), displacement.value.Rows()), &B, &J, !fixRigid.HasTag());
}

template <bool kAllNodes>
void ResolveDisplacement(entt::get_t<TagRomActor>, const CRomLinearBasis& basis, const CRomModeAmplitudes& amplitudes,
                         const CRomShiftVector& shift, CurrentDisplacementSlice& displacement,
                         const CTetrahedralMesh& mesh, const CRigidState<TimeStep::Current>& rigidState,
                         const CMeshPivot& pivot, CAuxiliaryPositionsForRomRigidTransform& positions,
                         const CActiveUniqueNodes* activeNodes) {
    NodeSubset subset;
    if (!kAllNodes && activeNodes) subset = NodeSubset(activeNodes->_nodes.data(), activeNodes->_nodes.size());
    LocalDisplacement(subset, basis, amplitudes, shift, displacement.value);
    // Both views refer to the components' storage, so the steps below write straight into them.
    const VectorView x(positions.value.data(), positions.value.Rows());
    const VectorView u(displacement.value.data(), displacement.value.Rows());
    rigid_transform::details::ComputePositions(*mesh.mesh, subset, u, x);
    // Positions, not displacements, are rotated, because a rotation acts on the whole offset from
    // the pivot. In one dimension with no rotation, rest 1, local displacement 0.5 and translation
    // 2 give position 1.5, then 3.5. Subtracting the rest coordinate leaves a world displacement
    // of 2.5.
    TransformBatch(rigidState.value, x, u, rigid_transform::details::PivotPreTransform(pivot.pivot),
                   rigid_transform::details::PivotPostTransform(pivot.pivot), subset);
    rigid_transform::details::SubtractMeshCoordinates(*mesh.mesh, subset, u);
}

template void ResolveDisplacementAndJacobian<false>(entt::get_t<TagRomActor>,
                                                    ecs::OptionalTag<TagRomActorFixRigidTransformInSolve>,
                                                    const CRomLinearBasis&, const CRomModeAmplitudes&,
                                                    const CRomShiftVector&, CurrentDisplacementSlice&, CRomJacobian&,
                                                    const CTetrahedralMesh&, const CRigidState<TimeStep::Current>&,
                                                    const CMeshPivot&, CAuxiliaryPositionsForRomRigidTransform&,
                                                    const CActiveUniqueNodes*);
template void ResolveDisplacement<true>(entt::get_t<TagRomActor>, const CRomLinearBasis&, const CRomModeAmplitudes&,
                                        const CRomShiftVector&, CurrentDisplacementSlice&, const CTetrahedralMesh&,
                                        const CRigidState<TimeStep::Current>&, const CMeshPivot&,
                                        CAuxiliaryPositionsForRomRigidTransform&, const CActiveUniqueNodes*);

}  // namespace tavik::rom::linear
