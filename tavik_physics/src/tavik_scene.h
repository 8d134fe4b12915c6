#pragma once
// The scene: owner of one registry (its actors, constraints and islands are entities of it) and
// of the scene-wide records in the registry context, the step with its callbacks and statistics,
// and the contact switches.
#include <tavik/scene.h>
#include <tavik_callback_set.h>
#include <tavik_core/ecs/registry.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik {

class ContextImpl;

// On every actor entity once its creation is complete: the actor count follows this tag's
// storage, so failed creations, DestroyActor, articulated links and the scene's end count alike.
struct TagCountedActor {};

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
    double GetLastTimeStep() const override;
    double GetTotalSimulationTime() const override;
    SolverStats GetSolverStats() const override { return _solverStats; }
    PerformanceStats GetPerformanceStats() const override { return _performanceStats; }
    // Largest consistency residual of the last step's solves.
    float GetDebugStats() const { return _debugStats; }

    // Actor entities carrying TagCountedActor.
    int32_t GetNumActors() const override { return _numActors; }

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
    // A new callback handle of this scene; safe from several threads at once.
    CallbackHandle GenerateNewCallbackHandle(CallbackType type);
    // Whether bits 40-63 of `handle` match the low 24 bits of this scene's id.
    bool IsProbablyMyCallbackHandle(CallbackHandle handle) const;
    // Bits 32-39 of `handle`.
    static CallbackType GetCallbackType(CallbackHandle handle);

    // The scene's registry.
    entt::registry& GetRegistry() { return _registry; }
    const entt::registry& GetRegistry() const { return _registry; }

private:
    using StepCallbackSet = CallbackSet<void(StepInfo const&)>;

    CallbackHandle RegisterStepCallback(CallbackType type, std::string_view name,
                                        std::function<void(StepInfo const&)> function, int32_t priority);
    // Appends the handles `handle` stands for under `include` to `out`; false on an invalid handle.
    template <typename HandleList>
    bool CollectContactHandles(ActorHandle handle, IncludeNestedActors include, HandleList& out, Error& error) const;
    // Condenses the islands' per-stage statistics of a positive step into the solver statistics.
    void UpdateSolverStats();

    ContextImpl* _context;
    std::string _name;
    SceneHandle _handle;
    entt::registry _registry;
    PerformanceStats _performanceStats;
    SolverStats _solverStats;
    float _debugStats = 0;
    int32_t _numActors = 0;  // kept by the signals of TagCountedActor's storage
    std::atomic<uint32_t> _callbackCounter{1};  // counter part of the next callback handle
    StepCallbackSet _preStepCallbacks;
    StepCallbackSet _postStepCallbacks;
};

}  // namespace tavik
