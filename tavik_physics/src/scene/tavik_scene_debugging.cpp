// The scene's side of the debugger attachment: the attached scene debugger and those it replaced.
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_debugger.h>

namespace tavik {

void SceneImpl::SetDebugger(std::shared_ptr<dbg::SceneDebugger> debugger) {
    std::lock_guard lock(_debuggerMutex);
    if (_debugger) _retiredDebuggers.push_back(std::move(_debugger));
    _debugger = std::move(debugger);
}

std::shared_ptr<dbg::SceneDebugger> SceneImpl::GetDebugger() const {
    std::lock_guard lock(_debuggerMutex);
    return _debugger;
}

void SceneImpl::CleanUpRetiredDebuggers() {
    std::vector<std::shared_ptr<dbg::SceneDebugger>> retired;
    {
        std::lock_guard lock(_debuggerMutex);
        if (_retiredDebuggers.empty()) return;
        retired.swap(_retiredDebuggers);
    }
    for (const auto& debugger : retired) debugger->CleanUpDetached(this);
}

void SceneImpl::UpdateDebugger() {
    CleanUpRetiredDebuggers();
    if (const std::shared_ptr<dbg::SceneDebugger> debugger = GetDebugger()) debugger->Update(this);
}

}  // namespace tavik
