/*
 * Assembles one entity's Async contacts into the energy, residual and matrix of its own contact
 * block. A first pass over the contact records decides whether there is anything to assemble; only
 * then is the block shaped, zeroed and marked in use. Each record then goes through the same two
 * steps: the response of its points is computed into scratch arrays, and that response is carried
 * through the colliding side's Jacobians into outputs that the records share. The batch function
 * at the end runs this for the actors that own every component it needs.
 */
#include <contact/tavik_skinned_contact.h>

#include <contact/tavik_contact_graph.h>
#include <contact/tavik_contact_pair_response.h>
#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cstddef>

namespace tavik {

namespace skinned_contact {
namespace {

using DenseView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// The non-empty Jacobian slices of the record's entry, colliding side only.
void GatherSlices(const CCollJacs<CollRole::Colliding>& jacs, int index, DynamicArray<const ContactJac*>& out) {
    // Cleared before the index test, so a record without a valid Jacobian index yields an empty
    // list and not the slices of the record before it.
    out.clear();
    if (index < 0 || size_t(index) >= jacs.size()) return;
    for (const ContactJac& jac : *jacs[size_t(index)].jacs)
        if (jac.numContacts > 0) out.emplace_back(&jac);
}

// Applies the same index and numContacts tests as GatherSlices, without building a list. The two
// must agree: this one decides whether a matrix is worth shaping, the other what is put into it.
bool HasSlices(const CCollJacs<CollRole::Colliding>& jacs, int index) {
    if (index < 0 || size_t(index) >= jacs.size()) return false;
    return std::any_of(jacs[size_t(index)].jacs->begin(), jacs[size_t(index)].jacs->end(),
                       [](const ContactJac& jac) { return jac.numContacts > 0; });
}

}  // namespace
}  // namespace skinned_contact

void AssembleAsyncSkinnedContact(const AssemblyParams& params, bool blockMatrix, entt::get_t<TagSkinnedContact>,
                                 ecs::OptionalTag<TagQueryActiveContacts> query, const entt::registry& registry,
                                 entt::entity entity, ecs::CtxGlobal<const CSimulationParams>,
                                 CActiveCollisions<ContactType::Async, TimeStep::Current>& active,
                                 const CIslandMemberInfo& member, const CTimeIntegratorState& integrator,
                                 const CContactSamples<TimeStep::Current>& samples, const CColliderInfo&,
                                 const CCollJacs<CollRole::Colliding>& jacs, CSkinnedContactSnle& snle) {
    using namespace skinned_contact;
    // points whose slices are all empty put nothing in a Hessian's graph: under a Hessian request
    // they count as no contact rather than leaving a matrix without values
    size_t largest = 0;
    // Example: a single record with 5 points and collidingJacIndex -1 counts as contact when only
    // the residual is requested, but as none when params.assemDRes is set.
    bool any = false;
    for (const ActiveCollision& record : active) {
        // Taken over all records, including those without slices, because the main loop computes a
        // response for them too.
        largest = std::max(largest, record.result.sampleIndices.size());
        any = any || (!record.result.sampleIndices.empty() &&
                      (!params.assemDRes || HasSlices(jacs, record.collidingJacIndex)));
    }
    if (!any) {
        snle.useInSolver = false;
        return;
    }
    // Shaping has to come before the views below are made, since they point into the storage of
    // snle. The island entity must carry CIslandDofInfo: it is fetched without a test, and its
    // dofsSize gives the length of the residual.
    ShapeContactSnle<ContactType::Async>(params, blockMatrix, registry, Span<const entt::entity>(&entity, 1),
                                         registry.get<CIslandDofInfo>(member.island).dofsSize, snle);
    const WritableMatrixViewVariant<float> matrix =
        params.assemDRes ? AsWritableMatrixView(snle.dresiduals[0].matrix) : WritableMatrixViewVariant<float>(DenseView(nullptr, 0, 0));
    // Points and slices can exist and the shaped matrix still hold no values; the block is then
    // switched off before anything is zeroed or computed.
    if (params.assemDRes && !HasValues(matrix)) {
        snle.useInSolver = false;
        return;
    }
    // Cleared once, ahead of the loop, because all records contribute to the same outputs.
    snle.SetZero(params);
    snle.useInSolver = true;

    // The 64 KiB stack block backs the scratch arrays, so it and the allocator are declared before
    // them and outlive them.
    alignas(16) std::byte inlineBlock[0x10000];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    CollisionResponseResult response{DynamicArray<double>(&scratch), DynamicArray<NdArray<float, 3>>(&scratch),
                                     DynamicArray<NdArray<Simd<float, 4>, 3>>(&scratch)};
    // Room for the largest record is reserved up front, so that the arrays are reused from record
    // to record.
    if (params.assemObj) response.energy.reserve(largest);
    if (params.assemRes) response.force.reserve(largest);
    if (params.assemDRes) response.dforce.reserve(largest);
    DynamicArray<const ContactJac*> slices(&scratch);
    slices.reserve(2);
    const ContactEvalConfig config =
        MakeContactEvalConfig(registry, entity, params.fittedSaturationHessian.contactFriction);
    const ContactResponseRead read(registry);
    // Outputs that were not requested are passed on as a null pointer or a view without rows.
    double* energy = params.assemObj ? &snle.objective : nullptr;
    InteractionSnle::Vector& segment = snle.residuals[0].second;
    const ContactResidualView residual = params.assemRes ? ContactResidualView(segment.data(), segment.Rows(), 1)
                                                         : ContactResidualView(nullptr, 0, 1);
    WritableMatrixViewVariant<float> target = matrix;
    const Span<const float> weights(samples.samples.weights.data(), samples.samples.weights.size());
    for (ActiveCollision& record : active) {
        ContactDetectionResult& result = record.result;
        const int n = int(result.sampleIndices.size());
        response.ResizeNoInit(n, params.assemObj, params.assemRes, params.assemDRes);
        // The whole record is handled as one range, 0 to n, in both calls, so the response entries
        // and the contacts share their indices.
        ComputeCollisionResponseRange<0>({0, n}, result, GetContactPairParams(read, entity, record.colliderEntity),
                                         config, integrator.stageStepSize, params.assemObj, params.assemRes,
                                         params.assemDRes, response);
        GatherSlices(jacs, record.collidingJacIndex, slices);
        if (n > 0)
            AssembleContactPairResponse<0>(read, entity, record.colliderEntity, {0, n}, result, response, weights,
                                           Span<const ContactJac* const>(slices.data(), slices.size()), &scratch,
                                           energy, residual, target, false);
        // Also reached when n is 0, so that forces kept from an earlier assembly do not outlast
        // their contacts.
        if (params.assemRes && query) result.forcePerUnitArea.assign(response.force.begin(), response.force.end());
    }
}

void AssembleSkinnedContactOf(entt::registry& registry, Span<const entt::entity> actors,
                              const AssemblyParams& params, bool blockMatrix) {
    // Components other than those handed over as mutable references are read through this const
    // view.
    const entt::registry& read = registry;
    const ecs::CtxGlobal<const CSimulationParams> simulation(read.ctx().find<CSimulationParams>());
    for (const entt::entity e : actors) {
        // Tests each component fetched with get below, as get on a missing one is undefined in
        // entt. TagQueryActiveContacts is left out on purpose: it is optional and is passed on as
        // a flag.
        if (!registry.all_of<TagSkinnedContact, CActiveCollisions<ContactType::Async, TimeStep::Current>,
                             CIslandMemberInfo, CTimeIntegratorState, CContactSamples<TimeStep::Current>,
                             CColliderInfo, CCollJacs<CollRole::Colliding>, CSkinnedContactSnle>(e))
            continue;
        AssembleAsyncSkinnedContact(
            params, blockMatrix, entt::get_t<TagSkinnedContact>{},
            ecs::OptionalTag<TagQueryActiveContacts>(registry.all_of<TagQueryActiveContacts>(e)), read, e, simulation,
            registry.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e),
            registry.get<CIslandMemberInfo>(e), registry.get<CTimeIntegratorState>(e),
            registry.get<CContactSamples<TimeStep::Current>>(e), registry.get<CColliderInfo>(e),
            registry.get<CCollJacs<CollRole::Colliding>>(e), registry.get<CSkinnedContactSnle>(e));
    }
}

}  // namespace tavik
