/*
 * Fills a soft actor's query components from its displacements: the elastic energy, the
 * deformation gradient of each tetrahedron and the displaced quadrature points. The scheduling
 * function hands the three updates to the ECS under one semaphore, and each writes only its own
 * query component. The energy goes through the element assembler with the batched material
 * response, while the other two are parallel loops in which element e writes only slot e.
 */
#include "soft/tavik_soft_queries.h"

#include "ecs/tavik_ecs_schedule.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/materials/stress_work.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <vector>

namespace tavik::soft {

namespace soft_queries_detail {

using Tet1 = tetrahedral::Pk3DElement<1, 1>;
// elements per chunk of the per-element loops
constexpr int kMinElementsPerChunk = 256;

// Runs the assembler for the objective alone and returns the sum. A null `active` means the whole
// mesh; otherwise the element list, the mask and the weights narrow and scale the work. `u` must
// cover every global index that `map` gives.
double ElasticEnergy(Span<const float> u, const FemDiscretization<Tet1>& elements, const CSoftMaterialParams& material,
                     const CLocal2GlobalMap& map, const CNodalBasedStructure& structure,
                     const CActiveVolumeElements* active) {
    TAVIK_ASSERT(active == nullptr || !active->_activeElements.empty(), "Active volume elements must not be empty.");
    AssemblyActiveSubset subset;
    Span<const float> weights;
    if (active != nullptr) {
        subset.elements = Span<const int>(active->_activeElements.data(), active->_activeElements.size());
        subset.elementMask = Span<const bool>(active->_isActive.data(), active->_isActive.size());
        weights = Span<const float>(active->_weights.data(), active->_weights.size());
    }
    double energy = 0.0;
    AssemblyParams request;
    request.assemObj = true;
    // The results hold a pointer to the local sum, and the residual and derivative slots stay
    // empty because only the objective is requested.
    const AssemblyResults<float> results{&energy, {}, {}, request};
    // The batch width 8 is also given to the assembler below, and the two must agree. If the
    // material's records don't match, the visitor isn't called and the energy stays 0.
    VisitBatchedResponse<8>(material, [&](const auto& response) {
        using R = std::remove_cvref_t<decltype(response)>;
        // The operation keeps the address of `response`, so it must be used up within this visit.
        // Its size 12 is four nodes times three components.
        const details::ElementOperation<12> op = fem::StressEnergyOp<Tet1, R>{ElementsOf(elements), &response, weights};
        details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(
            map, structure.structure, op, details::DisplacementView(u.data(), int(u.size())), results, subset);
    });
    return energy;
}

// u_k of node k of element e
NdArray<float, 3> NodeDisplacement(const float* u, const CLocal2GlobalMap& map, int e, int k) {
    // Only the first component is looked up, so the three components of a node must be adjacent in
    // the global vector. Node 2 has local index 6; if that maps to 30, u[30] to u[32] are read.
    const int g = map.GetGlobalIndex(e, 3 * k);
    return {u[g], u[g + 1], u[g + 2]};
}

}  // namespace soft_queries_detail

void UpdateQueryElasticEnergy(entt::get_t<TagSoftActor>, ecs::OptionalTag<TagUseStress> useStress,
                              const CStressDisplacementRef& displacement,
                              const FemDiscretization<tetrahedral::Pk3DElement<1, 1>>& elements,
                              const CSoftMaterialParams& material, const CLocal2GlobalMap& map,
                              const CNodalBasedStructure& structure, CQueryElasticEnergy& query,
                              const CActiveVolumeElements* active) {
    using namespace soft_queries_detail;
    // Without stress there is no elastic energy to sum, so both values are zero and no assembly
    // runs.
    if (!useStress) {
        query.energy = query.restEnergy = 0.0f;
        query.ready = true;
        return;
    }
    // The rest energy is computed only while `ready` is false, which spares a second assembly on
    // later updates.
    if (!query.ready) {
        // The zero field has the size of the real one, so the same map indices are valid for both.
        const std::vector<float> zero(size_t(displacement.size), 0.0f);
        query.restEnergy = float(ElasticEnergy(Span<const float>(zero.data(), zero.size()), elements, material, map,
                                               structure, active));
        query.ready = true;
    }
    // The rest energy is not subtracted here; the two values are stored side by side.
    query.energy = float(ElasticEnergy(Span<const float>(displacement.data, size_t(displacement.size)), elements,
                                       material, map, structure, active));
}

void UpdateQueryElementsDeformationGradient(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>,
                                            const CFinalDisplacementRef<TimeStep::Current>& displacement,
                                            const FemDiscretization<tetrahedral::Pk3DElement<1, 1>>& elements,
                                            const CLocal2GlobalMap& map, CQueryElementsDeformationGradient& query) {
    using namespace soft_queries_detail;
    const int n = isize(elements.femElements);
    // Resized before the loop starts, so the pointer taken below stays valid while the chunks
    // write to it.
    query.gradients.resize(size_t(n));
    const float* u = displacement.data;
    NdArray<float, 9>* out = query.gradients.data();
    ParallelForRange("soft::UpdateQueryElementsDeformationGradient", 0, n, kMinElementsPerChunk, detail::kNoMaxChunk,
                     [&](int first, int last) {
                         for (int e = first; e < last; ++e) {
                             const Tet1& element = elements.femElements[size_t(e)];
                             // Starts from the identity, so zero displacement gives F = I. Each
                             // node then adds the product of its displacement and its basis
                             // gradient, stored by rows: F[1] gathers the x displacement's change
                             // along y.
                             NdArray<float, 9> F{1, 0, 0, 0, 1, 0, 0, 0, 1};
                             for (int k = 0; k < 4; ++k) {
                                 const NdArray<float, 3> uk = NodeDisplacement(u, map, e, k);
                                 // Quadrature point 0 is enough, as the gradients of a linear
                                 // tetrahedron are constant over the element.
                                 const NdArray<float, 3>& g = element.basisGradients[0][k];
                                 for (int i = 0; i < 3; ++i)
                                     for (int j = 0; j < 3; ++j) F[3 * i + j] += uk[i] * g[j];
                             }
                             out[e] = F;
                         }
                     });
}

void UpdateQueryQuadraturePointsPosition(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>,
                                         const CFinalDisplacementRef<TimeStep::Current>& displacement,
                                         const FemDiscretization<tetrahedral::Pk3DElement<1, 1>>& elements,
                                         const CLocal2GlobalMap& map, CQueryQuadraturePointsPosition& query) {
    using namespace soft_queries_detail;
    const int n = isize(elements.femElements);
    query.positions.resize(size_t(n));
    const float* u = displacement.data;
    NdArray<float, 3>* out = query.positions.data();
    ParallelForRange("soft::UpdateQueryQuadraturePointsPosition", 0, n, kMinElementsPerChunk, detail::kNoMaxChunk,
                     [&](int first, int last) {
                         for (int e = first; e < last; ++e) {
                             const Tet1& element = elements.femElements[size_t(e)];
                             // Starts from the element's stored quadrature point and adds the
                             // interpolated displacement. A node with basis value 0.25 that moves
                             // 4 along x shifts the point by 1.
                             NdArray<float, 3> x = element.quadraturePoints[0];
                             for (int k = 0; k < 4; ++k) {
                                 const NdArray<float, 3> uk = NodeDisplacement(u, map, e, k);
                                 for (int i = 0; i < 3; ++i) x[i] += element.basisValues[0][k] * uk[i];
                             }
                             out[e] = x;
                         }
                     });
}

void ScheduleSoftQueryUpdates(TaskSemaphore semaphore, entt::registry& registry, entt::entity e) {
    ecs::TryScheduleInvokeOnEntity(semaphore, "UpdateQueryElasticEnergy", &UpdateQueryElasticEnergy, registry, e);
    ecs::TryScheduleInvokeOnEntity(semaphore, "soft::UpdateQueryElementsDeformationGradient",
                                   &UpdateQueryElementsDeformationGradient, registry, e);
    // The semaphore is moved only in this last call, because the two before it still need their
    // copies.
    ecs::TryScheduleInvokeOnEntity(std::move(semaphore), "soft::UpdateQueryQuadraturePointsPosition",
                                   &UpdateQueryQuadraturePointsPosition, registry, e);
}

}  // namespace tavik::soft
