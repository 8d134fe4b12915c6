#pragma once
// An actor of a scene as the application holds it: a view of one entity of the scene. The scene
// creates and destroys it; a pointer must not be used after its actor is destroyed.
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/state_enums.h>

namespace tavik {

class Context;
class Scene;

class TAVIK_API Actor {
public:
    // (scene id << 32) | entity; 0 for an actor of no scene.
    virtual ActorHandle GetHandle() const = 0;
    // The owning scene's context.
    virtual Context* GetContext() = 0;
    virtual const Context* GetContext() const = 0;
    // The owning scene; never null.
    virtual Scene* GetScene() = 0;
    virtual const Scene* GetScene() const = 0;
    // The actor's name, possibly empty; valid while the name is unchanged.
    virtual const char* GetName() const = 0;
    // The actor's kind; None for an entity that is no actor (yet).
    virtual ActorType GetType() const = 0;

    // Frees the object only: the entity and its components belong to the scene.
    virtual ~Actor() = default;
};

}  // namespace tavik
