// The debug draw of a scene: its systems, their switches, the listeners that keep each active
// system's membership hook told of exactly the entities it draws, and the collection.
#include <debug_draw/tavik_debug_draw.h>

#include <debug_draw/tavik_debug_draw_collector_impl.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>

#include <scene/tavik_scene_gate.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tavik {

namespace debug_draw_detail {

using Storage = DebugDrawInternal::Storage;
using Sink = DebugDrawInternal::Sink;

// One registered system with the storages that decide its membership and the signal sinks through
// which changes to them arrive. An entity belongs to the system while every include storage holds
// it and no exclude storage does. The hook onEntityActiveChanged hears of membership in two ways:
// SetSystemActive walks the view when the system goes on or off, and the four listeners below
// report single changes in between.
struct SystemEntry {
    DebugDrawSystem system;
    std::vector<const Storage*> includeStorages;
    std::vector<Sink> includeConstructSinks;
    std::vector<Sink> includeDestroySinks;
    std::vector<const Storage*> excludeStorages;
    std::vector<Sink> excludeConstructSinks;
    std::vector<Sink> excludeDestroySinks;
    // The system's own switch, kept while the whole debug draw is off, so that switching the debug
    // draw on again brings back the same systems.
    bool enabled = false;

    // Yields the same entities that the listeners treat as members, so the walk at deactivation
    // finds those the hook was told are active.
    entt::runtime_view View() const {
        return {includeStorages.data(), includeStorages.size(), excludeStorages.data(), excludeStorages.size()};
    }
    // True for an empty list, but registration puts at least the initialized tag's storage into
    // each entry.
    bool InAllIncludes(entt::entity e) const {
        return std::all_of(includeStorages.begin(), includeStorages.end(),
                           [e](const Storage* s) { return s->contains(e); });
    }
    // Distinct exclude storages holding `e`: one listed twice still counts once.
    int CountExcludesHolding(entt::entity e) const {
        int count = 0;
        // The find over the earlier part of the list returns `it` only for a first occurrence.
        // With excludes {A, A, B} and an entity in A and B, the first A counts, the second finds
        // the first and is skipped, and B counts: 2, not 3.
        for (auto it = excludeStorages.begin(); it != excludeStorages.end(); ++it)
            if ((*it)->contains(e) && std::find(excludeStorages.begin(), it, *it) == it) ++count;
        return count;
    }
    // Whether a listener has anything to tell the hook about `e`.
    bool Watches(entt::entity e) const { return enabled && system.onEntityActiveChanged && InAllIncludes(e); }
};

// The membership listeners: construction signals fire after the component is added, destruction
// signals before it goes.
void OnIncludeConstructed(SystemEntry& entry, entt::registry& registry, entt::entity e) {
    // With includes A and B, adding A alone stays silent because B is missing; adding B then
    // completes the set and tells true. If an exclude storage holds the entity, nothing is told
    // here, and OnExcludeDestroyed tells it once the last exclude goes.
    if (entry.Watches(e) && entry.CountExcludesHolding(e) == 0) entry.system.onEntityActiveChanged(registry, e, true);
}
// The component is still in its storage when this runs, so InAllIncludes still sees the entity as
// a member. When a second include goes later, the first is already missing and the check fails, so
// the hook hears false once.
void OnIncludeDestroyed(SystemEntry& entry, entt::registry& registry, entt::entity e) {
    if (entry.Watches(e) && entry.CountExcludesHolding(e) == 0) entry.system.onEntityActiveChanged(registry, e, false);
}
// With excludes A and B on a member, adding A gives a count of 1 and tells false; adding B gives 2
// and stays silent, since the entity had already left.
void OnExcludeConstructed(SystemEntry& entry, entt::registry& registry, entt::entity e) {
    // exactly one: the component just added
    if (entry.Watches(e) && entry.CountExcludesHolding(e) == 1) entry.system.onEntityActiveChanged(registry, e, false);
}
// The reverse of the construct case: with A and B both present, removing A still counts 2 and
// stays silent, and removing B counts 1 and tells true.
void OnExcludeDestroyed(SystemEntry& entry, entt::registry& registry, entt::entity e) {
    // exactly one: the component about to go
    if (entry.Watches(e) && entry.CountExcludesHolding(e) == 1) entry.system.onEntityActiveChanged(registry, e, true);
}

// Appends a storage with its sinks unless the list holds it already.
void AddIncludeOnce(SystemEntry& entry, Storage& storage, Sink construct, Sink destroy) {
    if (std::find(entry.includeStorages.begin(), entry.includeStorages.end(), &storage) != entry.includeStorages.end())
        return;
    // The three lists grow together, so a storage and its two sinks share one index here.
    entry.includeStorages.push_back(&storage);
    entry.includeConstructSinks.push_back(construct);
    entry.includeDestroySinks.push_back(destroy);
}

class DebugDrawImpl final : public DebugDrawInternal {
public:
    DebugDrawImpl(entt::registry& registry, SceneGate* gate) : _registry(registry), _gate(gate) {}
    ~DebugDrawImpl() override {
        // SetEnabled ignores a thread that isn't the owner, so the destroying thread takes
        // ownership first.
        BindToCurrentThread();
        // the hooks release what they hold while the registry still exists
        SetEnabled(false);
    }

    // Reads as false on a thread that isn't the owner, whatever the switch says.
    bool IsEnabled() const override { return IsOwner("IsEnabled") && _isEnabled; }
    void SetEnabled(bool enabled) override {
        if (!IsOwner("SetEnabled")) return;
        const SceneGate::Entry gate = Enter("DebugDraw::SetEnabled");
        if (!gate || enabled == _isEnabled) return;
        _isEnabled = enabled;
        // Only systems whose own switch is on change state. Their switches stay as they are, so
        // the list of active systems needs no rebuild here.
        for (const std::unique_ptr<SystemEntry>& entry : _systems)
            if (entry->enabled) SetSystemActive(*entry, enabled);
    }
    int GetNumSystems() const override { return IsOwner("GetNumSystems") ? isize(_systems) : 0; }
    // Returns -1 for an unknown name and also for a call from another thread. An index found
    // before FinalizeSystems can name another system afterwards, because that call sorts: with "b"
    // and then "a" registered, "b" moves from 0 to 1.
    int FindSystem(std::string_view name) const override {
        if (!IsOwner("FindSystem")) return -1;
        for (int i = 0; i < isize(_systems); ++i)
            if (_systems[i]->system.name == name) return i;
        return -1;
    }
    std::string_view GetSystemName(int index) const override {
        if (!IsOwner("GetSystemName") || !IsIndex(index, "GetSystemName")) return {};
        return _systems[index]->system.name;
    }
    std::string_view GetSystemDescription(int index) const override {
        if (!IsOwner("GetSystemDescription") || !IsIndex(index, "GetSystemDescription")) return {};
        return _systems[index]->system.description;
    }
    bool IsSystemEnabled(int index) const override {
        return IsOwner("IsSystemEnabled") && IsIndex(index, "IsSystemEnabled") && _systems[index]->enabled;
    }
    void SetSystemEnabled(int index, bool enabled) override {
        if (!IsOwner("SetSystemEnabled") || !IsIndex(index, "SetSystemEnabled")) return;
        const SceneGate::Entry gate = Enter("DebugDraw::SetSystemEnabled");
        if (!gate) return;
        SystemEntry& entry = *_systems[index];
        // A repeated request must stop here, or the hooks would be told of the same activation
        // twice.
        if (entry.enabled == enabled) return;
        entry.enabled = enabled;
        // While the debug draw is off only the switch is stored; SetEnabled(true) activates the
        // system later.
        if (_isEnabled) SetSystemActive(entry, enabled);
        _activeSystemsDirty = true;
    }
    DebugDrawOutput Collect() override;
    // Sets or removes the exclusion tag on the actor's entity. Asking twice for the same state is
    // harmless: emplace_or_replace accepts a tag already there and remove accepts a missing one.
    // An error already set on entry, a refused gate or a failed handle lookup leaves the registry
    // unchanged.
    void SetActorDebugDrawEnabled(ActorHandle actor, bool enabled, Error& error) override {
        if (!error.IsOK()) return;
        // any thread, but not beside another thread's call of the scene (its step marks the tag's storage)
        const SceneGate::Entry gate = _gate != nullptr ? _gate->Enter("DebugDraw::SetActorDebugDrawEnabled", error)
                                                       : SceneGate::Unguarded();
        if (!error.IsOK()) return;
        const entt::entity e = GetEntity(_registry, actor, error);
        if (!error.IsOK()) return;
        if (!enabled)
            _registry.emplace_or_replace<TagExcludedFromDebugDraw>(e);
        else
            _registry.remove<TagExcludedFromDebugDraw>(e);
    }

    // Fixes the order of the systems and with it their indices. The sort moves only the owning
    // pointers, so the entries keep their addresses.
    void FinalizeSystems() override {
        if (_hasFinalizedSystems && OnAssertionFailure(__FILE__, __LINE__, "!_hasFinalizedSystems", "Redundant call"))
            __builtin_trap();
        _hasFinalizedSystems = true;
        // plain byte order, a prefix first
        std::sort(_systems.begin(), _systems.end(),
                  [](const std::unique_ptr<SystemEntry>& a, const std::unique_ptr<SystemEntry>& b) {
                      return std::string_view(a->system.name) < std::string_view(b->system.name);
                  });
    }
    // The owner is atomic because other threads may ask IsOwnerThread while a new owner is being
    // stored.
    void BindToCurrentThread() override { _myThreadId.store(std::this_thread::get_id(), std::memory_order_release); }
    bool IsOwnerThread() const override {
        return std::this_thread::get_id() == _myThreadId.load(std::memory_order_acquire);
    }
    entt::registry& GetRegistry() override { return _registry; }

protected:
    void RegisterSystemImpl(DebugDrawSystem&& system, Span<Storage* const> includeStorages,
                            Span<const Sink> includeConstructSinks, Span<const Sink> includeDestroySinks,
                            Span<Storage* const> excludeStorages, Span<const Sink> excludeConstructSinks,
                            Span<const Sink> excludeDestroySinks) override;

private:
    // Whether the calling thread owns the debug draw; a warning naming `call` otherwise.
    bool IsOwner(const char* call) const {
        if (IsOwnerThread()) return true;
        TAVIK_LOG(LogChannel::Warning,
                  "DebugDraw::%s called on another thread than its scene's (the one that last stepped the scene, or "
                  "created it before its first step). The call is ignored.",
                  call);
        return false;
    }
    // Whether `index` names a system; a warning naming `call` otherwise.
    bool IsIndex(int index, const char* call) const {
        // With 3 systems the indices 0 to 2 pass and 3 is refused. With none, every index is
        // refused and the warning prints the range as 0..-1.
        if (index >= 0 && index < isize(_systems)) return true;
        TAVIK_LOG(LogChannel::Warning, "DebugDraw::%s: system index %d is outside 0..%d of the debug draw's systems.",
                  call, index, isize(_systems) - 1);
        return false;
    }
    // The scene's gate for a call that reads or marks the registry; admitted without a scene.
    SceneGate::Entry Enter(const char* call) { return _gate != nullptr ? _gate->Enter(call) : SceneGate::Unguarded(); }
    void SetSystemActive(SystemEntry& entry, bool active);
    void ConnectListeners(SystemEntry& entry);
    void DisconnectListeners(SystemEntry& entry);

    // The constructing thread owns the debug draw until BindToCurrentThread names another.
    std::atomic<std::thread::id> _myThreadId{std::this_thread::get_id()};
    // Must outlive this object, whose destructor still calls hooks with it.
    entt::registry& _registry;
    SceneGate* _gate;  // the scene's; null for a debug draw of a bare registry
    bool _isEnabled = false;
    bool _hasFinalizedSystems = false;
    // Each entry has its own allocation because connected listeners and _activeSystems hold its
    // address, which must survive growth and sorting of this vector.
    std::vector<std::unique_ptr<SystemEntry>> _systems;
    // The systems switched on, highest priority first, not owned. Collect rebuilds the list when
    // the flag below is set.
    std::vector<SystemEntry*> _activeSystems;
    // Can start false: a system is registered switched off, so the empty list is right until
    // SetSystemEnabled changes a switch.
    bool _activeSystemsDirty = false;
    DebugDrawCollectorImpl _collector;
};

void DebugDrawImpl::RegisterSystemImpl(DebugDrawSystem&& system, Span<Storage* const> includeStorages,
                                       Span<const Sink> includeConstructSinks, Span<const Sink> includeDestroySinks,
                                       Span<Storage* const> excludeStorages, Span<const Sink> excludeConstructSinks,
                                       Span<const Sink> excludeDestroySinks) {
    if (_hasFinalizedSystems &&
        OnAssertionFailure(__FILE__, __LINE__, "!_hasFinalizedSystems",
                           "Illegal to register more systems after FinalizeSystems was called"))
        __builtin_trap();
    // A second system of the same name is dropped when the assertion handler chooses to go on,
    // which keeps FindSystem unambiguous.
    if (FindSystem(system.name) >= 0) {
        if (OnAssertionFailure(__FILE__, __LINE__, "false", "All DebugDrawSystem names must be unique."))
            __builtin_trap();
        return;
    }
    auto entry = std::make_unique<SystemEntry>();
    entry->system = std::move(system);
    // only fully initialized actors are drawn, and Collect reads the root transform of every
    // entity of a local-frame system
    auto& initialized = _registry.storage<TagFullyInitialized>();
    AddIncludeOnce(*entry, initialized, initialized.on_construct(), initialized.on_destroy());
    // Reads the entry's copy, since `system` has been moved from by now.
    if (entry->system.drawLocal) {
        auto& root = _registry.storage<CRootTransform>();
        AddIncludeOnce(*entry, root, root.on_construct(), root.on_destroy());
    }
    entry->includeStorages.insert(entry->includeStorages.end(), includeStorages.begin(), includeStorages.end());
    entry->includeConstructSinks.insert(entry->includeConstructSinks.end(), includeConstructSinks.begin(),
                                        includeConstructSinks.end());
    entry->includeDestroySinks.insert(entry->includeDestroySinks.end(), includeDestroySinks.begin(),
                                      includeDestroySinks.end());
    entry->excludeStorages.assign(excludeStorages.begin(), excludeStorages.end());
    entry->excludeConstructSinks.assign(excludeConstructSinks.begin(), excludeConstructSinks.end());
    entry->excludeDestroySinks.assign(excludeDestroySinks.begin(), excludeDestroySinks.end());
    _systems.push_back(std::move(entry));
}

// Binds the entry as the first argument of each listener, so one set of functions serves all
// systems.
void DebugDrawImpl::ConnectListeners(SystemEntry& entry) {
    for (Sink& sink : entry.includeConstructSinks) sink.connect<&OnIncludeConstructed>(entry);
    for (Sink& sink : entry.includeDestroySinks) sink.connect<&OnIncludeDestroyed>(entry);
    for (Sink& sink : entry.excludeConstructSinks) sink.connect<&OnExcludeConstructed>(entry);
    for (Sink& sink : entry.excludeDestroySinks) sink.connect<&OnExcludeDestroyed>(entry);
}

// Must name the same functions and the same entry as ConnectListeners, since a sink finds a
// connection by that pair.
void DebugDrawImpl::DisconnectListeners(SystemEntry& entry) {
    for (Sink& sink : entry.includeConstructSinks) sink.disconnect<&OnIncludeConstructed>(entry);
    for (Sink& sink : entry.includeDestroySinks) sink.disconnect<&OnIncludeDestroyed>(entry);
    for (Sink& sink : entry.excludeConstructSinks) sink.disconnect<&OnExcludeConstructed>(entry);
    for (Sink& sink : entry.excludeDestroySinks) sink.disconnect<&OnExcludeDestroyed>(entry);
}

// Brings the hooks to the new state. Deactivation mirrors activation: the system hook comes first
// when going on and last when going off, so entity calls always fall between its two calls.
void DebugDrawImpl::SetSystemActive(SystemEntry& entry, bool active) {
    const DebugDrawSystem& system = entry.system;
    if (active) {
        if (system.onSystemActiveChanged) system.onSystemActiveChanged(_registry, true);
        if (system.onEntityActiveChanged)
            for (const entt::entity e : entry.View()) system.onEntityActiveChanged(_registry, e, true);
        // Connected only after the walk, so entities already present are reported by the walk
        // alone.
        ConnectListeners(entry);
    } else {
        // Disconnected before the walk, so a change made by a hook during it isn't reported a
        // second time by a listener.
        DisconnectListeners(entry);
        if (system.onEntityActiveChanged)
            for (const entt::entity e : entry.View()) system.onEntityActiveChanged(_registry, e, false);
        if (system.onSystemActiveChanged) system.onSystemActiveChanged(_registry, false);
    }
}

// Runs the draw callbacks of the active systems and returns what the collector gathered. Off the
// owner thread or when the gate refuses, the output is empty and the collector keeps its contents;
// when the debug draw is off, the old primitives are cleared first.
DebugDrawOutput DebugDrawImpl::Collect() {
    if (!IsOwner("Collect")) return {};
    const SceneGate::Entry gate = Enter("DebugDraw::Collect");
    if (!gate) return {};
    _collector.ClearPrimitives();
    if (!_isEnabled) return {};
    if (_activeSystemsDirty) {
        _activeSystems.clear();
        for (const std::unique_ptr<SystemEntry>& entry : _systems)
            if (entry->enabled) _activeSystems.push_back(entry.get());
        // Descending: priorities 0, 10 and 5 are drawn as 10, 5, 0.
        std::sort(_activeSystems.begin(), _activeSystems.end(),
                  [](const SystemEntry* a, const SystemEntry* b) { return a->system.priority > b->system.priority; });
        _activeSystemsDirty = false;
    }
    for (SystemEntry* entry : _activeSystems) {
        const DebugDrawSystem& system = entry->system;
        // Drops the transform left by the last entity of an earlier local-frame system. drawScene
        // and drawWorld run before drawLocal, so they draw without one.
        _collector.ClearCurrentTransform();
        if (system.drawScene) system.drawScene(_registry, _collector);
        if (system.drawWorld)
            for (const entt::entity e : entry->View()) system.drawWorld(_registry, e, _collector);
        if (system.drawLocal)
            for (const entt::entity e : entry->View()) {
                // The get needs the component to exist; registration made its storage an include
                // of every system with drawLocal, so each entity of the view has it.
                _collector.SetCurrentTransform(_registry.get<CRootTransform>(e).worldFromLocal);
                system.drawLocal(_registry, e, _collector);
            }
    }
    return _collector.GetOutput();
}

}  // namespace debug_draw_detail

// A null gate is for a registry without a scene: calls are then admitted unguarded, while the
// owner thread check still applies.
std::unique_ptr<DebugDrawInternal> DebugDrawInternal::Create(entt::registry& registry, SceneGate* gate) {
    return std::make_unique<debug_draw_detail::DebugDrawImpl>(registry, gate);
}

}  // namespace tavik
