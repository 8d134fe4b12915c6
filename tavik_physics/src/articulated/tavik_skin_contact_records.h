#pragma once
// The loop the contact-Jacobian set-ups of skins on an articulated skeleton share (the articulated
// actor's own skin and a soft skinned actor's): each record with contacts, its skinning
// partition's node list, and the chain from its samples' quadrature over the skin's elements.
#include <contact/tavik_coll_jacs.h>

#include <tavik_core/contact/contact_partition.h>
#include <tavik_core/contact/dmap/dmap.h>
#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <string_view>
#include <type_traits>
#include <variant>

namespace tavik::articulated::compound {

// Calls `fill(entry, columns, evaluate)` on every record of `blocks`, in parallel (the loop named
// `name`). `columns` is the node list of the record's partition in `partitions`, null for a
// partition outside them or one whose group holds no node list (both asserted); `evaluate(maps...)`
// writes the record's slices through the chain of its samples' quadrature map over the elements of
// `discretization` and then `maps`.
template <typename Disc, typename Fill>
void ForEachSkinContactRecord(std::string_view name, const Disc& discretization, const CContactPartitions& partitions,
                              const DynamicArray<JacData*>& blocks, const Fill& fill) {
    std::visit(
        [&](const auto& alternative) {
            using E = typename std::remove_cvref_t<decltype(alternative)>::Element;
            const Span<const E> elements(alternative.femElements.data(), alternative.femElements.size());
            ParallelForRange(name, 0, isize(blocks), 1, tavik::detail::kNoMaxChunk, [&](int first, int last) {
                for (int b = first; b < last; ++b) {
                    JacData& entry = *blocks[size_t(b)];
                    const ContactDetectionResult& result = *entry.result;
                    const int p = entry.partitionIndex;
                    const bool known =
                        p >= 0 && p < isize(partitions.partitions) && !partitions.partitions[size_t(p)].groups.empty();
                    TAVIK_ASSERT(known, "Skin contact partition %d outside the %d partitions", p,
                                 isize(partitions.partitions));
                    const auto* columns =
                        known ? std::get_if<DynamicArray<int>>(&partitions.partitions[size_t(p)].groups[0]) : nullptr;
                    TAVIK_ASSERT(!known || columns != nullptr, "A skin partition's group must hold a node list");
                    const dmap::DMapQuad<E> quad(elements,
                                                 Span<const dmap::ToColliderJac>(result.colliderRotations.data(),
                                                                                 result.colliderRotations.size()));
                    const auto evaluate = [&](const auto&... maps) {
                        dmap::DMap(quad, maps...)
                            .GetJac(Span<const int>(result.sampleIndices.data(), result.sampleIndices.size()),
                                    Span<ContactJac>(entry.jacs->data(), entry.jacs->size()));
                    };
                    fill(entry, columns, evaluate);
                }
            });
        },
        discretization.variant);
}

}  // namespace tavik::articulated::compound
