/*
 * Carries a reduced-order soft actor through a time step, from choosing its basis to projecting
 * the full-order system into the reduced one. The pre-step pipeline stages and commits a basis and
 * shifts the history; each stage then starts by moving the whole deformation into a shift vector
 * and zeroing the mode amplitudes. The solver's solutions or increments are written to the
 * amplitudes and the rigid frame, from which displacement and Jacobian are resolved again. The end
 * of each stage records nodal values, which the last function of the step combines. These
 * pipelines share state through components only, so their order matters.
 */
#include <rom/tavik_soft_rom_systems.h>

#include <constraint/tavik_compound.h>
#include <ecs/tavik_ecs_invoker.h>
#include <rom/tavik_soft_rom_linear_displacement.h>
#include <rom/tavik_soft_rom_neural_affine.h>
#include <soft/tavik_soft_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_integration.h>
#include <world/tavik_query_components.h>
#include <world/tavik_skinned_components.h>

#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/rom/rigid_transform.h>
#include <tavik_core/utils/arg_sort.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::rom {

namespace tavik_soft_rom_systems_local {

using integration::TimeTarget;
using DenseHessian = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using ConstDenseView = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Ext carries arguments that do not live in the registry, such as solver vectors; the calls below
// pass them in the order of the system's leading parameters. Args is deduced from the function
// pointer, so a system's signature is also its component query.
template <typename... Args, typename... Ext>
void RunOn(void (*system)(Args...), entt::registry& registry, Entities entities, Ext... ext) {
    const ecs::ForEachInvokerImpl<entt::type_list<>, Ext...> invoker{std::move(ext)...};
    invoker.InvokeForEachEntityInSet(system, registry, entities);
}

template <typename Slice>
void Resize(Slice& slice, int n) {
    // Existing values are kept when the size already matches, so callers must overwrite all
    // entries and not count on zeros.
    if (slice.value.Rows() != n) slice.value.Resize(n, 1);
}

// as many values as `to` holds
template <typename A, typename B>
void Copy(const A& from, B& to) {
    // The shorter vector sets the length: entries of the target beyond it keep their old values.
    const int n = std::min(from.Rows(), to.Rows());
    std::copy(from.data(), from.data() + n, to.data());
}

// Stages the required basis followed by the numAdaptiveBasis candidate modes that the last step's
// node contact forces (turned into the basis frame: out of the world by the root, then out of the
// rigid frame) excite most; the reference basis when there were none.
void StageContactForceInformedBasis(entt::get_t<TagRomActor>, const CRomAdaptiveBasisContactForceInformed& strategy,
                                    const CQueryNodeContactForces* contactForces, const CRootTransform* root,
                                    const CRigidState<TimeStep::Current>& rigid, CRomLinearBasis& basis) {
    TAVIK_ASSERT(contactForces && root, "contactForces && rootTransform",
                 "ContactForceInformedRomAdaptivityParams requires CQueryNodeContactForces and rootTransform.");
    const DenseMatrix& C = strategy.candidateBasis;
    TAVIK_ASSERT(!strategy.requiredBasis || (C.Rows() == strategy.requiredBasis->Rows()),
                 "!strategy.requiredBasis || (candidateBasis.Rows() == strategy.requiredBasis->Rows())",
                 "Inconsistent number of rows.");
    // The staged choice of an earlier step stays in force when the inputs are missing.
    if (contactForces == nullptr || root == nullptr) return;
    // Without forces there is nothing to rank, and only the flag changes: the alternative matrix
    // is kept but not selected.
    if (contactForces->forces.empty()) {
        basis._stagingIsAlternative = false;
        return;
    }
    const int p = strategy.requiredBasis ? strategy.requiredBasis->Cols() : 0;
    const int k = strategy.numAdaptiveBasis;
    const int m = C.Cols();
    // Required modes take the first p columns and the adaptive ones follow: p = 4 and k = 6 give
    // 10 columns, with adaptive modes in columns 4 to 9.
    basis._alternativeBasis.Resize(C.Rows(), p + k);
    for (int i = 0; i < C.Rows(); ++i)
        for (int j = 0; j < p; ++j) basis._alternativeBasis(i, j) = (*strategy.requiredBasis)(i, j);
    // The product maps basis-frame vectors to the world; for unit rotations its conjugate is the
    // inverse, so world forces can be compared with modes stored in the basis frame.
    const Quaternion toBasis = Conjugate(Multiply(root->worldFromLocal.rotation, rigid.value.rotation));
    // s += (C's three rows of the node)^T g, the modes along the lanes
    using namespace ::tavik::details;
    // Each score ends as the sum over nodes of mode displacement dot force, the work the contact
    // forces do per unit amplitude of that mode. It may be negative.
    std::vector<float> scores(size_t(m), 0.0f);
    DestinationAccessor<DestOp::Add, Accessor<float, 1, -1>> sum(Accessor<float, 1, -1>(scores.data(), m));
    for (const NodeContactForce& entry : contactForces->forces) {
        const NdArray<float, 3> g = Rotate(toBasis, entry.force);
        const int a = entry.node;
        // Node a uses rows 3a to 3a + 2, so an index whose rows do not all exist in the candidate
        // basis is skipped.
        if (a < 0 || 3 * a + 2 >= C.Rows()) continue;
        // The offset 3a * m relies on row-major storage, where the node's three rows of m values
        // lie one after another. One call then updates all m scores.
        DirectProductSimdAlongM<float>(sum, Accessor<const float, 1, -1>(C.data() + size_t(3 * a) * size_t(m), m),
                                       Accessor<const float, 1, 3>(g.data()), IntOrEmpty<-1>(m), IntOrEmpty<1>(),
                                       IntOrEmpty<3>(), Multiplier<void>());
    }
    // Amplitudes can take either sign, so only the size of a score matters. Negating it puts the
    // strongest first in an ascending sort: scores 2, -5, 1 become -2, -5, -1 and the order is 1,
    // 0, 2.
    for (float& score : scores) score = -std::fabs(score);
    const DynamicArray<int> order = ArgSort<int>(Span<const float>(scores.data(), scores.size()));
    for (int i = 0; i < k && i < m; ++i)
        for (int row = 0; row < C.Rows(); ++row) basis._alternativeBasis(row, p + i) = C(row, order[size_t(i)]);
    // This only marks the choice. The active basis and the sizes that depend on it stay as they
    // are until CommitStagedBasis runs.
    basis._stagingIsAlternative = true;
}

DenseHessian ZeroDense(int rows, int cols) {
    DenseHessian m;
    m.Resize(rows, cols);
    m.Fill(0.0f);
    return m;
}

// The blocks of a soft skinned part that follow its DoF count r: J_s (dense, one column per DoF),
// H J_s, the coupling residual and the two coupling blocks (r x n_q and n_q x r, each the other's
// mirrored partner), all zero until the next Jacobian update and assembly.
void ResizeSkinnedBlocks(int r, CSoftSkinnedJacobianDynamic* Js, CSoftSkinnedAssemblyScratchMemory* scratch,
                         CSkinnedInteractionSnle* coupling) {
    // A block-diagonal Jacobian is left as it is; only the dense form has one column per DoF of
    // the soft part.
    if (Js != nullptr && !Js->IsBlockDiagonal()) *Js = CSoftSkinnedJacobianDynamic(false, Js->Rows(), r);
    // Zero rows means that the scratch is not in use, so there is nothing to resize.
    if (scratch != nullptr && scratch->hJs.Rows() > 0) {
        scratch->hJs.Resize(scratch->hJs.Rows(), r);
        scratch->hJs.Fill(0.0f);
    }
    if (coupling == nullptr || coupling->residuals.size() != 2 || coupling->dresiduals.size() != 2) return;
    coupling->residuals[0].second.Resize(r, 1);
    coupling->residuals[0].second.Fill(0.0f);
    // The bone side does not depend on r, so its size is read back from its residual, the second
    // entry.
    const int nq = coupling->residuals[1].second.Rows();
    InteractionSnle::DResidual& softBones = coupling->dresiduals[0];
    InteractionSnle::DResidual& bonesSoft = coupling->dresiduals[1];
    softBones.matrix = OwningMatrixVariant<float>(ZeroDense(r, nq));
    bonesSoft.matrix = OwningMatrixVariant<float>(ZeroDense(nq, r));
    // The partner views hold raw pointers into the other block's storage, so they are taken only
    // after both matrices are in place. Code that later reallocates either block must bind both
    // views again.
    const DenseHessian& upper = std::get<DenseHessian>(softBones.matrix);
    const DenseHessian& lower = std::get<DenseHessian>(bonesSoft.matrix);
    softBones.symmetricPair.emplace(ConstDenseView(lower.data(), nq, r));
    bonesSoft.symmetricPair.emplace(ConstDenseView(upper.data(), r, nq));
}

void CommitStagedBasis(entt::get_t<TagRomActor>, CRomModeAmplitudes& amplitudes, CRomLinearBasis& basis,
                       CRomCommonProperties& common, CActorDofInfo& info, CRomJacobian& jacobian,
                       CReducedSparsityPattern& pattern, CActorSnle& snle, CSoftSkinnedJacobianDynamic* skinnedJacobian,
                       CSoftSkinnedAssemblyScratchMemory* skinnedScratch, CSkinnedInteractionSnle* coupling) {
    TAVIK_ASSERT(!basis._stagingIsAlternative || (basis._alternativeBasis.Rows() == basis._referenceBasis.Rows()));
    // The flag is switched before the size comparison, so a new basis with the same number of
    // columns also takes effect.
    basis._activeIsAlternative = basis._stagingIsAlternative;
    ModelProperties& p = common.properties;
    const int oldModes = p.numModes;
    const int newModes = basis.ActiveBasis().Cols();
    p.numModes = newModes;
    // Only the mode part changes, so adding the difference works whether or not the actor has
    // rigid DoFs. Going from 10 to 14 modes with a free frame takes the DoFs from 16 to 20 and the
    // solution size from 17 to 21.
    p.numDofs += newModes - oldModes;
    p.solutionSize += newModes - oldModes;
    // With an equal count all the storage below still fits. Its values belong to the old basis
    // until the next stage resolves the Jacobian.
    if (newModes == oldModes) return;
    amplitudes.value.Resize(newModes, 1);
    info = CActorDofInfo{p.numDofs, p.solutionSize};
    // The cast assigns just the graph base of the component, which becomes a fully dense pattern
    // of the new size.
    static_cast<Graph<int, int, DynamicArray>&>(pattern) = MakeDenseSparsityGraph(p.numDofs, p.numDofs);
    DenseMatrix J;
    J.Resize(p.numFullDofs, p.numDofs);
    J.Fill(0.0f);
    // The zero matrix only provides the size; PreStagePipeline computes the entries before a solve
    // uses them.
    jacobian.variant = std::move(J);
    snle.reducedResidual.Resize(p.numDofs, 1);
    snle.reducedResidual.Fill(0.0f);
    TAVIK_ASSERT(std::holds_alternative<DenseHessian>(snle.reducedDResidual),
                 "std::holds_alternative<Matrix<real>>(actorSnle.reducedDResidual)", "Expected dense reduced dresidual.");
    if (auto* H = std::get_if<DenseHessian>(&snle.reducedDResidual)) {
        H->Resize(p.numDofs, p.numDofs);
        H->Fill(0.0f);
    }
    // Runs last, with the DoF count already updated, so the skinned coupling gets the same size as
    // the reduced system.
    ResizeSkinnedBlocks(p.numDofs, skinnedJacobian, skinnedScratch, coupling);
}

void ShiftHistory(entt::get_t<TagRomActor>, const soft::DisplacementSlice<TimeStep::Current>& x,
                  soft::DisplacementSlice<TimeStep::Previous>& xPrev, soft::VelocitySlice<TimeStep::Current>& v,
                  soft::VelocitySlice<TimeStep::Previous>& vPrev, const CRigidState<TimeStep::Current>& rigid,
                  CRigidState<TimeStep::Previous>& rigidPrev, CRomVelocitySlice<TimeStep::Current>* romVelocity,
                  CRomVelocitySlice<TimeStep::Previous>* romVelocityPrev) {
    // Reduced velocities exist as a pair or not at all, since the shift below needs both source
    // and target.
    TAVIK_ASSERT((romVelocity != nullptr) == (romVelocityPrev != nullptr),
                 "(currRomVelocity != nullptr) == (prevRomVelocity != nullptr)",
                 "Either both or none of the ROM velocity slices should be provided.");
    rigidPrev.value = rigid.value;
    Copy(x.value, xPrev.value);
    Copy(v.value, vPrev.value);
    // Only velocities are cleared. The current displacement and rigid state keep their values,
    // from which the new step goes on.
    v.value.Fill(0.0f);
    if (romVelocity != nullptr && romVelocityPrev != nullptr) {
        Copy(romVelocity->value, romVelocityPrev->value);
        romVelocity->value.Fill(0.0f);
    }
}

void StageStartValues(entt::get_t<TagRomActor>, const CTimeIntegratorState& state,
                      CDisplacementStep& displacements, soft::DisplacementSlice<TimeStep::StageStart>& xs,
                      CVelocityStep<DisplacementLayer::Default>& velocities,
                      soft::VelocitySlice<TimeStep::StageStart>& vs) {
    // Writes the displacement and velocity at the start of the stage from the values recorded for
    // the step so far. RebaseOnStageStart reads the displacement, so it has to run afterwards.
    integration::details::ApplyTimeIntegration<TimeTarget::StageStart, std::monostate>(std::monostate{}, state,
                                                                                      displacements, xs);
    integration::details::ApplyTimeIntegration<TimeTarget::StageStart, std::monostate>(std::monostate{}, state,
                                                                                      velocities, vs);
}

// The frame at the evaluation point becomes the rigid state, and the stage-start displacement is
// carried into it: the exact inverse of the map ResolveDisplacement applies.
void RebaseOnStageStart(entt::get_t<TagRomActor>, FixRigid fixRigid, CRomModeAmplitudes& amplitudes,
                        CRomShiftVector& shift, CRigidState<TimeStep::Current>& rigid,
                        const soft::DisplacementSlice<TimeStep::StageStart>& xs, const CLocal2GlobalMap& map,
                        const CRigidTransformEvalPoint& point, const CTetrahedralMesh& mesh, const CMeshPivot& pivot,
                        CAuxiliaryPositionsForRomRigidTransform& positions,
                        CRigidState<TimeStep::StageStart>* stageStartRigid) {
    TransformRT frame;
    soft::ComputeTransformAtEvalPoint(soft::ConstVectorView(xs.value), map, point, frame);
    const NdArray<float, 3>& p = pivot.pivot;
    rigid.value.rotation = frame.rotation;
    // The rigid state rotates about the mesh pivot, so its translation is how far the frame origin
    // lies from the pivot. A frame at (2, 1, 0) with pivot (2, 0, 0) gives (0, 1, 0), and a frame
    // still at the pivot gives zero.
    rigid.value.translation = {frame.translation[0] - p[0], frame.translation[1] - p[1], frame.translation[2] - p[2]};
    if (!fixRigid.HasTag()) {
        TAVIK_ASSERT(stageStartRigid, "Missing CRigidState<TimeStep::StageStart>.");
        // Keeps the frame from which the solver's increments of this stage will move away; an
        // actor with a fixed frame needs no such copy.
        if (stageStartRigid != nullptr) stageStartRigid->value = rigid.value;
    }
    Resize(shift, xs.value.Rows());
    std::copy(xs.value.data(), xs.value.data() + xs.value.Rows(), shift.value.data());
    // Both views point into component storage, so they must be made after the resize above.
    const VectorView s(shift.value.data(), shift.value.Rows());
    const VectorView x(positions.value.data(), positions.value.Rows());
    // The rigid map acts on positions, not displacements: rest coordinates are added here, the
    // inverse frame is applied, and the rest coordinates are subtracted again at the end. The
    // result goes back into the shift vector through s.
    rigid_transform::details::ComputePositions(*mesh.mesh, {}, s, x);
    TransformBatch(Inverse(rigid.value), x, s, rigid_transform::details::PivotPreTransform(p),
                   rigid_transform::details::PivotPostTransform(p), {});
    rigid_transform::details::SubtractMeshCoordinates(*mesh.mesh, {}, s);
    // The shift now holds the complete deformation in the new frame, so zero amplitudes reproduce
    // the stage-start displacement. Amplitudes therefore measure the change within the stage,
    // which UpdateCurrentRomVelocity relies on.
    amplitudes.value.Fill(0.0f);
}

void SetFromSolution(ConstSolutionVector solution, entt::get_t<TagSoftActor, TagRomActor>, FixRigid fixRigid,
                     const CDofOffset& offset, const CRomCommonProperties& common, CRomModeAmplitudes& amplitudes,
                     CRigidState<TimeStep::Current>& rigid) {
    // A full solution is laid out by pose sizes, so the pose offset and the solution size go
    // together here.
    const ConstSolutionVector block(solution.data() + offset.posesOffset, common.properties.solutionSize);
    EntitySetSolution(block, fixRigid, amplitudes, rigid);
}

void SetFromIncrement(ConstSolutionVector increment, ConstSolutionVector solution,
                      entt::get_t<TagSoftActor, TagRomActor>, FixRigid fixRigid, const CDofOffset& offset,
                      const CRomCommonProperties& common, CRomModeAmplitudes& amplitudes,
                      CRigidState<TimeStep::Current>& rigid) {
    // Pose and increment blocks have separate offsets because a free frame takes 7 pose values but
    // 6 DoFs. An actor placed behind one with a free frame and 10 modes starts 17 entries into the
    // poses and 16 into the increment.
    const ConstSolutionVector pose(solution.data() + offset.posesOffset, common.properties.solutionSize);
    const ConstSolutionVector dofs(increment.data() + offset.dofsOffset, common.properties.numDofs);
    EntitySetIncrement(pose, dofs, fixRigid, amplitudes, rigid);
}

// Only actors whose frame is held fixed carry reduced velocities.
void UpdateCurrentRomVelocity(entt::get_t<TagSoftActor, TagRomActor>, FixRigid fixRigid, const CTimeIntegratorState& state,
                              const CRomModeAmplitudes& amplitudes, CRomVelocitySlice<TimeStep::Current>& velocity) {
    // A free frame would also need a rigid velocity, which this difference does not provide, so
    // such an actor is refused.
    if (!fixRigid.HasTag()) {
        TAVIK_ASSERT(false);
        return;
    }
    const float r = 1.0f / state.stageStepSize;
    const int n = std::min(velocity.value.Rows(), amplitudes.value.Rows());
    // RebaseOnStageStart zeroed the amplitudes, so the amplitude itself is the change since the
    // stage start: 0.02 over a stage of 0.01 gives a velocity of 2.
    for (int i = 0; i < n; ++i) velocity.value(i) = amplitudes.value(i) * r;
}

void StageVelocityAndValues(entt::get_t<TagRomActor>, const CTimeIntegratorState& state,
                            CDisplacementStep& displacements,
                            const soft::DisplacementSlice<TimeStep::StageStart>& xs,
                            const soft::DisplacementSlice<TimeStep::Current>& x, soft::VelocitySlice<TimeStep::Current>& v,
                            CVelocityStep<DisplacementLayer::Default>& velocities) {
    const int n = x.value.Rows();
    Resize(v, n);
    const float r = 1.0f / state.stageStepSize;
    // The nodal velocity is the difference quotient over the stage and not a product of Jacobian
    // and reduced velocity, so it includes the motion of the rigid frame. Both displacements must
    // have the same number of rows.
    for (int i = 0; i < n; ++i) v.value(i) = (x.value(i) - xs.value(i)) * r;
    const auto s = size_t(state.stageIndex);
    // The values are filed under the stage index for EntityPostLastStage to combine; an index
    // without a slot is not recorded.
    if (s < displacements.stages.size()) Copy(x.value, displacements.stages[s].value);
    if (s < velocities.stages.size()) Copy(v.value, velocities.stages[s].value);
}

void ResolveAndUpdateVelocity(entt::registry& registry, Entities entities) {
    // Amplitudes and frame must already be set, as they are the input here. Nodal velocities are
    // not updated during the solve; they follow once, in StageVelocityAndValues.
    RunOn(&linear::ResolveDisplacementAndJacobian<false>, registry, entities);
    RunOn(&UpdateCurrentRomVelocity, registry, entities);
}

}  // namespace tavik_soft_rom_systems_local

void PreStepPipeline(entt::registry& registry) {
    using namespace tavik_soft_rom_systems_local;
    const ecs::ForEachInvokerImpl<entt::type_list<>> invoker;
    // Both staging systems only prepare a basis, so they run before the commit. The contact forces
    // they may read are those left by the last step.
    invoker.InvokeForEachEntityInView(&StageContactForceInformedBasis, registry);
    invoker.InvokeForEachEntityInView(&UpdateNeuralAffineBasis, registry);
    // the sizes of compound members before the commit: their compounds follow a change
    std::vector<std::pair<entt::entity, CActorDofInfo>> members;
    // The sizes are copied because the commit overwrites the component in place. Only group
    // members are collected, since no one else has a compound to adjust.
    for (const entt::entity e : registry.view<TagRomActor, CGroupMemberInfo, CActorDofInfo>())
        members.emplace_back(e, registry.get<CActorDofInfo>(e));
    invoker.InvokeForEachEntityInView(&CommitStagedBasis, registry);
    for (const auto& [e, before] : members) {
        const CActorDofInfo& after = registry.get<CActorDofInfo>(e);
        // Passes differences, not totals: growing by 4 modes reports 4 for both sizes, and an
        // unchanged basis reports zeros.
        OnMemberSizesChanged(registry, e, after.dofsSize - before.dofsSize, after.posesSize - before.posesSize);
    }
    invoker.InvokeForEachEntityInView(&ShiftHistory, registry);
}

void EntityGetSolution(SolutionVector block, FixRigid fixRigid, const CRomModeAmplitudes& amplitudes,
                       const CRigidState<TimeStep::Current>& rigidState) {
    int first = 0;
    // With a free frame the block is translation, then quaternion x, y, z, w, then amplitudes from
    // entry 7. With a fixed frame the amplitudes start at entry 0. EntitySetSolution reads the
    // same layout.
    if (!fixRigid.HasTag()) {
        const TransformRT& T = rigidState.value;
        const float pose[7] = {T.translation[0], T.translation[1], T.translation[2], T.rotation.x,
                               T.rotation.y,     T.rotation.z,     T.rotation.w};
        for (int i = 0; i < 7 && i < block.Rows(); ++i) block(i) = pose[i];
        first = 7;
    }
    // Writing stops at the end of the block, so a block that is too short cuts off the last
    // amplitudes.
    for (int i = 0; i < amplitudes.value.Rows() && first + i < block.Rows(); ++i) block(first + i) = amplitudes.value(i);
}

void EntitySetSolution(ConstSolutionVector block, FixRigid fixRigid, CRomModeAmplitudes& amplitudes,
                       CRigidState<TimeStep::Current>& rigidState) {
    int first = 0;
    if (!fixRigid.HasTag()) {
        TransformRT& T = rigidState.value;
        T.translation = {block(0), block(1), block(2)};
        // The quaternion is taken as given, without normalization, so the caller must supply unit
        // length. EntitySetIncrement, in contrast, normalizes its result.
        T.rotation = Quaternion{block(3), block(4), block(5), block(6)};
        first = 7;
    }
    // The number of entries read follows the amplitudes, so they must already have the committed
    // mode count, and the block must hold that many after the pose part.
    for (int i = 0; i < amplitudes.value.Rows(); ++i) amplitudes.value(i) = block(first + i);
}

void EntitySetIncrement(ConstSolutionVector poseBlock, ConstSolutionVector dofBlock, FixRigid fixRigid,
                        CRomModeAmplitudes& amplitudes, CRigidState<TimeStep::Current>& rigidState) {
    if (fixRigid.HasTag()) {
        // Without rigid DoFs, pose and increment have the same layout and are simply added.
        for (int i = 0; i < amplitudes.value.Rows(); ++i) amplitudes.value(i) = poseBlock(i) + dofBlock(i);
        return;
    }
    // Increment entries 3 to 5 are a rotation vector: its direction is the axis and its length the
    // angle in radians. Double precision keeps small angles accurate.
    const double wx = dofBlock(3), wy = dofBlock(4), wz = dofBlock(5);
    const double theta = std::sqrt(wx * wx + wy * wy + wz * wz);
    // For tiny angles this is the limit of the formula below, where sin(theta / 2) / theta tends
    // to 1/2 and the cosine to 1. It avoids the division by zero at theta = 0.
    Quaternion delta{float(wx / 2), float(wy / 2), float(wz / 2), 1.0f};
    if (theta > 1e-9) {
        // A quarter turn about z, (0, 0, 1.5708), gives s = 0.7071 / 1.5708 = 0.4502 and so the
        // quaternion (0, 0, 0.7071, 0.7071).
        const double s = std::sin(theta / 2) / theta;
        delta = Quaternion{float(s * wx), float(s * wy), float(s * wz), float(std::cos(theta / 2))};
    }
    // The increment multiplies from the left, so its axis is expressed in the outer frame and not
    // in the body's rotated frame. Swapping the factors would change the meaning of the rotation
    // DoFs.
    const Quaternion q = Multiply(delta, Quaternion{poseBlock(3), poseBlock(4), poseBlock(5), poseBlock(6)});
    // Normalizing removes the drift of the product and the excess length of the small-angle form.
    // The tiny addend keeps the divisor above zero and is lost in rounding at normal lengths.
    const float norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + 1.1754944e-38f;
    TransformRT& T = rigidState.value;
    T.rotation = Quaternion{q.x / norm, q.y / norm, q.z / norm, q.w / norm};
    T.translation = {poseBlock(0) + dofBlock(0), poseBlock(1) + dofBlock(1), poseBlock(2) + dofBlock(2)};
    // The offsets differ by one because the pose stores four quaternion values where the increment
    // has three rotation entries.
    for (int i = 0; i < amplitudes.value.Rows(); ++i) amplitudes.value(i) = poseBlock(7 + i) + dofBlock(6 + i);
}

void EntityPreFirstStage(entt::get_t<TagRomActor>, const CTimeIntegratorState& state,
                         const soft::DisplacementSlice<TimeStep::Previous>& xPrev,
                         const soft::VelocitySlice<TimeStep::Previous>& vPrev, CIntegrationDisplacementSlices& displacements,
                         CIntegrationVelocitySlices<DisplacementLayer::Default>& velocities,
                         CDisplacementStep& displacementStep, CVelocityStep<DisplacementLayer::Default>& velocityStep) {
    // The previous slices are the starting values of the step, so ShiftHistory must have filled
    // them before this runs.
    integration::ApplyTimeIntegrationStepStart(state, displacements, displacementStep, xPrev);
    integration::ApplyTimeIntegrationStepStart(state, velocities, velocityStep, vPrev);
}

void PreStagePipeline(entt::registry& registry, Entities entities) {
    using namespace tavik_soft_rom_systems_local;
    // Each system uses the result of the one before: the stage-start displacement defines the new
    // frame and shift, and resolving with zero amplitudes then gives the displacement and the
    // Jacobian at which the solve begins.
    RunOn(&StageStartValues, registry, entities);
    RunOn(&RebaseOnStageStart, registry, entities);
    RunOn(&linear::ResolveDisplacementAndJacobian<false>, registry, entities);
}

void PostNewSolutionPipeline(entt::registry& registry, Entities entities, ConstSolutionVector solution) {
    using namespace tavik_soft_rom_systems_local;
    // Here the amplitudes are replaced, so the solution must be complete poses, not a change to
    // them.
    RunOn(&SetFromSolution, registry, entities, solution);
    ResolveAndUpdateVelocity(registry, entities);
}

void PostNewIncrementPipeline(entt::registry& registry, Entities entities, ConstSolutionVector increment,
                              ConstSolutionVector solution) {
    using namespace tavik_soft_rom_systems_local;
    // The result is pose plus increment, computed from the given solution and not from the actor's
    // current state. Calling it again with another increment from the same solution therefore does
    // not accumulate.
    RunOn(&SetFromIncrement, registry, entities, increment, solution);
    ResolveAndUpdateVelocity(registry, entities);
}

void PostStagePipeline(entt::registry& registry, Entities entities) {
    using namespace tavik_soft_rom_systems_local;
    // The nodal displacement is resolved for the final amplitudes first, because the stage
    // velocity is a difference taken from it.
    RunOn(&linear::ResolveDisplacement<true>, registry, entities);
    RunOn(&StageVelocityAndValues, registry, entities);
}

void EntityPostLastStage(entt::get_t<TagRomActor>, const CTimeIntegratorState& state,
                         CDisplacementStep& displacements,
                         soft::DisplacementSlice<TimeStep::Current>& x,
                         CVelocityStep<DisplacementLayer::Default>& velocities,
                         soft::VelocitySlice<TimeStep::Current>& v) {
    using integration::TimeTarget;
    // Forms the end-of-step displacement and velocity from the stage values, so PostStagePipeline
    // must have recorded the last stage. The current slices are overwritten with the result.
    integration::details::ApplyTimeIntegration<TimeTarget::StepEnd, std::monostate>(std::monostate{}, state,
                                                                                   displacements, x);
    integration::details::ApplyTimeIntegration<TimeTarget::StepEnd, std::monostate>(std::monostate{}, state,
                                                                                   velocities, v);
}

void AssembleFullToReduced(const AssemblyParams& params, entt::get_t<TagSoftActor, TagRomActor>,
                           ecs::OptionalTag<TagSoftSkinnedActor> skinnedActor, ecs::OptionalTag<TagUseGravity> useGravity,
                           ecs::OptionalTag<TagUseInertia> useInertia, ecs::OptionalTag<TagUseStress> useStress,
                           ecs::OptionalTag<TagUseContact> useContact, const CSkinnedEnergy& skinned,
                           const CRomProjectionStrategy& strategy, CRomJacobian& jacobian, CActorSnle& snle) {
    using namespace tavik_soft_rom_systems_local;
    // A term belongs to this projection only if the actor uses it and the skinned part does not
    // handle it. Contact is left out for a skinned actor as a whole.
    const bool gravity = bool(useGravity) && !skinned.skinnedGravity;
    const bool inertia = bool(useInertia) && !skinned.skinnedInertia;
    const bool stress = bool(useStress) && !skinned.skinnedStress;
    const bool contact = bool(useContact) && !bool(skinnedActor);
    if (!(gravity || inertia || stress || contact)) return;
    // Element-level projection writes the reduced system directly during assembly; projecting here
    // as well would overwrite it with values from the full-order system.
    if (strategy.value == experimental::RomProjectionStrategy::ElementLevelProjection) return;
    // The residual becomes J^T r, which takes the force on each node to a force on each reduced
    // DoF.
    if (params.assemRes)
        jacobian.ApplyTranspose(CRomJacobian::InView(snle.fullResidual.data(), snle.fullResidual.Rows()),
                                CRomJacobian::OutView(snle.reducedResidual.data(), snle.reducedResidual.Rows()));
    if (!params.assemDRes) return;
    TAVIK_ASSERT((std::holds_alternative<BlockSparseMatrix<float, 3>>(snle.fullDResidual)));
    TAVIK_ASSERT(std::holds_alternative<DenseHessian>(snle.reducedDResidual),
                 "std::holds_alternative<Matrix<real>>(actorSnle.reducedDResidual)", "Expected dense storage.");
    DenseHessian& reduced = std::get<DenseHessian>(snle.reducedDResidual);
    const CRomJacobian::HessianView out(reduced.data(), reduced.Rows(), reduced.Cols());
    // Gravity is a constant force and adds to the residual only, so with gravity alone the costly
    // product J^T H J is skipped and the Hessian starts from zero.
    if (inertia || stress || contact) {
        jacobian.Conjugate(std::get<BlockSparseMatrix<float, 3>>(snle.fullDResidual).AsConstView(), out);
    } else {
        reduced.Fill(0.0f);
        // no H J: the rounding floor reads the scratch as this assembly's
        jacobian.scratch.Resize(0, 0);
    }
    // Added on both paths after the matrix has been rewritten, so it does not build up over
    // repeated assemblies. With gravity alone it is the entire Hessian, which keeps the diagonal
    // from being zero.
    for (int i = 0; i < reduced.Rows(); ++i) reduced(i, i) += kReducedHessianRegularization;
}

}  // namespace tavik::rom
