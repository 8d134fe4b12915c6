/*
 * Builds one soft actor's share of the objective, residual and Hessian in its CActorSnle.
 * AssembleBody decides which of gravity, inertia and stress apply and hands them to
 * AssembleBodyImpl. That function first sets the Hessian to the scaled mass, then either stores
 * the residual through the mass matrix and stops, or resets objective and residual and runs the
 * batched element operation, which adds onto them. The Hessian fill has to come first, since it
 * would wipe out stress terms already added.
 */
#include "soft/tavik_soft_assembly.h"

#include "soft/tavik_soft_body_op.h"
#include "soft/tavik_soft_mass_terms.h"
#include "soft/tavik_soft_scaled_mass.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <functional>

namespace tavik::soft {

namespace soft_assembly_detail {

// a Hessian of at most this many values is filled by the calling task alone
constexpr int kMinHessianFillChunk = 150000;

// gLocal = R^T g, q applied in conjugate form: u = -q.v, t = 2 (u x g), g + w t + u x t
NdArray<float, 3> ToLocal(const Quaternion& q, const NdArray<float, 3>& g) {
    // Needs a unit quaternion. For a turn of 90 degrees about z, q = (0, 0, s, s) with s = 0.7071,
    // and g = (0, -10, 0): u = (0, 0, -s), t = (-20 s, 0, 0), and the result is (-10, 0, 0).
    const float ux = -q.x, uy = -q.y, uz = -q.z;
    const NdArray<float, 3> t{2.0f * (uy * g[2] - uz * g[1]), 2.0f * (uz * g[0] - ux * g[2]),
                              2.0f * (ux * g[1] - uy * g[0])};
    return {g[0] + q.w * t[0] + (uy * t[2] - uz * t[1]), g[1] + q.w * t[1] + (uz * t[0] - ux * t[2]),
            g[2] + q.w * t[2] + (ux * t[1] - uy * t[0])};
}

// Gives the length of the index range that the parallel Hessian fill is split over, counted in
// single floats and not in blocks.
size_t StoredValueCount(const OwningMatrixVariant<float>& matrix) {
    return std::visit(
        [](const auto& m) -> size_t {
            // Matrix types with a value array _v count just what they store; the dense one has no
            // such member and counts rows times columns.
            if constexpr (requires { m._v; }) return m._v.size();
            else return size_t(m.Rows()) * size_t(m.Cols());
        },
        matrix);
}

// Takes the matrix by non-const reference because the assembler writes through the view, so the
// matrix must outlive it.
WritableMatrixViewVariant<float> HessianView(OwningMatrixVariant<float>& matrix) {
    return std::visit(
        [](auto& m) -> WritableMatrixViewVariant<float> {
            using M = std::remove_cvref_t<decltype(m)>;
            // The dense case is picked by position, as alternative 3 of WritableMatrixViewVariant,
            // so reordering that variant would change the type built here.
            if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 3>>) return BlockSparseMatrixView<float, 3>(m);
            else if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 4>>) return BlockSparseMatrixView<float, 4>(m);
            else if constexpr (std::is_same_v<M, SparseMatrix<float>>) return SparseMatrixView<float>(m);
            else return std::variant_alternative_t<3, WritableMatrixViewVariant<float>>(m.data(), m.Rows(), m.Cols());
        },
        matrix);
}

Span<const float> SpanOf(ConstVectorView v) { return {v.data(), size_t(v.Rows())}; }

}  // namespace soft_assembly_detail

void AssembleBody(const AssemblyParams& params, entt::get_t<TagSoftActor>, ecs::CtxGlobal<const CSceneGravity> gravity,
                  ecs::OptionalTag<TagUseGravity> useGravity, ecs::OptionalTag<TagUseInertia> useInertia,
                  ecs::OptionalTag<TagUseStress> useStress, const CSkinnedEnergy& skinned, const CLocal2GlobalMap& map,
                  const CNodalBasedStructure& structure, const FemDiscretization<Tet1>& stressElements,
                  const FemDiscretization<Tet4>& massElements, const CRootTransform& root,
                  const CSoftMaterialParams& material, const CTimeIntegratorState& state,
                  const DisplacementSlice<TimeStep::Current>& u, const DisplacementSlice<TimeStep::StageStart>& us,
                  const VelocitySlice<TimeStep::StageStart>& vs, const CMassMatrix& mass, CActorSnle& snle,
                  const CActiveVolumeElements* active, ecs::OptionalTag<TagRomActor> rom,
                  const CRomProjectionStrategy* romStrategy) {
    // A term is on when the actor has its tag and the skinned assembly does not take it over, so
    // no term is counted twice.
    const bool g = bool(useGravity) && !skinned.skinnedGravity;
    const bool i = bool(useInertia) && !skinned.skinnedInertia;
    const bool s = bool(useStress) && !skinned.skinnedStress;
    // Returns before any reset, so objective, residual and Hessian keep the values they had.
    if (!g && !i && !s) return;
    if (rom && romStrategy != nullptr &&
        romStrategy->value == experimental::RomProjectionStrategy::ElementLevelProjection)
        return;
    AssembleBodyImpl(params, gravity->gravity, g, i, s, map, structure, stressElements, massElements,
                     root.worldFromLocal, material, state, ConstVectorView(u.value), ConstVectorView(us.value),
                     ConstVectorView(vs.value), mass, snle, active);
}

// With h = 0.01 and a damping coefficient of 2 this gives 10000 + 200 = 10200. A negative
// coefficient counts as zero, and h is not divided by when inertia is off.
float InertiaCoefficient(bool useInertia, const CSoftMaterialParams& material, float h) {
    const float alpha = material.massDampingCoefficient;
    return useInertia ? 1.0f / (h * h) + (alpha > 0 ? alpha / h : 0.0f) : 0.0f;
}

void AssembleBodyImpl(const AssemblyParams& params, const NdArray<float, 3>& gravity, bool useGravity, bool useInertia,
                      bool useStress, const CLocal2GlobalMap& map, const CNodalBasedStructure& structure,
                      const FemDiscretization<Tet1>& stressElements, const FemDiscretization<Tet4>& massElements,
                      const TransformRT& worldFromLocal, const CSoftMaterialParams& material,
                      const CTimeIntegratorState& state, ConstVectorView u, ConstVectorView us, ConstVectorView vs,
                      const CMassMatrix& mass, ActorSnle& snle, const CActiveVolumeElements* active) {
    using namespace soft_assembly_detail;
    const float h = state.stageStepSize;
    const float alpha = material.massDampingCoefficient, beta = material.stiffnessDampingCoefficient;
    // Uses the same test on alpha as InertiaCoefficient, so the damping in the residual matches
    // the damping in the Hessian.
    const float rM = useInertia && alpha > 0 ? alpha / h : 0.0f;
    const float cM = InertiaCoefficient(useInertia, material, h);
    const float rK = useStress && beta > 0 ? beta / h : 0.0f;

    // Runs with inertia off too: cM is then 0 and the fill clears what the last assembly left, so
    // that stress can be added onto zeros.
    if (params.assemDRes) {
        const ScaledMassFill fill{&snle, &cM, Span<const float>(mass.values.data(), mass.values.size())};
        // The range counts stored floats and is passed as int, so the count has to fit one. Each
        // task fills its own part, first up to but not including last.
        ParallelForRange("SetHessianToScaledMass", 0, int(StoredValueCount(snle.fullDResidual)), kMinHessianFillChunk,
                         detail::kNoMaxChunk,
                         [&fill](int first, int last) { SetHessianToScaledMass(fill, size_t(first), size_t(last)); });
    }
    const Span<float> residual(snle.fullResidual.data(), size_t(snle.fullResidual.Rows()));
    // the mass terms alone, of every element at full weight, go through the mass matrix; an
    // objective still takes the element pass, which gives it
    const auto* pattern = std::get_if<BlockSparseMatrix<float, 3>>(&snle.fullDResidual);
    // The shortcut needs the node pattern of a 3x3 block Hessian, and the whole body without
    // weights. The Hessian needs nothing more on this path, since without stress the scaled mass
    // is all of it.
    if (params.assemRes && !params.assemObj && !useStress && active == nullptr && pattern != nullptr) {
        const MassTerms terms{useGravity, useInertia, ToLocal(worldFromLocal.rotation, gravity), h, rM};
        // A true result skips the zero fill below, so it has to mean that the residual was
        // overwritten in full. On false the element pass computes it instead.
        if (StoreMassTermsResidual(*pattern, Span<const float>(mass.values.data(), mass.values.size()), terms,
                                   SpanOf(u), SpanOf(us), SpanOf(vs), residual))
            return;
    }
    if (params.assemObj) snle.objective = 0.0;
    if (params.assemRes) std::fill(residual.begin(), residual.end(), 0.0f);
    // Of the element terms, just stress and stiffness damping add to the Hessian, and the damping
    // rate rK is 0 without stress. A request for the Hessian alone therefore ends here when stress
    // is off.
    const bool stressHessian = params.assemDRes && useStress;
    if (!params.assemObj && !params.assemRes && !stressHessian) return;

    AssemblyActiveSubset subset;
    Span<const float> weights;
    if (active != nullptr) {
        subset.elements = Span<const int>(active->_activeElements.data(), active->_activeElements.size());
        subset.elementMask = Span<const bool>(active->_isActive.data(), active->_isActive.size());
        // With an empty active list the weights stay empty as well, as they do without an active
        // set.
        if (!active->_activeElements.empty()) weights = Span<const float>(active->_weights.data(), active->_weights.size());
    }
    const NdArray<float, 3> gLocal = ToLocal(worldFromLocal.rotation, gravity);

    // The copy turns the Hessian request off when no element term adds to it, while the caller's
    // params stay as they are.
    AssemblyParams request = params;
    request.assemDRes = stressHessian;
    // a view is bound at construction (assigning one copies values)
    const AssemblyResults<float> results{&snle.objective,
                                         decltype(AssemblyResults<float>::res)(snle.fullResidual.data(),
                                                                               snle.fullResidual.Rows()),
                                         HessianView(snle.fullDResidual), request};

    // The visit hands over the material response as a concrete type, so the operation is compiled
    // for that type and batches of eight.
    VisitBatchedResponse<8>(material, [&](const auto& response) {
        // The operation keeps pointers to response and to the material's reference stiffness, so
        // it must not be used after this lambda returns. It gathers us and vs itself, while the
        // assembler is given the current u.
        const auto op = MakeBatchedBodyOp<Tet1, Tet4>(
            ElementsOf(stressElements), ElementsOf(massElements), response, material.referenceStiffness, useStress,
            useGravity, useInertia, gLocal, material.density, SpanOf(us), SpanOf(vs), h, rM, rK,
            material.stiffnessDampingIncludeGeometricTerm, weights);
        // by reference: the function object then holds no copy of the operation's state
        const details::ElementOperation<12> entry = std::cref(op);
        details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(
            map, structure.structure, entry, details::DisplacementView(u.data(), u.Rows()), results, subset);
    });
}

}  // namespace tavik::soft
