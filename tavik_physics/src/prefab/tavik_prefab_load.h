#pragma once
// The stages of a description load as the composite loads and the instantiation by path run them.
#include <tavik/error.h>
#include <tavik/prefab.h>

#include <cstdint>
#include <string_view>

namespace tavik {
class Context;
}

namespace tavik::prefab::detail {

// All: every nested description and shape is loaded anew; MissingOnly: only those not yet set.
enum class LoadMode { All, MissingOnly };

inline constexpr const char* kSelfReferenceMessage = "A prefab references itself, directly or indirectly.";
inline constexpr const char* kTooDeepMessage = "Prefab references are nested more than 32 levels deep.";
inline constexpr const char* kTooManyObjectsMessage =
    "Prefab instantiates more than 1048576 actors, links, constraints, pose controllers and nested instances in all; "
    "nothing was created.";

void LoadNestedStage(ScenePrefab& prefab, std::string_view basePath, LoadMode mode, Error& error);
// Shapes of the tree with `scale` (the root factor) on every shape scale and shape translation.
void LoadShapeStage(ScenePrefab& prefab, std::string_view basePath, Context* context, LoadMode mode, float scale,
                    Error& error);
// What instantiating the loaded tree makes: actors (an articulated actor with its links, a soft
// skinned one with its links and soft parts), constraints, pose controllers and nested instances,
// every nested description counted once per reference to it; kMaxInstantiatedObjects + 1 for
// anything beyond the bound.
int64_t CountInstantiatedObjects(const ScenePrefab& prefab);
// The room in a scene that instantiating the loaded tree takes at most (SceneImpl::HasRoomFor):
// an entity or two for each actor, link or soft part, three for each constraint, joint and, when
// the tree has pose controllers, each constraint one may make; saturated at 2^40.
int64_t CountInstantiatedEntities(const ScenePrefab& prefab);
// False, with kTooManyObjectsMessage, when that count is beyond kMaxInstantiatedObjects.
bool CheckInstantiationBound(const ScenePrefab& prefab, Error& error);
// LoadFromFile with the root factor `scale`.
ScenePrefab LoadFromFileScaled(std::string_view path, std::string_view basePath, Context* context, float scale,
                               Error& error);

}  // namespace tavik::prefab::detail
