// The scene's recording front and its registration of queries under handles drawn earlier.
#include <scene/tavik_scene.h>

#include <actor/tavik_query_registry.h>
#include <recording/tavik_scene_recorder.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_scene_components.h>

#include <tavik/actor.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/group_rw_h5.h>
#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/log.h>

#include <utility>

namespace tavik {

void SceneImpl::StartRecording(std::string_view path, RecordingParams const& params, Error& error) {
    StartRecordingThrough(path, params, 0, error);
}

void SceneImpl::StartRecordingThrough(std::string_view path, RecordingParams const& params, int64_t fileAccess,
                                      Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::StartRecording", error);
    if (!entry) return;
    if (!error.IsOK()) return;
    if (!CheckNoNulInPath(path, "path", error)) return;
    // the running recording is finished and its file closed before the new file is made
    _recorder.reset();
    std::unique_ptr<GroupWriter> writer = CreateGroupWriterHDF5(path, error, fileAccess);
    if (!error.IsOK() || writer == nullptr) return;
    writer->SetCompressionLevel(0);
    auto recorder = std::make_unique<SceneRecorder>(std::move(writer), _registry, params);
    if (!recorder->GetError().IsOK()) {
        error = recorder->GetError();
        return;
    }
    _recorder = std::move(recorder);
    _recordingRoom.emplace(std::string(path), _recorder->GetFileBytes());
}

void SceneImpl::StopRecording() {
    const SceneGate::Entry entry = _gate.Enter("Scene::StopRecording");
    if (entry) _recorder.reset();
}

void SceneImpl::RecordStepBegin(double dt) {
    if (_recorder != nullptr) _recorder->OnStepBegin(dt, _registry.ctx().find<CSceneGravity>()->gravity);
}

void SceneImpl::RecordStepEnd() {
    if (_recorder == nullptr) return;
    Error room;
    const bool nearALimit = _recordingRoom->CheckForNextStep(room);
    if (room.IsOK()) {
        // the failure below is the one line the application gets; the step's hundreds of writes
        // share one silenced scope
        const hdf5::QuietReportsScope quiet;
        const hdf5::SilencedReports silenced;
        _recorder->OnStepEnd(nearALimit);
        if (_recorder->GetError().IsOK()) return _recordingRoom->StepWritten(_recorder->GetFileBytes());
    }
    // a recording that cannot write ends here, its file closed on the steps it holds whole; a
    // close that cannot write what HDF5 held back leaves a file that may not read back at all
    const Error failure = room.IsOK() ? _recorder->GetError() : room;
    const int64_t steps = _recorder->GetNumStepsWritten();
    Error closing;
    {
        const hdf5::QuietReportsScope quiet;
        _recorder->Close(closing);
        _recorder.reset();
    }
    if (closing.IsOK())
        TAVIK_LOG(LogChannel::Error,
                  "Recording into \"%s\" stopped: %s (%s:%d). The file holds the %lld step%s recorded before.",
                  _recordingRoom->GetPath().c_str(), failure.message, failure.file, failure.line,
                  static_cast<long long>(steps), steps == 1 ? "" : "s");
    else
        TAVIK_LOG(LogChannel::Error,
                  "Recording into \"%s\" stopped: %s (%s:%d). Closing the file failed too (%s): it may not read back.",
                  _recordingRoom->GetPath().c_str(), failure.message, failure.file, failure.line, closing.message);
}

void SceneImpl::RegisterActorQuery(Actor* actor, QueryHandle handle, bool computeImmediately, Error& error) {
    if (actor == nullptr) error.SetFirstError("Invalid Actor", __FILE__, __LINE__);
    if (handle == 0) error.SetFirstError("Invalid QueryHandle", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const entt::entity e = GetEntity(_registry, actor->GetHandle(), error);
    query::RegisterQuery(_registry, e, handle, computeImmediately, error);
}

}  // namespace tavik
