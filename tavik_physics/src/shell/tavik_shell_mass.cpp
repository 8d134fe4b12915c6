/*
 * Computes a shell's mass matrices in the layout of its Hessian, so that both can be combined
 * value by value. Per-triangle matrices come first; the stencil assembler then scatters them into
 * a zeroed matrix with the Hessian's pattern, whose values become the consistent mass, and the
 * lumped mass follows from that. The entity must already hold its matrix, stencil map, padded
 * structure, three-point elements and material. The total mass takes a separate route through rest
 * area and density.
 */
#include "shell/tavik_shell_mass.h"

#include "deformable/tavik_deformable.h"
#include "world/tavik_discretization_components.h"
#include "world/tavik_common_components.h"
#include "shell/tavik_shell_components.h"
#include "shell/tavik_shell_material.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/element_operations/stencil_elements.h>
#include <tavik_core/materials/mass_work.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <variant>

namespace tavik::shell {

namespace shell_mass_detail {

// Lane k's stencil Hessian (18 x 18) gets its triangle's 9 x 9 mass in the upper-left block: the
// triangle's own nodes sit in slots 0 to 2, the neighbours carry no mass of this stencil.
details::NoDispElementOperation<18> MakeAddMassMatrixToDResOp(Span<const NdArray<float, 9, 9>> matrices) {
    // The lambda captures a view, so the matrices must outlive the assembly. Without a Hessian to
    // fill there is nothing to do, as mass adds no residual here.
    return [matrices](const NdArray<int, 8>& ids, Span<const int>, Simd<double, 8>*, details::DofBatch<18>*,
                      details::HessianBatch<18>* hessian, bool) {
        if (hessian == nullptr) return true;
        for (int k = 0; k < 8; ++k) {
            // All eight lanes are read, so ids needs a valid triangle index in each of them even
            // when a batch is not full.
            const NdArray<float, 9, 9>& M = matrices[size_t(ids[k])];
            // The stencil Hessian is a flat row-major array of lanes: i = 3, j = 4 lands at 18 * 3
            // + 4 = 58. Rows and columns 9 to 17 are left alone.
            for (int i = 0; i < 9; ++i)
                for (int j = 0; j < 9; ++j) (*hessian)[18 * i + j][k] += M[i][j];
        }
        return true;
    };
}

}  // namespace shell_mass_detail

void EmplaceAndUpdateShellMass(entt::registry& registry, entt::entity e) {
    using namespace shell_mass_detail;
    const CActorSnle& snle = registry.get<CActorSnle>(e);
    const auto* hessian = std::get_if<BlockSparseMatrix<float, 3>>(&snle.fullDResidual);
    TAVIK_ASSERT(hessian != nullptr, "A shell actor's Hessian is 3 x 3 block-sparse.");
    // Both components are placed before the matrix type is tested, so they exist, though empty,
    // even on the early return.
    CMassMatrix& mass = registry.emplace<CMassMatrix>(e);
    CLumpedMassMatrix& lumped = registry.emplace<CLumpedMassMatrix>(e);
    if (hessian == nullptr) return;
    const FemDiscretization<Tri3>& elements = registry.get<FemDiscretization<Tri3>>(e);
    const float density = registry.get<CShellMaterialParams>(e).density;
    DynamicArray<NdArray<float, 9, 9>> perElement(elements.femElements.size());
    for (NdArray<float, 9, 9>& M : perElement) M = {};
    const Span<NdArray<float, 9, 9>> matrices(perElement.data(), perElement.size());
    fem::ComputeMassMatrixPerElement<Tri3>(ElementsOf(elements), density, matrices, {}, {});

    // the Hessian's pattern over zero mass values, filled by the assembler over the stencils
    DynamicArray<float> zeros(hessian->_v.size());
    std::fill(zeros.begin(), zeros.end(), 0.0f);
    // The index arrays are copied, so the actor's own matrix stays untouched while value k of the
    // mass keeps the same row and column as value k of the Hessian.
    BlockSparseMatrix<float, 3> target(hessian->BlockCols(), DynamicArray<int>(hessian->_ptr.begin(), hessian->_ptr.end()),
                                       DynamicArray<int>(hessian->_idx.begin(), hessian->_idx.end()),
                                       std::move(zeros));
    AssemblyParams request;
    request.assemDRes = true;
    // The null pointer goes with a request for the derivative alone. The view refers to target,
    // whose values may be moved out only after the assembly.
    const AssemblyResults<float> results{nullptr, {}, BlockSparseMatrixView<float, 3>(target), request};
    details::AssembleObjResDResImpl<fem::ShellStencilElement, 3, 8, false>(
        registry.get<CLocal2GlobalMap>(e), registry.get<CNodalBasedStructure>(e).structure,
        MakeAddMassMatrixToDResOp(Span<const NdArray<float, 9, 9>>(matrices.data(), matrices.size())),
        details::DisplacementView(), results, AssemblyActiveSubset{});
    mass.values = std::move(target._v);
    // Row sums give each node a third of its triangle's mass: area 0.5 and density 6 make 3, hence
    // 1 per node.
    deformable::ComputeLumpedMassMatrix(registry.get<CFullSparsityPattern>(e), mass, lumped);
}

float GetActorMass(const entt::registry& registry, entt::entity e) {
    TAVIK_ASSERT((registry.all_of<TagShellActor>(e)), "Expected shell actor.");
    const CShellMaterialParams* material = registry.try_get<CShellMaterialParams>(e);
    const CTriangularMesh* mesh = registry.try_get<CTriangularMesh>(e);
    // An actor lacking its material or mesh reports zero mass instead of failing.
    if (material == nullptr || mesh == nullptr || mesh->mesh == nullptr) return 0.0f;
    return mesh->mesh->GetTotalMeasure() * material->density;
}

}  // namespace tavik::shell
