#pragma once
// A scene's debug drawing: named draw systems that turn what the simulation holds (frames,
// bounds, meshes, contacts, ...) into coloured line segments and spheres. Nothing is drawn by the
// library: switch systems on by name, turn the global switch on, and Collect the primitives.
#include <tavik/error.h>
#include <tavik/handle.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>

#include <string_view>

namespace tavik {

// The primitives of one Collect, as views into the debug draw: valid until the next Collect or
// the scene's end. Colours are four bytes: red, green, blue, alpha.
struct DebugDrawOutput {
    Span<const NdArray<float, 3>> linePositions;        // vertices 2k and 2k + 1 make segment k
    Span<const NdArray<unsigned char, 4>> lineColors;   // one per line vertex
    Span<const NdArray<float, 3>> spherePositions;      // sphere centres
    Span<const float> sphereRadii;                      // one per sphere
    Span<const NdArray<unsigned char, 4>> sphereColors; // one per sphere
};

// Owned by its scene (Scene::GetDebugDraw) and used on the scene's thread only: the thread that
// created the scene until it is first stepped, from then on the thread that last stepped it
// (collect in a post-step callback, or after the step on that thread). A call from another thread
// logs a warning ("DebugDraw::Collect called on another thread than its scene's ...") and does
// nothing: an empty answer (false, 0, -1, an empty text, no primitives). SetActorDebugDrawEnabled
// runs on any thread, but beside another thread's call of the scene (its Step) it is refused
// through its Error. Systems are listed in ascending byte order of their names; an index out of
// range logs a warning ("DebugDraw::GetSystemName: system index 7 is outside 0..4 ...") and gets
// the same empty answer.
class DebugDraw {
public:
    // The global switch; off in a new scene.
    virtual bool IsEnabled() const = 0;
    // Switches every enabled system on or off with it; nothing when unchanged.
    virtual void SetEnabled(bool enabled) = 0;
    // Number of draw systems.
    virtual int GetNumSystems() const = 0;
    // Index of the system of exactly this name, or -1.
    virtual int FindSystem(std::string_view name) const = 0;
    // The system's display name and one-line help text, valid for the scene's life.
    virtual std::string_view GetSystemName(int index) const = 0;
    virtual std::string_view GetSystemDescription(int index) const = 0;
    // The per-system switch; off in a new scene. A system draws while it and the global switch
    // are both on.
    virtual bool IsSystemEnabled(int index) const = 0;
    virtual void SetSystemEnabled(int index, bool enabled) = 0;
    // The primitives of every drawing system, from the state of the last completed step; empty
    // while the global switch is off. Systems that draw a result the step computes draw nothing
    // for an actor until a step after they were switched on: the energy colours of "Actor Mesh
    // Elastic Energy", "Actor Quadrature Points", "Actor SDF Normals", "Actor Contact Samples",
    // the four "Actor Active Contact ..." systems, "Actor Node Contact Forces" and "Actor SDF
    // Distances". The mesh, normal and node systems draw at once.
    virtual DebugDrawOutput Collect() = 0;
    // Hides an actor from (false) or shows it again to (true) the systems that honour it:
    // "Actor Mesh", "Actor Mesh (Active Surface Elements)", "Rod Actor Polyline", "Rod Element
    // Frame Axes", "Actor Bsh Distance Samples", "Actor Bsh Proxy Values", "Actor Bsh",
    // "Articulated Target Pose", "Spatial Tendon" and "Linear Transmission Terms". Every other
    // system (frames, bounds, colliders, contacts, ...) still draws a hidden actor.
    // "Invalid ActorHandle." for a zero, stale or foreign handle, nothing when `error` is set.
    virtual void SetActorDebugDrawEnabled(ActorHandle actor, bool enabled, Error& error) = 0;

protected:
    virtual ~DebugDraw() = default;
};

}  // namespace tavik
