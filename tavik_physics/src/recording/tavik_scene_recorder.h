#pragma once
// The scene recorder: an HDF5 event log of one scene. Every step end appends, in the group
// "events", one group per event named by the event counter ("0", "1", ...): the actors destroyed
// since the last step end ("DestroyActor"), those created since then ("CreateActor", with their
// identity, transform and meshes), then the step ("Step", with time, gravity and every actor's
// state and recorded entries).
#include <world/tavik_recording_data.h>

#include <tavik/error.h>
#include <tavik/handle.h>
#include <tavik/nd_array.h>
#include <tavik/query.h>
#include <tavik/recording_params.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/group_rw.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik {

class SceneRecorder {
public:
    // Starts recording `registry` into `writer`. A failure to open "events" is left in GetError(),
    // after which the recorder writes nothing; nothing is thrown.
    SceneRecorder(std::unique_ptr<GroupWriter> writer, entt::registry& registry, const RecordingParams& params);
    // Stops recording: the context tag goes, the queries the recorder registered are cancelled, the
    // records are removed and the file is closed (a failure to close is logged).
    ~SceneRecorder();
    SceneRecorder(const SceneRecorder&) = delete;
    SceneRecorder& operator=(const SceneRecorder&) = delete;

    // Takes the step's size (s) and gravity; the total time includes this step from now on.
    void OnStepBegin(double dt, NdArray<float, 3> gravity);
    // Writes the step's events; clears every actor's recorded entries, also after a failure. The
    // file is flushed, so that it reads back up to this step should a later write fail or the
    // process end unclosed, after the first step, when `nearALimit` (a write may soon fail), and
    // once a second otherwise: a flush costs more than a small step.
    void OnStepEnd(bool nearALimit);
    // The first failure of the recorder; writing stops once it is set.
    const Error& GetError() const { return _error; }
    // Steps written whole; the file holds them once it is closed.
    int64_t GetNumStepsWritten() const { return _stepsWritten; }
    // Bytes the file takes with what the writer holds back; 0 once closed.
    uint64_t GetFileBytes() const { return _writer != nullptr ? _writer->GetFileBytes() : 0; }
    // Leaves "events" and closes the file; a failure is the error. Nothing is written afterwards.
    void Close(Error& error);

private:
    void OnCreateActor(entt::registry& registry, entt::entity e);
    void OnDestroyActor(entt::registry& registry, entt::entity e);
    // Registers the recorded queries on a complete, non-static actor.
    void RegisterRecordedQueries(entt::registry& registry, entt::entity e);

    // A new group under the current one named by the event counter, carrying "eventType"; empty
    // once the recorder's error is set.
    GroupScopeGuard<GroupWriter> EnterNewEvent(std::string_view eventType);
    void AddDestroyActorEvents();
    void AddCreateActorEvents();
    void AddCreateActorEvent(entt::entity e);
    void AddStepEvent();
    void AddActorState(entt::entity e, SceneHandle scene);
    void ClearRecordingData();

    entt::registry& _registry;
    std::unique_ptr<GroupWriter> _writer;
    GroupScopeGuard<GroupWriter> _eventsGuard;
    std::vector<entt::entity> _createdEntities;    // since the last step end, in creation order
    std::vector<entt::entity> _destroyedEntities;  // in destruction order
    Error _error;
    double _totalTime = 0;  // s, every recorded step included
    double _timeStep = 0;   // s
    NdArray<float, 3> _gravity{0, 0, 0};
    uint64_t _eventCounter = 0;
    int64_t _stepsWritten = 0;
    std::chrono::steady_clock::time_point _lastFlush;
    RecordingParams _params;
    std::vector<std::pair<entt::entity, QueryHandle>> _registeredQueries;
    entt::connection _onCreateActor;    // construction of CActorInfo
    entt::connection _onDestroyActor;   // its destruction
    entt::connection _onActorComplete;  // construction of TagFullyInitialized
};

}  // namespace tavik
