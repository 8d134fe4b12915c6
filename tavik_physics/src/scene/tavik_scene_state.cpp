// The scene's store of captured states and its front to the capture core.
#include <capture/tavik_capture.h>
#include <scene/tavik_common_components.h>
#include <scene/tavik_scene.h>

#include <utility>

namespace tavik {

namespace {

void RefuseRomScenes(const entt::registry& registry, Error& error) {
    if (registry.view<TagRomActor>().size_hint() != 0)
        error.SetFirstError("State capture is not supported for scenes with ROM actors.", __FILE__, __LINE__);
}

}  // namespace

StateHandle SceneImpl::CaptureState(Error& error) {
    RefuseRomScenes(_registry, error);
    if (!error.IsOK()) return 0;
    DynamicArray<uint8_t> buffer = std::move(_spareStateBuffer);
    _spareStateBuffer = DynamicArray<uint8_t>();
    buffer.clear();
    if (buffer.capacity() < _lastCaptureSize) buffer.reserve(_lastCaptureSize);
    capture::CaptureState(_registry, buffer, error);
    if (!error.IsOK()) return 0;
    _lastCaptureSize = buffer.size();
    const StateHandle handle = (_handle.value << 48) | _nextStateNumber++;
    _states.insert_or_assign(handle, std::move(buffer));
    return handle;
}

Span<const uint8_t> SceneImpl::FindState(StateHandle handle, Error& error) const {
    if (!error.IsOK()) return {};
    const auto found = _states.find(handle);
    if (found == _states.end()) {
        error.SetFirstError("Invalid state handle", __FILE__, __LINE__);
        return {};
    }
    return Span<const uint8_t>(found->second.data(), found->second.size());
}

void SceneImpl::RestorePartialState(StateHandle handle, bool release, Span<const Typlex::TypeId> excludedAttributes,
                                    Error& error) {
    if (error.IsOK()) {
        const Span<const uint8_t> blob = FindState(handle, error);
        if (error.IsOK()) capture::RestorePartialState(_registry, blob, excludedAttributes, error);
    }
    if (release) ReleaseState(handle);
}

void SceneImpl::RestoreState(StateHandle handle, bool release, Error& error) {
    RestorePartialState(handle, release, {}, error);
}

void SceneImpl::CaptureStateToBytes(DynamicArray<uint8_t>& out, Error& error) {
    RefuseRomScenes(_registry, error);
    capture::CaptureState(_registry, out, error);
}

void SceneImpl::RestoreStateFromBytes(Span<const uint8_t> bytes, Error& error) {
    capture::RestoreState(_registry, bytes, error);
}

void SceneImpl::ReleaseState(StateHandle handle) {
    const auto found = _states.find(handle);
    if (found == _states.end()) return;
    _spareStateBuffer = std::move(found->second);
    _spareStateBuffer.clear();
    _states.erase(found);
}

void SceneImpl::ReleaseAllStates() {
    _states.clear();
    _spareStateBuffer = DynamicArray<uint8_t>();
}

bool SceneImpl::IsEqualState(StateHandle a, StateHandle b) const {
    Error error;
    const Span<const uint8_t> blobA = FindState(a, error);
    const Span<const uint8_t> blobB = FindState(b, error);
    return error.IsOK() && capture::IsEqualState(_registry, blobA, blobB);
}

}  // namespace tavik
