// The scene's side of the debugger attachment: the attached scene debugger and the queries of
// those it released.
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_debugger.h>
#include <tavik/actor.h>

namespace tavik {

void SceneImpl::SetDebugger(std::shared_ptr<dbg::SceneDebugger> debugger) {
    {
        std::lock_guard lock(_debuggerMutex);
        _debugger.swap(debugger);
    }
    // the replaced one goes here, outside the lock, unless a step still runs it
}

std::shared_ptr<dbg::SceneDebugger> SceneImpl::GetDebugger() const {
    std::lock_guard lock(_debuggerMutex);
    return _debugger;
}

bool SceneImpl::CleanUpRetiredDebuggers() {
    DynamicArray<std::pair<uint64_t, QueryHandle>> retired;
    {
        std::lock_guard lock(_retiredQueries->mutex);
        if (_retiredQueries->queries.empty()) return false;
        retired = std::move(_retiredQueries->queries);
        _retiredQueries->queries = {};
    }
    for (const auto& [handle, query] : retired)
        if (Actor* actor = GetActor(ActorHandle{{handle}})) actor->CancelQuery(query);
    return true;
}

void SceneImpl::UpdateDebugger() {
    const SceneGate::Entry entry = _gate.Enter("Scene::UpdateDebugger");
    if (!entry) return;
    CleanUpRetiredDebuggers();
    if (const std::shared_ptr<dbg::SceneDebugger> debugger = GetDebugger()) debugger->Update(this);
}

}  // namespace tavik
