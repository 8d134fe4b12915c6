/*
 * The work has two stages that meet in `response`: the active collisions are first turned into
 * per-sample contact responses, then a boundary operator built on them is integrated over the
 * touched elements into `snle`. Without contact the function returns before the second stage and
 * adds nothing to `snle`. The discretization is a variant, so whatever depends on the element type
 * runs inside a visit.
 */
#pragma once
// One-way contact of a deformable actor whose samples lie on the elements of `Discretization`:
// the response of the samples touching colliders, integrated over the touched elements into the
// actor's residual and B x B block Hessian. Shells (B = 3) and rods (B = 4) share it.
#include "actor/tavik_boundary_traction_op.h"
#include "actor/tavik_deformable_async_contact.h"
#include "actor/tavik_discretization_components.h"
#include "actor/tavik_query_components.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_pair_params.h"
#include "contact/tavik_deformable_async_response.h"
#include "ecs/tavik_ecs_system_params.h"
#include "scene/tavik_scene_components.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace tavik::deformable {

// `kind` names the actor kind in the check of the Hessian's block size.
template <typename Discretization, int B>
void AssembleOneWayContact(const AssemblyParams& params, entt::entity entity,
                           ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                           ecs::CtxGlobal<const CSimulationParams> simulation, const CTimeIntegratorState& state,
                           ContactResponseRead read, const Discretization& discretization,
                           const CContactLocal2GlobalMap& map, const CContactNodalBasedStructure& structure,
                           const CContactSamples<TimeStep::Current>& samples, const CColliderInfo& collider,
                           CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                           const CRootTransform& root, CDeformablePointAsyncCollisionsResponse& response,
                           CActorSnle& snle, const char* kind) {
    TAVIK_ASSERT(params.assemObj || params.assemRes || params.assemDRes, "Must assemble something");
    // An entry may be present with no touching samples, so a non-empty list of collisions does not
    // by itself mean contact.
    const bool anyContact = std::any_of(activeCollisions.begin(), activeCollisions.end(),
                                        [](const ActiveCollision& r) { return !r.result.sampleIndices.empty(); });
    if (!anyContact) {
        // `response` belongs to the caller and outlives this call, so it is reset here too instead
        // of being left with what an earlier contact wrote. For 20 elements with 3 quadrature
        // points the call is Reset(20, 3).
        std::visit(
            [&response](const auto& d) {
                using E = typename std::remove_cvref_t<decltype(d)>::Element;
                response.Reset(int(d.femElements.size()), E::kNumQuadPoints);
            },
            discretization.variant);
        return;
    }
    ComputeAsyncContactResponse<Discretization, B>(read, entity, simulation->experimentalEval, queryActiveContacts,
                                                   discretization, samples, collider, activeCollisions, state, root,
                                                   params, response, {});
    // Samples listed in the collisions can still end up giving no response, so emptiness is tested
    // again after the computation.
    if (response.samples.empty()) return;
    TAVIK_ASSERT(!response.activeElements.empty(),
                 "Cannot view an empty active contact element subset: empty AssemblyActiveSubset means all elements.");
    // Going on with an empty list would integrate over the whole actor, so the function returns
    // even where the assertion does not stop it.
    if (response.activeElements.empty()) return;
    // get_if gives null when the variant holds another matrix type, for example one with a
    // different block size.
    auto* hessian = std::get_if<BlockSparseMatrix<float, B>>(&snle.fullDResidual);
    TAVIK_ASSERT(hessian != nullptr, "A %s actor's Hessian is %d x %d block-sparse.", kind, B, B);
    if (hessian == nullptr) return;
    // The results refer to the storage inside `snle`, so the assembly writes in place and `snle`
    // must not be resized before it ends.
    const AssemblyResults<float> results{
        &snle.objective, decltype(AssemblyResults<float>::res)(snle.fullResidual.data(), snle.fullResidual.Rows()),
        BlockSparseMatrixView<float, B>(*hessian), params};
    // The same subset in two forms, a list of element indices and a flag per element; both view
    // `response`, which must stay unchanged during the assembly.
    const AssemblyActiveSubset subset{
        Span<const int>(response.activeElements.data(), response.activeElements.size()),
        Span<const bool>(response.isElementActive.data(), response.isElementActive.size())};
    std::visit(
        [&](const auto& elements) {
            using E = typename std::remove_cvref_t<decltype(elements)>::Element;
            // The operator and the assembler must be instantiated with the same element type,
            // block size and batch width.
            const auto op = MakeBatchedBoundaryOp<E, B, 8>(ElementsOf(elements), response, {});
            details::AssembleObjResDResImpl<E, B, 8, false>(map, structure.structure, op, details::DisplacementView(),
                                                            results, subset);
        },
        discretization.variant);
}

}  // namespace tavik::deformable
