/*
 * Turns the active one-way contacts of a deformable actor into energy, force and force derivative
 * per sample, expressed in the actor's frame. The response table is reset first; then each record
 * with contacts goes through pair parameters, the response kernel in collider coordinates,
 * rotation into the actor's frame, and accumulation on the samples its contacts belong to. One set
 * of scratch arrays is reused from record to record, so the results of a record must be consumed
 * before the next one is evaluated. The assembly flags decide which of the three quantities are
 * produced.
 */
#include <deformable/tavik_deformable_async_contact.h>

#include <contact/tavik_contact_pair_response.h>

#include <tavik_core/contact/contact_response.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/mat3_ops.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <variant>

namespace tavik::deformable {

namespace tavik_deformable_async_contact {

using Vec3 = NdArray<float, 3>;
using Mat3 = NdArray<float, 3, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;

// the to-collider matrix: the collider rotation's axis images as rows
Mat3 ToCollider(const Rows& columns) {
    // Storing the images of the axes as rows gives the transpose of the collider's rotation, which
    // for a rotation is also its inverse. The fourth lane is not read.
    Mat3 t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = columns[i][j];
    return t;
}

// Mᵀ f
Vec3 TransposedTimes(const Mat3& M, const Vec3& f) {
    // Entry j sums M[i][j] * f[i] over i, so M is read column by column and no transposed copy is
    // made. The sum goes to a separate vector, which lets the caller assign the result back over
    // f.
    Vec3 r;
    for (int j = 0; j < 3; ++j) r[size_t(j)] = std::fma(M[2][j], f[2], std::fma(M[1][j], f[1], M[0][j] * f[0]));
    return r;
}

// Mᵀ D M, D given as rows of four lanes; the fourth lane of each result row is 0
Rows Congruence(const Mat3& M, const Rows& rows) {
    // D M is formed first, then Mᵀ times that. All nine entries are computed without assuming that
    // D is symmetric, since friction can make it non-symmetric.
    Mat3 DM;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            DM[i][j] = std::fma(rows[size_t(i)][2], M[2][j], std::fma(rows[size_t(i)][1], M[1][j], rows[size_t(i)][0] * M[0][j]));
    Rows out;
    for (int i = 0; i < 3; ++i) {
        float r[3];
        for (int j = 0; j < 3; ++j) r[j] = std::fma(M[2][i], DM[2][j], std::fma(M[1][i], DM[1][j], M[0][i] * DM[0][j]));
        out[size_t(i)] = Simd<float, 4>::Set(r[0], r[1], r[2], 0.0f);
    }
    return out;
}

}  // namespace tavik_deformable_async_contact

template <typename Discretization, int D>
void ComputeAsyncContactResponse(ContactResponseRead registryRead, entt::entity entity,
                                 const ExperimentalEvalParams& evalParams,
                                 ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                                 const Discretization& discretization, const CContactSamples<TimeStep::Current>&,
                                 const CColliderInfo& colliderInfo,
                                 CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                                 const CTimeIntegratorState& timeIntegratorState, const CRootTransform& rootTransform,
                                 const AssemblyParams& params, CDeformablePointAsyncCollisionsResponse& response,
                                 Span<const bool>) {
    using namespace tavik_deformable_async_contact;
    // Settings shared by all records are fixed once here, including whether the actor is a shell
    // or a rod; what depends on the individual collider is fetched in the loop.
    const ContactEvalConfig config =
        MakeContactEvalConfig(evalParams, colliderInfo.type, registryRead.AnyOf<TagShellActor, TagRodActor>(entity),
                              params.fittedSaturationHessian.contactFriction);
    const float h = timeIntegratorState.stageStepSize;
    std::visit(
        [&](const auto& alternative) {
            using E = std::decay_t<decltype(alternative.femElements[0])>;
            // This runs before the early return below, so a pass without contacts does not keep
            // the responses of the pass before. The variant settles the element type and with it
            // the points per element: 100 elements with 3 points each make 300 samples.
            response.Reset(int(alternative.femElements.size()), E::kNumQuadPoints);
        },
        discretization.variant);

    // The largest contact count sizes the scratch arrays once. For records with 12, 40 and 7
    // contacts, 40 are reserved and the later resizes stay within that.
    size_t largest = 0;
    for (const ActiveCollision& record : activeCollisions) largest = std::max(largest, record.result.sampleIndices.size());
    alignas(16) std::byte inlineBlock[32768];
    // The arrays in the result take their memory from this allocator, so they are declared after
    // it and destroyed before it. The block is aligned to 16 bytes, which suits the four-lane
    // rows.
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    CollisionResponseResult result{DynamicArray<double>(&scratch), DynamicArray<Vec3>(&scratch),
                                   DynamicArray<Rows>(&scratch)};
    if (largest > 0) {
        if (params.assemObj) result.energy.reserve(largest);
        if (params.assemRes) result.force.reserve(largest);
        if (params.assemDRes) result.dforce.reserve(largest);
    }
    if (activeCollisions.empty()) return;
    const Mat3 R = QuaternionToMatrix(rootTransform.worldFromLocal.rotation);
    for (ActiveCollision& record : activeCollisions) {
        const ContactParams pairParams = GetContactPairParams(registryRead, entity, record.colliderEntity);
        ContactDetectionResult& contacts = record.result;
        const int n = int(contacts.sampleIndices.size());
        if (n == 0) continue;
        const auto& rotColliderFromWorld =
            evalParams.explicitNormals ? contacts.referenceColliderRotations : contacts.colliderRotations;
        // a deforming collider maps each contact by its own matrix; any other count has no meaning
        const bool perContact = isize(rotColliderFromWorld) == n && n > 1;
        // For n = 5, five matrices are taken per contact, one is shared, and two fail the check
        // and skip the record. A single contact with one matrix takes the shared path, because n >
        // 1 is false; the matrix would be the same either way.
        if (!perContact && isize(rotColliderFromWorld) != 1) {
            TAVIK_CHECK(isize(rotColliderFromWorld) == 1,
                        "Collider transform must be shared by all sample points for async contact.");
            continue;
        }
        // The resize leaves the entries uninitialized, so nothing may be read from them until the
        // kernel has covered the range from 0 to n.
        result.ResizeNoInit(n, params.assemObj, params.assemRes, params.assemDRes);
        ComputeCollisionResponseRange<0>({0, n}, contacts, pairParams, config, h, params.assemObj, params.assemRes,
                                         params.assemDRes, result);
        // R is applied first and the to-collider matrix second, so M takes vectors from the
        // actor's frame to the collider's. With a shared matrix this one product serves all
        // contacts of the record.
        const Mat3 shared = mat3::Mul(ToCollider(rotColliderFromWorld[0]), R);
        for (int j = 0; j < n; ++j) {
            const Mat3 M = perContact ? mat3::Mul(ToCollider(rotColliderFromWorld[size_t(j)]), R) : shared;
            // Force and derivative are rotated in place before they are accumulated. Energy is a
            // scalar and does not change with the frame.
            if (params.assemRes) result.force[size_t(j)] = TransposedTimes(M, result.force[size_t(j)]);
            if (params.assemDRes) result.dforce[size_t(j)] = Congruence(M, result.dforce[size_t(j)]);
            // The target is the contact's sample index, not j, so contacts of one sample with
            // several colliders are added to the same sample. A null pointer stands for a quantity
            // that is not being assembled.
            response.AddContactSampleResponse(contacts.sampleIndices[size_t(j)],
                                              params.assemObj ? &result.energy[size_t(j)] : nullptr,
                                              params.assemRes ? &result.force[size_t(j)] : nullptr,
                                              params.assemDRes ? &result.dforce[size_t(j)] : nullptr);
        }
        // The copy needs the residual flag because the forces are computed only with it. It comes
        // after the loop to take the rotated forces, and before the next record overwrites the
        // scratch array.
        if (queryActiveContacts && params.assemRes)
            contacts.forcePerUnitArea.assign(result.force.begin(), result.force.begin() + n);
    }
}

// The template's body is visible only in this source file, so each combination used elsewhere is
// instantiated here to match the extern declarations in the header. A new discretization needs a
// line in both places.
#define TAVIK_ASYNC_CONTACT_RESPONSE(Discretization, D)                                                            \
    template void ComputeAsyncContactResponse<Discretization, D>(                                                   \
        ContactResponseRead, entt::entity, const ExperimentalEvalParams&, ecs::OptionalTag<TagQueryActiveContacts>, \
        const Discretization&, const CContactSamples<TimeStep::Current>&, const CColliderInfo&,                     \
        CActiveCollisions<ContactType::Async, TimeStep::Current>&, const CTimeIntegratorState&, const CRootTransform&, \
        const AssemblyParams&, CDeformablePointAsyncCollisionsResponse&, Span<const bool>);
TAVIK_ASYNC_CONTACT_RESPONSE(CFemBoundaryDiscretization, 3)
TAVIK_ASYNC_CONTACT_RESPONSE(CFemSurfaceDiscretization, 3)
TAVIK_ASYNC_CONTACT_RESPONSE(CFemSegmentDiscretization, 4)
#undef TAVIK_ASYNC_CONTACT_RESPONSE

}  // namespace tavik::deformable
