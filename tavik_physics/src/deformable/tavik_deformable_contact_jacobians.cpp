/*
 * Fills the contact Jacobians of soft, shell and rod actors for both parts an actor can play: the
 * colliding side, whose samples touch something, and the collider side, which is touched. The
 * actors of an island are processed in parallel, and each actor's tags choose the route for its
 * colliding side: directly through its finite elements, through a reduced-order model, or through
 * a rod's visual mesh. The collider side is written by one routine that the routes share. The
 * Jacobian arrays are reached through the entries of the actor's components and are filled here,
 * not sized.
 */
#include <deformable/tavik_deformable_contact_jacobians.h>

#include <ecs/tavik_ecs_invoker.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_island.h>

#include <tavik_core/contact/dmap/dmap_deformable.h>
#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/contact/dmap/dmap_rigid.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/parallel_for.h>

#include <cstddef>
#include <type_traits>
#include <variant>

namespace tavik::rod {

// Defined with the rod's visual mesh, which sits above the deformable services.
void SetupRodVisualMeshCollidingJacobians(entt::get_t<TagRodActor, TagUseVisualMeshContact>,
                                          const CFemSurfaceDiscretization& surface, const CRootTransform& root,
                                          const CDofOffset& offset, const CRodSkinningData& skinning,
                                          CCollJacs<CollRole::Colliding>& jacs);

}  // namespace tavik::rod

namespace tavik::rom {

// Defined with the reduced-order actors, which sit above the deformable services.
void SetupCollidingJacobiansOf(entt::registry& registry, entt::entity e);

}  // namespace tavik::rom

namespace tavik::deformable {

// The two unnamed parameters state which entities the function is meant for; the body does not
// read them.
template <typename Tag, typename D>
void SetupCollidingJacobians(entt::get_t<Tag>, entt::exclude_t<TagRomActor, TagSoftSkinnedActor, TagUseVisualMeshContact>,
                             const D& discretization, const CRootTransform& root, const CDofOffset& offset,
                             CCollJacs<CollRole::Colliding>& jacs) {
    constexpr int kDofsPerNode = std::is_same_v<Tag, TagRodActor> ? 4 : 3;
    // The offset places the actor's nodal columns at its own DoFs within the larger system.
    const dmap::DMapDeformable<kDofsPerNode> nodal(0, offset.dofsOffset);
    // The map is given the address of the root transform, so that transform must stay in place
    // until the loop below has finished.
    const dmap::DMapRTConst rotation(&root.worldFromLocal);
    alignas(16) std::byte inlineBlock[2048];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    DynamicArray<JacData*> entries(&scratch);
    // The count of all entries is an upper bound for the filtered list, so it does not grow while
    // being filled. It holds pointers into jacs, which must not be resized while they are in use.
    entries.reserve(jacs.size());
    // One-way contacts are left out, as their response is integrated over the boundary elements
    // instead. Entries without a detection result have no contacts to map.
    for (JacData& entry : jacs)
        if (entry.contactType == int32_t(ContactType::Sync) && entry.result != nullptr) entries.emplace_back(&entry);
    std::visit(
        [&](const auto& alternative) {
            using E = std::decay_t<decltype(alternative.femElements[0])>;
            const Span<const E> elements(alternative.femElements.data(), alternative.femElements.size());
            // Each task builds its own quadrature map and chain and writes through its own entry;
            // the elements, the rotation and the nodal map are shared and only read.
            ParallelForEach("deformable::SetupCollidingJacobians Range", entries, 2, [&](JacData* entry) {
                const ContactDetectionResult& result = *entry->result;
                const dmap::DMapQuad<E> quad(elements, Span<const dmap::ToColliderJac>(result.colliderRotations.data(),
                                                                                       result.colliderRotations.size()));
                // The chain is listed from the contact back to the unknowns: element samples with
                // the to-collider rotations, then the root rotation, then the nodal DoFs.
                const dmap::DMap<dmap::DMapQuad<E>, dmap::DMapRTConst, dmap::DMapDeformable<kDofsPerNode>> chain(
                    quad, rotation, nodal);
                // The sample indices tell which element and point each contact lies on: with 3
                // points per element, sample 7 is point 1 of element 2. The output span covers the
                // array at its present size. The compression that follows accesses the first
                // Jacobian, so the array must not be empty.
                chain.GetJac(Span<const int>(result.sampleIndices.data(), result.sampleIndices.size()),
                             Span<ContactJac>(entry->jacs->data(), entry->jacs->size()));
                (*entry->jacs)[0].CompressIndices();
            });
        },
        discretization.variant);
}

#define TAVIK_COLLIDING_JACOBIANS(Tag, D)                                                                         \
    template void SetupCollidingJacobians<Tag, D>(                                                                  \
        entt::get_t<Tag>, entt::exclude_t<TagRomActor, TagSoftSkinnedActor, TagUseVisualMeshContact>, const D&,     \
        const CRootTransform&, const CDofOffset&, CCollJacs<CollRole::Colliding>&);
// Each tag is paired with the discretization its samples lie on, the same pairing that the
// per-actor functions below ask for.
TAVIK_COLLIDING_JACOBIANS(TagSoftActor, CFemBoundaryDiscretization)
TAVIK_COLLIDING_JACOBIANS(TagShellActor, CFemSurfaceDiscretization)
TAVIK_COLLIDING_JACOBIANS(TagRodActor, CFemSegmentDiscretization)
#undef TAVIK_COLLIDING_JACOBIANS

void SetupColliderJacobians(ecs::OptionalTag<TagSoftActor>, ecs::OptionalTag<TagShellActor>,
                            ecs::OptionalTag<TagRodActor>, ecs::OptionalTag<TagRomActor> rom, const CDofOffset& offset,
                            CCollJacs<CollRole::Collider>& jacs) {
    // Of the four optional tags only the reduced-order one is read, and it is handed to the map as
    // a flag.
    dmap::DMapInverse inverse(0, offset.dofsOffset, rom.HasTag());
    for (JacData& entry : jacs) {
        // One map object is pointed at each entry's result in turn. The query must be set before
        // the slice is written, and sharing the object keeps this loop on one thread. Unlike the
        // colliding side, entries are not filtered by contact type.
        inverse._query = entry.result;
        inverse.WriteJacobianSlice({}, Span<ContactJac>(entry.jacs->data(), entry.jacs->size()));
        (*entry.jacs)[0].CompressIndices();
    }
}

namespace tavik_deformable_contact_jacobians {

template <typename Tag, typename D>
void CollidingAndCollider(entt::registry& registry, entt::entity e) {
    const ecs::InvokerImpl<entt::type_list<>> invoker;
    // The tags are tested here, ahead of the call that goes by components. An actor with another
    // route skips only its colliding side; the collider side below is written regardless.
    if (registry.all_of<Tag>(e) && !registry.any_of<TagRomActor, TagSoftSkinnedActor, TagUseVisualMeshContact>(e))
        invoker.InvokeOnEntityWithComponents(&SetupCollidingJacobians<Tag, D>, registry, e);
    invoker.InvokeOnEntityWithComponents(&SetupColliderJacobians, registry, e);
}

// A reduced-order soft actor's colliding side goes through its reduced-order Jacobian.
void SoftCollidingAndCollider(entt::registry& registry, entt::entity e) {
    // This call takes care of the colliding side. The next one finds TagRomActor, leaves that side
    // alone and adds the collider side, so the reduced-order Jacobians are not overwritten by
    // nodal ones.
    if (registry.all_of<TagRomActor>(e)) rom::SetupCollidingJacobiansOf(registry, e);
    CollidingAndCollider<TagSoftActor, CFemBoundaryDiscretization>(registry, e);
}

// A rod whose contact goes through its visual mesh takes its colliding side through the skinning.
void RodCollidingAndCollider(entt::registry& registry, entt::entity e) {
    // A false result means that the rod does not qualify for the skinning route, so the regular
    // route handles both sides.
    if (!ecs::TryInvokeOnEntity(&rod::SetupRodVisualMeshCollidingJacobians, registry, e)) {
        CollidingAndCollider<TagRodActor, CFemSegmentDiscretization>(registry, e);
        return;
    }
    // The skinning route covers the colliding side only, so the collider side still has to be
    // written here.
    ecs::TryInvokeOnEntity(&SetupColliderJacobians, registry, e);
}

}  // namespace tavik_deformable_contact_jacobians

void SetUpDeformableJacobians(entt::registry& registry, const CIslandDescendants& descendants) {
    using namespace tavik_deformable_contact_jacobians;
    // The bodies are passed as plain function pointers, so one loop serves both the template
    // instances and the ordinary functions. An actor must not be listed twice, since two threads
    // could then write the same components at once.
    const auto each = [&registry](const std::vector<entt::entity>& actors, void (*body)(entt::registry&, entt::entity)) {
        ParallelForRange("deformable::SetupContactJacobians", 0, isize(actors), 1, tavik::detail::kNoMaxChunk,
                         [&](int first, int last) {
                             for (int i = first; i < last; ++i) body(registry, actors[size_t(i)]);
                         });
    };
    // The lists are handled one after another, with parallel work inside each. The soft and rod
    // lists go through wrappers because those actors have an alternative colliding route; shells
    // use the common function directly.
    each(descendants.softActors, &SoftCollidingAndCollider);
    each(descendants.shellActors, &CollidingAndCollider<TagShellActor, CFemSurfaceDiscretization>);
    each(descendants.rodActors, &RodCollidingAndCollider);
}

}  // namespace tavik::deformable
