// A soft skinned actor into one prefab record: the articulated actor as its skeleton, each soft
// part as a soft record under its local name, the links the parts attach to and the switches the
// actor was made with, so that the import makes the same actor again.
#include <tavik/actor.h>
#include <tavik/articulated_shape_info.h>
#include <tavik/scene.h>

#include <tavik_core/utils/debug_inl.h>

#include "prefab/tavik_prefab_export.h"
#include "soft/tavik_soft_components.h"
#include "world/tavik_simulation.h"
#include "world/tavik_skinned_components.h"

namespace tavik::prefab::detail {

namespace {

bool AnyLinkCollides(const Actor& actor, const entt::registry& registry) {
    ErrorAssert local;
    for (const ActorHandle& link : actor.GetNestedLinkActors(local)) {
        const Actor* linkActor = actor.GetScene()->GetActor(link);
        TAVIK_ASSERT(linkActor != nullptr, "GetNestedLinkActors should not give us invalid handles");
        if (linkActor != nullptr && registry.all_of<TagUseContact>(ActorEntity(*linkActor))) return true;
    }
    return false;
}

// The names of the links the soft parts hang on, one per part, from the indices kept at creation.
bool ExportAttachmentLinks(const Actor& actor, const entt::registry& registry, entt::entity entity,
                           SoftSkinnedActorPrefab& record, Error& error) {
    const CSoftAttachmentLinks* links = registry.try_get<CSoftAttachmentLinks>(entity);
    if (links == nullptr || links->value.empty()) return true;
    TAVIK_ASSERT(links->value.size() == record.softParams.size(),
                 "Soft attachment link count does not match soft actor count.");
    const ArticulatedShapeInfo info = actor.GetArticulatedShapeInfo(error);
    if (!error.IsOK()) return false;
    record.softAttachLinks.resize(links->value.size());
    for (size_t i = 0; i < links->value.size(); ++i) {
        const int32_t link = links->value[i];
        TAVIK_ASSERT(link >= 0 && size_t(link) < info.linkNames.size(),
                     "Invalid link index %d for soft actor %d. Link indices should be validated during soft skinned "
                     "actor creation.",
                     link, int(i));
        if (link >= 0 && size_t(link) < info.linkNames.size()) record.softAttachLinks[i] = info.linkNames[size_t(link)];
    }
    return true;
}

}  // namespace

bool ExportSoftSkinnedActor(const Actor& actor, const entt::registry& registry, entt::entity entity,
                            Span<const ActorHandle> softActors, ExportContext& context, ScenePrefab& out,
                            Error& error) {
    SoftSkinnedActorPrefab record;
    record.skeletonParams = ExportArticulatedActors(actor, registry, entity, context, error);
    if (!error.IsOK()) return false;
    for (const ActorHandle& handle : softActors) {
        const Actor* soft = actor.GetScene()->GetActor(handle);
        TAVIK_ASSERT(soft != nullptr, "GetNestedSoftActors should provide valid handles.");
        if (soft == nullptr) return false;
        const entt::entity partEntity = ActorEntity(*soft);
        SoftActorPrefab part = ExportSoftActors(*soft, registry, partEntity, context, error);
        if (!error.IsOK()) return false;
        // the posed terms of the whole actor are kept on each part beside its own: the part's tags
        // hold both, its energy record tells the posed ones apart
        const CSkinnedEnergy* posed = registry.try_get<CSkinnedEnergy>(partEntity);
        TAVIK_ASSERT(posed != nullptr, "A soft skinned part keeps its skinned energy terms.");
        if (posed != nullptr) {
            record.hasGravity = record.hasGravity || posed->skinnedGravity;
            record.hasInertia = record.hasInertia || posed->skinnedInertia;
            record.hasStress = record.hasStress || posed->skinnedStress;
            part.hasInertia = part.hasInertia && !posed->skinnedInertia;
            part.hasStress = part.hasStress && !posed->skinnedStress;
        }
        const std::string_view local = LocalName(std::string_view(part.name));
        TAVIK_ASSERT(!local.empty(), "Nested soft local name must be non-empty.");
        part.name = DynamicString(local);
        // the skeleton carries gravity and recentering for the whole actor
        part.useRecentering = false;
        part.hasGravity = false;
        record.softParams.emplace_back(std::move(part));
    }
    record.enableCollidingLinks = AnyLinkCollides(actor, registry);
    if (!ExportAttachmentLinks(actor, registry, entity, record, error)) return false;
    out.actors.softSkinned.emplace_back(std::move(record));
    return true;
}

}  // namespace tavik::prefab::detail
