#include <scene/tavik_scene_gate.h>

#include <scene/tavik_scene.h>

#include <tavik/actor.h>

#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_scheduler.h>

namespace tavik {

SceneGate::Entry::~Entry() {
    if (_gate != nullptr) _gate->Leave(_wasStepping);
}

SceneGate::Entry SceneGate::Admit(bool step, bool helpers) {
    const std::thread::id me = std::this_thread::get_id();
    // the holder's nested calls (an actor's getters and setters in a step callback) only look: the
    // outer entry leaves the gate after them
    if (!step && _owner.load(std::memory_order_relaxed) == me) return Entry(nullptr, true, false);
    std::thread::id owner{};
    if (_owner.compare_exchange_strong(owner, me, std::memory_order_acquire)) {
        _depth = 1;
    } else if (owner == me) {
        if (step && _stepping.load(std::memory_order_relaxed)) return Entry(nullptr, false, false);
        ++_depth;
    } else {
        return Entry(nullptr, helpers && TaskScheduler::IsCurrentThreadAWorker(), false);
    }
    const bool wasStepping = _stepping.load(std::memory_order_relaxed);
    if (step) _stepping.store(true, std::memory_order_release);
    return Entry(this, true, wasStepping);
}

void SceneGate::Leave(bool wasStepping) {
    _stepping.store(wasStepping, std::memory_order_release);
    if (--_depth == 0) _owner.store(std::thread::id{}, std::memory_order_release);
}

SceneGate::Holder SceneGate::GetHolder() const {
    const std::thread::id owner = _owner.load(std::memory_order_acquire);
    if (owner == std::thread::id{}) return Holder::None;
    if (owner == std::this_thread::get_id()) return Holder::ThisThread;
    return _stepping.load(std::memory_order_acquire) ? Holder::OtherThreadStepping : Holder::OtherThread;
}

std::string SceneGate::Refusal(std::string_view call, Holder holder, const char* consequence) const {
    const char* what = holder == Holder::OtherThreadStepping ? "while that scene steps on another thread"
                                                              : "while another thread is inside a call of that scene";
    return Format("%.*s of scene \"%s\" called %s. %s", static_cast<int>(call.size()), call.data(), _sceneName, what,
                  consequence);
}

SceneGate::Entry SceneGate::Enter(const char* call) {
    Entry entry = Admit(false, true);
    if (!entry) TAVIK_LOG(LogChannel::Warning, "%s", Refusal(call, GetHolder(), "The call is refused.").c_str());
    return entry;
}

SceneGate::Entry SceneGate::Enter(const char* call, Error& error) {
    Entry entry = Admit(false, true);
    if (!entry) error.SetFirstError(Refusal(call, GetHolder(), "The call is refused."), __FILE__, __LINE__);
    return entry;
}

SceneGate::Entry SceneGate::EnterStep() {
    Entry entry = Admit(true, false);
    if (entry) return entry;
    // a step callback that steps its own scene would advance the time twice in one outer step
    if (GetHolder() == Holder::ThisThread)
        TAVIK_LOG(LogChannel::Warning,
                  "Scene::Step of scene \"%s\" called while that scene steps (from one of its step callbacks). No "
                  "nested step will be taken.",
                  _sceneName);
    else
        TAVIK_LOG(LogChannel::Warning, "%s", Refusal("Scene::Step", GetHolder(), "No step will be taken.").c_str());
    return entry;
}

SceneGate::Holder SceneGate::RefusingHolder() const {
    const Holder holder = GetHolder();
    if (holder == Holder::None || holder == Holder::ThisThread || TaskScheduler::IsCurrentThreadAWorker())
        return Holder::None;
    return holder;
}

bool SceneGate::RefusesHeldRead(const char* call) const {
    const Holder holder = RefusingHolder();
    if (holder == Holder::None) return false;
    TAVIK_LOG(LogChannel::Warning, "%s", Refusal(call, holder, "The call is refused.").c_str());
    return true;
}

bool SceneGate::RefusesHeldRead(const char* call, Error& error) const {
    const Holder holder = RefusingHolder();
    if (holder == Holder::None) return false;
    error.SetFirstError(Refusal(call, holder, "The call is refused."), __FILE__, __LINE__);
    return true;
}

SceneGate::Entry EnterScene(const Scene* scene, const char* call, Error& error) {
    const auto* impl = dynamic_cast<const SceneImpl*>(scene);
    return impl != nullptr ? impl->GetGate().Enter(call, error) : SceneGate::Unguarded();
}

SceneGate::Entry EnterScene(const Scene* scene, const char* call) {
    const auto* impl = dynamic_cast<const SceneImpl*>(scene);
    return impl != nullptr ? impl->GetGate().Enter(call) : SceneGate::Unguarded();
}

SceneGate::Entry EnterActorScene(const Actor* actor, const char* call, Error& error) {
    return EnterScene(actor != nullptr ? actor->GetScene() : nullptr, call, error);
}

bool RefusesActorSceneRead(const Actor* actor, const char* call, Error& error) {
    const auto* impl = actor != nullptr ? dynamic_cast<const SceneImpl*>(actor->GetScene()) : nullptr;
    return impl != nullptr && impl->GetGate().RefusesRead(call, error);
}

}  // namespace tavik
