#pragma once
// What the steps of one export share: the names given to the exported actors, the model files
// already written for shapes, the asset names handed out, and where the files go.
#include <tavik/actor_params.h>
#include <tavik/error.h>
#include <tavik/handle.h>
#include <tavik/prefab.h>
#include <tavik/span.h>

#include <tavik_core/ecs/registry.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tavik {

class Actor;
class Shape;

namespace prefab::detail {

// Folder of the model files relative to the scene file.
inline constexpr std::string_view kAssetPrefix = "./generated_assets/";

struct ExportContext {
    std::unordered_map<entt::entity, std::string> exportActorNames;  // nested ones as parent "/" local
    std::unordered_map<const Shape*, std::string> shapeAssetFiles;   // relative path written per shape
    std::unordered_map<std::string, int> assetNameCounts;            // highest suffix handed out per name
    std::string exportDirectory;
};

// The relative path ("./generated_assets/<name>.tavik.h5") and the full path of a new, unique asset
// file for `baseName` (lower-cased, '/', '\' and ' ' made '_') with "_<suffix>" unless empty; creates
// the folder that will hold it.
std::pair<std::string, std::filesystem::path> MakeAssetFileName(std::string_view baseName, std::string_view suffix,
                                                                ExportContext& context, Error& error);
// Writes the model file of the actor's shape to `fullPath` unless this export wrote it already;
// the relative path stored for the shape, empty on failure.
std::string WriteShapeModelFile(const Actor& actor, const std::filesystem::path& fullPath,
                                const std::string& relativePath, ExportContext& context, Error& error);

// Appends the actor's record to `out`; false for a type that is not exported (error untouched) or
// on failure (error set).
bool ExportActorToPrefab(const Actor& actor, const entt::registry& registry, entt::entity entity,
                         ExportContext& context, ScenePrefab& out, Error& error);
SoftActorPrefab ExportSoftActors(const Actor& actor, const entt::registry& registry, entt::entity entity,
                                 ExportContext& context, Error& error);
ArticulatedActorPrefab ExportArticulatedActors(const Actor& actor, const entt::registry& registry,
                                               entt::entity entity, ExportContext& context, Error& error);
// The creation parameters a rigid actor (or a link) would be made again with: mass properties,
// gravity, contact, layer, collider and boundary settings.
RigidActorParams MakeRigidActorParams(const Actor& actor, const entt::registry& registry, entt::entity entity);

// The entity of an actor in its own scene's registry.
const entt::registry& SceneRegistry(const Actor& actor);
entt::entity ActorEntity(const Actor& actor);

// Whether the actor's surface mesh has at least one node.
bool HasSurfaceNodes(const Actor& actor);
// True for the export types: rigid, soft and articulated.
bool IsExportableType(ActorType type);
// A soft part of a soft-skinned actor (exported with its articulated actor only).
bool IsSoftSkinnedPart(const entt::registry& registry, entt::entity entity);
std::string JoinNestedName(std::string_view parent, std::string_view local);
// The part of a nested actor's name after its last '/', the whole name without one.
std::string_view LocalName(std::string_view name);
// An articulated actor that drives soft parts as one soft skinned record: its skeleton, the soft
// parts under their local names, the links they attach to and the four switches.
bool ExportSoftSkinnedActor(const Actor& actor, const entt::registry& registry, entt::entity entity,
                            Span<const ActorHandle> softActors, ExportContext& context, ScenePrefab& out,
                            Error& error);

}  // namespace prefab::detail

}  // namespace tavik
