#pragma once
// A simulated world: its settings, the step with its callbacks and statistics, and the switches
// that decide which bodies touch. Scenes are made and destroyed by their context.
#include <tavik/actor_params.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/constraint_params.h>
#include <tavik/debug_draw.h>
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/experimental_soft_actor_params.h>
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/nd_array.h>
#include <tavik/recording_params.h>
#include <tavik/soft_skinned_actor_params.h>
#include <tavik/solver_params.h>
#include <tavik/span.h>
#include <tavik/state_enums.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace tavik {

class Actor;
class Constraint;
class Context;
class Scene;

// Handed to every step callback of one step.
struct StepInfo {
    Scene* scene = nullptr;  // the stepping scene
    double timeStep = 0;     // s, the size the step was called with
};

// How the solves of the last step went, over all islands.
struct SolverStats {
    int32_t maxNewtonIterations = 0;
    double residualNorm = 0;  // root mean square over the stages of the islands' summed squares
    int32_t maxLineSearchIterations = 0;
    // the worst actor's (WorseConvergence); NotConverged tells that a solve ended at its limit far
    // from convergence, and logs a warning the first time in a scene; Diverged that a solve's
    // residual grew past nonLinearSolver.relDivTol or absDivTol, and logs a warning naming the scene
    // and the actor the first time in a scene. A solve whose linear system failed is never Converged.
    ConvergenceStatus convergenceStatus = ConvergenceStatus::None;
    // steps of the scene so far whose status was NotConverged
    int64_t stepsNotConverged = 0;
};

// Wall-clock seconds spent in the last step.
struct PerformanceStats {
    double stepSeconds = 0;              // the whole Step call
    double simulationSeconds = 0;        // the simulation pipeline (and, without pre-step callbacks, the
                                         // step's set-up); 0 for a step of size 0
    double preStepCallbackSeconds = 0;   // the pre-step callbacks
    double postStepSeconds = 0;          // the post-step callbacks and debugger clean-up
    double recordingSeconds = 0;         // the recorder's step events
};

// Whether an actor that owns nested actors (bones, blended actors) stands for them too.
enum class IncludeNestedActors : int32_t { No = 0, Yes = 1 };

// Room in a scene: it holds at most this many entities. A dynamic actor takes two (its own and its
// island's), a static one one, a constraint three (its own and room for the compound and island
// that join its actors), an articulated actor two beside its links and joint constraints, a soft
// skinned one two more for its blend, a pose controller room for three constraints a link. Every
// creation (actors of every kind, constraints, pose controllers, prefab instances, whose whole
// count is compared before anything is made) checks for room first; without room it makes nothing
// and returns null (an empty result) with kNoRoomMessage and the counts in the Error, and the
// scene steps on as it was. Restoring a captured state makes no entities.
inline constexpr int64_t kMaxSceneEntities = (int64_t(1) << 20) - 1;
inline constexpr const char* kNoRoomMessage = "The scene has no room left for what this call would create";

// s: the shortest and the longest step a scene takes besides 0. A step runs in single precision:
// below a microsecond a body's motion within the step falls within a few float ulps of its
// position (its velocity loses its digits, and the residual, growing as 1/dt, passes the divergence
// bound); past 1e6 s, where inertia is already 1e-12 of a body's weight, products with dt^2 leave
// the float range for ordinary gravity and stiffness.
inline constexpr double kMinTimeStepSeconds = 1e-6;
inline constexpr double kMaxTimeStepSeconds = 1e6;
// A step moves a body by whole float units of its position, 6e-8 to 1.2e-7 of its distance from
// the origin (1.2e-7 m at 1 m, 6.1e-5 m at 1 km); a motion per step below half of one is lost.
// From rest under gravity g a step moves a body by g dt^2: at 1 m from the origin a step below
// about 8e-5 s leaves it where it was (1e-5 s gives 1e-9 m), at 1 km one below 1.8e-3 s. A step
// that leaves a free body where it was logs one warning per scene, naming the body; keep bodies
// near the origin, or take longer steps.

// m/s^2: the largest gravity a scene takes, about 10,000 g (the centrifuges of industry reach it,
// geotechnical ones stay below 1,000 g). A strong field wants a step to match: a 0.2 m box resting
// on the ground ends every step of 0.01 s NotConverged at 1e4 m/s^2 (one in 100 at 1e-3 s), and at
// 1e5 m/s^2 every step of 1e-3 s (7 in 100 at 1e-4 s); 1e6 m/s^2 ended every step Diverged. A
// magnitude within four float roundings of the bound meets it.
inline constexpr double kMaxGravity = 1e5;

// Threads. A scene is used by one thread at a time: the thread inside one of its calls (a Step
// with its callbacks, or a call that changes or walks the scene) holds it, and the calls that
// thread makes meanwhile (from step callbacks, or from the functions ForEachActor calls) run as
// usual. A call from another thread then is refused, changing nothing: through its Error where it
// has one, else with one warning, "Scene::<call> of scene \"<name>\" called while that scene steps
// on another thread. The call is refused." (or "... while another thread is inside a call of that
// scene. ..."); a refused read answers empty (0, null, false, default settings; true for
// IsLayerContactEnabled). Reads share the scene: any number of threads read it at once, never
// refused by one another, and a call that changes or walks the scene (a Step, a creation, a
// destroy, DestroyScene and DestroyContext) that starts beside reads waits for them (refused as
// above when its thread is inside a read of another scene, or a task). The captures
// (CaptureState, CaptureStateToBytes, CaptureStateToFile) are reads. A thread's read costs it a
// fence until it has read the scene 65536 times, and none after: the next call of another thread
// that changes the scene then fences every thread of the process once (microseconds, about 20 with
// 8 threads running) and the reader fences again for its next 65536 reads. A change of a scene from
// inside one of its reads on the same thread (from a ForEachNodeInside function, also in a step
// callback; from the log's, outside step callbacks) is refused: "<call> of scene \"<name>\" called
// from inside one of that scene's reads (a function it calls back). The call is refused." Tasks
// the holder's calls start (a step's, or those a step callback starts) count as the holder's;
// other worker threads (an asynchronous scene's commands and callbacks) are other threads.
// GetContext, GetHandle, GetName, GetDebugDraw, the step-callback registrations and CancelCallback
// run on any thread at any time. Every Actor call but GetHandle, GetContext and GetScene and every
// Constraint call but GetHandle follows the same rule, its setters as calls and its getters as
// reads ("Actor::<call>", "Constraint::<call>" in the texts), and so do the IKSolver's calls, the
// experimental and diffsim actor functions, prefab::AddToScene, the prefab exports, the diffsim
// calls and the experimental creators.
class Scene {
public:
    // The owning context.
    virtual Context* GetContext() = 0;
    virtual const Context* GetContext() const = 0;
    // The scene id the context gave it; never 0.
    virtual SceneHandle GetHandle() const = 0;
    // The name given at creation, valid for the scene's life.
    virtual const char* GetName() const = 0;
    // m/s^2; (0, -9.8, 0) in a new scene.
    virtual NdArray<float, 3> GetGravity() const = 0;
    // Takes effect from the next step; actors recompute their convergence weights. A non-finite
    // component, or a magnitude above kMaxGravity, is refused with a logged error and the gravity
    // is kept.
    virtual void SetGravity(NdArray<float, 3> const& gravity) = 0;
    // A copy of the solver settings.
    virtual SolverParams GetSolverParams() const = 0;
    // Validates every field against its range (solver_params.h) and stores the settings; on any
    // error (also one set before) nothing is stored, and the first field outside is named.
    virtual void SetSolverParams(SolverParams const& params, Error& error) = 0;

    // Advances the scene by `dt` seconds; a `dt` that is negative, not finite or outside
    // kMinTimeStepSeconds..kMaxTimeStepSeconds (a size within four float roundings of an end, as
    // 1e-6f, meets it) is logged (Error) and ignored, and the scene steps on with the next good
    // step; 0 only runs the callbacks and brings the actors' queries up to date. Called from inside
    // a step of this scene (its step callbacks) it takes no step and logs a warning; so too beside
    // another thread's call ("... No step will be taken.").
    virtual void Step(double dt) = 0;
    // s: the size of the last positive step (0.01 before the first one).
    virtual double GetLastTimeStep() const = 0;
    // s: simulated time at the end of the last positive step.
    virtual double GetTotalSimulationTime() const = 0;
    // What the last step's solves reported.
    virtual SolverStats GetSolverStats() const = 0;
    // Where the last step's wall-clock time went.
    virtual PerformanceStats GetPerformanceStats() const = 0;

    // Keeps a capture of the scene's simulated state under a new handle; 0 on failure (also once
    // the scene captured 2^32 - 1 states: no handle is given twice).
    virtual StateHandle CaptureState(Error& error) = 0;
    // Writes a kept state back; a refused state changes nothing. The actors captured must all be
    // there, of the captured make-up (see RestoreStateFromBytes); actors made since the capture
    // stay as they are, while a destroyed one refuses the state. With `release` the state is released afterwards, also when refused (but not
    // when refused beside another thread's call). A handle of another scene is refused ("Invalid
    // state handle: the StateHandle (...) was captured by another scene of this Context."), one of
    // another context with "The StateHandle (...) was made by another Context; ...".
    virtual void RestoreState(StateHandle handle, bool release, Error& error) = 0;
    // Appends the capture blob to `out` after what it holds. A blob is a 24-byte header ("tcap",
    // its record counts, a reserved word, the format version and the byte count after it), one
    // record of values per captured type, the actors' make-up and "tzen". Format versions: 0,
    // without the make-up; 1, with it; 2 (written now), with a digest of the make-up.
    virtual void CaptureStateToBytes(DynamicArray<uint8_t>& out, Error& error) = 0;
    // Writes back a blob of CaptureStateToBytes; a refused blob changes nothing. A blob carries
    // each actor's kind, static flag and shape, and is refused, naming the actor and what differs,
    // by actors of another make-up (a 0.2 m box's state into a 1 m box); blobs of version 0, made
    // before they carried these, are restored without the comparison. A blob of a later format
    // version than the library reads is refused ("Unable to restore state because the capture
    // data is of format version 3; this library reads versions 0 to 2."). Actors made since the
    // capture stay as they are.
    virtual void RestoreStateFromBytes(Span<const uint8_t> bytes, Error& error) = 0;
    // Unknown handles are ignored.
    virtual void ReleaseState(StateHandle handle) = 0;
    virtual void ReleaseAllStates() = 0;
    // Whether two kept states hold equal values; false when either is unknown.
    virtual bool IsEqualState(StateHandle a, StateHandle b) const = 0;
    // Writes the captured values as indented JSON to `path`, for people and diff tools.
    virtual void CaptureStateToFile(std::string_view path, Error& error) = 0;

    // Destroys an actor with its constraints, its contact switches and its place in an island.
    // 0 and stale handles are ignored; a handle of another scene or context, or a link of an
    // articulated actor, is ignored with a warning. No handle names a later actor: a scene gives
    // each handle once.
    virtual void DestroyActor(ActorHandle handle) = 0;
    // The actor of a handle, or null (with a warning for a handle of another scene or context).
    virtual Actor* GetActor(ActorHandle handle) = 0;
    virtual const Actor* GetActor(ActorHandle handle) const = 0;
    // Number of actors in the scene.
    virtual int32_t GetNumActors() const = 0;
    // Every actor, in the order of ForEachActor; `out` must hold exactly GetNumActors() entries,
    // else "Output array must be the correct size" and nothing is written.
    virtual void GetActors(Span<Actor*> out, Error& error) = 0;
    virtual void GetActors(Span<Actor const*> out, Error& error) const = 0;
    // Calls `function` once per actor, newest first while none was destroyed; `function` must not
    // create or destroy actors of this scene.
    virtual void ForEachActor(std::function<void(Actor*)> const& function) = 0;
    virtual void ForEachActor(std::function<void(Actor const*)> const& function) const = 0;

    // A rigid body (static with `isStatic`) made from the shape of `params`; null with the error
    // for an unknown shape, bad parameters, an initial velocity of a static actor, or an error set
    // before.
    virtual Actor* CreateRigidActor(RigidActorParams const& params, Error& error) = 0;
    // A tetrahedral soft actor made from the TetrahedralMeshShape of `params`, with the default
    // experimental settings (no collider of its own, recentering on: its frame follows the body, see
    // Actor::GetNodePositions; experimental::CreateSoftActor with useRecentering false keeps it
    // fixed); null with the error for another shape, bad parameters, or an error set before.
    virtual Actor* CreateSoftActor(SoftActorParams const& params, Error& error) = 0;
    // An articulated actor (one rigid link actor per link, solved in joint coordinates) from a
    // corrected and validated copy of `params`; null with the error, and then no link, constraint
    // or contact switch of it is left in the scene.
    virtual Actor* CreateArticulatedActor(ArticulatedActorParams const& params, Error& error) = 0;
    // A soft skinned actor: the skeleton, one nested soft actor per soft body (named
    // "<skeleton name>/<body name>") and their coupling; returns the skeleton's actor, null with
    // the error.
    virtual Actor* CreateSoftSkinnedActor(SoftSkinnedActorParams const& params, Error& error) = 0;

    // Constraints between actors: each creator returns the new constraint, or null with the
    // error (invalid parameters or an error set before).
    virtual Constraint* CreateArticulatedSingleDofRangeConstraint(
        ArticulatedSingleDofRangeConstraintParams const& params, Error& error) = 0;
    virtual Constraint* CreateArticulated3dRotationRangeConstraint(
        Articulated3dRotationRangeConstraintParams const& params, Error& error) = 0;
    virtual Constraint* CreateArticulatedSingleDofTargetConstraint(
        ArticulatedSingleDofTargetConstraintParams const& params, Error& error) = 0;
    virtual Constraint* CreateArticulated3dRotationTargetConstraint(
        Articulated3dRotationTargetConstraintParams const& params, Error& error) = 0;
    virtual Constraint* CreateJointRotationRangeConstraint(JointRotationRangeConstraintParams const& params,
                                                           Error& error) = 0;
    virtual Constraint* CreateJointRotationTrackingConstraint(JointRotationTrackingConstraintParams const& params,
                                                              Error& error) = 0;
    virtual Constraint* CreateRodElementRotationToRigidConstraint(
        RodElementRotationToRigidConstraintParams const& params, Error& error) = 0;
    virtual Constraint* CreateRigidPivotPositionConstraint(RigidPivotPositionConstraintParams const& params,
                                                           Error& error) = 0;
    virtual Constraint* CreateRigidPivotToRigidTargetConstraint(RigidPivotToRigidTargetConstraintParams const& params,
                                                                Error& error) = 0;
    virtual Constraint* CreateRigidPivotRotationConstraint(RigidPivotRotationConstraintParams const& params,
                                                           Error& error) = 0;
    virtual Constraint* CreateRigidPrismaticJointConstraint(RigidPrismaticJointConstraintParams const& params,
                                                            Error& error) = 0;
    virtual Constraint* CreateRigidSphericalJointConstraint(RigidSphericalJointConstraintParams const& params,
                                                            Error& error) = 0;
    virtual Constraint* CreateDeformableNodePositionConstraint(DeformableNodePositionConstraintParams const& params,
                                                               Error& error) = 0;
    virtual Constraint* CreateDeformableNodeToDeformableNodeConstraint(
        DeformableNodeToDeformableNodeConstraintParams const& params, Error& error) = 0;
    virtual Constraint* CreateDeformableNodeToRigidConstraint(DeformableNodeToRigidConstraintParams const& params,
                                                              Error& error) = 0;
    // The constraint of a handle, or null (with a warning for a handle of another scene or context).
    virtual Constraint* GetConstraint(ConstraintHandle handle) = 0;
    virtual const Constraint* GetConstraint(ConstraintHandle handle) const = 0;
    // Destroys a constraint; null is ignored.
    virtual void DestroyConstraint(Constraint* constraint) = 0;
    // Destroys a constraint; 0 and stale handles are ignored, one of another scene or context with a
    // warning.
    virtual void DestroyConstraint(ConstraintHandle handle) = 0;
    // Number of constraints in the scene.
    virtual int32_t GetNumConstraints() const = 0;
    // Calls `function` once per constraint, in no defined order.
    virtual void ForEachConstraint(std::function<void(Constraint*)> const& function) = 0;
    virtual void ForEachConstraint(std::function<void(Constraint const*)> const& function) const = 0;

    // The scene's debug drawing (never null), used on the scene's thread: the one that last
    // stepped the scene, or that created it before its first step (see DebugDraw).
    virtual DebugDraw* GetDebugDraw() = 0;
    virtual const DebugDraw* GetDebugDraw() const = 0;

    // Whether the scene records its steps into a file; false again once a recording could not
    // write its next step.
    virtual bool IsRecording() const = 0;
    // Ends a recording under way, then records every following step into the HDF5 file `path`
    // (replaced when it exists, missing folders made). On failure the scene records nothing; a
    // path holding a NUL byte is refused and the recording under way goes on. The file is flushed
    // after the first step, once a second, and every step once it nears the disk's or the
    // process's limit, so that a process that ends unclosed leaves a file that reads back up to
    // its last flush; a recording that cannot write its next step (the disk full, the process's
    // file size limit reached, a write failing) ends there with one error line that says why, its
    // file closed on the steps it holds whole (the line says so when the close could not write
    // either: the file may then not read back).
    virtual void StartRecording(std::string_view path, RecordingParams const& params, Error& error) = 0;
    // Ends the recording and closes its file; nothing when not recording.
    virtual void StopRecording() = 0;

    // While on, every actor of the scene is solved in one island, from the next step on.
    virtual bool GetForceSingleIsland() const = 0;
    virtual void SetForceSingleIsland(bool forceSingleIsland) = 0;

    // Disables (or enables again) contact of layer `collidingLayer` against `colliderLayer`, in
    // that direction only; new names become layers. Empty names are an error.
    virtual void EnableLayerContactAsymmetric(std::string_view collidingLayer, std::string_view colliderLayer,
                                              bool enable, Error& error) = 0;
    // The same in both directions.
    virtual void EnableLayerContactSymmetric(std::string_view layerA, std::string_view layerB, bool enable,
                                             Error& error) = 0;
    // False only when contact of the first layer against the second is disabled; adds no layer.
    virtual bool IsLayerContactEnabled(std::string_view collidingLayer, std::string_view colliderLayer) const = 0;
    // Number of named contact layers.
    virtual int32_t GetNumContactLayers() const = 0;
    // Calls `function` once per layer name, in no defined order.
    virtual void EnumerateContactLayerNames(std::function<void(std::string_view)> const& function) const = 0;
    // Disables (or enables again) contact of `colliding` against `collider`, in that direction only.
    virtual void EnableActorContactAsymmetric(ActorHandle colliding, ActorHandle collider, bool enable,
                                              IncludeNestedActors include, Error& error) = 0;
    // The same in both directions.
    virtual void EnableActorContactSymmetric(ActorHandle a, ActorHandle b, bool enable, IncludeNestedActors include,
                                             Error& error) = 0;

    // Calls `function` before every step, lowest priority first; 0 (with a warning) for an empty
    // function, and once the scene gave 2^31 - 1 callback handles (no handle is given twice). Any
    // thread may register; the callback is first called by the next step.
    virtual CallbackHandle RegisterPreStepCallback(std::string_view name,
                                                   std::function<void(StepInfo const&)> function,
                                                   int32_t priority) = 0;
    // The same after every step.
    virtual CallbackHandle RegisterPostStepCallback(std::string_view name,
                                                    std::function<void(StepInfo const&)> function,
                                                    int32_t priority) = 0;
    // Removes a callback; a running call sequence finishes first. 0 and unknown handles are
    // ignored, a handle of another scene or context is ignored with a warning.
    virtual void CancelCallback(CallbackHandle handle) = 0;

    // Lets an attached debugger answer its client without a step: for a scene that is not
    // stepped for a while (paused by the application), on the thread that steps it.
    virtual void UpdateDebugger() = 0;

protected:
    virtual ~Scene() = default;
};

namespace experimental {

// The largest consistency residual of the scene's last step; 0 with "Invalid scene pointer" for
// a null scene, and 0 when `error` is set.
TAVIK_API float GetDebugStats(Scene const* scene, Error& error);
// Switches the scene and every actor in it to the settings under which the Newton solve converges
// more reliably: friction against the collider's normal, no Newton-Euler inertia, explicit contact
// normals without implicit normal force for dissipation, the Armijo line search (at least one
// iteration). Other settings stay; "Invalid scene" for null.
TAVIK_API void ApplyImprovedConvergenceSettings(Scene* scene, Error& error);
// Writes a state kept by `source` into `destination` (of any context), which must hold the
// captured entities and actors (see Scene::RestoreStateFromBytes); "Invalid scene" for null,
// "Invalid state handle" for a handle `source` does not keep (with what it names, when it is of
// another scene or context).
TAVIK_API void RestoreStateFromScene(Scene* destination, Scene const* source, StateHandle handle, Error& error);
// Scene::CreateSoftActor with explicit experimental settings; "Invalid scene" for null.
// Reduced-order settings need a build configured with -DTAVIK_ENABLE_ROM_ACTORS=ON; a Zadu Zuru
// shape is refused by every build (see ExperimentalSoftActorParams).
TAVIK_API Actor* CreateSoftActor(Scene* scene, SoftActorParams const& params,
                                 ExperimentalSoftActorParams const& experimentalParams, Error& error);
// Scene::CreateSoftSkinnedActor with explicit experimental settings for the soft bodies; "Null
// scene pointer." for null.
TAVIK_API Actor* CreateSoftSkinnedActor(Scene* scene, SoftSkinnedActorParams const& params,
                                        ExperimentalSoftSkinnedActorParams const& experimentalParams, Error& error);

}  // namespace experimental

}  // namespace tavik
