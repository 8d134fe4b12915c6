// Unique export names: 'box', 'box1', 'box2', the family of an articulated actor ('arm',
// 'arm/base', 'arm/elbow') taken whole or moved whole to the next number.
#include <tavik/actor.h>
#include <tavik/scene.h>

#include <tavik_core/utils/debug_inl.h>

#include "prefab/tavik_prefab_export_names.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace tavik::prefab::detail {

namespace {

// Gives each top-level actor its export name, together with the names of its nested members.
// AssignExportName is called once per visited actor, builds the full list of names for a trial
// number and commits it only if none of them is used yet. The order of the visits thus decides
// which of two actors with equal names keeps the plain one.
const char* LowerTypeName(ActorType type) {
    switch (type) {
        case ActorType::Rigid: return "rigid";
        case ActorType::Soft: return "soft";
        default: return "articulated";
    }
}

using Entries = std::vector<std::pair<entt::entity, std::string>>;

// The nested members of an articulated actor under the parent name `candidate`.
void AddNestedEntries(const Actor& actor, const std::string& candidate, Entries& entries) {
    ErrorAssert error;
    const Span<const ActorHandle> links = actor.GetNestedLinkActors(error);
    const ArticulatedShapeInfo info = actor.GetArticulatedShapeInfo(error);
    TAVIK_ASSERT(links.size() == info.linkNames.size(),
                 "Articulated link name/actor count mismatch during prefab export.");
    const Scene& scene = *actor.GetScene();
    std::unordered_set<std::string_view> locals;
    for (size_t i = 0; i < links.size(); ++i) {
        TAVIK_ASSERT(!info.linkNames[i].empty(), "Articulated link names must be non-empty.");
        const bool fresh = locals.insert(info.linkNames[i]).second;
        TAVIK_ASSERT(fresh, "Nested link actor local names must be unique.");
        entries.emplace_back(ActorEntity(*scene.GetActor(links[i])), JoinNestedName(candidate, info.linkNames[i]));
    }
    // Links and soft parts are checked apart here. A link and a soft part with the same local name
    // would still yield the same full name, which the `own` set in AssignExportName catches.
    locals.clear();
    for (const ActorHandle& handle : actor.GetNestedSoftActors(error)) {
        const Actor* soft = scene.GetActor(handle);
        TAVIK_ASSERT(soft != nullptr, "GetNestedSoftActors should provide valid handles.");
        // Only the last path element is kept, so a part called 'robot/skin' becomes 'arm1/skin'
        // under the candidate 'arm1'.
        const std::string_view local = LocalName(soft->GetName());
        TAVIK_ASSERT(!local.empty(), "Nested soft local name must be non-empty.");
        const bool fresh = locals.insert(local).second;
        TAVIK_ASSERT(fresh, "Nested soft actor local names must be unique.");
        entries.emplace_back(ActorEntity(*soft), JoinNestedName(candidate, local));
    }
}

}  // namespace

std::string_view LocalName(std::string_view name) {
    // 'a/b/c' gives 'c', a name without a slash is returned whole, and a trailing slash gives an
    // empty view. The result points into the argument and must not outlive it.
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool IsExcludedFromExport(const Actor& actor, const ExportNaming& naming) {
    if (naming.excluded.contains(actor.GetHandle().value)) return true;
    if (actor.IsNestedLinkActor()) {
        ErrorAssert error;
        return naming.excluded.contains(actor.GetArticulatedActor(error).value);
    }
    return false;
}

void AssignExportName(const Actor& actor, ExportNaming& naming, ExportContext& context) {
    const entt::registry& registry = SceneRegistry(actor);
    const entt::entity entity = ActorEntity(actor);
    // Links and soft parts get their names with their owner, so naming them here as well would
    // enter their entities twice.
    if (IsExcludedFromExport(actor, naming) || actor.IsNestedLinkActor() || IsSoftSkinnedPart(registry, entity) ||
        !IsExportableType(actor.GetType()))
        return;
    std::string base = actor.GetName();
    if (base.empty()) {
        char text[48];
        // An unnamed actor is called after its type and the low 32 bits of its handle: a rigid
        // actor with handle value 0x10000000C becomes 'rigid_12'.
        std::snprintf(text, sizeof(text), "%s_%u", LowerTypeName(actor.GetType()),
                      static_cast<unsigned>(actor.GetHandle().value & 0xffffffffu));
        base = text;
    }
    for (int n = 0;; ++n) {
        const std::string candidate = n == 0 ? base : base + std::to_string(n);
        // The family is rebuilt for every number: if only 'arm/base' is taken, 'arm' is given up
        // too and the next try is 'arm1' with 'arm1/base'.
        Entries entries{{entity, candidate}};
        if (actor.GetType() == ActorType::Articulated) AddNestedEntries(actor, candidate, entries);
        bool taken = false;
        std::unordered_set<std::string_view> own;
        for (const auto& [member, name] : entries) {
            const bool fresh = own.insert(name).second;
            TAVIK_ASSERT(fresh, "Prefab export generated duplicate actor name.");
            taken = taken || naming.usedNames.contains(name);
        }
        // Nothing has been stored up to this point, so a rejected candidate leaves no names
        // behind.
        if (taken) continue;
        for (auto& [member, name] : entries) {
            // Has to come before the move in the next statement, which empties `name`.
            naming.usedNames.insert(name);
            const bool fresh = context.exportActorNames.emplace(member, std::move(name)).second;
            TAVIK_ASSERT(fresh, "Prefab export generated duplicate actor entity.");
        }
        return;
    }
}

}  // namespace tavik::prefab::detail
