/*
 * Builds a rod's objective, residual and 4 x 4 block-sparse Hessian for one implicit stage.
 * AssembleBody clears the requested outputs, gathers the components into BodyOpInputs and hands
 * the batched operation made from them to the element assembler. AddExternalForces then subtracts
 * the load terms from the objective and residual. Clearing must come first, because the later
 * steps accumulate into the same storage. Displacements, gravity and loads meet in the actor's
 * frame, so world vectors are rotated by the conjugate of the root rotation.
 */
#include "rod/tavik_rod_assembly.h"

#include "rod/tavik_rod_body_op.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/element_operations/stencil_elements.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik::rod {

namespace rod_assembly_detail {

// a Hessian of at most this many values is cleared by the calling task alone
constexpr int kMinHessianClearChunk = 150000;

template <typename T>
Span<const T> SpanOf(const DynamicArray<T>& values) {
    // The span borrows the array's storage, so the array must neither be resized nor destroyed
    // while the operation built from it is in use.
    return {values.data(), values.size()};
}

}  // namespace rod_assembly_detail

void AssembleBody(const AssemblyParams& params, entt::get_t<TagRodActor>, ecs::CtxGlobal<const CSceneGravity> gravity,
                  ecs::OptionalTag<TagUseGravity> useGravity, const CLocal2GlobalMap& map,
                  const CPolylineMesh& polyline, const CRodPose<TimeStep::Current>& pose,
                  const CReferenceElementFrameAxes& referenceAxes, const CNodalMasses& masses,
                  const CElementRotationalInertias& inertias, const CRootTransform& root,
                  const CRodMaterialParams& material, const CTimeIntegratorState& state,
                  const CRodPose<TimeStep::StageStart>& stageStart, const VelocitySlice<TimeStep::StageStart>& vs,
                  const CExternalForces& forces, CActorSnle& snle, const CNodalBasedStructure& structure) {
    using namespace rod_assembly_detail;
    if (!params.assemObj && !params.assemRes && !params.assemDRes) return;
    // The lookup comes before the clearing, so a system with another Hessian type is left
    // untouched on the early return. It is needed even if just the objective is requested, since
    // the results below hold a view of the Hessian.
    auto* hessian = std::get_if<BlockSparseMatrix<float, 4>>(&snle.fullDResidual);
    TAVIK_ASSERT(hessian != nullptr, "A rod actor's Hessian is 4 x 4 block-sparse.");
    if (hessian == nullptr) return;
    if (params.assemObj) snle.objective = 0.0;
    if (params.assemRes && snle.fullResidual.Rows() > 0)
        std::fill(snle.fullResidual.data(), snle.fullResidual.data() + snle.fullResidual.Rows(), 0.0f);
    if (params.assemDRes) {
        float* values = hessian->_v.data();
        ParallelForRange("ClearRodHessian", 0, int(hessian->_v.size()), kMinHessianClearChunk, detail::kNoMaxChunk,
                         [values](int first, int last) { std::fill(values + first, values + last, 0.0f); });
    }

    const RodPose& u = pose.value;
    BodyOpInputs in;
    in.restPositions = polyline.nodes;
    in.useGravity = bool(useGravity);
    in.masses = SpanOf(masses.values);
    in.inertias = SpanOf(inertias.values);
    in.frameAxes = SpanOf(u.frameAxes);
    in.referenceFrameAxes = referenceAxes.axes;
    in.material = material;
    // Displacements are relative to the root, so world gravity is turned into that frame once here
    // instead of per node.
    in.gravity = Rotate(Conjugate(root.worldFromLocal.rotation), gravity->gravity);
    in.stageStartDisplacements =
        Span<const float>(stageStart.value.displacements.data(), size_t(stageStart.value.displacements.Rows()));
    in.stageStartVelocities = Span<const float>(vs.value.data(), size_t(vs.value.Rows()));
    in.stageStartFrameAxes = SpanOf(stageStart.value.frameAxes);
    // Must be set before MakeBatchedBodyOp, whose constructor divides by the step size to derive
    // the inertia and damping factors.
    in.stepSize = state.stageStepSize;
    const details::ElementOperation<12> op = MakeBatchedBodyOp(in);
    ResidualView residual(snle.fullResidual.data(), snle.fullResidual.Rows());
    const AssemblyResults<float> results{&snle.objective, residual, BlockSparseMatrixView<float, 4>(*hessian), params};
    details::AssembleObjResDResImpl<fem::RodStencilElement, 4, 8, true>(
        map, structure.structure, op, details::DisplacementView(u.displacements.data(), u.displacements.Rows()), results,
        AssemblyActiveSubset{});

    // The load potential -u . f is linear in u, so it has no second derivative and the Hessian is
    // not passed on.
    if (!forces.dofs.empty())
        AddExternalForces(forces, root.worldFromLocal, ConstVectorView(u.displacements),
                          params.assemObj ? &snle.objective : nullptr, params.assemRes ? &residual : nullptr);
}

void AddExternalForces(const CExternalForces& forces, const TransformRT& worldFromLocal, ConstVectorView u,
                       double* objective, ResidualView* residual) {
    if ((objective == nullptr && residual == nullptr) || forces.dofs.empty()) return;
    const Quaternion toLocal = Conjugate(worldFromLocal.rotation);
    const std::vector<int>& dofs = forces.dofs;
    // An entry without a partner in the other list is ignored.
    const size_t n = std::min(dofs.size(), forces.forces.size());
    // Walks the list in runs. With dofs {4, 5, 6, 11} the first pass takes 4 to 6 as one vector on
    // node 1, the second takes 11 as the twist of element 2. Repeated DoFs add up.
    for (size_t i = 0; i < n;) {
        const int k = dofs[i];
        const int c = k % 4;
        if (c == 3) {
            const float f = forces.forces[i];
            if (objective != nullptr) *objective -= double(f) * double(u(k));
            if (residual != nullptr) (*residual)(k) -= f;
            i += 1;
            continue;
        }
        NdArray<float, 3> world{};
        // Grouping saves rotations but does not change the sum beyond rounding, because rotation
        // is linear: an incomplete or unordered triple goes through the single-component branch
        // entry by entry.
        if (c == 0 && i + 2 < n && dofs[i + 1] == k + 1 && dofs[i + 2] == k + 2) {
            world = {forces.forces[i], forces.forces[i + 1], forces.forces[i + 2]};
            i += 3;
        } else {
            world[size_t(c)] = forces.forces[i];
            i += 1;
        }
        const NdArray<float, 3> f = Rotate(toLocal, world);
        // The rotated vector can have all three components, so even a lone world y force on DoF 5
        // updates DoFs 4, 5 and 6.
        const int first = k - c;
        if (objective != nullptr) {
            float dot = 0.0f;
            for (int a = 0; a < 3; ++a) dot += u(first + a) * f[size_t(a)];
            *objective -= double(dot);
        }
        if (residual != nullptr)
            for (int a = 0; a < 3; ++a) (*residual)(first + a) -= f[size_t(a)];
    }
}

}  // namespace tavik::rod
