/*
 * Lets a remote client hold, pace and inspect a running scene. Requests wait in a bounded queue
 * until RunUpdate, called from both step callbacks and from Update, passes them to HandleStep or
 * HandleSync. PreStep holds the scene's thread while paused or ahead of real time and keeps
 * calling RunUpdate meanwhile; PostStep counts the step and sends a due snapshot. One lock guards
 * the pacing and sync state, while the server pointer and the queue have their own, so DetachLink
 * can release a waiting step. Init has to run once after construction.
 */
#include <scene/tavik_scene_debugger.h>

#include <debug_draw/tavik_debug_draw.h>
#include <scene/tavik_scene.h>
#include <tavik/actor.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/message_dispatcher.h>
#include <tavik_core/net/message_server.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/guarded.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavik::dbg {
namespace {

using protocol::ActorSyncData;
using protocol::MeshSyncRanges;
using protocol::SceneStepReply;
using protocol::SceneStepRequest;
using protocol::SceneSyncReply;
using protocol::SceneSyncRequest;

// Play lets simulated time run at most this far ahead of the wall clock.
constexpr double kPlayTolerance = 1e-5;
// Ahead by more than this, the pacing loop sleeps; by more than the second, it handles requests.
constexpr double kPlaySleepAhead = 0.003;
// With 0.004 s to go the loop sleeps and handles requests, with 0.002 s it handles requests
// without sleeping, and with 0.0002 s it only polls, so the last stretch is not lost to a sleep.
constexpr double kPlayUpdateAhead = 0.0005;

// A steady clock does not jump when the system time is set, so differences of these values stay
// usable for pacing.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The start is captured by value, so each clock made here counts from its own creation.
std::function<double()> MakeDefaultClock() {
    const double start = SteadySeconds();
    return [start] { return SteadySeconds() - start; };
}

// One millisecond, slept out in full also when a signal interrupts it.
void SleepOneMillisecond() {
    // nanosleep writes the unslept rest back into its second argument: interrupted after 0.4 ms,
    // the next round sleeps the other 0.6 ms. An error other than EINTR ends the loop.
    timespec remaining{0, 1000000};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// The old size is taken before the resize and marks where the new elements go. The source must not
// lie inside the target, since the resize may move its storage.
template <typename T>
void Append(DynamicArray<T>& to, const T* data, size_t count) {
    const size_t offset = to.size();
    to.resize(offset + count);
    std::copy(data, data + count, to.data() + offset);
}

// The primitives of one Collect as the protocol carries them: 3 floats per point, 4 colour bytes.
void CopyPrimitives(const DebugDrawOutput& output, protocol::DbgDrawData& data) {
    // Writes the components of each point one after the other, so two points of three floats
    // become six consecutive floats.
    const auto flatten = [](const auto& points, auto& to) {
        for (const auto& point : points) Append(to, point.data(), point.size());
    };
    flatten(output.linePositions, data.lineVertices.positions);
    flatten(output.lineColors, data.lineVertices.colors);
    flatten(output.spherePositions, data.spheres.positions);
    Append(data.spheres.radii, output.sphereRadii.data(), output.sphereRadii.size());
    flatten(output.sphereColors, data.spheres.colors);
}

// What the mesh sync remembers about one actor between replies. Dropping an entry also forgets
// that the topology was sent, so a new entry for the same actor sends it again.
struct MeshEntry {
    QueryHandle query = 0;  // 0 for rigid actors and failed registrations
    // Has to agree with the kind of query registered, because AppendMesh picks both the mesh and
    // the position getter by it.
    bool visual = false;
    bool topologySent = false;
    // The mark of the sweep in UpdateMeshQueries, cleared at the start of each pass.
    bool visited = false;
};

// What the last accepted auto-sync request asked for.
struct SyncSettings {
    // In seconds of the debugger's clock; 0 sends at the first update after each change of the
    // step counter.
    float interval = 0;
    bool actors = false;
    bool debugDraw = false;
    bool meshes = false;
    bool visualMesh = true;
};

// The server lock may be taken while the state lock is held, as when a handler sends a reply. The
// reverse must not happen, which is why DetachLink leaves the state lock alone.
class SceneDebuggerImpl final : public SceneDebugger, public std::enable_shared_from_this<SceneDebuggerImpl> {
public:
    SceneDebuggerImpl(net::ClientId client, SceneImpl* scene, net::MessageServer& server)
        : _client(client), _sceneHandle(scene->GetHandle()), _server(&server), _retired(scene->GetRetiredQueries()),
          _clock(MakeDefaultClock()) {
        TAVIK_ASSERT(_client != 0, "Invalid ClientId{}");
        TAVIK_ASSERT(_sceneHandle.value != 0, "Invalid SceneHandle");
    }
    // Runs where the last reference goes, after every use on the scene's thread.
    ~SceneDebuggerImpl() override {
        // No actor is touched here, since this may run on a thread that does not own them. The
        // lock is shared with CleanUpRetiredDebuggers, which empties the list on the scene's
        // thread.
        std::lock_guard lock(_retired->mutex);
        for (const auto& [handle, entry] : _meshes)
            if (entry.query != 0) _retired->queries.emplace_back(handle, entry.query);
    }

    // Separate from the constructor because weak_from_this yields an empty pointer until a
    // shared_ptr owns the object.
    void Init(SceneImpl* scene);

    // For use outside the step callbacks. These hold the same non-recursive lock and therefore
    // call RunUpdate directly; going through here would deadlock.
    void Update(SceneImpl* scene) override {
        std::lock_guard lock(_stateMutex);
        RunUpdate(scene);
    }
    // Reads the atomic without the state lock, which PreStep holds for the whole length of a
    // pause.
    StepMode GetStepMode() const override { return _mode.load(); }
    void SetClock(std::function<double()> clock) override;
    bool QueueMessage(std::unique_ptr<net::Message> message) override;
    DynamicArray<std::unique_ptr<net::Message>> DetachLink(SceneImpl* scene) override;

private:
    // The members below this line are the state lock's.
    void RunUpdate(SceneImpl* scene);
    void PreStep(SceneImpl* scene, const StepInfo& info);
    void PostStep(SceneImpl* scene, const StepInfo& info);
    void HandleStep(SceneImpl* scene, SceneStepRequest&& request);
    void HandleSync(SceneImpl* scene, SceneSyncRequest&& request);
    void UpdateMeshQueries(SceneImpl* scene, bool useVisualMesh);
    void CancelMeshQueries(SceneImpl* scene);
    void SendSyncReply(SceneImpl* scene, const SyncSettings& settings, uint64_t requestId);
    void AppendMesh(Actor& actor, MeshEntry& entry, SceneSyncReply& reply, MeshSyncRanges& ranges);
    // Play time and its start are compared with each other, so they are cleared together. The mode
    // and a pending single step stay as they are.
    void ResetPacing() {
        _playStart.reset();
        _lastStepStart.reset();
        _lastStepLength.reset();
        _playTime = 0;
    }

    // After DetachLink the message is dropped silently. The lock is held through the send, so a
    // detach on another thread waits until the server is no longer in use here.
    void Send(const net::Message& message) {
        std::lock_guard lock(_serverMutex);
        if (_server != nullptr) _server->SendTo(_client, message);
    }
    // Also false once the link is detached, which is what ends the waiting loops in PreStep.
    bool IsClientConnected() const {
        std::lock_guard lock(_serverMutex);
        if (_server == nullptr) return false;
        const DynamicArray<net::ClientId> clients = _server->GetClients();
        return std::find(clients.begin(), clients.end(), _client) != clients.end();
    }

    const net::ClientId _client;
    const SceneHandle _sceneHandle;
    // recursive: a client that goes away inside our own send reports its disconnection on this
    // thread, and the detach it leads to takes the lock again; the send goes on with the server,
    // which lives on, and nothing is sent after it
    mutable std::recursive_mutex _serverMutex;
    net::MessageServer* _server;  // null after DetachLink
    std::mutex _stateMutex;
    CallbackHandle _preStepCallback;
    CallbackHandle _postStepCallback;
    net::MessageDispatcher<SceneImpl*> _dispatcher;
    struct Incoming {
        DynamicArray<std::unique_ptr<net::Message>> queue;
        size_t bytes = 0;  // of the queued request objects
        // Set once by DetachLink; from then on QueueMessage refuses everything.
        bool detached = false;
    };
    Guarded<Incoming> _incoming;
    const std::shared_ptr<RetiredQueries> _retired;
    uint64_t _stepCounter = 1;  // steps seen and initial-state restores
    SyncSettings _sync;
    double _lastSyncTime = 0;
    // The step counter at the last automatic sync, or when automatic sync was last switched on.
    uint64_t _lastSyncedStep = 0;
    bool _autoSync = false;
    std::unordered_map<uint64_t, MeshEntry> _meshes;  // by actor handle
    // Goes out with every reply that carries meshes and rises when the entries are rebuilt, so the
    // client can tell a fresh set of topologies from a continued one.
    uint64_t _meshVersion = 1;
    std::function<double()> _clock;
    // Starting in Pause makes the first step wait for the client.
    std::atomic<StepMode> _mode{StepMode::Pause};
    // Permission for one step out of a pause; PreStep uses it up.
    bool _stepForward = false;
    std::optional<double> _playStart;
    std::optional<double> _lastStepStart;
    std::optional<double> _lastStepLength;
    double _playTime = 0;  // simulated seconds while playing
    bool _initialCapturePending = true;
    DynamicArray<uint8_t> _initialState;
    std::string _initialCaptureError;
    bool _warnedAboutDrawThread = false;
};

void SceneDebuggerImpl::Init(SceneImpl* scene) {
    // A raw this is enough for the handlers, since the dispatcher is a member and goes with the
    // object. The step callbacks below are held by the scene and need the weak pointer.
    _dispatcher.Register<SceneStepRequest>(
        [this](SceneImpl* s, SceneStepRequest&& request) { HandleStep(s, std::move(request)); });
    _dispatcher.Register<SceneSyncRequest>(
        [this](SceneImpl* s, SceneSyncRequest&& request) { HandleSync(s, std::move(request)); });
    // the scene may outlive its reference to us for a step: a callback of a dropped debugger does nothing
    const std::weak_ptr<SceneDebuggerImpl> weak = weak_from_this();
    _preStepCallback = scene->RegisterPreStepCallback(
        "SceneDebugger",
        [weak, scene](const StepInfo& info) {
            // The locked pointer keeps the debugger alive for the whole call, even if the link and
            // the scene drop their references during a pause.
            if (const auto self = weak.lock()) self->PreStep(scene, info);
        },
        INT32_MIN);
    _postStepCallback = scene->RegisterPostStepCallback(
        "SceneDebugger",
        [weak, scene](const StepInfo& info) {
            if (const auto self = weak.lock()) self->PostStep(scene, info);
        },
        INT32_MAX);
}

void SceneDebuggerImpl::SetClock(std::function<double()> clock) {
    std::lock_guard lock(_stateMutex);
    // Times of two clocks cannot be compared, so everything measured with the old one is discarded
    // or, for the last sync, read anew.
    _clock = clock ? std::move(clock) : MakeDefaultClock();
    ResetPacing();
    if (_autoSync) _lastSyncTime = _clock();
}

DynamicArray<std::unique_ptr<net::Message>> SceneDebuggerImpl::DetachLink(SceneImpl* scene) {
    {
        std::lock_guard lock(_serverMutex);
        _server = nullptr;
    }
    // a scene paused in our pre-step callback sees the link gone and returns before these can run
    scene->CancelCallback(_preStepCallback);
    scene->CancelCallback(_postStepCallback);
    _preStepCallback = CallbackHandle{};
    _postStepCallback = CallbackHandle{};
    Incoming dropped;  // handed back outside the lock
    _incoming.Mutate([&](Incoming& incoming) {
        std::swap(incoming, dropped);
        // Has to follow the swap, which has just put a default Incoming with a false flag in
        // place.
        incoming.detached = true;
    });
    return std::move(dropped.queue);
}

// Takes only the queue's own lock, so a request can get in while PreStep holds the state lock, and
// that is how a pause is ended. The message must not be null; a refused one is destroyed on
// return.
bool SceneDebuggerImpl::QueueMessage(std::unique_ptr<net::Message> message) {
    const size_t bytes = message->GetFinalTypeInfo()->sizeInBytes;
    bool queued = false;
    _incoming.Mutate([&](Incoming& incoming) {
        // The limit itself is still allowed: with 1048500 bytes waiting, a request of 76 bytes
        // fits the 1048576 exactly and one of 77 is refused.
        if (incoming.detached || incoming.bytes + bytes > kMaxQueuedRequestBytes) return;
        incoming.queue.emplace_back(std::move(message));
        incoming.bytes += bytes;
        queued = true;
    });
    return queued;
}

// The caller holds the state lock. Requests that arrive while the batch is being handled wait for
// the next call.
void SceneDebuggerImpl::RunUpdate(SceneImpl* scene) {
    // a local batch: its memory goes when it has been handled, not at the next update
    Incoming batch;
    // Only the queue and its byte count are reset; swapping the whole struct would clear the
    // detached flag.
    _incoming.Mutate([&](Incoming& incoming) {
        std::swap(incoming.queue, batch.queue);
        incoming.bytes = 0;
    });
    for (std::unique_ptr<net::Message>& message : batch.queue) {
        const auto* info = _dispatcher.Find(message->GetFinalTypeId());
        if (info == nullptr || !info->handler) {
            TAVIK_LOG(LogChannel::Warning, "[SceneDebugger] Received message of unknown type `%s`. Ignoring it.",
                      message->GetFinalTypeInfo()->nameWithNamespace);
            continue;
        }
        info->handler(scene, message.get());
    }
    // A paused scene comes through here about once a millisecond; comparing the counters keeps it
    // from sending the same state each time. With an interval of 0.1 and a last sync at 2.00, a
    // step at 2.05 is held back and one at 2.12 is sent.
    if (_autoSync && _stepCounter != _lastSyncedStep) {
        const double now = _clock();
        if (_sync.interval == 0 || now - _lastSyncTime >= _sync.interval) {
            SendSyncReply(scene, _sync, 0);
            _lastSyncTime = now;
            _lastSyncedStep = _stepCounter;
        }
    }
}

void SceneDebuggerImpl::PreStep(SceneImpl* scene, const StepInfo& info) {
    std::lock_guard lock(_stateMutex);
    // With a step length of 0.01 and a last start at 2.000, arriving at 2.015 drops the debt, so
    // the scene does not rush to catch up. Arriving at 2.006 keeps the pacing and waits below.
    const double now = _clock();
    // behind real time (the application stepped slower than the clock): start pacing afresh
    if (_mode == StepMode::Play && _lastStepStart && _lastStepLength && now - *_lastStepStart > *_lastStepLength)
        ResetPacing();
    RunUpdate(scene);

    if (_mode == StepMode::Play && !_stepForward && std::isfinite(info.timeStep)) {
        if (!_playStart) _playStart = _clock();
        while (_mode == StepMode::Play && IsClientConnected()) {
            const double ahead = _playTime - (_clock() - *_playStart);
            if (ahead <= kPlayTolerance) break;
            if (ahead > kPlaySleepAhead) SleepOneMillisecond();
            if (ahead > kPlayUpdateAhead) RunUpdate(scene);
        }
        if (_mode == StepMode::Play) {
            _lastStepStart = _clock();
            _lastStepLength = info.timeStep;
        }
    } else {
        _lastStepStart.reset();
        _lastStepLength.reset();
    }

    if (_mode == StepMode::Pause && !_stepForward) {
        bool slept = false;
        while (true) {
            // Without a client nothing could end the pause, so the step goes ahead.
            if (!IsClientConnected()) {
                if (slept) ResetPacing();
                break;
            }
            SleepOneMillisecond();
            slept = true;
            RunUpdate(scene);
            if (_mode != StepMode::Pause || _stepForward) {
                ResetPacing();
                break;
            }
        }
    } else if (_stepForward) {
        ResetPacing();
    }
    // Cleared for every step that passes, so one request lets exactly one step through.
    _stepForward = false;

    // Runs once, after the first wait and before the first step is simulated. A restore requested
    // during that first pause is therefore answered as not available, and a failed capture is not
    // tried again.
    if (_initialCapturePending) {
        Error error;
        scene->CaptureStateToBytes(_initialState, error);
        if (error.IsOK()) {
            _initialCaptureError.clear();
        } else {
            _initialState.clear();
            _initialCaptureError = error.message;
        }
        _initialCapturePending = false;
    }
}

void SceneDebuggerImpl::PostStep(SceneImpl* scene, const StepInfo& info) {
    std::lock_guard lock(_stateMutex);
    ++_stepCounter;
    // Adding an infinite or NaN length would spoil the play time for all later steps, so pacing
    // starts over instead.
    if (!std::isfinite(info.timeStep))
        ResetPacing();
    else if (_mode == StepMode::Play)
        _playTime += info.timeStep;
    RunUpdate(scene);
}

// Applies the mode, then the single step, then the restore. A request with both Play and a single
// step therefore ends in Pause with one step granted. Errors reach the client only if it asked for
// a reply.
void SceneDebuggerImpl::HandleStep(SceneImpl* scene, SceneStepRequest&& request) {
    SceneStepReply reply;
    reply.requestId = request.requestId;
    reply.scene = request.scene;
    if (request.mode) {
        // Repeating the current mode leaves the pacing undisturbed, though it still withdraws a
        // pending single step.
        if (*request.mode != _mode) ResetPacing();
        _mode = *request.mode;
        _stepForward = false;
    }
    if (request.stepForward) {
        ResetPacing();
        _mode = StepMode::Pause;
        _stepForward = true;
    }
    if (request.restoreInitialState) {
        if (_initialState.empty() && !_initialCaptureError.empty()) {
            reply.error = Format("Failed to restore state because the initial capture failed. Reason: %s",
                                 _initialCaptureError.c_str())
                              .c_str();
        } else if (_initialState.empty()) {
            reply.error = "Initial scene state is not available";
        } else {
            Error error;
            // The restore reads a view of the kept bytes, so the same initial state can be
            // restored again and again.
            scene->RestoreStateFromBytes(Span<const uint8_t>(_initialState.data(), _initialState.size()), error);
            if (!error.IsOK()) {
                reply.error = Format("Failed to restore initial scene state. Reason: %s", error.message).c_str();
            } else {
                ResetPacing();
                // the next automatic sync sends the restored state
                ++_stepCounter;
            }
        }
    }
    if (request.sendReply) Send(reply);
}

void SceneDebuggerImpl::HandleSync(SceneImpl* scene, SceneSyncRequest&& request) {
    // The optional flag gives three cases: unset asks for one snapshot, false stops automatic sync
    // and true starts or changes it.
    const SyncSettings asked{request.syncInterval, request.syncActors, request.syncDebugDraw, request.syncMeshes,
                             request.useVisualMesh};
    if (!request.enableAutoSync) {
        // a one-off answer carries no meshes: their topology is only tracked while syncing automatically
        if (request.sendReply) {
            SyncSettings once = asked;
            once.meshes = false;
            SendSyncReply(scene, once, request.requestId);
        }
        return;
    }
    if (!*request.enableAutoSync) {
        _autoSync = false;
        // The reply comes before the cancelling because sending meshes may register queries, which
        // then go with the rest.
        if (request.sendReply) SendSyncReply(scene, asked, request.requestId);
        CancelMeshQueries(scene);
        return;
    }
    // Repeating an unchanged request keeps the entries, so topology already sent is not sent
    // again. Switching the mesh kind or turning meshes on starts a new version with empty entries.
    const bool rebuild = _autoSync ? asked.visualMesh != _sync.visualMesh || (asked.meshes && !_sync.meshes)
                                   : asked.meshes;
    if (rebuild) {
        ++_meshVersion;
        CancelMeshQueries(scene);
    }
    _sync = asked;
    _lastSyncTime = _clock();
    // Marks the present state as sent, so the next automatic sync waits for a step or a restore.
    _lastSyncedStep = _stepCounter;
    _autoSync = true;
    if (request.sendReply) SendSyncReply(scene, asked, request.requestId);
}

void SceneDebuggerImpl::CancelMeshQueries(SceneImpl* scene) {
    for (const auto& [handle, entry] : _meshes) {
        if (entry.query == 0) continue;
        if (Actor* actor = scene->GetActor(ActorHandle{{handle}})) actor->CancelQuery(entry.query);
    }
    _meshes.clear();
}

// Marks every entry unvisited, visits the scene's actors and sweeps out entries whose actor did
// not turn up. Queries are registered only for actors seen for the first time.
void SceneDebuggerImpl::UpdateMeshQueries(SceneImpl* scene, bool useVisualMesh) {
    for (auto& [handle, entry] : _meshes) entry.visited = false;
    scene->ForEachActor([&](Actor* actor) {
        const auto [it, added] = _meshes.try_emplace(actor->GetHandle().value);
        MeshEntry& entry = it->second;
        entry.visited = true;
        if (!added) return;
        if (actor->GetType() == ActorType::Rigid) {
            const MeshDataView visual = actor->GetVisualMesh();
            entry.visual = useVisualMesh && !visual.coordinates.empty() && !visual.connectivity.empty();
            return;
        }
        if (useVisualMesh) {
            Error error;
            entry.query = actor->RegisterQuery(QueryType::VisualNodePositions, error);
            entry.visual = error.IsOK();
            if (!error.IsOK()) entry.query = 0;
        }
        // Reached with visual meshes unwanted or refused by the actor; the surface positions are
        // then used. If this fails too, the query stays 0 and there is nothing to cancel later.
        if (!entry.visual) {
            Error error;
            entry.query = actor->RegisterQuery(QueryType::SurfaceNodePositions, error);
            if (!error.IsOK()) entry.query = 0;
        }
    });
    for (auto it = _meshes.begin(); it != _meshes.end();) {
        if (it->second.visited) {
            ++it;
            continue;
        }
        if (it->second.query != 0) {
            if (Actor* actor = scene->GetActor(ActorHandle{{it->first}})) actor->CancelQuery(it->second.query);
        }
        it = _meshes.erase(it);
    }
}

void SceneDebuggerImpl::AppendMesh(Actor& actor, MeshEntry& entry, SceneSyncReply& reply, MeshSyncRanges& ranges) {
    const bool rigid = actor.GetType() == ActorType::Rigid;
    // a rigid mesh goes once, in its body frame: the client places it with the actor's pose
    if (rigid && entry.topologySent) return;
    const MeshDataView view = entry.visual ? actor.GetVisualMesh() : actor.GetSurfaceMesh();
    if (view.coordinates.empty()) return;
    Span<const float> coordinates = view.coordinates;
    if (!rigid) {
        Error error;
        coordinates = entry.visual ? actor.GetVisualNodePositions(error) : actor.GetSurfaceNodePositions(error);
        // Leaves the topology unsent when positions are not there yet, so a later reply sends both
        // together.
        if (!error.IsOK() || coordinates.empty()) return;
    }
    protocol::MeshSyncData& data = *reply.meshData;
    // Ranges count floats and exclude their end: 12 floats followed by 24 give {0, 12} and {12,
    // 36}. Connectivity is copied unchanged, so its indices refer to the actor's own vertices.
    const int coordinatesBegin = static_cast<int>(data.coordinates.size());
    Append(data.coordinates, coordinates.data(), coordinates.size());
    ranges.coordinatesRange = {coordinatesBegin, static_cast<int>(data.coordinates.size())};
    if (!entry.topologySent) {
        const int connectivityBegin = static_cast<int>(data.connectivity.size());
        Append(data.connectivity, view.connectivity.data(), view.connectivity.size());
        ranges.connectivityRange = {connectivityBegin, static_cast<int>(data.connectivity.size())};
        entry.topologySent = true;
    }
}

void SceneDebuggerImpl::SendSyncReply(SceneImpl* scene, const SyncSettings& settings, uint64_t requestId) {
    SceneSyncReply reply;
    reply.requestId = requestId;
    reply.scene = _sceneHandle;
    const bool sendMeshes = settings.actors && settings.meshes;
    if (sendMeshes) UpdateMeshQueries(scene, settings.visualMesh);
    if (settings.actors) {
        reply.actors.emplace();
        if (sendMeshes) {
            reply.meshData.emplace();
            reply.actorMeshRanges.emplace();
            reply.meshVersionCounter = _meshVersion;
        }
        scene->ForEachActor([&](Actor* actor) {
            ActorSyncData data;
            data.type = actor->GetType();
            data.handle = actor->GetHandle();
            if (actor->IsNestedLinkActor() || actor->IsNestedSoftActor()) {
                ErrorAssert error;
                data.parent = actor->GetArticulatedActor(error);
            }
            data.name = actor->GetName();
            const TransformRT pose = actor->GetRootTransform();
            data.position = pose.translation;
            data.rotation = {pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w};
            data.isStatic = actor->IsStatic();
            reply.actors->emplace_back(std::move(data));
            if (sendMeshes) {
                MeshSyncRanges ranges;
                // UpdateMeshQueries has just visited the same actors, so this finds an existing
                // entry.
                AppendMesh(*actor, _meshes[actor->GetHandle().value], reply, ranges);
                // Added even when AppendMesh wrote nothing, which keeps the ranges parallel to the
                // list of actors.
                reply.actorMeshRanges->emplace_back(ranges);
            }
        });
    }
    if (settings.debugDraw) {
        // Created before the thread check, so a client that asked for drawing gets an empty set
        // rather than none.
        protocol::DbgDrawData& draw = reply.debugDraw.emplace();
        // Collect belongs to the debug draw's owner thread: a scene stepped elsewhere (without
        // SetThreadAffinity) sends no primitives rather than failing the check
        auto* debugDraw = static_cast<DebugDrawInternal*>(scene->GetDebugDraw());
        if (debugDraw->IsOwnerThread()) {
            CopyPrimitives(debugDraw->Collect(), draw);
        } else if (!_warnedAboutDrawThread) {
            _warnedAboutDrawThread = true;
            TAVIK_LOG(LogChannel::Warning,
                      "[SceneDebugger] Scene '%s' steps on a thread other than its debug draw's owner; debug-draw "
                      "primitives are not sent.",
                      scene->GetName());
        }
    }
    Send(reply);
}

}  // namespace

std::shared_ptr<SceneDebugger> CreateSceneDebugger(net::ClientId client, SceneImpl* scene, net::MessageServer& server) {
    auto debugger = std::make_shared<SceneDebuggerImpl>(client, scene, server);
    debugger->Init(scene);
    return debugger;
}

}  // namespace tavik::dbg
