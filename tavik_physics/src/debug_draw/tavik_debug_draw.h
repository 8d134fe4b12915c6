#pragma once
// The scene's side of the debug draw: draw systems as records of callbacks over the registry,
// with the components an entity must have and must not have, and their registration.
#include <debug_draw/tavik_debug_draw_collector.h>

#include <tavik/debug_draw.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace tavik {

class SceneGate;

// One named draw system. The callbacks are optional; drawLocal runs with the collector carrying
// the entity's CRootTransform worldFromLocal, drawWorld in world coordinates.
struct DebugDrawSystem {
    std::string name;         // unique; systems are listed in ascending byte order of it
    std::string description;  // one line of help
    float priority = 0;       // active systems are collected in descending priority
    std::function<void(entt::registry&, entt::entity, DebugDrawCollector&)> drawLocal;
    std::function<void(entt::registry&, entt::entity, DebugDrawCollector&)> drawWorld;
    std::function<void(entt::registry&, DebugDrawCollector&)> drawScene;
    // the system became active (true) or inactive (false)
    std::function<void(entt::registry&, bool)> onSystemActiveChanged;
    // an entity started (true) or stopped (false) being drawn by the active system
    std::function<void(entt::registry&, entt::entity, bool)> onEntityActiveChanged;
};

class DebugDrawInternal : public DebugDraw {
public:
    using Storage = entt::basic_sparse_set<entt::entity>;
    using Sink = entt::sink<void(entt::registry&, entt::entity)>;

    // A disabled debug draw without systems over `registry`, owned by the calling thread. With a
    // scene's `gate`, the calls that read or mark the registry enter it.
    static std::unique_ptr<DebugDrawInternal> Create(entt::registry& registry, SceneGate* gate = nullptr);
    ~DebugDrawInternal() override = default;

    // Sorts the systems by name and closes registration; indices are stable from here on.
    virtual void FinalizeSystems() = 0;
    // Makes the calling thread the owner.
    virtual void BindToCurrentThread() = 0;
    // Whether the calling thread is the owner, the only one that may Collect.
    virtual bool IsOwnerThread() const = 0;
    virtual entt::registry& GetRegistry() = 0;

    // Registers `system` over the entities that hold every Include and no Exclude (and, always,
    // TagFullyInitialized; CRootTransform too for a drawLocal system). A name already taken is
    // a failed check and nothing is registered.
    template <typename... Include, typename... Exclude>
    void RegisterSystem(DebugDrawSystem system, entt::exclude_t<Exclude...> = entt::exclude_t<Exclude...>{}) {
        entt::registry& registry = GetRegistry();
        const std::array<Storage*, sizeof...(Include)> include{&registry.storage<Include>()...};
        const std::array<Sink, sizeof...(Include)> includeConstruct{registry.storage<Include>().on_construct()...};
        const std::array<Sink, sizeof...(Include)> includeDestroy{registry.storage<Include>().on_destroy()...};
        const std::array<Storage*, sizeof...(Exclude)> exclude{&registry.storage<Exclude>()...};
        const std::array<Sink, sizeof...(Exclude)> excludeConstruct{registry.storage<Exclude>().on_construct()...};
        const std::array<Sink, sizeof...(Exclude)> excludeDestroy{registry.storage<Exclude>().on_destroy()...};
        RegisterSystemImpl(std::move(system), include, includeConstruct, includeDestroy, exclude, excludeConstruct,
                           excludeDestroy);
    }

protected:
    // The three include lists have one length, and so have the three exclude lists.
    virtual void RegisterSystemImpl(DebugDrawSystem&& system, Span<Storage* const> includeStorages,
                                    Span<const Sink> includeConstructSinks, Span<const Sink> includeDestroySinks,
                                    Span<Storage* const> excludeStorages, Span<const Sink> excludeConstructSinks,
                                    Span<const Sink> excludeDestroySinks) = 0;
};

}  // namespace tavik
