// The export drivers: argument checks, the folders, the naming and conversion passes, the scene
// settings, the contact filter and the scene file.
#include <tavik/actor.h>
#include <tavik/prefab_export.h>
#include <tavik/prefab_import.h>
#include <tavik/scene.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/log.h>

#include "actor/tavik_actor.h"
#include "articulated/tavik_articulated_components.h"
#include "articulated/tavik_articulated_controller.h"
#include "constraint/tavik_constraint.h"
#include "contact/tavik_contact_filter.h"
#include "prefab/tavik_prefab_export.h"
#include "prefab/tavik_prefab_export_names.h"
#include "scene/tavik_scene.h"
#include "world/tavik_common_components.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tavik::prefab {

namespace {

using detail::ExportContext;

// The name becomes a folder and a file inside the base folder: anything that is not one plain path
// element would write beside or over it.
bool IsPlainPathElement(std::string_view name) {
    // The explicit length 3 makes the NUL part of the search set; built from the bare literal, the
    // view would end before it. 'demo' and 'demo.v2' pass, while 'a/b' and '..' do not.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                               std::string_view::npos;
}

// Has to succeed before any actor is converted, because it stores the folder in the context from
// which the model files and the scene file build their paths.
bool CreateExportDirectories(std::string_view directory, std::string_view name, ExportContext& context,
                             Error& error) {
    if (!IsPlainPathElement(name)) {
        error.SetFirstError("Export name must be a single folder name: not empty, not \".\" or \"..\", and without "
                            "'/', '\\' or NUL characters",
                            __FILE__, __LINE__);
        return false;
    }
    try {
        // Normalising works on the text alone and does not look at the disk: directory
        // 'out/../runs' with name 'demo' gives 'runs/demo'.
        const std::filesystem::path exportDirectory =
            std::filesystem::path(std::string(directory)).lexically_normal() / std::string(name);
        // Folders that already exist are no error, so a second export under the same name goes
        // into the same folder. This overload throws on failure, which the handler below turns
        // into an error.
        std::filesystem::create_directories(exportDirectory / "generated_assets");
        context.exportDirectory = exportDirectory.string();
        return true;
    } catch (const std::exception& exception) {
        TAVIK_LOG(LogChannel::Error, "Failed to create export directories: %s", exception.what());
        error.SetFirstError("Failed to create export directories", __FILE__, __LINE__);
        return false;
    }
}

// Written beside its final name and moved over it, so a failed write never leaves a cut-off scene
// file, nor replaces the one of an earlier export.
void WriteSceneFile(const ScenePrefab& prefab, const ExportContext& context, std::string_view name, Error& error) {
    // The extension is appended as text rather than replaced, so the name 'demo.v2' yields
    // 'demo.v2.tavik_scene' and keeps its own dot.
    const std::filesystem::path path = std::filesystem::path(context.exportDirectory) / (std::string(name) + ".tavik_scene");
    const std::filesystem::path partial = path.string() + ".partial";
    const DynamicString text = SaveToJsonString(prefab, error);
    WriteFile(partial, Span<const char>(text.data(), text.size()), error);
    if (!error.IsOK()) return;
    std::error_code failure;
    // Both paths lie in the same folder, so the move does not have to cross file systems, which a
    // rename cannot do.
    std::filesystem::rename(partial, path, failure);
    if (failure) {
        std::filesystem::remove(partial, failure);
        error.SetFirstError("Failed to write the scene file " + path.string(), __FILE__, __LINE__);
        return;
    }
    TAVIK_LOG(LogChannel::Info, "Export directory: %s", context.exportDirectory.c_str());
}

// Orders by plain character comparison, so 'box10' comes before 'box2'.
template <typename Record, typename Name>
void SortByName(DynamicArray<Record>& records, Name name) {
    std::sort(records.begin(), records.end(),
              [&](const Record& a, const Record& b) { return std::string_view(name(a)) < std::string_view(name(b)); });
}

// The list is created with its first entry, so a filter without entries of a kind leaves that
// optional unset instead of holding an empty list.
template <typename Entry>
void Append(std::optional<DynamicArray<Entry>>& list, Entry entry) {
    if (!list) list.emplace();
    list->emplace_back(std::move(entry));
}

ContactFilter ExportContactFilter(const entt::registry& registry, const ExportContext& context) {
    const CContactFilterTable* found = registry.ctx().find<CContactFilterTable>();
    TAVIK_ASSERT(found != nullptr, "Every scene has a contact filter table");
    const CContactFilterTable& table = *found;
    std::unordered_map<ContactLayerId, std::string> layerIdToName;
    // The table maps names to ids, but the disabled pairs hold ids, so the map is turned round
    // first.
    for (const auto& [layerName, id] : table.layerIds) layerIdToName.emplace(id, layerName);
    ContactFilter filter;
    for (const auto& [a, b] : table.disabledLayerPairs) {
        TAVIK_ASSERT(layerIdToName.contains(a) && layerIdToName.contains(b), "Layer IDs should be in layerIdToName");
        LayerContactEntry entry;
        entry.enable = false;
        entry.layers.emplace_back(DynamicString(layerIdToName[a]));
        entry.layers.emplace_back(DynamicString(layerIdToName[b]));
        // The pairs are ordered, and one without its reverse is a one-way rule. If {1, 2} and {2,
        // 1} are both present, only {1, 2} is written, as a symmetric entry, and {2, 1} is dropped
        // by the comparison. A layer paired with itself is its own reverse and passes the
        // comparison once.
        if (!table.disabledLayerPairs.contains({b, a}))
            Append(filter.layerContactAsymmetric, std::move(entry));
        else if (static_cast<int32_t>(a) <= static_cast<int32_t>(b))
            Append(filter.layerContactSymmetric, std::move(entry));
    }
    for (const auto& [a, b] : table.disabledEntityPairs) {
        const auto nameA = context.exportActorNames.find(a), nameB = context.exportActorNames.find(b);
        // An entity without an export name, such as an excluded actor, cannot be referred to in
        // the file, so its pairs are dropped. Links do have names in a scene export, so their
        // pairs are kept.
        if (nameA == context.exportActorNames.end() || nameB == context.exportActorNames.end()) continue;
        ActorContactEntry entry;
        entry.enable = false;
        entry.actors.emplace_back(DynamicString(nameA->second));
        entry.actors.emplace_back(DynamicString(nameB->second));
        // the pair alone: spreading it over an articulated actor's links would disable more pairs
        entry.includeNestedActors = !(actor::CanOwnNestedActors(registry.get<CActorInfo>(a).type) ||
                                      actor::CanOwnNestedActors(registry.get<CActorInfo>(b).type));
        // Same scheme as for the layers: one-way pairs go to the asymmetric list, and of two
        // mirrored pairs only the one with the smaller entity first is written.
        if (!table.disabledEntityPairs.contains({b, a}))
            Append(filter.actorContactAsymmetric, std::move(entry));
        else if (entt::to_integral(a) <= entt::to_integral(b))
            Append(filter.actorContactSymmetric, std::move(entry));
    }
    return filter;
}

// A description holds the actors as built: the constraints the application made and the pose
// controllers are not written (those an articulated actor makes for its own limits and loops go
// with its record), so a scene that has them is told once what it leaves out.
void WarnOfWhatIsLeftOut(const entt::registry& registry) {
    // With 10 constraints in the registry, of which 3 belong to joint limits, 1 to a loop and 4 to
    // a controller, 8 are carried and 2 are reported as left out.
    size_t constraints = 0, carried = 0, controllers = 0;
    for ([[maybe_unused]] entt::entity e : registry.view<CConstraintInfo>()) ++constraints;
    for (entt::entity e : registry.view<CArticulatedJointLimits>())
        carried += registry.get<CArticulatedJointLimits>(e).value.size();
    for (entt::entity e : registry.view<CArticulatedCycleJoints>())
        carried += registry.get<CArticulatedCycleJoints>(e).value.size();
    // Constraints made by a controller are subtracted as well, although they are not written: the
    // controller itself is reported, and its constraints would otherwise be counted a second time.
    for (entt::entity e : registry.view<CControllerConstraints>()) {
        carried += registry.get<CControllerConstraints>(e).constraints.size();
        ++controllers;
    }
    // The counts are unsigned, so subtracting a larger `carried` would wrap round to a huge
    // number; the comparison yields 0 instead.
    const size_t leftOut = constraints > carried ? constraints - carried : 0;
    if (leftOut == 0 && controllers == 0) return;
    TAVIK_LOG(LogChannel::Warning,
              "Scene export leaves out %zu constraints and %zu pose controllers: a scene description holds the "
              "actors as built, not their constraints, controllers, velocities or joint positions (capture the "
              "scene state to carry those)",
              leftOut, controllers);
}

}  // namespace

void ExportScene(const Scene* scene, std::string_view name, std::string_view directory, Error& error) {
    ExportSceneExcluding(scene, name, directory, Span<const ActorHandle>(), error);
}

void ExportSceneExcluding(const Scene* scene, std::string_view name, std::string_view directory,
                          Span<const ActorHandle> excluded, Error& error) {
    // Has to be a named object so that it lives until the function returns; a temporary would be
    // destroyed at the end of this statement.
    const SceneGate::Entry entry = EnterScene(scene, "ExportSceneExcluding", error);
    if (scene == nullptr) error.SetFirstError("Scene must not be null.", __FILE__, __LINE__);
    // the name is checked with the other rules of a folder name
    CheckNoNulInPath(directory, "directory", error);
    if (!error.IsOK()) return;
    const entt::registry& registry = CheckedCast<const SceneImpl*>(scene)->GetRegistry();
    detail::ExportNaming naming;
    for (const ActorHandle& handle : excluded) {
        naming.excluded.insert(handle.value);
        // A handle that resolves to no actor is not an error; it merely stays in the set. Only
        // handles that do resolve can be refused as nested.
        const Actor* actor = scene->GetActor(handle);
        if (actor != nullptr &&
            (actor->IsNestedLinkActor() || detail::IsSoftSkinnedPart(registry, detail::ActorEntity(*actor)))) {
            error.SetFirstError("ExportSceneExcluding does not support nested actor handles. Pass the top-level "
                                "articulated or soft-skinned actor handle instead.",
                                __FILE__, __LINE__);
            return;
        }
    }
    ExportContext context;
    // All names are settled in a pass of their own before any actor is converted, since the
    // conversion looks its name up in the context and the contact filter later needs the names of
    // both actors of a pair.
    scene->ForEachActor([&](const Actor* actor) { detail::AssignExportName(*actor, naming, context); });
    // Comes before the conversion because that already writes model files into the folder.
    if (!CreateExportDirectories(directory, name, context, error)) return;

    ScenePrefab prefab;
    SceneParams& settings = prefab.scene.emplace();
    settings.description = DynamicString("Exported scene: " + std::string(scene->GetName()));
    settings.gravity = scene->GetGravity();
    settings.solver = scene->GetSolverParams();
    scene->ForEachActor([&](const Actor* actor) {
        // The callback has no return value with which to stop the walk, so after the first error
        // the remaining actors are passed over here.
        if (!error.IsOK()) return;
        const entt::entity entity = detail::ActorEntity(*actor);
        // These are the conditions under which the naming pass gives no name either. Links and
        // soft parts are written as part of their owner's record.
        if (detail::IsExcludedFromExport(*actor, naming) || actor->IsNestedLinkActor() ||
            detail::IsSoftSkinnedPart(registry, entity))
            return;
        // False with a clean error means an unsupported type, which costs only a warning and that
        // one actor. False with an error set is a real failure and ends the export after the walk.
        if (!detail::ExportActorToPrefab(*actor, registry, entity, context, prefab, error) && error.IsOK())
            TAVIK_LOG(LogChannel::Warning, "Skipping actor '%s' with unsupported type for export", actor->GetName());
    });
    if (!error.IsOK()) return;

    SortByName(prefab.actors.rigid, [](const RigidActorPrefab& r) -> const DynamicString& { return r.name; });
    SortByName(prefab.actors.soft, [](const SoftActorPrefab& r) -> const DynamicString& { return r.name; });
    SortByName(prefab.actors.articulated, [](const ArticulatedActorPrefab& r) -> const DynamicString& { return r.name; });
    // A soft-skinned record takes its name from its skeleton, the articulated actor inside it.
    SortByName(prefab.actors.softSkinned,
               [](const SoftSkinnedActorPrefab& r) -> const DynamicString& { return r.skeletonParams.name; });
    prefab.contactFilter = ExportContactFilter(registry, context);
    WarnOfWhatIsLeftOut(registry);
    // The scene file comes last, once every model file it refers to has been written and no
    // conversion has failed.
    WriteSceneFile(prefab, context, name, error);
}

void ExportActor(const Actor* actor, std::string_view name, std::string_view directory, Error& error) {
    // the name is checked with the other rules of a folder name
    CheckNoNulInPath(directory, "directory", error);
    if (!error.IsOK()) return;
    // Must come before the scene is entered, as that already dereferences the actor.
    if (actor == nullptr) {
        error.SetFirstError("Actor must not be null", __FILE__, __LINE__);
        return;
    }
    const SceneGate::Entry entry = EnterScene(actor->GetScene(), "ExportActor", error);
    if (!entry) return;
    const entt::registry& registry = detail::SceneRegistry(*actor);
    const entt::entity entity = detail::ActorEntity(*actor);
    if (actor->IsNestedLinkActor()) {
        error.SetFirstError("Actor is a nested link of an articulated body. Pass the top-level articulated actor "
                            "handle (the one returned by Scene::CreateArticulatedActor / Actor::GetArticulatedActor) "
                            "instead.",
                            __FILE__, __LINE__);
        return;
    }
    if (detail::IsSoftSkinnedPart(registry, entity)) {
        error.SetFirstError("Actor is a nested soft sub-actor of an articulated body. Pass the top-level articulated "
                            "actor handle (the one returned by Scene::CreateArticulatedActor / "
                            "Actor::GetArticulatedActor) instead.",
                            __FILE__, __LINE__);
        return;
    }
    if (actor->GetType() == ActorType::Articulated) {
        ErrorAssert local;
        if (!actor->GetNestedSoftActors(local).empty()) {
            error.SetFirstError("ExportActor does not support soft-skinned actors. Use ExportScene instead.", __FILE__,
                                __LINE__);
            return;
        }
    }
    // All refusals based on the actor come before the folders are created, so a refused actor
    // leaves nothing on disk.
    if (!detail::IsExportableType(actor->GetType())) {
        error.SetFirstError("Actor type is unsupported for prefab export.", __FILE__, __LINE__);
        return;
    }
    ExportContext context;
    if (!CreateExportDirectories(directory, name, context, error)) return;
    // The actor goes by the export name and not its own: a 'box' exported as 'crate' gets the
    // record name 'crate'. Nothing can clash, as it is the only actor of this export. Its links
    // need no entry, because the articulated conversion looks up just the actor itself.
    context.exportActorNames.emplace(entity, std::string(name));
    // Scene settings and contact filter are left unset here; only a scene export fills them.
    ScenePrefab prefab;
    const bool exported = detail::ExportActorToPrefab(*actor, registry, entity, context, prefab, error);
    if (!error.IsOK()) return;
    // Tested after the error, so it fires only if the type check above and the conversion disagree
    // about which types are supported.
    TAVIK_ASSERT(exported, "ExportActor type support precheck must match ExportActorToPrefab.");
    WriteSceneFile(prefab, context, name, error);
}

}  // namespace tavik::prefab
