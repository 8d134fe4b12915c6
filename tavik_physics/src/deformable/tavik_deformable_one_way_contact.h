#pragma once
// One-way contact of a deformable actor whose samples lie on the elements of `Discretization`:
// the samples carried by the element displacements, and the response of the samples touching
// colliders, integrated over the touched elements into the actor's residual and B x B block
// Hessian. Shells (B = 3) and rods (B = 4) share it.
#include "deformable/tavik_boundary_traction_op.h"
#include "deformable/tavik_collision_sample_positions.h"
#include "deformable/tavik_deformable_async_contact.h"
#include "world/tavik_discretization_components.h"
#include "world/tavik_query_components.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_pair_params.h"
#include "contact/tavik_deformable_async_response.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_scene_components.h"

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

// Sample s = element · k + q: weight and position of point q of each element at displacement u
// (kStride values per node, the first three the displacement; u empty: at rest), sum_a N_a(q)
// (X_a + u_a); with `activeFaces` only those elements' samples, listed as the active ones.
// `nodesOf(element)` gives the element's nodes as an NdArray<int, N>, `weightOf(element, q)` the
// point's weight.
template <int kStride, typename Discretization, typename NodesOf, typename WeightOf>
void InterpolateContactSamples(const Discretization& discretization, Span<const float> u,
                               const CActiveBoundaryFaces* activeFaces, NodesOf nodesOf, WeightOf weightOf,
                               ContactSamples& samples) {
    const auto pointsOf = [u, &nodesOf](const auto& element, NdArray<float, 3>* out) {
        using E = std::remove_cvref_t<decltype(element)>;
        const auto nodes = nodesOf(element);
        constexpr size_t N = decltype(nodes)::size();
        NdArray<float, 3> ua[N]{};
        if (!u.empty())
            for (size_t a = 0; a < N; ++a)
                for (size_t c = 0; c < 3; ++c) ua[a][c] = u[size_t(kStride) * size_t(nodes[a]) + c];
        for (int q = 0; q < E::kNumQuadPoints; ++q) {
            NdArray<float, 3> x = element.quadraturePoints[q];
            for (size_t a = 0; a < N; ++a)
                for (size_t c = 0; c < 3; ++c) x[c] += E::kBasisEvaluated[size_t(q)][a] * ua[a][c];
            out[q] = x;
        }
    };
    UpdateCollisionSamplePositions(discretization, activeFaces, pointsOf, weightOf, samples);
}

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
                           CActorSnle& snle, [[maybe_unused]] const char* kind) {
    TAVIK_ASSERT(params.assemObj || params.assemRes || params.assemDRes, "Must assemble something");
    const bool anyContact = std::any_of(activeCollisions.begin(), activeCollisions.end(),
                                        [](const ActiveCollision& r) { return !r.result.sampleIndices.empty(); });
    if (!anyContact) {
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
    if (response.samples.empty()) return;
    TAVIK_ASSERT(!response.activeElements.empty(),
                 "Cannot view an empty active contact element subset: empty AssemblyActiveSubset means all elements.");
    if (response.activeElements.empty()) return;
    auto* hessian = std::get_if<BlockSparseMatrix<float, B>>(&snle.fullDResidual);
    TAVIK_ASSERT(hessian != nullptr, "A %s actor's Hessian is %d x %d block-sparse.", kind, B, B);
    if (hessian == nullptr) return;
    const AssemblyResults<float> results{
        &snle.objective, decltype(AssemblyResults<float>::res)(snle.fullResidual.data(), snle.fullResidual.Rows()),
        BlockSparseMatrixView<float, B>(*hessian), params};
    const AssemblyActiveSubset subset{
        Span<const int>(response.activeElements.data(), response.activeElements.size()),
        Span<const bool>(response.isElementActive.data(), response.isElementActive.size())};
    std::visit(
        [&](const auto& elements) {
            using E = typename std::remove_cvref_t<decltype(elements)>::Element;
            const auto op = MakeBatchedBoundaryOp<E, B, 8>(ElementsOf(elements), response, {});
            details::AssembleObjResDResImpl<E, B, 8, false>(map, structure.structure, op, details::DisplacementView(),
                                                            results, subset);
        },
        discretization.variant);
}

}  // namespace tavik::deformable
