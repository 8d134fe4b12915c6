// Contact on the skinned surface of a soft skinned actor: its samples follow the skinned
// displacement, and each contact's Jacobian chains the face quadrature, the skinning (the skeleton
// part from J_q, the soft part through the blended bone rotations) and the soft node or
// reduced-order map.
#include <skinned/tavik_soft_skinned.h>
#include <skinned/tavik_skinned_rotations.h>

#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <contact/tavik_coll_jacs.h>
#include <rom/tavik_rom_jacobian.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_simulation.h>

#include <tavik_core/contact/contact_partition.h>
#include <tavik_core/contact/dmap/dmap_deformable.h>
#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/parallel_for.h>

#include <cstddef>
#include <type_traits>
#include <variant>

namespace tavik::skinned {

namespace soft_skinned_contact {
namespace {

using articulated::compound::CArticulatedSkinningData;

template <typename Tail>
void SetUpRecords(const CFemBoundaryDiscretization& boundary, const CContactPartitions& partitions,
                  const CArticulatedSkinningData& skin, Span<const dmap::Rows3x4> rotations, int skeletonOffset,
                  const Tail& tail, const DynamicArray<JacData*>& blocks) {
    const articulated::JacobianMatrix& Jq = skin.value.dJoints;
    const dmap::NodeRowsView rows(Jq.data(), Jq.Rows(), Jq.Cols());
    std::visit(
        [&](const auto& alternative) {
            using E = typename std::remove_cvref_t<decltype(alternative)>::Element;
            const Span<const E> elements(alternative.femElements.data(), alternative.femElements.size());
            ParallelForRange("skinned::SetupCollidingJacobians", 0, isize(blocks), 1, tavik::detail::kNoMaxChunk,
                             [&](int first, int last) {
                                 for (int b = first; b < last; ++b) {
                                     JacData& entry = *blocks[size_t(b)];
                                     const ContactDetectionResult& result = *entry.result;
                                     const int p = entry.partitionIndex;
                                     const bool known = p >= 0 && p < isize(partitions.partitions) &&
                                                        !partitions.partitions[size_t(p)].groups.empty();
                                     TAVIK_ASSERT(known, "Skin contact partition %d outside the %d partitions", p,
                                                  isize(partitions.partitions));
                                     if (!known) continue;
                                     const auto& columns =
                                         std::get<DynamicArray<int>>(partitions.partitions[size_t(p)].groups[0]);
                                     const dmap::DMapQuad<E> quad(
                                         elements, Span<const dmap::ToColliderJac>(result.colliderRotations.data(),
                                                                                   result.colliderRotations.size()));
                                     const dmap::DMapSkinning<true> skinning(
                                         1, rows, Span<const int>(columns.data(), columns.size()), skeletonOffset,
                                         &skin.value.skinningData, rotations);
                                     dmap::DMap(quad, skinning, tail)
                                         .GetJac(Span<const int>(result.sampleIndices.data(), result.sampleIndices.size()),
                                                 Span<ContactJac>(entry.jacs->data(), entry.jacs->size()));
                                     for (ContactJac& jac : *entry.jacs) jac.CompressIndices();
                                 }
                             });
        },
        boundary.variant);
}

void SetUpActor(entt::registry& registry, entt::entity e) {
    auto* jacs = registry.try_get<CCollJacs<CollRole::Colliding>>(e);
    const auto* composition = registry.try_get<CSkinnedComposition>(e);
    const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(e);
    const auto* partitions = registry.try_get<CContactPartitions>(e);
    const auto* skin = registry.try_get<CArticulatedSkinningData>(e);
    const auto* offset = registry.try_get<CDofOffset>(e);
    if (jacs == nullptr || composition == nullptr || boundary == nullptr || partitions == nullptr || skin == nullptr ||
        offset == nullptr)
        return;
    alignas(16) std::byte inlineBlock[2048];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    const DynamicArray<JacData*> blocks = jacs->GetPtrsNonEmpty(&scratch);
    if (blocks.empty()) return;
    const entt::entity skeleton = composition->articulatedEntity;
    const auto* links = registry.try_get<CArticulatedLinkTransforms<TimeStep::Current>>(skeleton);
    const auto* skeletonOffset = registry.try_get<CDofOffset>(skeleton);
    if (links == nullptr || skeletonOffset == nullptr) return;
    const std::vector<dmap::Rows3x4> rotations =
        BoneRotations(Span<const TransformRT>(links->value.data(), links->value.size()), skin->value.transform);
    const Span<const dmap::Rows3x4> rotationSpan(rotations.data(), rotations.size());
    if (const auto* rom = registry.try_get<rom::CRomJacobian>(e)) {
        const auto& phi = std::get<0>(rom->variant);
        const dmap::NodeRowsView basis(phi.data(), phi.Rows(), phi.Cols());
        SetUpRecords(*boundary, *partitions, *skin, rotationSpan, skeletonOffset->dofsOffset,
                     dmap::DMapRom(0, &basis, offset->dofsOffset), blocks);
        return;
    }
    SetUpRecords(*boundary, *partitions, *skin, rotationSpan, skeletonOffset->dofsOffset,
                 dmap::DMapDeformable<3>(0, offset->dofsOffset), blocks);
}

}  // namespace
}  // namespace soft_skinned_contact

template <TimeStep S>
void UpdateSkinContactGeometry(entt::registry& registry, Entities actors) {
    articulated::compound::UpdateSkinSamples<S>(registry, actors);
}

template void UpdateSkinContactGeometry<TimeStep::Current>(entt::registry&, Entities);
template void UpdateSkinContactGeometry<TimeStep::StageStart>(entt::registry&, Entities);

void SetUpCollidingJacobians(entt::registry& registry, Entities actors) {
    for (const entt::entity e : actors)
        if (registry.all_of<TagSoftSkinnedActor, TagSkinnedContact>(e)) soft_skinned_contact::SetUpActor(registry, e);
}

}  // namespace tavik::skinned
