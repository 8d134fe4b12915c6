// Contact on the skinned surface of a soft skinned actor: its samples follow the skinned
// displacement, and each contact's Jacobian chains the face quadrature, the skinning (the skeleton
// part from J_q, the soft part through the blended bone rotations) and the soft node or
// reduced-order map.
#include <skinned/tavik_soft_skinned.h>
#include <skinned/tavik_skinned_rotations.h>

#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <articulated/tavik_skin_contact_records.h>
#include <contact/tavik_coll_jacs.h>
#include <rom/tavik_rom_jacobian.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_simulation.h>

#include <tavik_core/contact/contact_partition.h>
#include <tavik_core/contact/dmap/dmap_deformable.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>
#include <tavik_core/utils/filo_allocator.h>

#include <cstddef>
#include <variant>

namespace tavik::skinned {

namespace soft_skinned_contact {
namespace {

using articulated::compound::CArticulatedSkinningData;

// Builds each record's Jacobian in a single evaluate call: the skinning map reads the skeleton's
// rows straight from dJoints, and tail takes the soft part of the same contact onward to the soft
// columns. rows is a view of dJoints and rotations a view of the caller's vector, so neither may
// be resized while the records are visited.
template <typename Tail>
void SetUpRecords(const CFemBoundaryDiscretization& boundary, const CContactPartitions& partitions,
                  const CArticulatedSkinningData& skin, Span<const dmap::Rows3x4> rotations, int skeletonOffset,
                  const Tail& tail, const DynamicArray<JacData*>& blocks) {
    const articulated::JacobianMatrix& Jq = skin.value.dJoints;
    const dmap::NodeRowsView rows(Jq.data(), Jq.Rows(), Jq.Cols());
    // unlike the skeleton's own skin, a partition without skeleton DoFs still moves with the soft part
    articulated::compound::ForEachSkinContactRecord(
        "skinned::SetupCollidingJacobians", boundary, partitions, blocks,
        [&](JacData& entry, const DynamicArray<int>* columns, const auto& evaluate) {
            // Only a null list skips the record. An empty list passes and gives a span of length
            // zero.
            if (columns == nullptr) return;
            const dmap::DMapSkinning<true> skinning(1, rows, Span<const int>(columns->data(), columns->size()),
                                                    skeletonOffset, &skin.value.skinningData, rotations);
            evaluate(skinning, tail);
            // Reached only by records that were evaluated; one that left through the return above
            // keeps its Jacobians as they were.
            for (ContactJac& jac : *entry.jacs) jac.CompressIndices();
        });
}

// Does nothing for an actor that lacks one of these components, so it may be called before contact
// is fully set up. Two offsets are in play: the skeleton's columns start at the skeleton's
// dofsOffset and the soft columns at this actor's own.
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
    // 2048 bytes hold 256 pointers of eight bytes. The buffer, the allocator and the list are
    // declared in this order so that they are destroyed in reverse, the list before the memory it
    // may live in.
    alignas(16) std::byte inlineBlock[2048];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    const DynamicArray<JacData*> blocks = jacs->GetPtrsNonEmpty(&scratch);
    // Leaving here spares an actor without contacts the work of computing its bone rotations.
    if (blocks.empty()) return;
    const entt::entity skeleton = composition->articulatedEntity;
    const auto* links = registry.try_get<CArticulatedLinkTransforms<TimeStep::Current>>(skeleton);
    const auto* skeletonOffset = registry.try_get<CDofOffset>(skeleton);
    if (links == nullptr || skeletonOffset == nullptr) return;
    // The vector owns the rotations and SetUpRecords sees them only through a span, so it has to
    // stay alive until the last record is done.
    const std::vector<dmap::Rows3x4> rotations =
        BoneRotations(Span<const TransformRT>(links->value.data(), links->value.size()), skin->value.transform);
    const Span<const dmap::Rows3x4> rotationSpan(rotations.data(), rotations.size());
    // With a reduced basis a node's motion is its three rows of phi times the modes, so the tail
    // ends in mode columns instead of node columns. The basis view is passed by address and must
    // outlive the call.
    if (const auto* rom = ReducedOrderBasis(registry, e)) {
        const auto& phi = std::get<0>(rom->variant);
        const dmap::NodeRowsView basis(phi.data(), phi.Rows(), phi.Cols());
        SetUpRecords(*boundary, *partitions, *skin, rotationSpan, skeletonOffset->dofsOffset,
                     dmap::DMapRom(0, &basis, offset->dofsOffset), blocks);
        return;
    }
    // Full order: the tail ends in the three displacement DoFs of each node, counted from the
    // actor's offset.
    SetUpRecords(*boundary, *partitions, *skin, rotationSpan, skeletonOffset->dofsOffset,
                 dmap::DMapDeformable<3>(0, offset->dofsOffset), blocks);
}

}  // namespace
}  // namespace soft_skinned_contact

template <TimeStep S>
void UpdateSkinContactGeometry(entt::registry& registry, Entities actors) {
    articulated::compound::UpdateSkinSamples<S>(registry, actors);
}

// The template's body is in this source file, so the time levels used elsewhere have to be
// instantiated here; a further level needs its own line.
template void UpdateSkinContactGeometry<TimeStep::Current>(entt::registry&, Entities);
template void UpdateSkinContactGeometry<TimeStep::StageStart>(entt::registry&, Entities);

void SetUpCollidingJacobians(entt::registry& registry, Entities actors) {
    // Both tags are required: a soft skinned actor without skinned contact is passed over.
    for (const entt::entity e : actors)
        if (registry.all_of<TagSoftSkinnedActor, TagSkinnedContact>(e)) soft_skinned_contact::SetUpActor(registry, e);
}

}  // namespace tavik::skinned
