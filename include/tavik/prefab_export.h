#pragma once
// Writing a live scene, or one of its top-level actors, back out as a scene description: a folder
// named by the export name inside the base folder, holding "<name>.tavik_scene" and a
// "generated_assets" folder with one model file per distinct shape. Loading that scene file with
// the functions of prefab_import.h rebuilds the actors, their names, the scene settings and the
// contact filter.
//
// A description holds the actors as built, at their current root poses: shapes, masses, contact
// and material settings, collider kinds, layers, an articulated actor's links, joints, joint
// limits and loops, a soft skinned actor's skeleton, soft parts, attachment links and switches.
// It does not hold the state of a moving scene: velocities (bodies come back at rest), joint
// positions (an articulated actor comes back at its rest pose), deformed node positions, contact
// state, nor the constraints the application made and the pose controllers (ExportScene logs one
// warning counting those it leaves out). A reloaded scene therefore starts at rest and moves
// unlike the source did; to carry a moving scene, keep its state with Scene::CaptureState (or
// CaptureStateToBytes) and restore it into that scene with RestoreState (RestoreStateFromBytes).
//
// Every function does nothing when the error is already set. The export name becomes a folder and a
// file name, so it must be one plain path element: an empty name, ".", "..", or one holding '/',
// '\' or a NUL byte is refused.
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/span.h>

#include <string_view>

namespace tavik {

class Actor;
class Scene;

namespace prefab {

// Every top-level actor of the scene (rigid, soft, articulated, soft skinned), with the scene
// settings and the contact filter. Rods and shells have no description: each is left out with a
// warning naming it ("Skipping actor ..."), and the export still succeeds. Actor names are made unique ('box', 'box1', 'box2'), an articulated actor moving
// with its links as one family.
TAVIK_API void ExportScene(const Scene* scene, std::string_view name, std::string_view directory, Error& error);
// The same without the excluded actors (an articulated actor's handle excludes its links too); a
// handle of a link is refused.
TAVIK_API void ExportSceneExcluding(const Scene* scene, std::string_view name, std::string_view directory,
                                    Span<const ActorHandle> excluded, Error& error);
// One top-level actor, named `name` in the description; no scene settings, no contact filter. A
// soft skinned actor is refused (export its scene instead).
TAVIK_API void ExportActor(const Actor* actor, std::string_view name, std::string_view directory, Error& error);

}  // namespace prefab

}  // namespace tavik
