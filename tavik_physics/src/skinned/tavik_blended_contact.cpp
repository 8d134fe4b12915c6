// Contact Jacobians of a blended skin: quadrature, then the skeleton's part from the (already
// blended) J_q, and for samples a source governs the blend toward that source's nodes and its
// node or reduced-order map.
#include <skinned/tavik_blended.h>
#include <skinned/tavik_skinned_rotations.h>
#include <skinned/tavik_soft_skinned.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_skin.h>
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

namespace tavik::blended {

namespace blended_contact {
namespace {

using articulated::compound::CArticulatedSkinningData;

// Borrowed inputs for one actor, filled once in SetUp and then read by every parallel block. It
// owns nothing: the component references and the rotations span must stay valid until the parallel
// loop has finished, so no blended component may be added or removed meanwhile.
struct Inputs {
    const entt::registry& registry;
    const CBlendedComposition& composition;
    const CBlendingData& data;
    const CContactPartitions& partitions;
    const CArticulatedSkinningData& skin;
    Span<const dmap::Rows3x4> rotations;
    int skeletonOffset;
};

// Chains the maps in argument order, starting from the quadrature over the elements, and writes
// the result through a span over the entry's existing Jacobians. A span cannot grow its storage,
// so the array must have its final size before this call.
template <typename E, typename... Tail>
void Evaluate(const ContactDetectionResult& result, JacData& entry, const dmap::DMapQuad<E>& quad, const Tail&... tail) {
    dmap::DMap(quad, tail...).GetJac(Span<const int>(result.sampleIndices.data(), result.sampleIndices.size()),
                                     Span<ContactJac>(entry.jacs->data(), entry.jacs->size()));
}

// Fills the Jacobians of one skin partition. The partition supplies the skeleton columns to use
// and the one source that governs its samples, so a single map chain serves the whole block. A
// partition that fails the checks returns early and leaves the entry's Jacobians as they were.
template <typename E>
void SetUpBlock(const Inputs& in, Span<const E> elements, JacData& entry) {
    const ContactDetectionResult& result = *entry.result;
    const int p = entry.partitionIndex;
    TAVIK_ASSERT(p >= 0 && p < isize(in.partitions.partitions), "Skin contact partition %d outside the %d partitions",
                 p, isize(in.partitions.partitions));
    if (p < 0 || p >= isize(in.partitions.partitions)) return;
    const ContactPartition& partition = in.partitions.partitions[size_t(p)];
    // the partitions of a blended skin hold a DoF list, then a source index
    const auto* dofs = partition.groups.size() == 2 ? std::get_if<DynamicArray<int>>(&partition.groups[0]) : nullptr;
    // The order of the two groups matters: get_if yields null when a group holds the other
    // alternative, so a swapped pair is rejected below. The size test comes first to keep the
    // indexing in range.
    const int* governing = partition.groups.size() == 2 ? std::get_if<int>(&partition.groups[1]) : nullptr;
    TAVIK_ASSERT(dofs != nullptr && governing != nullptr, "A blended skin partition holds DoFs and a source");
    if (dofs == nullptr || governing == nullptr) return;
    const articulated::JacobianMatrix& Jq = in.skin.value.dJoints;
    // A view over the storage of J_q, not a copy. The blending must already have been applied to
    // J_q when this runs, since the values are read here as they stand.
    const dmap::NodeRowsView rows(Jq.data(), Jq.Rows(), Jq.Cols());
    const Span<const int> columns(dofs->data(), dofs->size());
    const dmap::DMapQuad<E> quad(elements, Span<const dmap::ToColliderJac>(result.colliderRotations.data(),
                                                                           result.colliderRotations.size()));
    const int g = *governing;
    // A negative index, one beyond the composition or the tables, or a destroyed source entity
    // falls back to the skeleton's part alone. With two sources, g = 1 selects the second, while g
    // = -1 and g = 2 both take this branch.
    if (g < 0 || size_t(g) >= in.composition.sourceEntities.size() || size_t(g) >= in.data.size() ||
        !in.registry.valid(in.composition.sourceEntities[size_t(g)])) {
        const dmap::DMapSkinning<false> skinning(1, rows, columns, in.skeletonOffset);
        Evaluate(result, entry, quad, skinning);
    } else {
        const entt::entity source = in.composition.sourceEntities[size_t(g)];
        const int sourceOffset = in.registry.get<CDofOffset>(source).dofsOffset;
        const BlendingDataSourceMesh& table = in.data[size_t(g)];
        // Unlike the fallback, this variant also receives the skinning weights and bone rotations,
        // because the derivative has to continue past the skeleton to the source's nodes. The
        // leading 1 is the slice of the skeleton, the 0 in the last map that of the source.
        const dmap::DMapSkinning<true> skinning(1, rows, columns, in.skeletonOffset, &in.skin.value.skinningData,
                                                in.rotations);
        const dmap::DMapBlending blending(
            Span<const float>(table.weightPerSourceNode.data(), table.weightPerSourceNode.size()),
            Span<const int>(table.sourcePerTargetNode.data(), table.sourcePerTargetNode.size()));
        // The last map decides which unknowns slice 0 refers to: reduced coordinates when the
        // source is currently solved with a basis, three displacements per node otherwise. Both
        // start at the source's own DoF offset.
        if (const auto* rom = skinned::ReducedOrderBasis(in.registry, source)) {
            const auto& phi = std::get<0>(rom->variant);
            const dmap::NodeRowsView basis(phi.data(), phi.Rows(), phi.Cols());
            const dmap::DMapRom last(0, &basis, sourceOffset);
            Evaluate(result, entry, quad, skinning, blending, last);
        } else {
            const dmap::DMapDeformable<3> last(0, sourceOffset);
            Evaluate(result, entry, quad, skinning, blending, last);
        }
    }
    // Runs after either branch, once the complete chain has written its entries.
    for (ContactJac& jac : *entry.jacs) jac.CompressIndices();
}

// Resolves the discretization's element type once, outside the loop, so all blocks share one
// instantiation. The blocks run in parallel without locks, which holds because each writes only
// through its own JacData pointer.
template <typename Disc>
void SetUpActor(const Inputs& in, const Disc& discretization, const DynamicArray<JacData*>& blocks) {
    std::visit(
        [&](const auto& alternative) {
            using E = typename std::remove_cvref_t<decltype(alternative)>::Element;
            const Span<const E> elements(alternative.femElements.data(), alternative.femElements.size());
            ParallelForRange("SetupCollidingJacobianSoftSkinned", 0, isize(blocks), 1, tavik::detail::kNoMaxChunk,
                             [&](int first, int last) {
                                 for (int b = first; b < last; ++b) SetUpBlock<E>(in, elements, *blocks[size_t(b)]);
                             });
        },
        discretization.variant);
}

// Gathers the components and skips the actor if one is missing, leaving its Jacobians untouched.
void SetUp(entt::registry& registry, entt::entity e) {
    auto* jacs = registry.try_get<CCollJacs<CollRole::Colliding>>(e);
    const auto* composition = registry.try_get<CBlendedComposition>(e);
    const auto* data = registry.try_get<CBlendingData>(e);
    const auto* partitions = registry.try_get<CContactPartitions>(e);
    const auto* skin = registry.try_get<CArticulatedSkinningData>(e);
    const auto* offset = registry.try_get<CDofOffset>(e);
    const auto* links = registry.try_get<CArticulatedLinkTransforms<TimeStep::Current>>(e);
    if (jacs == nullptr || composition == nullptr || data == nullptr || partitions == nullptr || skin == nullptr ||
        offset == nullptr || links == nullptr)
        return;
    // Stack storage for the pointer list; 2048 bytes hold at most 256 eight-byte pointers. Block,
    // allocator and list are declared in this order so that the list is destroyed first.
    alignas(16) std::byte inlineBlock[2048];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    const DynamicArray<JacData*> blocks = jacs->GetPtrsNonEmpty(&scratch);
    if (blocks.empty()) return;
    // This vector owns the rotations that Inputs only views, so it has to live until SetUpActor
    // returns. Computing it after the empty check spares actors without contacts the work.
    const std::vector<dmap::Rows3x4> rotations = skinned::BoneRotations(
        Span<const TransformRT>(links->value.data(), links->value.size()), skin->value.transform);
    const Inputs in{registry, *composition, *data, *partitions, *skin,
                    Span<const dmap::Rows3x4>(rotations.data(), rotations.size()), offset->dofsOffset};
    // The boundary discretization takes precedence if both are present; with neither, nothing is
    // written.
    if (const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(e))
        SetUpActor(in, *boundary, blocks);
    else if (const auto* surface = registry.try_get<CFemSurfaceDiscretization>(e))
        SetUpActor(in, *surface, blocks);
}

}  // namespace
}  // namespace blended_contact

// Actors are handled one after another; the parallel work is over the blocks inside each.
void SetUpCollidingJacobians(entt::registry& registry, Entities actors) {
    for (const entt::entity e : actors)
        if (registry.all_of<TagBlendedActor, TagSkinnedContact>(e)) blended_contact::SetUp(registry, e);
}

}  // namespace tavik::blended
