#pragma once
// A constraint of a scene as the application holds it: a view of one constraint entity. The scene
// creates and destroys it; a pointer must not be used after its constraint is destroyed.
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/state_enums.h>

namespace tavik {

class Actor;

class TAVIK_API Constraint {
public:
    // The constraint's kind.
    virtual ConstraintType GetType() const = 0;
    // (scene id << 32) | entity; 0 for a constraint of no scene.
    virtual ConstraintHandle GetHandle() const = 0;
    // Number of constrained actors: 1 or 2.
    virtual int GetNumActors() const = 0;
    // Constrained actor `actorIndex` (0 <= actorIndex < GetNumActors(); null outside, after a
    // failed check), in the order the kind defines.
    virtual Actor* GetActor(int actorIndex) = 0;
    virtual const Actor* GetActor(int actorIndex) const = 0;

    // Frees the object only: the entity and its components belong to the scene.
    virtual ~Constraint() = default;
};

}  // namespace tavik
