/*
 * Assembles one shell actor's energy, gradient and Hessian for an implicit stage, then adds forces
 * given per DoF. AssembleBody resets the requested outputs, writes the scaled mass over the
 * Hessian, packs material, state and mesh data into one input record and runs a batched operation
 * over the stencils. The order matters: the mass fill overwrites, while the later contributions
 * accumulate. External forces touch only the objective and residual, since their energy is linear
 * in the displacement and has no second derivative.
 */
#include "shell/tavik_shell_assembly.h"

#include "shell/tavik_shell_body_op.h"
#include "soft/tavik_soft_scaled_mass.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/element_operations/stencil_elements.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik::shell {

namespace shell_assembly_detail {

// a Hessian of at most this many values is filled by the calling task alone
constexpr int kMinHessianFillChunk = 150000;

Span<const float> SpanOf(const DynamicArray<float>& values) { return {values.data(), values.size()}; }

}  // namespace shell_assembly_detail

void AssembleBody(const AssemblyParams& params, entt::get_t<TagShellActor>, ecs::CtxGlobal<const CSceneGravity> gravity,
                  ecs::OptionalTag<TagUseGravity> useGravity, const CLocal2GlobalMap& map,
                  const CNodalBasedStructure& structure, const FemDiscretization<Tri1>& gravityElements,
                  const FemDiscretization<Tri3>& inertiaElements, const CTriangularMesh& mesh,
                  const CRootTransform& root, const CShellMaterialParams& material, const CTimeIntegratorState& state,
                  const DisplacementSlice<TimeStep::Current>& u, const DisplacementSlice<TimeStep::StageStart>& us,
                  const VelocitySlice<TimeStep::StageStart>& vs, const CMassMatrix& mass,
                  const CExternalForces& forces, CActorSnle& snle) {
    using namespace shell_assembly_detail;
    const float h = state.stageStepSize;
    const float cm = material.massDampingCoefficient > 0 ? material.massDampingCoefficient / h : 0.0f;
    const float ck = material.stiffnessDampingCoefficient > 0 ? material.stiffnessDampingCoefficient / h : 0.0f;
    // Shared factor of both mass terms. With h = 0.01 and a mass damping coefficient of 0.5, cm is
    // 50 and c is 10000 + 50 = 10050.
    const float c = 1.0f / (h * h) + cm;

    // An objective or residual that was not requested is not reset here and keeps its earlier
    // value.
    if (params.assemObj) snle.objective = 0.0;
    if (params.assemRes && snle.fullResidual.Rows() > 0)
        std::fill(snle.fullResidual.data(), snle.fullResidual.data() + snle.fullResidual.Rows(), 0.0f);
    auto* hessian = std::get_if<BlockSparseMatrix<float, 3>>(&snle.fullDResidual);
    TAVIK_ASSERT(hessian != nullptr, "A shell actor's Hessian is 3 x 3 block-sparse.");
    // Both the mass fill and the block view handed to the assembler need this Hessian type, so no
    // term is added without it.
    if (hessian == nullptr) return;
    if (params.assemDRes) {
        const soft::ScaledMassFill fill{&snle, &c, SpanOf(mass.values)};
        ParallelForRange("SetHessianToScaledMass", 0, int(hessian->_v.size()), kMinHessianFillChunk, detail::kNoMaxChunk,
                         [&fill](int first, int last) { soft::SetHessianToScaledMass(fill, size_t(first), size_t(last)); });
    }
    if (!params.assemObj && !params.assemRes && !params.assemDRes) return;

    BodyOpInputs in;
    in.map = &map;
    in.massDampingRate = cm;
    in.stiffnessDampingRate = ck;
    in.stageStartDisplacements = Span<const float>(us.value.data(), size_t(us.value.Rows()));
    in.useGravity = bool(useGravity);
    in.gravityElements = ElementsOf(gravityElements);
    // Scene gravity is in world axes while the displacements are in the actor's frame; the
    // conjugate of a unit rotation is its inverse.
    in.gravity = Rotate(Conjugate(root.worldFromLocal.rotation), gravity->gravity);
    in.density = material.density;
    in.stageStartVelocities = Span<const float>(vs.value.data(), size_t(vs.value.Rows()));
    in.stepSize = h;
    in.inertiaElements = ElementsOf(inertiaElements);
    in.inertiaFactor = 1.0f / (h * h);
    in.restPositions = mesh.mesh->GetCoordinates();
    in.membraneLambda = material.membraneLambda;
    in.membraneMu = material.membraneMu;
    in.bendingAlpha = material.bendingAlpha;
    in.bendingBeta = material.bendingBeta;
    const details::ElementOperation<18> op = MakeBatchedBodyOp(in);
    ResidualView residual(snle.fullResidual.data(), snle.fullResidual.Rows());
    const AssemblyResults<float> results{&snle.objective, residual, BlockSparseMatrixView<float, 3>(*hessian), params};
    details::AssembleObjResDResImpl<fem::ShellStencilElement, 3, 8, true>(
        map, structure.structure, op, details::DisplacementView(u.value.data(), u.value.Rows()), results,
        AssemblyActiveSubset{});

    // Has to follow the resets above, or these contributions would be wiped. Outputs that were not
    // requested are passed as null and skipped.
    if (!forces.dofs.empty())
        AddExternalForces(forces, root.worldFromLocal, ConstVectorView(u.value), params.assemObj ? &snle.objective : nullptr,
                          params.assemRes ? &residual : nullptr);
}

void AddExternalForces(const CExternalForces& forces, const TransformRT& worldFromLocal, ConstVectorView u,
                       double* objective, ResidualView* residual) {
    if ((objective == nullptr && residual == nullptr) || forces.dofs.empty()) return;
    const Quaternion toLocal = Conjugate(worldFromLocal.rotation);
    const std::vector<int>& dofs = forces.dofs;
    // Surplus entries of the longer list are ignored, which keeps both indexings in range.
    const size_t n = std::min(dofs.size(), forces.forces.size());
    for (size_t i = 0; i < n;) {
        const int d = dofs[i];
        NdArray<float, 3> world{};
        // With DoFs 6, 7, 8, 10 the first three form one vector on node 2 and i jumps to 3; DoF 10
        // is then a y force on node 3, since 10 % 3 = 1 and 10 / 3 = 3. A run such as 7, 8, 9 does
        // not start on a multiple of 3 and is taken one DoF at a time. Rotation is linear, so
        // grouping saves rotations without changing the sum beyond rounding.
        if (d % 3 == 0 && i + 2 < n && dofs[i + 1] == d + 1 && dofs[i + 2] == d + 2) {
            world = {forces.forces[i], forces.forces[i + 1], forces.forces[i + 2]};
            i += 3;
        } else {
            world[size_t(d % 3)] = forces.forces[i];
            i += 1;
        }
        // A force along one world axis can spread over all three local components, so the whole
        // node is updated below even for a single DoF. Repeated DoFs add up.
        const NdArray<float, 3> f = Rotate(toLocal, world);
        const int node = d / 3;
        if (objective != nullptr) {
            float dot = 0.0f;
            for (int c = 0; c < 3; ++c) dot += u(3 * node + c) * f[size_t(c)];
            *objective -= double(dot);
        }
        if (residual != nullptr)
            for (int c = 0; c < 3; ++c) (*residual)(3 * node + c) -= f[size_t(c)];
    }
}

}  // namespace tavik::shell
