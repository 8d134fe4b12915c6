#pragma once
// A constraint of a scene as the application holds it: a view of one constraint entity. The scene
// creates and destroys it; a pointer must not be used after its constraint is destroyed. Every
// call but GetHandle follows its scene's one-thread rule (scene.h, "Threads."): from another thread
// while the scene is held, a setter is refused and a getter answers empty ("Constraint::<call> of
// scene \"<name>\" called while ...").
// Setters report through `error` (the first error wins) and change nothing once it holds one.
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/query.h>
#include <tavik/span.h>
#include <tavik/state_enums.h>

namespace tavik {

class Actor;

class TAVIK_API Constraint {
public:
    // The constraint's kind.
    virtual ConstraintType GetType() const = 0;
    // (scene id << 32) | entity; 0 for a constraint of no scene.
    virtual ConstraintHandle GetHandle() const = 0;

    // The penalty stiffness on the constraint value; non-negative and finite (-0 is kept as -0).
    virtual float GetStiffness() const = 0;
    virtual void SetStiffness(float stiffness, Error& error) = 0;
    // The damping on the value's change over a stage; non-negative and finite.
    virtual float GetDamping() const = 0;
    virtual void SetDamping(float damping, Error& error) = 0;
    // Beyond a positive saturation the stiffness force stops growing; a negative one turns that
    // off. Finite and non-zero. The saturation bounds the constraint value (m or rad, as the value),
    // not the force: below it the stiffness force is k c (2 - |c| / s), twice k c near c = 0 (a
    // saturated drive holds a load with half the offset), reaching its cap k s at |c| = s.
    virtual float GetSaturation() const = 0;
    virtual void SetSaturation(float saturation, Error& error) = 0;

    // The constraint value at the current state and target: 1 entry for the single-DoF kinds, 3
    // for the others; zero where the constraint holds (and inside a range).
    virtual DynamicArray<float> Evaluate() const = 0;

    // The force the last step applied through the constraint, once a ConstraintForce query is
    // registered and a step has run (empty with an error before). The view stays valid until the
    // next step, the query's cancellation or the constraint's destruction.
    virtual Span<const float> GetConstraintForce(Error& error) const = 0;

    // Number of constrained actors: 1 or 2.
    virtual int GetNumActors() const = 0;
    // Constrained actor `actorIndex` (0 <= actorIndex < GetNumActors(); null with a warning
    // outside), in the order the kind defines.
    virtual Actor* GetActor(int actorIndex) = 0;
    virtual const Actor* GetActor(int actorIndex) const = 0;
    // The DoFs of that actor the constraint acts on (empty with a warning outside the range);
    // valid while the constraint lives.
    virtual Span<const int> GetActorDofs(int actorIndex) const = 0;

    // The current target, which the steps drive towards; the target at the start of the step
    // stays as it was. A position is finite; a rotation finite and of length above 1e-6, stored
    // normalized. A pivot-to-rigid-target constraint takes the position as its target's
    // translation and the rotation as its target's rotation, keeping the other half.
    virtual void SetTargetPosition(const NdArray<float, 3>& position, Error& error) = 0;
    virtual void SetTargetRotation(const Quaternion& rotation, Error& error) = 0;
    virtual void SetTargetDofValue(float value, Error& error) = 0;
    // Makes the start-of-step target equal to the current one (the scene does so after each step).
    virtual void UpdateOldTarget(Error& error) = 0;
    // Sets the current relative rotation target of a joint-rotation-tracking or rod-to-rigid
    // rotation constraint to the rotation of B relative to A: conj(â)·b̂, normalized.
    virtual void SetReferenceRotations(const Quaternion& rotationA, const Quaternion& rotationB, Error& error) = 0;

    // The stored lower and upper limits of a range kind (1 value for a single-DoF range, 3 for a
    // rotation range), writable: the next evaluation uses what is written through the view. The
    // view stays valid while the constraint lives, whatever other constraints are created or
    // destroyed meanwhile. Empty with an error for every other kind.
    virtual Span<float> GetMinValues(Error& error) = 0;
    virtual Span<float> GetMaxValues(Error& error) = 0;

    // Queries on the constraint: ConstraintForce (and SdfDistances, which no constraint fills).
    // RegisterQuery returns 0 on failure.
    virtual QueryHandle RegisterQuery(QueryType type, Error& error) = 0;
    virtual void CancelQuery(QueryHandle handle) = 0;
    // Whether RegisterQuery would accept `type`; reports nothing.
    virtual bool IsQuerySupported(QueryType type) const = 0;

    // Frees the object only: the entity and its components belong to the scene.
    virtual ~Constraint() = default;
};

}  // namespace tavik
