/*
 * Lets one remote client watch, pause and step the scenes of this process. Requests arrive in
 * handlers registered with the message server, which look up the scene under the mutex and queue
 * the request on that scene's debugger; the handlers themselves answer only pings and refusals.
 * Debuggers exist only while a client is connected: connecting creates one per listed scene, and
 * disconnecting or stopping detaches them. While the server is started, the process-wide log
 * callback is wrapped so that log lines also reach the client. Scenes can be added and removed
 * before or after starting.
 */
#include <scene/tavik_debug_server.h>

#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_debugger.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/discovery.h>
#include <tavik_core/net/message_server.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace tavik::dbg {

// Names the server after its newest scene, taken as the one with the highest handle. Scenes whose
// name begins with an underscore cannot be the headline but still count: "a" (1), "_b" (2) and "c"
// (3) give "c (and 2 others)", while "_b" alone gives "1 scene".
std::string MakeDebugServerLabel(const LabelScene* scenes, size_t count) {
    const auto name = [](const LabelScene& scene) {
        return scene.name != nullptr && scene.name[0] != '\0' ? scene.name : "unnamed";
    };
    const LabelScene* headline = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (name(scenes[i])[0] == '_') continue;
        if (headline == nullptr || scenes[i].handle > headline->handle) headline = &scenes[i];
    }
    if (headline == nullptr) return Format("%d scene%s", static_cast<int>(count), count == 1 ? "" : "s");
    if (count == 1) return name(*headline);
    return Format("%s (and %d others)", name(*headline), static_cast<int>(count) - 1);
}

namespace {

using protocol::LogMessage;
using protocol::PingReply;
using protocol::PingRequest;
using protocol::SceneAddRemove;
using protocol::SceneStepReply;
using protocol::SceneStepRequest;
using protocol::SceneSyncReply;
using protocol::SceneSyncRequest;
using protocol::WelcomeMessage;

// The state below holds a single client id and each scene a single debugger, so raising this limit
// alone would not be enough.
constexpr int kMaxClients = 1;
constexpr const char* kNoSuchScene = "No such scene";

// What a request holds that the server cannot act on, beyond what decoding refuses; empty when
// nothing. The same warning as an undecodable message reports it to the client, with no reply.
std::string FindBadValue(const SceneStepRequest&) { return {}; }
std::string FindBadValue(const SceneSyncRequest& request) {
    // The comparison already refuses NaN and negative values, but infinity would pass it, which is
    // why the finite test is needed too.
    if (std::isfinite(request.syncInterval) && request.syncInterval >= 0) return {};
    return Format("SceneSyncRequest.syncInterval must be a finite number of seconds, 0 or more (got %g)",
                  double(request.syncInterval));
}

// The reply to a request for a scene the server does not list, or no longer does.
template <typename Reply>
Reply MakeRefusal(const protocol::SceneRequest& request, const char* error) {
    Reply reply;
    reply.requestId = request.requestId;
    reply.scene = request.scene;
    reply.error = error;
    return reply;
}

// The process-wide log callback while a server is started: the line goes where it went before
// (the application's callback, or the default printer) and to the client. It holds the message
// server weakly: a line logged on another thread while the context goes away is only printed.
struct LogForwarder {
    // Only compared with a server's address, to tell which server installed the forwarder.
    const void* owner;
    std::weak_ptr<net::MessageServer> server;
    // Called first, so a line is still printed when the message server is already gone.
    LogCallback previous;

    void operator()(LogChannel channel, const char* text, const char* file, int line) const {
        previous(channel, text, file, line);
        // The locked pointer keeps the message server alive until the broadcast is done.
        const std::shared_ptr<net::MessageServer> locked = server.lock();
        if (!locked) return;
        LogMessage message;
        message.channel = channel;
        message.message = text;
        message.file = file;
        message.line = line;
        locked->Broadcast(message);
    }
};

class DebugServerImpl final : public DebugServerInternal {
public:
    DebugServerImpl() = default;
    ~DebugServerImpl() override;

    bool Start(uint16_t port, const char* bindAddress) override {
        // A null address selects the default one.
        return StartImpl(port, bindAddress != nullptr ? bindAddress : net::kDefaultBindAddress, false);
    }
    void StartInProc() override { StartImpl(0, "", true); }
    void Stop() override;
    bool IsStarted() const override {
        // Handlers change this state from other threads, so even a single flag is read under the
        // mutex.
        std::lock_guard lock(_mutex);
        return _state.hasStarted;
    }
    bool HasClient() const override {
        std::lock_guard lock(_mutex);
        return _state.client != 0;
    }
    uint16_t GetPort() const override { return _messageServer->GetPort(); }
    void SetCoordinateSpace(const CoordinateSpace& space) override;
    void AddScene(Scene* scene) override;
    void RemoveScene(Scene* scene) override;
    net::MessageServer& GetMessageServer() override { return *_messageServer; }

private:
    struct SceneEntry {
        // Not owned. Looking up a scene and making the label read through each listed pointer, so
        // a scene must be removed before it is destroyed.
        SceneImpl* scene = nullptr;
        std::shared_ptr<SceneDebugger> debugger;  // only while a client is connected
    };
    struct State {
        DynamicArray<SceneEntry> scenes;  // in the order added
        // 0 means that no client is connected.
        net::ClientId client = 0;
        CoordinateSpace coordinateSpace{CoordinateSpaceAxes::RUB, 1.0};
        // Stays set after Stop, so that starting again does not register the handlers a second
        // time.
        bool protocolRegistered = false;
        bool hasStarted = false;
        bool isInProcSocket = false;
    };

    // The members below take the mutex as held.
    bool StartImpl(uint16_t port, std::string_view bindAddress, bool inProc);
    void RegisterProtocol();
    template <typename Request, typename Reply>
    void RegisterSceneRequest();
    std::string MakeLabel() const;
    void OnClientEvent(net::ClientId client, net::ClientEvent event);
    void AttachDebugger(SceneEntry& entry);
    // The requests its debugger held, unanswered.
    DynamicArray<std::unique_ptr<net::Message>> DetachDebugger(SceneEntry& entry);
    void DetachAllDebuggers();
    int FindScene(SceneHandle handle) const;

    // shared only with the log forwarder, which must not outlive it unknowingly
    std::shared_ptr<net::MessageServer> _messageServer = std::make_shared<net::MessageServer>();
    // Guards _state. It is recursive, so a member that locks it can be called on a thread that
    // already holds it.
    mutable std::recursive_mutex _mutex;
    State _state;
};

DebugServerImpl::~DebugServerImpl() {
    // Stops the network first, so that no handler can still be looking for a scene while the list
    // is cleared.
    Stop();
    std::lock_guard lock(_mutex);
    _state.scenes.clear();
}

bool DebugServerImpl::StartImpl(uint16_t port, std::string_view bindAddress, bool inProc) {
    std::lock_guard lock(_mutex);
    if (!_state.protocolRegistered) {
        RegisterProtocol();
        // The version is calculated from the message server after the message types are
        // registered, so this order matters.
        _messageServer->SetVersion(_messageServer->CalcProtocolVersionHash());
        _state.protocolRegistered = true;
    }
    // Starting again on the same transport succeeds and changes nothing, not even the port or
    // address. Asking for the other transport returns false, where the assertion does not stop the
    // program first.
    if (_state.hasStarted) {
        TAVIK_ASSERT(_state.isInProcSocket == inProc,
                     "DebugServer already started with a different transport; call Stop() before switching "
                     "transports.");
        return _state.isInProcSocket == inProc;
    }
    // Set before the server starts, so that the first connection is not missed. A handler on a
    // network thread then waits for the mutex held here and sees the finished state.
    _messageServer->SetClientCallback(
        [this](net::ClientId client, net::ClientEvent event) { OnClientEvent(client, event); });
    const std::string label = MakeLabel();
    if (inProc) {
        _messageServer->StartInProc(kMaxClients, label);
    } else {
        _messageServer->SetDiscoveryPort(net::kDebugServerDiscoveryPort);
        _messageServer->Start(port, kMaxClients, label, bindAddress);
        // Port 0 after starting means that listening failed. The log callback and the started flag
        // have not been touched yet, so taking the client callback back is enough to allow another
        // attempt.
        if (_messageServer->GetPort() == 0) {
            _messageServer->SetClientCallback({});
            TAVIK_LOG(LogChannel::Error,
                      "DebugServer could not listen on %.*s port %u or the 15 after it; not started.",
                      static_cast<int>(bindAddress.size()), bindAddress.data(), static_cast<unsigned>(port));
            return false;
        }
    }
    // Installed only once the server is running. The callback in place at this moment is stored in
    // the forwarder, and Stop puts it back.
    SetLogCallback(LogForwarder{this, _messageServer, GetLogCallback()});
    _state.hasStarted = true;
    _state.isInProcSocket = inProc;
    return true;
}

void DebugServerImpl::Stop() {
    {
        std::lock_guard lock(_mutex);
        if (!_state.hasStarted) return;
        // the application may have installed a callback of its own since: that one stays
        const LogCallback current = GetLogCallback();
        // Gives null if the current callback is of another type. The owner test then tells this
        // server's forwarder from that of another server, which must stay in place.
        const auto* forwarder = current.target<LogForwarder>();
        if (forwarder != nullptr && forwarder->owner == this) SetLogCallback(forwarder->previous);
        // From here on a disconnect no longer reaches OnClientEvent, so the debuggers are detached
        // by hand below.
        _messageServer->SetClientCallback({});
        if (_state.client != 0) {
            _state.client = 0;
            DetachAllDebuggers();
        }
        _state.hasStarted = false;
        _state.isInProcSocket = false;
    }
    // outside the lock: the network threads it joins may be waiting for it in a handler
    _messageServer->Stop();
}

void DebugServerImpl::SetCoordinateSpace(const CoordinateSpace& space) {
    Error error;
    space.Validate(error);
    if (!error.IsOK()) {
        TAVIK_LOG(LogChannel::Warning,
                  "DebugServer::SetCoordinateSpace refused (axes %u, unitsPerMeter %g): %s The coordinate space is "
                  "unchanged.",
                  unsigned(space.axes), space.unitsPerMeter, error.message);
        return;
    }
    std::lock_guard lock(_mutex);
    if (_state.hasStarted) {
        // the welcome of a client already connected told it the space in use
        TAVIK_LOG(LogChannel::Warning,
                  "DebugServer::SetCoordinateSpace must be called before Start(). The coordinate space is unchanged.");
        return;
    }
    // Sent to the client in the welcome message when it connects.
    _state.coordinateSpace = space;
}

void DebugServerImpl::RegisterProtocol() {
    // alphabetical by type name; the server only sends the types without handlers
    _messageServer->Register<LogMessage>({});
    _messageServer->Register<PingReply>({});
    // Answered right here without taking the mutex, so a ping does not wait for work on the
    // scenes.
    _messageServer->Register<PingRequest>([this](net::ClientId client, PingRequest&& request) {
        _messageServer->SendTo(client, PingReply(request));
    });
    _messageServer->Register<SceneAddRemove>({});
    _messageServer->Register<SceneStepReply>({});
    RegisterSceneRequest<SceneStepRequest, SceneStepReply>();
    _messageServer->Register<SceneSyncReply>({});
    RegisterSceneRequest<SceneSyncRequest, SceneSyncReply>();
    _messageServer->Register<WelcomeMessage>({});
}

template <typename Request, typename Reply>
void DebugServerImpl::RegisterSceneRequest() {
    _messageServer->Register<Request>([this](net::ClientId client, Request&& request) {
        if (const std::string bad = FindBadValue(request); !bad.empty()) {
            TAVIK_LOG(LogChannel::Warning, "[Server] Received an invalid network message. Ignoring. Error: %s",
                      bad.c_str());
            return;
        }
        // Built before the request is moved away, because it copies the request's id and scene. It
        // starts out as the answer for an unknown scene, and a full queue only replaces the error
        // text.
        Reply reply = MakeRefusal<Reply>(request, kNoSuchScene);
        auto owned = std::make_unique<Request>(std::move(request));
        std::lock_guard lock(_mutex);
        const int index = FindScene(reply.scene);
        if (index >= 0) {
            const auto& debugger = _state.scenes[size_t(index)].debugger;
            // a request that arrives while Stop detaches the debuggers has nobody to answer it
            if (!debugger) return;
            // Once the request is queued, the reply is up to the debugger and nothing is sent from
            // here.
            if (debugger->QueueMessage(std::move(owned))) return;
            // the scene's thread is not keeping up (or not stepping): the client hears of it
            reply.error = "Scene debugger request queue is full";
        }
        _messageServer->SendTo(client, reply);
    });
}

// The callers hold the mutex, so the scene list cannot change while it is read. The names are
// borrowed from the scenes just long enough to build the string.
std::string DebugServerImpl::MakeLabel() const {
    DynamicArray<LabelScene> scenes;
    scenes.reserve(_state.scenes.size());
    for (const SceneEntry& entry : _state.scenes)
        scenes.emplace_back(LabelScene{entry.scene->GetName(), entry.scene->GetHandle().value});
    return MakeDebugServerLabel(scenes.data(), scenes.size());
}

void DebugServerImpl::OnClientEvent(net::ClientId client, net::ClientEvent event) {
    TAVIK_ASSERT(client != 0, "Invalid ClientId");
    std::lock_guard lock(_mutex);
    if (event == net::ClientEvent::Connected) {
        // Must be stored before the loop, because AttachDebugger passes this id to each debugger
        // it creates.
        _state.client = client;
        WelcomeMessage welcome;
        for (SceneEntry& entry : _state.scenes) {
            AttachDebugger(entry);
            // Handles and names are filled in step: the same index in both lists means the same
            // scene.
            welcome.scenes.handles.emplace_back(entry.scene->GetHandle());
            welcome.scenes.names.emplace_back(entry.scene->GetName());
        }
        welcome.coordinateSpace = _state.coordinateSpace;
        // Sent with the mutex still held, so a scene added on another thread is announced after
        // the welcome and not before it.
        _messageServer->SendTo(client, welcome);
    } else {
        // Any event other than Connected is taken as the end of the link.
        _state.client = 0;
        DetachAllDebuggers();
    }
}

void DebugServerImpl::AttachDebugger(SceneEntry& entry) {
    entry.debugger = CreateSceneDebugger(_state.client, entry.scene, *_messageServer);
    // The entry and the scene are given the same debugger: the entry's pointer serves the request
    // handlers, the scene's its own stepping.
    entry.scene->SetDebugger(entry.debugger);
}

DynamicArray<std::unique_ptr<net::Message>> DebugServerImpl::DetachDebugger(SceneEntry& entry) {
    if (!entry.debugger) return {};
    // The link is cut while the entry still holds the debugger, and only then are both references
    // dropped. Without a client there is no debugger, and the result is empty.
    DynamicArray<std::unique_ptr<net::Message>> pending = entry.debugger->DetachLink(entry.scene);
    entry.debugger.reset();
    entry.scene->SetDebugger(nullptr);
    return pending;
}

void DebugServerImpl::DetachAllDebuggers() {
    // The returned requests are dropped unanswered, because both callers are ending the client's
    // link.
    for (SceneEntry& entry : _state.scenes) DetachDebugger(entry);
}

int DebugServerImpl::FindScene(SceneHandle handle) const {
    for (size_t i = 0; i < _state.scenes.size(); ++i)
        if (_state.scenes[i].scene->GetHandle() == handle) return static_cast<int>(i);
    return -1;
}

// Before the server is started, or without a client, the scene is only listed; OnClientEvent
// attaches its debugger when a client connects.
void DebugServerImpl::AddScene(Scene* scene) {
    TAVIK_ASSERT(scene != nullptr);
    auto* impl = CheckedCast<SceneImpl*>(scene);
    if (impl == nullptr) return;
    const SceneHandle handle = impl->GetHandle();
    std::lock_guard lock(_mutex);
    TAVIK_ASSERT(FindScene(handle) == -1, "Already added");
    // A scene already listed is not added twice where the assertion does not stop the program: a
    // second entry would never be found by FindScene.
    if (FindScene(handle) != -1) return;
    _state.scenes.emplace_back(SceneEntry{impl, nullptr});
    if (!_state.hasStarted) return;
    // Needed even without a client, because the label carries the scene names and count that the
    // server shows.
    _messageServer->SetLabel(MakeLabel());
    if (_state.client == 0) return;
    SceneEntry& entry = _state.scenes.back();
    AttachDebugger(entry);
    // the new scene waits paused for the client, which has not asked for anything yet
    auto pause = std::make_unique<SceneStepRequest>();
    pause->scene = handle;
    pause->mode = StepMode::Pause;
    // The client did not send this request, so it must not receive a reply to it.
    pause->sendReply = false;
    // Queued before the scene is announced, which puts it ahead of anything the client can ask of
    // this scene.
    entry.debugger->QueueMessage(std::move(pause));
    SceneAddRemove added;
    added.scene = handle;
    added.name = impl->GetName();
    added.wasAdded = true;
    _messageServer->Broadcast(added);
}

void DebugServerImpl::RemoveScene(Scene* scene) {
    TAVIK_ASSERT(scene != nullptr);
    if (scene == nullptr) return;
    std::lock_guard lock(_mutex);
    const int index = FindScene(scene->GetHandle());
    TAVIK_ASSERT(index >= 0, "Unknown scene");
    if (index < 0) return;
    // This reference is good only until the entries are shifted below, so everything that needs
    // the entry happens before that.
    SceneEntry& entry = _state.scenes[size_t(index)];
    if (_state.hasStarted && _state.client != 0) {
        SceneAddRemove removed;
        removed.scene = scene->GetHandle();
        removed.name = scene->GetName();
        removed.wasAdded = false;
        _messageServer->Broadcast(removed);
    }
    // what the client asked of the scene and was waiting for: the scene is no longer listed
    for (const std::unique_ptr<net::Message>& request : DetachDebugger(entry)) {
        // Requests that wanted no reply, such as the pause queued in AddScene, are dropped
        // silently. The others are refused, so that the client does not wait for answers that
        // cannot come.
        if (const auto* step = dynamic_cast<const SceneStepRequest*>(request.get()); step && step->sendReply)
            _messageServer->SendTo(_state.client, MakeRefusal<SceneStepReply>(*step, kNoSuchScene));
        if (const auto* sync = dynamic_cast<const SceneSyncRequest*>(request.get()); sync && sync->sendReply)
            _messageServer->SendTo(_state.client, MakeRefusal<SceneSyncReply>(*sync, kNoSuchScene));
    }
    // Shifts the later entries down one place, which keeps the order of adding: removing index 1
    // from A, B, C, D leaves A, C, D and a moved-from last entry, which the resize cuts off.
    for (size_t i = size_t(index) + 1; i < _state.scenes.size(); ++i) _state.scenes[i - 1] = std::move(_state.scenes[i]);
    _state.scenes.resize(_state.scenes.size() - 1);
    // Comes after the removal, so that the label no longer names or counts this scene.
    if (_state.hasStarted) _messageServer->SetLabel(MakeLabel());
}

}  // namespace

std::unique_ptr<DebugServerInternal> CreateDebugServer(Context* context) {
    // The result of the cast is not kept: the server stores no pointer to the context and learns
    // of scenes only through AddScene.
    if (context != nullptr) CheckedCast<ContextImpl*>(context);
    return std::make_unique<DebugServerImpl>();
}

}  // namespace tavik::dbg
