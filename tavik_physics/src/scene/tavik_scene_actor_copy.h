#pragma once
// An independent copy of an articulated actor in a new scene of the same context that holds
// nothing else, with the source scene's gravity and solver settings.
#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>
#include <tavik/span.h>

namespace tavik {

class Actor;
class Context;
class Scene;

// The copy of `actor` (its description, then its current reduced pose), owned by its new scene
// "singleton_scene", which the context owns; null with the error otherwise, and then no scene is
// left behind. Refuses a null or non-articulated actor ("Actor is null or not an articulated
// body") and a context that is not the actor's own ("Scene does not belong to this context.").
Actor* CopyActorToSingletonScene(const Actor* actor, Context* context, Error& error);

// The same from a description: a new scene with `source`'s gravity and solver settings holding
// the actor `description` makes, placed at `reducedPose` (its own layout) when that is not empty.
Actor* CreateSingletonSceneActor(const ArticulatedActorParams& description, Span<const float> reducedPose,
                                 const Scene& source, Context& context, Error& error);

}  // namespace tavik
