#pragma once
// Reading, writing and instantiating scene descriptions (the records of prefab.h). A load reads
// the JSON document, then every nested description file it references, then every shape file its
// actors name into the context; AddToScene turns a loaded description into actors, constraints,
// pose controllers and contact switches of a scene under an instance transform and a name prefix.
//
// Every function taking an Error& does nothing when the error is already set and returns its
// empty result then (a default description, an empty text or result).
//
// What a description makes: actors as built (shapes, masses, materials, contact, the links,
// joints and limits of articulated actors, the parts of soft skinned ones), at rest unless a
// record gives initial velocities (a rigid actor's linearVelocity and angularVelocity, an
// articulated actor's jointVelocities); articulated actors start at their rest pose. Constraints,
// pose controllers and contact switches are made from what the description lists; an exported
// scene lists none of its constraints and controllers (prefab_export.h), and no description holds
// contact state. To carry a moving scene, capture its state (Scene::CaptureState and its kin).
//
// Reading: a file and a string are read by one rule. The description is refused, with nothing
// kept, when its text is not JSON (the message says where the parser stopped), when a key names
// no member of its record (the reflection's unknown-key rule: such a key may be a typo, and a
// save would drop it), when a value has the wrong type, length or enumeration name, or when a
// required value is missing (the shape path of a rigid or soft actor). The message names the
// source ("Failed to parse prefab file \"<path>\"" or "Failed to parse prefab from JSON string"),
// the record by its place and type and the key: 'record actors.rigid[0]
// (tavik::prefab::RigidActorPrefab), key "mass": the string "heavy" where a number or null is
// expected.'. A file that cannot be opened or read is "Failed to open prefab file for reading. See
// log (above) for details.".
#include <tavik/actor_enums.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/nd_array.h>
#include <tavik/prefab.h>
#include <tavik/quaternion.h>
#include <tavik/state_enums.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik {

class Actor;
class Constraint;
class Context;
class Scene;

namespace path {

// True for a path starting with "/" or "~", holding ":/" or ":\" anywhere, or starting with "\\".
TAVIK_API bool IsAbsolutePath(std::string_view path);
// The path with "/" appended unless it is empty or ends in "/" or "\".
TAVIK_API std::string EnsureTrailingSlash(std::string_view path);
// `path` itself when absolute, else EnsureTrailingSlash(basePath) + path.
TAVIK_API std::string GetFullPath(std::string_view path, std::string_view basePath);

}  // namespace path

namespace prefab {

// Deepest nesting of description references a load or an instantiation follows.
inline constexpr int kMaxNestingDepth = 32;
// Most objects one AddToScene makes: actors with their links and soft parts, constraints, pose
// controllers and nested instances, a nested description counted once per reference to it. A scene
// holds at most 2^20 entities, so a description beyond this (a few small files that each name the
// next twice make 2^depth actors) is refused before anything is created. Within the bound, the
// entities the whole tree takes are compared with the scene's room (kMaxSceneEntities, scene.h)
// before anything is created, too.
inline constexpr int64_t kMaxInstantiatedObjects = int64_t(1) << 20;

// The full path of a path written in a description read from `sourcePath`: "./x" is taken
// relative to the folder of `sourcePath` (when that is not empty), anything else as GetFullPath.
TAVIK_API DynamicString GetPrefabFullPath(std::string_view path, std::string_view basePath,
                                          std::string_view sourcePath);

// The description of a JSON text, no nested description or shape loaded; refused as above.
TAVIK_API ScenePrefab ShallowLoadFromJsonString(std::string_view json, Error& error);
// The description of a file, `sourcePath` set to `path` as given; refused by the same rule.
TAVIK_API ScenePrefab ShallowLoadFromFile(std::string_view path, Error& error);
// Reads every nested description file of the tree into its reference (each file once per call),
// replacing those already loaded; a reference back to a description being read fails.
TAVIK_API void LoadNestedPrefabs(ScenePrefab& prefab, std::string_view basePath, Error& error);
// Loads every shape file of the tree into `context` and the records' hidden handles, replacing
// handles already set; records of one description with equal files and placements share a shape.
TAVIK_API void LoadShapes(ScenePrefab& prefab, std::string_view basePath, Context* context, Error& error);
// Loads only what is missing: nested descriptions of references that have none, empty shapes.
TAVIK_API void EnsureFullyLoaded(ScenePrefab& prefab, std::string_view basePath, Context* context, Error& error);
// The file or text read with its nested descriptions and shapes; a default description when any
// stage failed. `path` is opened as given; `basePath` serves the paths written inside the tree.
TAVIK_API ScenePrefab LoadFromFile(std::string_view path, std::string_view basePath, Context* context, Error& error);
TAVIK_API ScenePrefab LoadFromJsonString(std::string_view json, std::string_view basePath, Context* context,
                                         Error& error);
// The description as indented JSON (defaults of the thinned members left out).
TAVIK_API DynamicString SaveToJsonString(ScenePrefab const& prefab, Error& error);
// Writes that text to `path`, replacing the file and creating missing folders.
TAVIK_API void SaveToJsonFile(ScenePrefab const& prefab, std::string_view path, Error& error);

// How one instantiation is placed: prefab point p goes to translation + R(rotation)(scale p).
struct PrefabParams {
    DynamicString namePrefix;          // joined before every actor name with "/"
    float scale = 1;                   // uniform, above 1e-6
    Quaternion rotation;               // normalised before use; not zero
    NdArray<float, 3> translation{};   // m
    bool applySceneParams = true;      // apply the description's gravity and solver settings
};

// What one AddToScene created, in creation order; the scene owns the objects.
struct AddToSceneResult {
    // Rigid, soft and articulated actors of the description and its nested ones (not the links).
    DynamicArray<Actor*> actors;
    DynamicArray<Constraint*> constraints;

    // The entries of one kind, in order.
    TAVIK_API DynamicArray<Actor*> Filter(ActorType type) const;
    TAVIK_API DynamicArray<Constraint*> Filter(ConstraintType type) const;
};

// Instantiates a loaded description (its shapes already at their final size), so only scale 1 is
// taken. Not transactional: after a failure, what was created stays in the scene and the result.
// `scene` must not be null.
TAVIK_API AddToSceneResult AddToScene(ScenePrefab const& prefab, Scene* scene, PrefabParams const& params,
                                      Error& error);
// Loads the description file with its shapes scaled by `params.scale`, then instantiates it.
TAVIK_API AddToSceneResult AddToScene(std::string_view prefabPath, std::string_view basePath, Scene* scene,
                                      PrefabParams const& params, Error& error);

// Constructs and destroys one default record of each actor-level kind; no effect.
TAVIK_API void CheckPhysicsDslDefaultValues();

}  // namespace prefab

}  // namespace tavik
