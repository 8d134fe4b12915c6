/*
 * Computes the mass of a soft actor in three forms that must stay consistent: per-element
 * matrices, their assembled sum and the lumped row sums. EmplaceAndUpdateSoftMass creates the
 * storage once, and UpdateSoftMassOf refills it from the entity's current components. Both end in
 * UpdateSoftMass, which integrates each element matrix first and then runs the general Hessian
 * assembler with an operation that merely hands out those stored matrices. The assembled values
 * thereby land in the same order as the Hessian's own.
 */
#include "soft/tavik_soft_mass.h"

#include "deformable/tavik_deformable.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/materials/mass_work.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <variant>

namespace tavik::soft {

namespace soft_mass_detail {

using Tet4 = tetrahedral::Pk3DElement<1, 4>;

// Adds the stored element matrices into the batch Hessian, entry (i, j) of element k into lane k.
details::NoDispElementOperation<12> MakeAddMassMatrixToDResOp(Span<const NdArray<float, 12, 12>> matrices) {
    // The lambda captures a view, so the element matrices must outlive the operation. All eight
    // lanes look up ids[k], which means each id in a batch has to be a valid element index.
    return [matrices](const NdArray<int, 8>& ids, Span<const int>, Simd<double, 8>*, details::DofBatch<12>*,
                      details::HessianBatch<12>* hessian, bool) {
        if (hessian == nullptr) return true;
        for (int k = 0; k < 8; ++k) {
            const NdArray<float, 12, 12>& M = matrices[size_t(ids[k])];
            // Turns eight separate matrices into one batch with the element as the innermost
            // index: entry (1, 2) of the element in lane 5 goes to (*hessian)[14][5], as 12 * 1 +
            // 2 = 14.
            for (int i = 0; i < 12; ++i)
                for (int j = 0; j < 12; ++j) (*hessian)[12 * i + j][k] = M[i][j];
        }
        return true;
    };
}

}  // namespace soft_mass_detail

void UpdateSoftMass(const CActorSnle& snle, const CLocal2GlobalMap& map, const CNodalBasedStructure& structure,
                    const CSoftMaterialParams& material, const FemDiscretization<soft_mass_detail::Tet4>& elements,
                    const CFullSparsityPattern& pattern, CMassMatrix& mass, CSoftPerElementMassMatrix& perElement,
                    CLumpedMassMatrix& lumped, const CActiveVolumeElements* active) {
    using namespace soft_mass_detail;
    const auto* hessian = std::get_if<BlockSparseMatrix<float, 3>>(&snle.fullDResidual);
    TAVIK_ASSERT(hessian != nullptr, "A soft actor's Hessian is 3 x 3 block-sparse.");
    if (hessian == nullptr) return;
    // Cleared before the early return for an empty active list, so that path leaves zeros and not
    // the masses of an earlier call. It also gives the assembly a zero start.
    std::fill(mass.values.begin(), mass.values.end(), 0.0f);
    perElement.values.resize(elements.femElements.size());
    // With an active subset just the listed elements are computed; clearing all matrices keeps old
    // values from surviving in the others.
    for (NdArray<float, 12, 12>& M : perElement.values) M = {};
    TAVIK_ASSERT(active == nullptr || !active->_activeElements.empty(), "Active volume elements must not be empty.");
    const bool subset = active != nullptr;
    if (subset && active->_activeElements.empty()) return;
    const Span<const int> ids = subset ? Span<const int>(active->_activeElements.data(), active->_activeElements.size())
                                       : Span<const int>();
    const Span<const float> weights =
        subset ? Span<const float>(active->_weights.data(), active->_weights.size()) : Span<const float>();
    fem::ComputeMassMatrixPerElement<Tet4>(ElementsOf(elements), material.density,
                                           Span<NdArray<float, 12, 12>>(perElement.values.data(), perElement.values.size()),
                                           ids, weights);

    // a view of the Hessian's pattern with the mass values as its values
    BlockSparseMatrix<float, 3> target(hessian->BlockCols(), DynamicArray<int>(hessian->_ptr.begin(), hessian->_ptr.end()),
                                       DynamicArray<int>(hessian->_idx.begin(), hessian->_idx.end()),
                                       std::move(mass.values));
    AssemblyParams request;
    request.assemDRes = true;
    // No objective and no residual are requested, only the matrix.
    const AssemblyResults<float> results{nullptr, {}, BlockSparseMatrixView<float, 3>(target), request};
    AssemblyActiveSubset activeSubset;
    if (subset) {
        activeSubset.elements = ids;
        activeSubset.elementMask = Span<const bool>(active->_isActive.data(), active->_isActive.size());
    }
    const auto op = MakeAddMassMatrixToDResOp(
        Span<const NdArray<float, 12, 12>>(perElement.values.data(), perElement.values.size()));
    details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, false>(map, structure.structure, op,
                                                                        details::DisplacementView(), results,
                                                                        activeSubset);
    // Returns the buffer to the component. The lumped masses are derived from it, so this has to
    // come first.
    mass.values = std::move(target._v);
    deformable::ComputeLumpedMassMatrix(pattern, mass, lumped);
}

// Requires the actor matrix, map, node structure, material, pattern and 4-point elements to be on
// the entity already.
void EmplaceAndUpdateSoftMass(entt::registry& registry, entt::entity e) {
    const CActorSnle& snle = registry.get<CActorSnle>(e);
    CMassMatrix& mass = registry.emplace<CMassMatrix>(e);
    std::visit(
        [&mass](const auto& m) {
            // Matrix kinds without a `_v` array are skipped and leave the mass empty.
            if constexpr (requires { m._v; }) mass.values.resize(m._v.size(), 0.0f);
        },
        snle.fullDResidual);
    registry.emplace<CLumpedMassMatrix>(e);
    registry.emplace<CSoftPerElementMassMatrix>(e).values.resize(size_t(registry.get<CLocal2GlobalMap>(e).GetNumElements()));
    UpdateSoftMassOf(registry, e);
}

// try_get yields null when the entity has no CActiveVolumeElements, and UpdateSoftMass then takes
// the whole mesh with no weights.
void UpdateSoftMassOf(entt::registry& registry, entt::entity e) {
    UpdateSoftMass(registry.get<CActorSnle>(e), registry.get<CLocal2GlobalMap>(e),
                   registry.get<CNodalBasedStructure>(e), registry.get<CSoftMaterialParams>(e),
                   registry.get<FemDiscretization<soft_mass_detail::Tet4>>(e), registry.get<CFullSparsityPattern>(e),
                   registry.get<CMassMatrix>(e), registry.get<CSoftPerElementMassMatrix>(e),
                   registry.get<CLumpedMassMatrix>(e), registry.try_get<CActiveVolumeElements>(e));
}

}  // namespace tavik::soft
