// The scene's store of captured states and its front to the capture core.
#include <capture/tavik_capture.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_scheduler_binding.h>
#include <step/tavik_step.h>
#include <world/tavik_scene_ids.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/state_attributes.h>

#include <string>
#include <utility>

namespace tavik {

namespace {

// Reports through the Error alone: control comes back to the caller either way, and an error set
// earlier keeps its place.
void RefuseRomScenes(const entt::registry& registry, Error& error,
                     const char* message = "State capture is not supported for scenes with ROM actors.") {
    if (registry.view<TagRomActor>().size_hint() != 0) error.SetFirstError(message, __FILE__, __LINE__);
}

}  // namespace

// Works in three stages: under _statesMutex it checks that a number is left and takes the spare
// buffer, without the lock it writes the registry into that buffer, and under the lock again it
// numbers and stores the result. Concurrent captures thus meet at the lock only at the two ends. A
// failure returns 0, stores nothing and uses up no number.
StateHandle SceneImpl::CaptureState(Error& error) {
    const SceneGate::Entry entry = _gate.Read("Scene::CaptureState", error);
    if (!entry) return 0;
    RefuseRomScenes(_registry, error);
    // a number given twice would name two states
    const auto refuseSpent = [&] {
        if (error.IsOK() && _nextStateNumber > kMaxStateNumber)
            error.SetFirstError(Format("The scene has captured %llu states, each under a handle of its own; no "
                                       "state handle is left. Nothing was captured.",
                                       static_cast<unsigned long long>(kMaxStateNumber)),
                                __FILE__, __LINE__);
    };
    DynamicArray<uint8_t> buffer;
    {
        // captures are reads: the store of kept states is theirs to share
        const std::lock_guard lock(_statesMutex);
        // Checked ahead of the costly part, so that a scene with no number left does not write out
        // a whole state in vain.
        refuseSpent();
        if (!error.IsOK()) return 0;
        // One capture at a time can hold the spare; another that starts meanwhile finds it empty
        // and allocates its own.
        buffer = std::move(_spareStateBuffer);
        _spareStateBuffer = DynamicArray<uint8_t>();
        buffer.clear();
        // The last capture's size is the guess for this one: after 4096 bytes, a spare of capacity
        // 1000 grows once here instead of repeatedly during the write.
        if (buffer.capacity() < _lastCaptureSize) buffer.reserve(_lastCaptureSize);
    }
    const SchedulerBinding binding(*_context);
    capture::CaptureState(_registry, buffer, error);
    const std::lock_guard lock(_statesMutex);
    // Needed a second time because other captures may have stored states while the lock was open:
    // of two that both saw the last number free, the later one is refused here.
    refuseSpent();
    if (!error.IsOK()) return 0;
    _lastCaptureSize = buffer.size();
    // The scene's value fills the upper 32 bits and the number the lower ones: scene value 3 and
    // number 5 give 12884901893. FindState splits handles the same way. The increment has to stay
    // under the lock, or two captures could get one number.
    const StateHandle handle = (_handle.value << 32) | _nextStateNumber++;
    _states.insert_or_assign(handle, std::move(buffer));
    return handle;
}

// The Span points into the kept buffer and is no copy, so it must not be used after that state is
// released. With an Error already set the result is empty and nothing is looked up.
Span<const uint8_t> SceneImpl::FindState(StateHandle handle, Error& error) const {
    if (!error.IsOK()) return {};
    {
        // a kept state's bytes stay where they are while the scene holds it (captures beside this
        // read only add states)
        const std::lock_guard lock(_statesMutex);
        const auto found = _states.find(handle);
        if (found != _states.end()) return Span<const uint8_t>(found->second.data(), found->second.size());
    }
    // From here on only the message is chosen. A released handle of this scene still carries the
    // scene's own value, so the middle branch cannot blame another scene for it.
    const uint64_t scene = handle >> 32;
    if (scene_ids::IsOfAnotherContext(scene, _handle.value))
        error.SetFirstError(scene_ids::ForeignContextMessage("StateHandle", handle, "a state"), __FILE__, __LINE__);
    else if (scene != 0 && scene != _handle.value && scene_ids::ContextOf(scene) != 0)
        error.SetFirstError(Format("Invalid state handle: the StateHandle (%llu) was captured by another scene of "
                                   "this Context.",
                                   static_cast<unsigned long long>(handle)),
                            __FILE__, __LINE__);
    else
        error.SetFirstError("Invalid state handle", __FILE__, __LINE__);
    return {};
}

void SceneImpl::RestorePartialState(StateHandle handle, bool release, Span<const Typlex::TypeId> excludedAttributes,
                                    Error& error) {
    if (error.IsOK()) {
        const Span<const uint8_t> blob = FindState(handle, error);
        const SchedulerBinding binding(*_context);
        if (error.IsOK()) capture::RestorePartialState(_registry, blob, excludedAttributes, error);
    }
    // Not tied to success: the release is asked for even when the restore failed or was skipped.
    // It has to come last, since the restore reads the very buffer that ReleaseState recycles.
    if (release) ReleaseState(handle);
}

void SceneImpl::RestoreState(StateHandle handle, bool release, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::RestoreState", error);
    if (!entry) return;
    RestorePartialState(handle, release, {}, error);
}

// Leaves _states alone: the bytes go to the caller's array, no handle is given out and no state
// number is spent.
void SceneImpl::CaptureStateToBytes(DynamicArray<uint8_t>& out, Error& error) {
    const SceneGate::Entry entry = _gate.Read("Scene::CaptureStateToBytes", error);
    if (!entry) return;
    RefuseRomScenes(_registry, error);
    const SchedulerBinding binding(*_context);
    capture::CaptureState(_registry, out, error);
}

void SceneImpl::RestoreStateFromBytes(Span<const uint8_t> bytes, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::RestoreStateFromBytes", error);
    if (!entry) return;
    const SchedulerBinding binding(*_context);
    capture::RestoreState(_registry, bytes, error);
}

void SceneImpl::ReleaseState(StateHandle handle) {
    const SceneGate::Entry entry = _gate.Enter("Scene::ReleaseState");
    if (!entry) return;
    // An unknown or already released handle is no error; releasing twice does nothing the second
    // time.
    const auto found = _states.find(handle);
    if (found == _states.end()) return;
    // Hands the buffer to the next CaptureState, which reuses its capacity. An earlier spare is
    // replaced, so the scene keeps one at most.
    _spareStateBuffer = std::move(found->second);
    _spareStateBuffer.clear();
    _states.erase(found);
}

void SceneImpl::ReleaseAllStates() {
    const SceneGate::Entry entry = _gate.Enter("Scene::ReleaseAllStates");
    if (!entry) return;
    _states.clear();
    _spareStateBuffer = DynamicArray<uint8_t>();
}

// There is no Error to report through, so an unknown handle makes the answer false, even when a
// and b are the same unknown handle.
bool SceneImpl::IsEqualState(StateHandle a, StateHandle b) const {
    const SceneGate::Entry entry = _gate.Read("Scene::IsEqualState");
    if (!entry) return false;
    Error error;
    const Span<const uint8_t> blobA = FindState(a, error);
    const Span<const uint8_t> blobB = FindState(b, error);
    return error.IsOK() && capture::IsEqualState(_registry, blobA, blobB);
}

void SceneImpl::CaptureStateToFile(std::string_view path, Error& error) {
    const SceneGate::Entry entry = _gate.Read("Scene::CaptureStateToFile", error);
    if (!entry) return;
    if (!error.IsOK()) return;
    if (path.empty()) error.SetFirstError("Empty file path", __FILE__, __LINE__);
    CheckNoNulInPath(path, "path", error);
    RefuseRomScenes(_registry, error, "CaptureStateToFile is not supported for scenes with ROM actors.");
    if (!error.IsOK()) return;
    const std::string json = capture::CaptureStateToJson(_registry, true, error);
    // The JSON is complete in memory before WriteFile is called, so a failed capture does not
    // touch the file.
    if (error.IsOK()) WriteFile(std::filesystem::path(path), Span<const char>(json.data(), json.size()), error);
}

// The order matters: the second state goes in first, PreStepEcs then runs on it as at the start of
// a step, and the first state is laid over the outcome. Neither state is released.
void SceneImpl::RestoreStatePair(StateHandle first, StateHandle second, Error& error) {
    if (!error.IsOK()) return;
    const Typlex::TypeId adjoint = attribute::HasAdjoint::GetTypeInfo()->typeId;
    const Typlex::TypeId withoutAdjoints[] = {adjoint};
    RestorePartialState(second, false, Span<const Typlex::TypeId>(withoutAdjoints, 1), error);
    if (!error.IsOK()) return;
    // The registry's context must already hold a CSceneTime, as find gives null without one.
    CSceneTime& time = *_registry.ctx().find<CSceneTime>();
    // Moves the clock on by one step before PreStepEcs sees it: a total of 2.0 with a delta of 0.5
    // becomes 2.5, with 0.5 as the previous delta.
    time._totalSeconds += time._deltaSeconds;
    time._deltaSecondsPrev = time._deltaSeconds;
    PreStepEcs(_registry);
    // Old targets are left out this time, so that the first state does not overwrite those in
    // place after PreStepEcs.
    const Typlex::TypeId withoutTargets[] = {adjoint, attribute::HasOldTarget::GetTypeInfo()->typeId};
    RestorePartialState(first, false, Span<const Typlex::TypeId>(withoutTargets, 2), error);
}

namespace experimental {

void RestoreStateFromScene(Scene* destination, Scene const* source, StateHandle handle, Error& error) {
    if (source == nullptr) error.SetFirstError("Invalid scene", __FILE__, __LINE__);
    if (destination == nullptr) error.SetFirstError("Invalid scene", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    auto* target = CheckedCast<SceneImpl*>(destination);
    const auto* origin = CheckedCast<const SceneImpl*>(source);
    if (target == nullptr || origin == nullptr) return;
    const SceneGate::Entry entry = target->GetGate().Enter("experimental::RestoreStateFromScene", error);
    if (!entry) return;
    // the source is read throughout: its state stays as it is until the restore ends
    const SceneGate::Entry sourceEntry = origin->GetGate().Read("experimental::RestoreStateFromScene", error);
    if (!sourceEntry) return;
    // Looked up in the source, so the handle must be one that the source scene gave out, not the
    // destination.
    const Span<const uint8_t> blob = origin->FindState(handle, error);
    const SchedulerBinding binding(*static_cast<ContextImpl*>(target->GetContext()));
    if (error.IsOK()) capture::RestoreState(target->GetRegistry(), blob, error);
}

}  // namespace experimental

}  // namespace tavik
