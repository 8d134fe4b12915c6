#pragma once
// The scene: owner of one registry (its actors, constraints and islands are entities of it) and
// of the scene-wide records in the registry context, the step with its callbacks and statistics,
// and the contact switches.
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/query.h>
#include <tavik/scene.h>
#include <debug_draw/tavik_debug_draw.h>
#include <scene/tavik_scene_gate.h>
#include <recording/tavik_recording_room.h>
#include <world/tavik_callback_set.h>
#include <tavik_core/ecs/registry.h>

#include <typlex/type_id.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik {

namespace dbg {
class SceneDebugger;
struct RetiredQueries;
}

class ArticulatedBodyShape;
class ContextImpl;
class PolylineShape;
class SceneRecorder;
class Shape;
struct RigidActorPlan;
class TetrahedralMeshShape;
class TriangularMeshShape;

// On every actor entity once its creation is complete: the actor count follows this tag's
// storage, so failed creations, DestroyActor, articulated links and the scene's end count alike.
struct TagCountedActor {};

// Room (SceneImpl::HasRoomFor) that a dynamic actor takes (its entity and its island) and that a
// constraint takes (its entity, and the compound with its island that may join its actors).
inline constexpr int64_t kActorEntities = 2;
inline constexpr int64_t kConstraintEntities = 3;

class SceneImpl final : public Scene {
public:
    // Kind of a step callback, bits 32-39 of its handle.
    enum class CallbackType : uint8_t { PreStep = 0, PostStep = 1 };

    // Called by the context only, with the scene id it drew; `context` is never null.
    SceneImpl(ContextImpl* context, std::string_view name, uint64_t handle);
    ~SceneImpl() override;

    Context* GetContext() override;
    const Context* GetContext() const override;
    SceneHandle GetHandle() const override { return _handle; }
    const char* GetName() const override { return _name.c_str(); }
    NdArray<float, 3> GetGravity() const override;
    void SetGravity(NdArray<float, 3> const& gravity) override;
    SolverParams GetSolverParams() const override;
    void SetSolverParams(SolverParams const& params, Error& error) override;

    void Step(double dt) override;
    // One step of infinite size, the quasi-static solve of the inverse-kinematics solver: inertia
    // vanishes and the Newton solve finds the static equilibrium. The scene clock (total time, last
    // and previous step sizes) is left as it was, so later steps go on from finite values.
    void StepInfinite();
    // Whether a Step of this scene is under way (its callbacks run inside it), on any thread.
    bool IsStepping() const { return _gate.IsStepping(); }
    // Which thread may call into the scene (tavik_scene_gate.h); the scene's calls enter it.
    SceneGate& GetGate() const { return _gate; }
    // The scene's own gravity and solver settings, for the library's code, which never takes a
    // public getter's answer (empty when refused).
    NdArray<float, 3> Gravity() const;
    SolverParams Settings() const;
    // `value` copied under a read of `call`; T{} when refused.
    template <typename T>
    T ReadCopy(const char* call, const T& value) const {
        const SceneGate::Entry entry = _gate.Read(call);
        return entry ? value : T{};
    }
    double GetLastTimeStep() const override;
    double GetTotalSimulationTime() const override;
    SolverStats GetSolverStats() const override { return ReadCopy("Scene::GetSolverStats", _solverStats); }
    PerformanceStats GetPerformanceStats() const override {
        return ReadCopy("Scene::GetPerformanceStats", _performanceStats);
    }
    StateHandle CaptureState(Error& error) override;
    void RestoreState(StateHandle handle, bool release, Error& error) override;
    void CaptureStateToBytes(DynamicArray<uint8_t>& out, Error& error) override;
    void RestoreStateFromBytes(Span<const uint8_t> bytes, Error& error) override;
    void ReleaseState(StateHandle handle) override;
    void ReleaseAllStates() override;
    bool IsEqualState(StateHandle a, StateHandle b) const override;
    void CaptureStateToFile(std::string_view path, Error& error) override;
    // The blob kept under `handle`; empty with "Invalid state handle" when there is none.
    Span<const uint8_t> FindState(StateHandle handle, Error& error) const;
    // RestoreState leaving the records of types that carry one of `excludedAttributes`.
    void RestorePartialState(StateHandle handle, bool release, Span<const Typlex::TypeId> excludedAttributes,
                             Error& error);
    // The second state without adjoints, advanced through one pre-step of the current length, then
    // the first state without adjoints and old constraint targets; neither is released.
    void RestoreStatePair(StateHandle first, StateHandle second, Error& error);
    // Applies the improved-convergence preset to the scene's settings and every actor; with
    // `warnOnOverride` each kind of value changed is reported once per process.
    void ApplyImprovedConvergenceSettings(bool warnOnOverride);
    // Reports once per process each preset value the scene or an actor lacks; changes nothing.
    void WarnIfNotImprovedConvergenceSettings() const;
    // Differentiable scenes (tavik_scene_differentiable.cpp): the accumulated gradients zeroed and
    // the preparation dropped; the step between the captured states `before` and `after`
    // re-linearised; the gradients carried back through it; the rigid step Jacobian from three
    // captured states, newest first.
    void ResetBackPropagation();
    void PrepareBackPropagate(StateHandle after, StateHandle before, Error& error);
    void BackPropagate(Error& error);
    void GetStepJacobian(StateHandle h0, StateHandle h1, StateHandle h2, Span<float> stepJacobian,
                         Span<float> projectedJacobian, Error& error);
    // Largest consistency residual of the last step's solves.
    float GetDebugStats() const { return _debugStats; }

    void DestroyActor(ActorHandle handle) override;
    Actor* GetActor(ActorHandle handle) override;
    const Actor* GetActor(ActorHandle handle) const override;
    // Actor entities carrying TagCountedActor.
    int32_t GetNumActors() const override { return ReadCopy("Scene::GetNumActors", _numActors); }
    void GetActors(Span<Actor*> out, Error& error) override;
    void GetActors(Span<Actor const*> out, Error& error) const override;
    void ForEachActor(std::function<void(Actor*)> const& function) override;
    void ForEachActor(std::function<void(Actor const*)> const& function) const override;

    Actor* CreateRigidActor(RigidActorParams const& params, Error& error) override;
    // A rigid or static actor from resolved parameters; `shape` may be null only for articulated
    // links. `useContact`: the actor takes part in contact (with a shape).
    Actor* CreateRigidActorImpl(RigidActorParams const& params, bool isArticulatedLink, bool useContact,
                                std::shared_ptr<const Shape> shape, Error& error);
    // The rigid actors of `params` in order, each as CreateRigidActor makes it (the same handles,
    // storage orders, messages and clean-up), their components placed type by type over all of
    // them. Stops at the first failure; the actors made before it are appended to `created`.
    void CreateRigidActors(Span<const RigidActorParams> params, std::vector<Actor*>& created, Error& error);

    Actor* CreateArticulatedActor(ArticulatedActorParams const& params, Error& error) override;
    // Links, contact switches between them, then the compound, from validated params and their shape.
    Actor* CreateArticulatedActorImpl(ArticulatedActorParams const& params,
                                      std::shared_ptr<const ArticulatedBodyShape> shape, Error& error);
    // The compound entity over existing links: its initializer, cycle joints, joint limits and the
    // static tags of links welded to the world. `initSkin`: the compound sets up the skin itself.
    Actor* CreateArticulatedActorImpl(ArticulatedActorParams const& params, bool initSkin,
                                      std::shared_ptr<const ArticulatedBodyShape> shape,
                                      Span<ActorHandle const> linkHandles, std::shared_ptr<Shape const> skinShape,
                                      Error& error);
    // One rigid actor per link of `shape`, named "<name>/<link name>"; both spans hold one entry per link.
    void CreateArticulatedLinkActorsImpl(std::string_view name, Span<ArticulatedLinkParams const> links,
                                         bool enableCollidingLinks, std::shared_ptr<const ArticulatedBodyShape> shape,
                                         TransformRT const& worldFromRoot, Span<ActorHandle> outLinkHandles,
                                         Span<ShapeHandle> outLinkShapes, Error& error);
    // Rigid spherical joints closing the loops of the shape's cycle joints.
    void CreateArticulatedActorCycleJointsImpl(ArticulatedActorParams const& params,
                                               std::shared_ptr<const ArticulatedBodyShape> shape,
                                               entt::entity articulatedEntity, Span<ActorHandle const> linkHandles,
                                               Error& error);
    // Range constraints of the limited Prismatic, Revolute and Spherical joints.
    void CreateArticulatedActorJointLimitsImpl(entt::entity articulatedEntity, ArticulatedActorParams const& params,
                                               std::shared_ptr<const ArticulatedBodyShape> shape, Error& error);
    Actor* CreateSoftSkinnedActor(SoftSkinnedActorParams const& params, Error& error) override;
    // The skeleton, its soft parts and their skinning and blending, from checked and completed
    // params; the skeleton's actor, or null with nothing of it left in the scene.
    Actor* CreateSoftSkinnedActorImpl(SoftSkinnedActorParams const& params,
                                      experimental::ExperimentalSoftSkinnedActorParams const& experimentalParams,
                                      std::shared_ptr<const ArticulatedBodyShape> shape, Error& error);
    Actor* CreateSoftActor(SoftActorParams const& params, Error& error) override;
    // A soft actor from a resolved shape; `isSkinnedPart` for the soft parts of a soft skinned
    // actor (no contact of its own, no energy-term check).
    Actor* CreateSoftActorImpl(SoftActorParams const& params, experimental::ExperimentalSoftActorParams const& experimentalParams,
                               bool isSkinnedPart, std::shared_ptr<const TetrahedralMeshShape> shape, Error& error);
    // A shell actor from a resolved shape; null, creating nothing, for an error set before.
    Actor* CreateShellActorImpl(experimental::ShellActorParams const& params,
                                std::shared_ptr<const TriangularMeshShape> shape, Error& error);
    // A rod actor from a resolved shape; null, creating nothing, for an error set before.
    Actor* CreateRodActorImpl(experimental::RodActorParams const& params, std::shared_ptr<const PolylineShape> shape,
                              Error& error);

    // One actor kind's part in the creation frame of CreateActorImpl.
    struct ActorKindCreation {
        // Gives the new entity the kind's components (CActorInfo first among them); reports bad
        // parameters through the error, after which the frame undoes the whole creation.
        std::function<void(entt::registry&, entt::entity, Error&)> initialize;
        // The actor object exists before `initialize` runs (rigid and articulated kinds) rather than after.
        bool actorObjectFirst = false;
        // The new actor gets an island of its own; not so a static actor or an articulated compound.
        bool ownIsland = true;
    };
    // The frame every actor creator follows: entity, actor object, kind initializer, count, island,
    // completion tag and composition check. Null when `error` is set on entry or gets set; then
    // every entity the creation made (nested creations included) is destroyed again and the scene
    // is as before, except that the indices used come back with higher versions.
    Actor* CreateActorImpl(const ActorKindCreation& kind, Error& error);
    // Destroys the constraints and links of the articulated actor `e`.
    void DestroyAllItemsInArticulatedActor(entt::entity e);
    // Checks that the new actor `e` carries the components its kind requires; failed checks only.
    void ValidateNewActorComposition(entt::entity e) const;

    Constraint* CreateArticulatedSingleDofRangeConstraint(ArticulatedSingleDofRangeConstraintParams const& params,
                                                          Error& error) override;
    Constraint* CreateArticulated3dRotationRangeConstraint(Articulated3dRotationRangeConstraintParams const& params,
                                                           Error& error) override;
    Constraint* CreateArticulatedSingleDofTargetConstraint(ArticulatedSingleDofTargetConstraintParams const& params,
                                                           Error& error) override;
    Constraint* CreateArticulated3dRotationTargetConstraint(Articulated3dRotationTargetConstraintParams const& params,
                                                            Error& error) override;
    Constraint* CreateJointRotationRangeConstraint(JointRotationRangeConstraintParams const& params,
                                                   Error& error) override;
    Constraint* CreateJointRotationTrackingConstraint(JointRotationTrackingConstraintParams const& params,
                                                      Error& error) override;
    Constraint* CreateRodElementRotationToRigidConstraint(RodElementRotationToRigidConstraintParams const& params,
                                                          Error& error) override;
    Constraint* CreateRigidPivotPositionConstraint(RigidPivotPositionConstraintParams const& params,
                                                   Error& error) override;
    Constraint* CreateRigidPivotToRigidTargetConstraint(RigidPivotToRigidTargetConstraintParams const& params,
                                                        Error& error) override;
    Constraint* CreateRigidPivotRotationConstraint(RigidPivotRotationConstraintParams const& params,
                                                   Error& error) override;
    Constraint* CreateRigidPrismaticJointConstraint(RigidPrismaticJointConstraintParams const& params,
                                                    Error& error) override;
    Constraint* CreateRigidSphericalJointConstraint(RigidSphericalJointConstraintParams const& params,
                                                    Error& error) override;
    Constraint* CreateDeformableNodePositionConstraint(DeformableNodePositionConstraintParams const& params,
                                                       Error& error) override;
    Constraint* CreateDeformableNodeToDeformableNodeConstraint(
        DeformableNodeToDeformableNodeConstraintParams const& params, Error& error) override;
    Constraint* CreateDeformableNodeToRigidConstraint(DeformableNodeToRigidConstraintParams const& params,
                                                      Error& error) override;
    Constraint* GetConstraint(ConstraintHandle handle) override;
    const Constraint* GetConstraint(ConstraintHandle handle) const override;
    void DestroyConstraint(Constraint* constraint) override;
    void DestroyConstraint(ConstraintHandle handle) override;
    int32_t GetNumConstraints() const override { return ReadCopy("Scene::GetNumConstraints", _numConstraints); }
    void ForEachConstraint(std::function<void(Constraint*)> const& function) override;
    void ForEachConstraint(std::function<void(Constraint const*)> const& function) const override;

    DebugDraw* GetDebugDraw() override { return _debugDraw.get(); }
    const DebugDraw* GetDebugDraw() const override { return _debugDraw.get(); }
    // Makes the calling thread the owner of the scene's debug draw.
    void SetThreadAffinity() { _debugDraw->BindToCurrentThread(); }

    bool IsRecording() const override {
        const SceneGate::Entry entry = _gate.Read("Scene::IsRecording");
        return entry && _recorder != nullptr;
    }
    void StartRecording(std::string_view path, RecordingParams const& params, Error& error) override;
    // StartRecording through the file driver of the HDF5 file access list `fileAccess` (0: the
    // default one).
    void StartRecordingThrough(std::string_view path, RecordingParams const& params, int64_t fileAccess,
                               Error& error);
    void StopRecording() override;

    // Fills a new constraint entity; reports invalid parameters through the error.
    using ConstraintInit = std::function<void(entt::registry&, entt::entity, Error&)>;
    // The frame every constraint creator follows: entity, constraint object, `init`, the actors'
    // member lists, count. Null when `error` is set on entry or gets set; then nothing the creation
    // made is left.
    Constraint* CreateConstraintImpl(const ConstraintInit& init, Error& error);

    bool GetForceSingleIsland() const override;
    void SetForceSingleIsland(bool forceSingleIsland) override;

    void EnableLayerContactAsymmetric(std::string_view collidingLayer, std::string_view colliderLayer, bool enable,
                                      Error& error) override;
    void EnableLayerContactSymmetric(std::string_view layerA, std::string_view layerB, bool enable,
                                     Error& error) override;
    bool IsLayerContactEnabled(std::string_view collidingLayer, std::string_view colliderLayer) const override;
    int32_t GetNumContactLayers() const override;
    void EnumerateContactLayerNames(std::function<void(std::string_view)> const& function) const override;
    void EnableActorContactAsymmetric(ActorHandle colliding, ActorHandle collider, bool enable,
                                      IncludeNestedActors include, Error& error) override;
    void EnableActorContactSymmetric(ActorHandle a, ActorHandle b, bool enable, IncludeNestedActors include,
                                     Error& error) override;
    // False when contact of `colliding` against `collider` was switched off, or a handle is invalid.
    bool IsActorContactEnabled(ActorHandle colliding, ActorHandle collider, Error& error) const;

    CallbackHandle RegisterPreStepCallback(std::string_view name, std::function<void(StepInfo const&)> function,
                                           int32_t priority) override;
    CallbackHandle RegisterPostStepCallback(std::string_view name, std::function<void(StepInfo const&)> function,
                                            int32_t priority) override;
    void CancelCallback(CallbackHandle handle) override;
    // The most callback handles a scene gives: their numbers take bits 0-30.
    static constexpr uint32_t kMaxCallbackNumber = 0x7FFFFFFF;
    // A new callback handle of this scene, never given before; safe from several threads at once.
    // 0 once kMaxCallbackNumber were given.
    CallbackHandle GenerateNewCallbackHandle(CallbackType type);
    // Whether bits 32-63 of `handle` hold this scene's id.
    bool IsMyCallbackHandle(CallbackHandle handle) const;
    // Bit 31 of `handle`.
    static CallbackType GetCallbackType(CallbackHandle handle);
    // The most states a scene captures: their numbers take bits 0-31 of a StateHandle.
    static constexpr uint64_t kMaxStateNumber = 0xFFFFFFFF;

    void UpdateDebugger() override;
    // Attaches the debugger of a connected debugger client (empty detaches); the one it replaces
    // is released at once, and the queries it leaves are cancelled by the next Step or
    // UpdateDebugger. Safe from any thread.
    void SetDebugger(std::shared_ptr<dbg::SceneDebugger> debugger);
    std::shared_ptr<dbg::SceneDebugger> GetDebugger() const;
    const std::shared_ptr<dbg::RetiredQueries>& GetRetiredQueries() const { return _retiredQueries; }

    // A new query handle of this scene for `type`; safe from several threads at once.
    QueryHandle NewQueryHandle(QueryType type) const;
    // Registers a query on `actor` under a handle of NewQueryHandle: "Invalid Actor" for null,
    // "Invalid QueryHandle" for 0, then what the actor lookup and the registration report.
    void RegisterActorQuery(Actor* actor, QueryHandle handle, bool computeImmediately, Error& error);

    // The scene's registry.
    entt::registry& GetRegistry() { return _registry; }
    const entt::registry& GetRegistry() const { return _registry; }

    // Entities the scene's objects hold or may make the step hold: the live ones, with the islands
    // and automatic compounds counted at their most (an island for every dynamic actor and
    // compound, beside the one that merges all; a compound for every constraint and blended actor).
    int64_t EntitiesHeld() const;
    // Whether `entities` more fit under the registry's limit; if not, false with kNoRoomMessage and
    // the counts (whatever the error held before, so a creation that found another fault still
    // makes nothing).
    bool HasRoomFor(int64_t entities, Error& error) const;

private:
    // Calls `function` with each actor as ForEachActor does, without its gate.
    template <typename F>
    void WalkActors(const F& function);
    // The same a run of values at a time, as (first value, count): each run is walked from its
    // last value down, the runs from the last. Inlined: as a call of its own it took a fifth of
    // GetActors' time.
    template <typename F>
    [[gnu::always_inline]] void WalkActorRuns(const F& function) const;
    // GetActors into either kind of output.
    template <typename A>
    void CopyActors(Span<A*> out, Error& error) const;
    using StepCallbackSet = CallbackSet<void(StepInfo const&)>;
    class CreationScope;

    // The live entity that a handle of this scene names; null for 0 and stale handles, and for a
    // handle of another scene after logging `foreignWarning` on the Warning channel (for one of
    // another context, the foreign-context message of `kind` and `object`).
    entt::entity ResolveHandle(uint64_t value, const char* kind, const char* object,
                               const char* foreignWarning) const;
    // A new entity, logged for undoing while a creation runs.
    entt::entity CreateEntity();
    // The refusals of a rigid creation, made before its entity exists; false on one.
    bool CheckRigidActorParams(RigidActorParams const& params, bool isArticulatedLink, Error& error) const;
    // The rigid creation frame over `plans`, which are complete, or one that failed and is undone:
    // the entities (each dynamic actor's island after it), actor objects, components, the
    // differentiable step and CompleteActors. `out` gets the actors, null for a failed plan.
    void CreatePlannedRigidActors(Span<RigidActorPlan> plans, bool isArticulatedLink, Span<Actor*> out);
    // The room that creating `plans` takes (HasRoomFor).
    static int64_t EntitiesOf(Span<const RigidActorPlan> plans);
    // The end of the creation frame over the new `actors`, each with its island entity (just made,
    // or null for none) in `islands`: counted, the islands made, tagged fully initialized (each
    // island before its actor) and checked.
    void CompleteActors(Span<const entt::entity> actors, Span<const entt::entity> islands);
    // DestroyActor from its seventh step: blended sources, constraints, compound, articulated
    // items, contact switches, island, entity.
    void DestroyActorEntity(entt::entity e);
    // DestroyConstraint from its fourth step: the actors' lists, compound, count, entity.
    void DestroyConstraintEntity(entt::entity e);
    // Whether an articulated actor keeps `e` as one of its joint limits, cycle joints or
    // pose-controller constraints: those go only with the actor or its controller.
    bool IsArticulatedActorConstraint(entt::entity e) const;
    // Destroys a live entity that a failed creation made, complete or not, with what hangs on it.
    void DiscardCreatedEntity(entt::entity e);
    // The creator of a constraint kind; `call` names it in a refusal of the scene's gate.
    template <typename Params>
    Constraint* CreateConstraintOfKind(const char* call, const Params& params, Error& error);

    CallbackHandle RegisterStepCallback(CallbackType type, std::string_view name,
                                        std::function<void(StepInfo const&)> function, int32_t priority);
    // Appends the handles `handle` stands for under `include` to `out`; false on an invalid handle.
    template <typename HandleList>
    bool CollectContactHandles(ActorHandle handle, IncludeNestedActors include, HandleList& out, Error& error) const;
    // Condenses the islands' per-stage statistics of a positive step into the solver statistics.
    void UpdateSolverStats();
    // Step after the check of its size.
    void RunStep(double dt);
    // The recorder's part of a step, when recording: the step's size and gravity before the
    // pre-step callbacks, and the step's events after the post-step callbacks.
    void RecordStepBegin(double dt);
    void RecordStepEnd();
    // Cancels the queries of the debuggers freed since the last call; whether there were any.
    bool CleanUpRetiredDebuggers();

    ContextImpl* _context;
    std::string _name;
    mutable SceneGate _gate{_name.c_str()};  // held from the start to the end of RunStep too
    SceneHandle _handle;
    entt::registry _registry;
    PerformanceStats _performanceStats;
    SolverStats _solverStats;
    // steps whose solve ended NotConverged; the first one is logged
    int64_t _stepsNotConverged = 0;
    // steps whose solve ended Diverged; the first one is logged
    int64_t _stepsDiverged = 0;
    float _debugStats = 0;
    int32_t _numActors = 0;  // kept by the signals of TagCountedActor's storage
    int32_t _numConstraints = 0;
    std::vector<entt::entity>* _creationLog = nullptr;  // entities made by the creation under way
    std::atomic<uint32_t> _callbackCounter{0};  // callback handles given
    // guards the four below: captures are reads, any number at once
    mutable std::mutex _statesMutex;
    uint64_t _nextStateNumber = 1;
    uint64_t _lastCaptureSize = 0;
    DynamicArray<uint8_t> _spareStateBuffer;  // storage of the last released state, for the next capture
    std::unordered_map<StateHandle, DynamicArray<uint8_t>> _states;
    StepCallbackSet _preStepCallbacks;
    StepCallbackSet _postStepCallbacks;
    std::unique_ptr<SceneRecorder> _recorder;  // null while not recording
    std::optional<RecordingRoom> _recordingRoom;  // of the recording under way
    std::unique_ptr<DebugDrawInternal> _debugDraw;  // made after the registry's start-up, gone before its teardown
    // The only member other threads touch while the scene steps: the debugger link attaches and
    // replaces debuggers from its own threads. Released before any debugger is called.
    mutable std::mutex _debuggerMutex;
    std::shared_ptr<dbg::SceneDebugger> _debugger;
    std::shared_ptr<dbg::RetiredQueries> _retiredQueries;
};

// The gate of `scene` entered for `call` (SceneGate::Enter), for the fronts outside the scene that
// change or walk it; admitted for null and for no scene of this library, which the caller refuses.
SceneGate::Entry EnterScene(const Scene* scene, const char* call, Error& error);
SceneGate::Entry EnterScene(const Scene* scene, const char* call);
// The same for a read (SceneGate::Read).
SceneGate::Entry ReadScene(const Scene* scene, const char* call, Error& error);
// The same for a call on `actor`'s scene (null is admitted).
SceneGate::Entry EnterActorScene(const Actor* actor, const char* call, Error& error);
SceneGate::Entry ReadActorScene(const Actor* actor, const char* call, Error& error);

// Makes `scene` differentiable (diffsim::MakeSceneDifferentiable); "Invalid scene" for null.
void MakeSceneDifferentiableInternal(Scene* scene, Error& error);

// Logs the entities that one creation makes, nested creations included; the outermost scope owns
// the log. Undo destroys, last made first, those made since this scope opened that still live.
class SceneImpl::CreationScope {
public:
    explicit CreationScope(SceneImpl& scene)
        : _scene(scene), _outermost(scene._creationLog == nullptr) {
        if (_outermost) scene._creationLog = &_log;
        _start = scene._creationLog->size();
    }
    ~CreationScope() {
        if (_outermost) _scene._creationLog = nullptr;
    }
    CreationScope(const CreationScope&) = delete;
    CreationScope& operator=(const CreationScope&) = delete;

    void Undo();

private:
    SceneImpl& _scene;
    bool _outermost;
    std::vector<entt::entity> _log;
    size_t _start;
};

}  // namespace tavik
