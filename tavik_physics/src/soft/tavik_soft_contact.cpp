/*
 * Keeps a soft actor's contact geometry in step with its displacements and adds its contact terms
 * to the actor's system. FillContactSamples sizes the samples and gives them undeformed positions;
 * UpdateSoftContactGeometry then moves them, along with the distance-field map and, for the
 * current step, the bounds. AssembleAsyncContact uses the moved samples: it computes a response
 * from the active collisions and assembles it over the boundary faces that have one. The geometry
 * must therefore be updated before the assembly.
 */
#include "soft/tavik_soft_contact.h"

#include "deformable/tavik_boundary_traction_op.h"
#include "deformable/tavik_collision_sample_positions.h"
#include "deformable/tavik_deformable_async_contact.h"
#include "ecs/tavik_ecs_invoker.h"

#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <limits>
#include <variant>

namespace tavik::soft {

namespace soft_contact_detail {

// The view refers to the actor's own matrix, so what the assembler writes lands there. The last
// branch names the dense view by its position, 3, in the view variant.
WritableMatrixViewVariant<float> HessianView(OwningMatrixVariant<float>& matrix) {
    return std::visit(
        [](auto& m) -> WritableMatrixViewVariant<float> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 3>>) return BlockSparseMatrixView<float, 3>(m);
            else if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 4>>) return BlockSparseMatrixView<float, 4>(m);
            else if constexpr (std::is_same_v<M, SparseMatrix<float>>) return SparseMatrixView<float>(m);
            else return std::variant_alternative_t<3, WritableMatrixViewVariant<float>>(m.data(), m.Rows(), m.Cols());
        },
        matrix);
}

}  // namespace soft_contact_detail

// With an empty u the box is that of the rest positions. With stride 3, component 1 of node 2
// reads u[3 * 2 + 1] = u[7]; a larger stride skips further values stored per node.
Aabb NodeBounds(Span<const NdArray<float, 3>> rest, Span<const float> u, int stride) {
    Aabb box;
    // The box starts inside out, so the first node sets both corners. Without nodes it stays that
    // way, with min above max.
    box.min = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    box.max = {-box.min[0], -box.min[1], -box.min[2]};
    for (size_t i = 0; i < rest.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const float p = u.empty() ? rest[i][c] : rest[i][c] + u[size_t(stride) * i + size_t(c)];
            box.min[c] = std::min(box.min[c], p);
            box.max[c] = std::max(box.max[c], p);
        }
    return box;
}

// Both time steps write the same current bounding volume, so the last call decides what it holds.
template <TimeStep TS>
void UpdateBounds(entt::exclude_t<TagCompoundActor>, const CColliderInfo&, const CTetrahedralMesh& mesh,
                  const CFinalDisplacementRef<TS>& u, CBoundingVolume<TimeStep::Current>& bounds) {
    const Span<const NdArray<float, 3>> rest = mesh.mesh->GetCoordinates();
    // A displacement that does not have three values per mesh node leaves the old bounds in place.
    // This also keeps an empty displacement from giving rest bounds for a mesh that has nodes.
    if (size_t(u.size) != 3 * rest.size()) return;
    bounds.localShape = NodeBounds(rest, u.View());
}

// The template bodies are in this source file, so other sources can link only to the time steps
// instantiated here.
template void UpdateBounds<TimeStep::Current>(entt::exclude_t<TagCompoundActor>, const CColliderInfo&,
                                              const CTetrahedralMesh&, const CFinalDisplacementRef<TimeStep::Current>&,
                                              CBoundingVolume<TimeStep::Current>&);
template void UpdateBounds<TimeStep::StageStart>(entt::exclude_t<TagCompoundActor>, const CColliderInfo&,
                                                 const CTetrahedralMesh&,
                                                 const CFinalDisplacementRef<TimeStep::StageStart>&,
                                                 CBoundingVolume<TimeStep::Current>&);

// Sets both arrays to one entry per quadrature point: 100 faces with 3 points each give 300
// samples.
void FillContactSamples(const CFemBoundaryDiscretization& boundary, ContactSamples& samples) {
    std::visit(
        [&samples](const auto& discretization) {
            using E = typename std::remove_cvref_t<decltype(discretization)>::Element;
            const size_t n = discretization.femElements.size() * size_t(E::kNumQuadPoints);
            samples.weights.resize(n);
            samples.positions.resize(n);
            // s runs on across the faces, so point q of face f is sample f * kNumQuadPoints + q.
            size_t s = 0;
            for (const E& face : discretization.femElements)
                for (int q = 0; q < E::kNumQuadPoints; ++q, ++s) {
                    samples.weights[s] = face.integrationWeights[q];
                    // These are the points of the undeformed face; no displacement is added here.
                    samples.positions[s] = face.quadraturePoints[q];
                }
        },
        boundary.variant);
}

void UpdateContactSamplePositions(const CFemBoundaryDiscretization& boundary, const CLocal2GlobalMap& map,
                                  Span<const float> u, const CActiveBoundaryFaces* activeFaces,
                                  ContactSamples& samples) {
    // Computes the displaced points of one face and writes kNumQuadPoints of them to out, which
    // must have room for that many.
    const auto pointsOf = [&map, u](const auto& face, NdArray<float, 3>* out) {
        using E = std::remove_cvref_t<decltype(face)>;
        // This map is indexed by the tetrahedron that owns the face, not by the face. The boundary
        // map in AssembleAsyncContact is a different one.
        const int element = face.parent->elementIndex;
        NdArray<float, 3> ua[4];
        for (int a = 0; a < 4; ++a) {
            // Looks up just the first degree of freedom of node a and takes the next two as its y
            // and z, so the three must be consecutive.
            const size_t g = size_t(map.GetGlobalIndex(element, 3 * a));
            ua[a] = {u[g], u[g + 1], u[g + 2]};
        }
        for (int q = 0; q < E::kNumQuadPoints; ++q) {
            // Starts from the rest point and adds the node displacements weighted by the basis
            // values. With weights 0.5, 0.5, 0, 0 and x displacements 0.2 and 0.4 on the first two
            // nodes, the point moves by 0.3 in x.
            NdArray<float, 3> x = face.quadraturePoints[q];
            for (int a = 0; a < 4; ++a)
                for (int c = 0; c < 3; ++c) x[c] += face.basisValues[q][a] * ua[a][c];
            out[q] = x;
        }
    };
    const auto weightOf = [](const auto& face, int q) { return face.integrationWeights[q]; };
    // Passing the two functions lets the shared deformable code walk the faces, with activeFaces
    // null when the actor has no active set.
    deformable::UpdateCollisionSamplePositions(boundary, activeFaces, pointsOf, weightOf, samples);
}

// Reduced-order actors are excluded here, and an actor whose mapping holds no map is left alone.
template <TimeStep TS>
void UpdateMap(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>, const DisplacementSlice<TS>& u,
               CSdfMapping<TS>& mapping) {
    if (mapping.map != nullptr) mapping.map->UpdateMap(Span<const float>(u.value.data(), size_t(u.value.Rows())));
}

template void UpdateMap<TimeStep::Current>(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>,
                                           const DisplacementSlice<TimeStep::Current>&, CSdfMapping<TimeStep::Current>&);
template void UpdateMap<TimeStep::StageStart>(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>,
                                              const DisplacementSlice<TimeStep::StageStart>&,
                                              CSdfMapping<TimeStep::StageStart>&);

template <TimeStep TS>
void UpdateSoftContactGeometry(entt::registry& registry, const std::vector<entt::entity>& softActors) {
    using namespace soft_contact_detail;
    const ecs::InvokerImpl<entt::type_list<>> invoker;
    for (const entt::entity e : softActors) {
        // Runs before the component checks below, so an actor without contact samples still gets
        // its map updated.
        invoker.InvokeOnEntityWithComponents(&UpdateMap<TS>, registry, e);
        auto* samples = registry.try_get<CContactSamples<TS>>(e);
        const auto* u = registry.try_get<DisplacementSlice<TS>>(e);
        const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(e);
        const auto* map = registry.try_get<CLocal2GlobalMap>(e);
        // try_get gives null for a component the entity does not have. Such an actor is passed
        // over, bounds included, and the loop goes on with the next.
        if (samples == nullptr || u == nullptr || boundary == nullptr || map == nullptr) continue;
        const Span<const float> values(u->value.data(), size_t(u->value.Rows()));
        UpdateContactSamplePositions(*boundary, *map, values, registry.try_get<CActiveBoundaryFaces>(e),
                                     samples->samples);
        // Limited to the current step because UpdateBounds writes the current volume; a
        // stage-start pass would replace it with the box of the older shape.
        if constexpr (TS == TimeStep::Current) ecs::TryInvokeOnEntity(&UpdateBounds<TS>, registry, e);
    }
}

template void UpdateSoftContactGeometry<TimeStep::Current>(entt::registry&, const std::vector<entt::entity>&);
template void UpdateSoftContactGeometry<TimeStep::StageStart>(entt::registry&, const std::vector<entt::entity>&);

// Resets nothing in snle, unlike AssembleBodyImpl. Where both run for an actor, the body terms
// have to come first, or their reset would erase the contact terms.
void AssembleAsyncContact(const AssemblyParams& params, entt::entity entity,
                          entt::get_t<TagSoftActor, TagUseContact>, entt::exclude_t<TagSoftSkinnedActor>,
                          ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                          ecs::CtxGlobal<const CSimulationParams> simulation, const CTimeIntegratorState& state,
                          ContactResponseRead read, const CFemBoundaryDiscretization& boundary,
                          const CBoundaryLocal2GlobalMap& map, const CBoundaryNodalBasedStructure& structure,
                          const CContactSamples<TimeStep::Current>& samples, const CColliderInfo& collider,
                          CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                          const CRootTransform& root, CDeformablePointAsyncCollisionsResponse& response,
                          CActorSnle& snle, const CActiveBoundaryFaces* activeFaces,
                          ecs::OptionalTag<TagRomActor> rom, const CRomProjectionStrategy* romStrategy) {
    using namespace soft_contact_detail;
    TAVIK_ASSERT(params.assemObj || params.assemRes || params.assemDRes, "Must assemble something");
    // Such an actor is left out here just as in AssembleBody, so neither its system nor its
    // response is touched.
    if (rom && romStrategy != nullptr &&
        romStrategy->value == experimental::RomProjectionStrategy::ElementLevelProjection)
        return;
    // Resets the response to the face and point counts of this boundary, so that contacts from an
    // earlier call do not stay in it when there are none now.
    const auto clear = [&] {
        std::visit(
            [&response](const auto& d) {
                using E = typename std::remove_cvref_t<decltype(d)>::Element;
                response.Reset(int(d.femElements.size()), E::kNumQuadPoints);
            },
            boundary.variant);
    };
    // A collision record may exist without any touching sample, so the records' sample lists are
    // checked and not just their number.
    const bool anyContact = std::any_of(activeCollisions.begin(), activeCollisions.end(),
                                        [](const ActiveCollision& r) { return !r.result.sampleIndices.empty(); });
    if (!anyContact) return clear();
    Span<const bool> flags;
    Span<const float> weights;
    if (activeFaces != nullptr) {
        // An active set without faces means no contact at all, and it must end here: empty spans
        // passed on would look the same as having no active set.
        if (activeFaces->_activeFaces.empty()) return clear();
        flags = Span<const bool>(activeFaces->_isActive.data(), activeFaces->_isActive.size());
        weights = Span<const float>(activeFaces->_weights.data(), activeFaces->_weights.size());
    }
    // Fills response, which the subset and the operation below both read, so it has to come before
    // them.
    deformable::ComputeAsyncContactResponse<CFemBoundaryDiscretization, 3>(
        read, entity, simulation->experimentalEval, queryActiveContacts, boundary, samples, collider, activeCollisions,
        state, root, params, response, flags);
    // Collisions were found but gave no samples to assemble, so the actor's system stays as it is.
    if (response.samples.empty()) return;
    TAVIK_ASSERT(!response.activeElements.empty(),
                 "Cannot view an empty active contact element subset: empty AssemblyActiveSubset means all elements.");
    const AssemblyResults<float> results{
        &snle.objective,
        decltype(AssemblyResults<float>::res)(snle.fullResidual.data(), snle.fullResidual.Rows()),
        HessianView(snle.fullDResidual), params};
    // The list and the mask both come from the response, so just the faces in contact are visited.
    // Faces here match the rows of the boundary map, one row per face.
    const AssemblyActiveSubset subset{
        Span<const int>(response.activeElements.data(), response.activeElements.size()),
        Span<const bool>(response.isElementActive.data(), response.isElementActive.size())};
    std::visit(
        [&](const auto& discretization) {
            using E = typename std::remove_cvref_t<decltype(discretization)>::Element;
            // The operation takes its values from the response and the face weights, so the
            // assembler is given an empty displacement view. E fixes the number of points per face
            // at compile time, hence the visit.
            const auto op = deformable::MakeBatchedBoundaryOp<E, 3, 8>(ElementsOf(discretization), response, weights);
            details::AssembleObjResDResImpl<E, 3, 8, false>(map, structure.structure, op, details::DisplacementView(),
                                                            results, subset);
        },
        boundary.variant);
}

}  // namespace tavik::soft
