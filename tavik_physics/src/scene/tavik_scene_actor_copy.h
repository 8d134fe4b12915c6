#pragma once
// An independent copy of an articulated actor in a new private scene of the same context that
// holds nothing else (ContextImpl::CreatePrivateScene: it spends no scene id of the process's
// life), with the source scene's gravity and solver settings.
#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>
#include <tavik/span.h>

namespace tavik {

class Actor;
class Context;
class Scene;

// The copy of `actor` as a scene description makes it (exported to a folder of its own under the
// system's temporary folder, loaded into `context` and instantiated, the folder then removed),
// placed at the source's current joint positions, owned by its new scene "singleton_scene",
// which the context owns; null with the error of the export, the load or the instantiation
// otherwise ("Actor must not be null", "Invalid context" for a null context), and then no scene
// is left behind. Serves articulated actors: another kind is a failed internal check.
Actor* CopyActorToSingletonScene(const Actor* actor, Context* context, Error& error);

// The same from a description: a new scene with `source`'s gravity and solver settings holding
// the actor `description` makes, placed at `reducedPose` (its own layout) when that is not empty.
Actor* CreateSingletonSceneActor(const ArticulatedActorParams& description, Span<const float> reducedPose,
                                 const Scene& source, Context& context, Error& error);

}  // namespace tavik
