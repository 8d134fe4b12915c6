// The scene's recording front and its registration of queries under handles drawn earlier.
#include <scene/tavik_scene.h>

#include <actor/tavik_query_registry.h>
#include <recording/tavik_scene_recorder.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_scene_components.h>

#include <tavik/actor.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/group_rw_h5.h>

#include <utility>

namespace tavik {

void SceneImpl::StartRecording(std::string_view path, RecordingParams const& params, Error& error) {
    if (!CheckNoNulInPath(path, "path", error)) return;
    // the running recording is finished and its file closed before the new file is made
    _recorder.reset();
    std::unique_ptr<GroupWriter> writer = CreateGroupWriterHDF5(path, error);
    if (!error.IsOK() || writer == nullptr) return;
    writer->SetCompressionLevel(0);
    auto recorder = std::make_unique<SceneRecorder>(std::move(writer), _registry, params);
    if (!recorder->GetError().IsOK()) {
        error = recorder->GetError();
        return;
    }
    _recorder = std::move(recorder);
}

void SceneImpl::StopRecording() { _recorder.reset(); }

void SceneImpl::RecordStepBegin(double dt) {
    if (_recorder != nullptr) _recorder->OnStepBegin(dt, _registry.ctx().find<CSceneGravity>()->gravity);
}

void SceneImpl::RecordStepEnd() {
    if (_recorder != nullptr) _recorder->OnStepEnd();
}

void SceneImpl::RegisterActorQuery(Actor* actor, QueryHandle handle, bool computeImmediately, Error& error) {
    if (actor == nullptr) error.SetFirstError("Invalid Actor", __FILE__, __LINE__);
    if (handle == 0) error.SetFirstError("Invalid QueryHandle", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const entt::entity e = GetEntity(_registry, actor->GetHandle(), error);
    query::RegisterQuery(_registry, e, handle, computeImmediately, error);
}

}  // namespace tavik
