/*
 * Fills the contact Jacobians of a reduced-order actor on the colliding side. For each synchronous
 * contact result it chains the map from samples to element nodes, the root transform and the
 * reduced Jacobian, so the derivatives end up in reduced coordinates.
 */
#include <rom/tavik_soft_rom_contact.h>

#include <ecs/tavik_ecs_invoker.h>

#include <tavik_core/contact/dmap/dmap_deformable.h>
#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/contact/dmap/dmap_rigid.h>

#include <variant>

namespace tavik::rom {

namespace tavik_soft_rom_contact_local {

// exact comparison: a NaN or any other value keeps the root frame in the chain
bool IsIdentity(const TransformRT& T) {
    // A rotation with w = -1 turns nothing either but fails this test; that costs only an extra
    // factor in the chain, not a different result.
    return T.rotation.x == 0 && T.rotation.y == 0 && T.rotation.z == 0 && T.rotation.w == 1 && T.translation[0] == 0 &&
           T.translation[1] == 0 && T.translation[2] == 0;
}

}  // namespace tavik_soft_rom_contact_local

void SetupCollidingJacobians(entt::get_t<TagRomActor>, entt::exclude_t<TagSoftSkinnedActor>,
                             const CFemBoundaryDiscretization& boundary, const CRootTransform& root,
                             const CDofOffset& offset, const CRomJacobian& jacobian,
                             CCollJacs<CollRole::Colliding>& jacs) {
    const DenseMatrix& J = std::get<DenseMatrix>(jacobian.variant);
    // The view and the maps refer to J and the root transform in place, so these must stay
    // unchanged until the loop is done.
    const dmap::NodeRowsView rows(J.data(), J.Rows(), J.Cols());
    const dmap::DMapRom reduced(0, &rows, offset.dofsOffset);
    const dmap::DMapRTConst rotation(&root.worldFromLocal);
    const bool withRoot = !tavik_soft_rom_contact_local::IsIdentity(root.worldFromLocal);
    std::visit(
        [&](const auto& alternative) {
            using E = std::decay_t<decltype(alternative.femElements[0])>;
            const Span<const E> elements(alternative.femElements.data(), alternative.femElements.size());
            for (JacData& entry : jacs) {
                // Asynchronous entries and those without a result are passed over with their
                // Jacobians untouched. An entry that gets through must already own its jacs, with
                // at least one slice, since they are dereferenced unchecked.
                if (entry.contactType != int32_t(ContactType::Sync) || entry.result == nullptr) continue;
                const ContactDetectionResult& result = *entry.result;
                // Built anew per entry because the collider rotations belong to that entry's
                // result, while the elements and the reduced map are shared by all entries.
                const dmap::DMapQuad<E> quad(elements, Span<const dmap::ToColliderJac>(result.colliderRotations.data(),
                                                                                       result.colliderRotations.size()));
                const Span<const int> samples(result.sampleIndices.data(), result.sampleIndices.size());
                const Span<ContactJac> out(entry.jacs->data(), entry.jacs->size());
                if (withRoot)
                    dmap::DMap<dmap::DMapQuad<E>, dmap::DMapRTConst, dmap::DMapRom>(quad, rotation, reduced).GetJac(samples, out);
                else
                    dmap::DMap<dmap::DMapQuad<E>, dmap::DMapRom>(quad, reduced).GetJac(samples, out);
                (*entry.jacs)[0].CompressIndices();
            }
        },
        boundary.variant);
}

void SetupCollidingJacobiansOf(entt::registry& registry, entt::entity e) {
    ecs::TryInvokeOnEntity(&SetupCollidingJacobians, registry, e);
}

}  // namespace tavik::rom
