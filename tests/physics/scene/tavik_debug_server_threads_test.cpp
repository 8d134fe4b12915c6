// The context's debugger link end to end: a client written here (raw TCP frames, or the in-process
// socket) talks to a context whose scenes step on threads of the test.
#include <scene/tavik_context.h>
#include <scene/tavik_debug_server.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_debugger.h>
#include <tavik/async_scene.h>
#include <tavik/debug_draw.h>
#include <tavik/debug_server.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/discovery.h>
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/net/message_server.h>
#include <tavik_core/utils/log.h>

#include "support/debugger_clients.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik_debug_server_threads_test {

using namespace tavik;
using namespace tavik::dbg::protocol;
using tavik::dbg::StepMode;
using tavik::test::LogCapture;
using tavik::test::InProcDebuggerClient;
using tavik::test::TcpDebuggerClient;
using tavik::test::WaitUntil;

// Steps one scene in steps of `dt` on a thread of its own until stopped, counting the steps done.
class Stepper {
public:
    // `own`: the thread takes the scene's debug draw over, as an application stepping a scene on
    // a thread other than the one that created it does.
    Stepper(Scene* scene, double dt, int maxSteps = -1, bool own = true)
        : _thread([this, scene, dt, maxSteps, own] {
              if (own) static_cast<SceneImpl*>(scene)->SetThreadAffinity();
              while (!_stop && (maxSteps < 0 || steps < maxSteps)) {
                  scene->Step(dt);
                  ++steps;
              }
          }) {}
    ~Stepper() { Join(); }
    void Join() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
    }

    std::atomic<int> steps{0};

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

SceneStepRequest StepRequest(uint64_t id, SceneHandle scene) {
    SceneStepRequest request;
    request.requestId = id;
    request.scene = scene;
    return request;
}

SceneSyncRequest AutoSync(uint64_t id, SceneHandle scene) {
    SceneSyncRequest request;
    request.requestId = id;
    request.scene = scene;
    request.enableAutoSync = true;
    request.syncInterval = 0;
    request.syncActors = true;
    request.syncDebugDraw = true;
    request.syncMeshes = true;
    request.useVisualMesh = false;
    return request;
}

// The label discovery reports for the server on `port`, asking until it is `expected` or time runs
// out. Each try asks from a new socket: servers of other processes may share the discovery port,
// and the system hands each sender's requests to one of them only.
std::string DiscoveredLabel(uint16_t port, const std::string& expected) {
    std::string label;
    WaitUntil([&] {
        net::ServerList list(net::kDebugServerDiscoveryPort, true);
        list.Refresh();
        DynamicArray<net::ServerInfo> servers;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
            list.GetServers(servers);
            for (const net::ServerInfo& info : servers)
                if (info.port == port) label = std::string(info.label.c_str());
            if (label == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    });
    return label;
}

struct ContextOwner {
    Context* context = CreateContext(0);
    ~ContextOwner() { DestroyContext(context); }
    dbg::DebugServerInternal& Server() { return *static_cast<ContextImpl*>(context)->GetDebugServerInternal(); }
};

TEST(DebugServer, OverLoopbackGreetsListsPacesSyncsAndForwardsLogs) {
    LogCapture applicationLog;
    ContextOwner owner;
    Scene* alpha = owner.context->CreateScene("alpha");
    Scene* beta = owner.context->CreateScene("beta");
    tavik::test::FallingBox boxes(*owner.context, *alpha);
    DebugServer* server = owner.context->GetDebugServer();
    ASSERT_NE(server, nullptr);
    server->SetCoordinateSpace(CoordinateSpace{CoordinateSpaceAxes::FLU, 100.0});
    ASSERT_TRUE(server->Start(0));
    const uint16_t port = server->GetPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(DiscoveredLabel(port, "beta (and 1 others)"), "beta (and 1 others)");

    TcpDebuggerClient client;
    ASSERT_TRUE(client.Connect(port));
    const auto welcome = client.inbox.WaitFor<WelcomeMessage>();
    ASSERT_NE(welcome, nullptr);
    ASSERT_EQ(welcome->scenes.handles.size(), 2u);
    EXPECT_EQ(welcome->scenes.handles[0], alpha->GetHandle());
    EXPECT_EQ(welcome->scenes.handles[1], beta->GetHandle());
    ASSERT_EQ(welcome->scenes.names.size(), 2u);
    EXPECT_EQ(std::string(welcome->scenes.names[0].c_str()), "alpha");
    EXPECT_EQ(std::string(welcome->scenes.names[1].c_str()), "beta");
    EXPECT_EQ(welcome->coordinateSpace.axes, CoordinateSpaceAxes::FLU);
    EXPECT_EQ(welcome->coordinateSpace.unitsPerMeter, 100.0);
    EXPECT_TRUE(server->HasClient());

    // a scene added while connected: label, paused debugger, then the broadcast
    auto* gamma = static_cast<SceneImpl*>(owner.context->CreateScene("gamma"));
    EXPECT_EQ(DiscoveredLabel(port, "gamma (and 2 others)"), "gamma (and 2 others)");
    ASSERT_NE(gamma->GetDebugger(), nullptr);
    EXPECT_EQ(gamma->GetDebugger()->GetStepMode(), StepMode::Pause);
    const auto added = client.inbox.WaitFor<SceneAddRemove>();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->scene, gamma->GetHandle());
    EXPECT_EQ(std::string(added->name.c_str()), "gamma");
    EXPECT_TRUE(added->wasAdded);
    {
        // paused: its step waits for the client's single step
        Stepper gammaStepper(gamma, 0.01, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(gammaStepper.steps.load(), 0);
        SceneStepRequest once = StepRequest(30, gamma->GetHandle());
        once.stepForward = true;
        ASSERT_TRUE(client.Send(once));
        EXPECT_TRUE(WaitUntil([&] { return gammaStepper.steps == 1; }));
    }

    DebugDraw* draw = alpha->GetDebugDraw();
    draw->SetEnabled(true);
    draw->SetSystemEnabled(draw->FindSystem("Actor Root Transform"), true);
    // the box's pose after each step, read on the stepping thread: paused inside its next step,
    // the scene refuses reads from this one
    TransformRT pose;
    const CallbackHandle poseAfterStep =
        alpha->RegisterPostStepCallback("pose", [&](const StepInfo&) { pose = boxes.falling->GetRootTransform(); }, 0);
    Stepper stepper(alpha, 0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stepper.steps.load(), 0);
    SceneStepRequest once = StepRequest(1, alpha->GetHandle());
    once.stepForward = true;
    ASSERT_TRUE(client.Send(once));
    const auto stepped = client.inbox.WaitFor<SceneStepReply>(tavik::test::WithRequestId<SceneStepReply>(1));
    ASSERT_NE(stepped, nullptr);
    EXPECT_EQ(stepped->scene, alpha->GetHandle());
    EXPECT_TRUE(stepped->error.empty());
    ASSERT_TRUE(WaitUntil([&] { return stepper.steps == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stepper.steps.load(), 1);

    ASSERT_TRUE(client.Send(AutoSync(2, alpha->GetHandle())));
    const auto synced = client.inbox.WaitFor<SceneSyncReply>(tavik::test::WithRequestId<SceneSyncReply>(2));
    ASSERT_NE(synced, nullptr);
    EXPECT_TRUE(synced->error.empty());
    ASSERT_TRUE(synced->actors.has_value());
    ASSERT_EQ(synced->actors->size(), 1u);
    const ActorSyncData& box = (*synced->actors)[0];
    EXPECT_EQ(box.handle, boxes.falling->GetHandle());
    EXPECT_EQ(box.type, ActorType::Rigid);
    EXPECT_EQ(std::string(box.name.c_str()), "box");
    EXPECT_EQ(box.parent.value, 0u);
    EXPECT_FALSE(box.isStatic);
    EXPECT_EQ(box.position[1], pose.translation[1]);
    EXPECT_LT(box.position[1], 2.0f);  // one step fallen
    EXPECT_EQ(box.rotation[3], pose.rotation.w);
    ASSERT_TRUE(synced->meshData.has_value() && synced->actorMeshRanges.has_value());
    EXPECT_EQ(synced->meshData->coordinates.size(), size_t(tavik::test::FallingBox::kNumCoordinates));
    EXPECT_EQ(synced->meshData->connectivity.size(), size_t(tavik::test::FallingBox::kNumIndices));
    ASSERT_EQ(synced->actorMeshRanges->size(), 1u);
    EXPECT_EQ((*synced->actorMeshRanges)[0].coordinatesRange, (NdArray<int, 2>{0, tavik::test::FallingBox::kNumCoordinates}));
    EXPECT_EQ((*synced->actorMeshRanges)[0].connectivityRange, (NdArray<int, 2>{0, tavik::test::FallingBox::kNumIndices}));
    EXPECT_EQ(synced->meshVersionCounter, 2u);  // the first mesh request rebuilds the queries
    // the box's tri-axis: three segments, 3 floats and 4 colour bytes per vertex
    ASSERT_TRUE(synced->debugDraw.has_value());
    EXPECT_EQ(synced->debugDraw->lineVertices.positions.size(), 18u);
    EXPECT_EQ(synced->debugDraw->lineVertices.colors.size(), 24u);
    EXPECT_EQ(synced->debugDraw->lineVertices.positions[1], box.position[1]);  // from the box's origin

    // fast forward: automatic syncs after every step, the rigid mesh not sent again
    const size_t seen = client.inbox.Messages().size();
    SceneStepRequest fast = StepRequest(3, alpha->GetHandle());
    fast.mode = StepMode::FastForward;
    ASSERT_TRUE(client.Send(fast));
    ASSERT_TRUE(WaitUntil([&] { return stepper.steps > 20; }));
    const auto automatic =
        client.inbox.WaitFor<SceneSyncReply>([](const SceneSyncReply& r) { return r.requestId == 0; }, seen);
    ASSERT_NE(automatic, nullptr);
    ASSERT_TRUE(automatic->actors && automatic->actorMeshRanges);
    EXPECT_LT((*automatic->actors)[0].position[1], box.position[1]);
    EXPECT_EQ((*automatic->actorMeshRanges)[0].coordinatesRange, (NdArray<int, 2>{0, 0}));
    EXPECT_EQ((*automatic->actorMeshRanges)[0].connectivityRange, (NdArray<int, 2>{0, 0}));

    // paused again: the steps stop
    SceneStepRequest pause = StepRequest(4, alpha->GetHandle());
    pause.mode = StepMode::Pause;
    ASSERT_TRUE(client.Send(pause));
    ASSERT_NE(client.inbox.WaitFor<SceneStepReply>(tavik::test::WithRequestId<SceneStepReply>(4)), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int pausedAt = stepper.steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stepper.steps.load(), pausedAt);

    // requests for a scene the server does not list are answered at once with their id
    ASSERT_TRUE(client.Send(StepRequest(98, SceneHandle{{12345}})));
    SceneSyncRequest foreignSync = AutoSync(99, SceneHandle{{12345}});
    ASSERT_TRUE(client.Send(foreignSync));
    const auto noStep = client.inbox.WaitFor<SceneStepReply>(tavik::test::WithRequestId<SceneStepReply>(98));
    const auto noSync = client.inbox.WaitFor<SceneSyncReply>(tavik::test::WithRequestId<SceneSyncReply>(99));
    ASSERT_NE(noStep, nullptr);
    ASSERT_NE(noSync, nullptr);
    EXPECT_EQ(std::string(noStep->error.c_str()), "No such scene");
    EXPECT_EQ(std::string(noSync->error.c_str()), "No such scene");
    EXPECT_EQ(noSync->scene.value, 12345u);
    EXPECT_FALSE(noSync->actors.has_value());

    PingRequest ping;
    ping.requestId = 7;
    ASSERT_TRUE(client.Send(ping));
    const auto pong = client.inbox.WaitFor<PingReply>();
    ASSERT_NE(pong, nullptr);
    EXPECT_EQ(pong->requestId, 7u);
    EXPECT_EQ(pong->sendTimeNs, ping.sendTimeNs);

    // a warning goes to the client and still to the application's callback
    TAVIK_LOG(LogChannel::Warning, "debug server test warning %d", 1);
    const auto logged = client.inbox.WaitFor<LogMessage>(
        [](const LogMessage& m) { return std::string(m.message.c_str()) == "debug server test warning 1\n"; });
    ASSERT_NE(logged, nullptr);
    EXPECT_EQ(logged->channel, LogChannel::Warning);
    EXPECT_NE(std::string(logged->file.c_str()).find("tavik_debug_server_threads_test"), std::string::npos);
    const auto warnings = applicationLog.Texts(LogChannel::Warning);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "debug server test warning 1\n"), warnings.end());

    // removal while connected is broadcast
    const SceneHandle gammaHandle = gamma->GetHandle();
    owner.context->DestroyScene(gamma);
    const auto removed =
        client.inbox.WaitFor<SceneAddRemove>([&](const SceneAddRemove& m) { return !m.wasAdded; });
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->scene, gammaHandle);

    // the client leaves: the scene is no longer held
    client.Close();
    EXPECT_TRUE(WaitUntil([&] { return !server->HasClient(); }));
    EXPECT_TRUE(WaitUntil([&] { return stepper.steps > pausedAt + 5; }));
    stepper.Join();
    alpha->CancelCallback(poseAfterStep);
    EXPECT_EQ(static_cast<SceneImpl*>(alpha)->GetDebugger(), nullptr);

    server->Stop();
    EXPECT_FALSE(server->IsStarted());
    EXPECT_EQ(server->GetPort(), 0);
    TAVIK_LOG(LogChannel::Warning, "after stop");
    const auto later = applicationLog.Texts(LogChannel::Warning);
    EXPECT_NE(std::find(later.begin(), later.end(), "after stop\n"), later.end());
}

// Listening sockets on 16 consecutive loopback ports, so that a start at the first binds none.
struct OccupiedPorts {
    std::vector<int> fds;
    uint16_t first = 0;

    OccupiedPorts() {
        for (uint16_t base = 42000; base < 60000 && fds.empty(); base += 16) {
            for (uint16_t p = base; p < base + 16; ++p) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(p);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0) {
                    ::close(fd);
                    for (int open : fds) ::close(open);
                    fds.clear();
                    break;
                }
                fds.push_back(fd);
            }
            if (!fds.empty()) first = base;
        }
    }
    ~OccupiedPorts() {
        for (int fd : fds) ::close(fd);
    }
};

TEST(DebugServer, AStartThatBindsNoPortFailsAndLeavesTheServerStopped) {
    OccupiedPorts occupied;
    ASSERT_FALSE(occupied.fds.empty());
    LogCapture log;
    ContextOwner owner;
    DebugServer* server = owner.context->GetDebugServer();
    EXPECT_FALSE(server->Start(occupied.first));
    EXPECT_FALSE(server->IsStarted());
    EXPECT_EQ(server->GetPort(), 0);
    const auto errors = log.Texts(LogChannel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("not started"), std::string::npos);
    // the log callback is still the application's, and a later start on a free port works
    TAVIK_LOG(LogChannel::Warning, "still mine");
    EXPECT_EQ(log.Texts(LogChannel::Warning).back(), "still mine\n");
    EXPECT_TRUE(server->Start(0));
    EXPECT_TRUE(server->IsStarted());
    server->Stop();
}

TEST(DebugServer, InProcessASceneSteppedOnAnotherThreadSyncsWhileTheClientAsks) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("solo");
    tavik::test::FallingBox boxes(*owner.context, *scene);
    dbg::DebugServerInternal& server = owner.Server();
    server.StartInProc();
    EXPECT_TRUE(server.IsStarted());
    EXPECT_EQ(server.GetPort(), 0);
    InProcDebuggerClient client(server);
    const auto welcome = client.inbox.WaitFor<WelcomeMessage>();
    ASSERT_NE(welcome, nullptr);
    ASSERT_EQ(welcome->scenes.handles.size(), 1u);
    EXPECT_EQ(welcome->scenes.handles[0], scene->GetHandle());
    EXPECT_EQ(welcome->coordinateSpace.axes, CoordinateSpaceAxes::RUB);
    EXPECT_EQ(welcome->coordinateSpace.unitsPerMeter, 1.0);

    // before any step there is no initial state to go back to
    SceneStepRequest restoreEarly = StepRequest(1, scene->GetHandle());
    restoreEarly.restoreInitialState = true;
    ASSERT_TRUE(client.Send(restoreEarly));
    scene->UpdateDebugger();
    const auto early = client.inbox.WaitFor<SceneStepReply>(tavik::test::WithRequestId<SceneStepReply>(1));
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(std::string(early->error.c_str()), "Initial scene state is not available");

    // stepped on another thread without taking the debug draw over: the step moves it there, and
    // the syncs carry its primitives
    LogCapture log;
    scene->GetDebugDraw()->SetEnabled(true);
    scene->GetDebugDraw()->SetSystemEnabled(scene->GetDebugDraw()->FindSystem("Actor Root Transform"), true);
    Stepper stepper(scene, 0.01, -1, false);
    SceneStepRequest fast = StepRequest(2, scene->GetHandle());
    fast.mode = StepMode::FastForward;
    ASSERT_TRUE(client.Send(fast));
    ASSERT_TRUE(client.Send(AutoSync(3, scene->GetHandle())));
    // one-off syncs from this thread while the scene steps on the other
    for (uint64_t id = 100; id < 140; ++id) {
        SceneSyncRequest once;
        once.requestId = id;
        once.scene = scene->GetHandle();
        once.syncActors = true;
        once.syncMeshes = true;
        ASSERT_TRUE(client.Send(once));
        const auto reply = client.inbox.WaitFor<SceneSyncReply>(tavik::test::WithRequestId<SceneSyncReply>(id));
        ASSERT_NE(reply, nullptr);
        ASSERT_TRUE(reply->actors.has_value());
        EXPECT_FALSE(reply->meshData.has_value());  // a one-off answer carries no meshes
    }
    EXPECT_TRUE(WaitUntil([&] { return stepper.steps > 10; }));
    EXPECT_GT(client.inbox.Count<SceneSyncReply>(), 41u);
    const auto automatic = client.inbox.Find<SceneSyncReply>([](const SceneSyncReply& r) { return r.requestId == 0; });
    ASSERT_NE(automatic, nullptr);
    ASSERT_TRUE(automatic->debugDraw.has_value());
    EXPECT_EQ(automatic->debugDraw->lineVertices.positions.size(), 18u);
    const auto warnings = log.Texts(LogChannel::Warning);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.find("debug-draw primitives are not sent") != std::string::npos; }),
              0);

    // back to the state before the first step: the box is at its start height again
    SceneStepRequest pause = StepRequest(4, scene->GetHandle());
    pause.mode = StepMode::Pause;
    ASSERT_TRUE(client.Send(pause));
    ASSERT_NE(client.inbox.WaitFor<SceneStepReply>(tavik::test::WithRequestId<SceneStepReply>(4)), nullptr);
    SceneStepRequest restore = StepRequest(5, scene->GetHandle());
    restore.restoreInitialState = true;
    ASSERT_TRUE(client.Send(restore));
    const auto restored = client.inbox.WaitFor<SceneStepReply>(tavik::test::WithRequestId<SceneStepReply>(5));
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->error.empty()) << restored->error.c_str();
    // as the paused scene's debugger reports it: this thread's reads are refused meanwhile
    SceneSyncRequest after;
    after.requestId = 50;
    after.scene = scene->GetHandle();
    after.syncActors = true;
    ASSERT_TRUE(client.Send(after));
    const auto reported = client.inbox.WaitFor<SceneSyncReply>(tavik::test::WithRequestId<SceneSyncReply>(50));
    ASSERT_NE(reported, nullptr);
    ASSERT_TRUE(reported->actors.has_value() && reported->actors->size() == 1u);
    EXPECT_EQ((*reported->actors)[0].position[1], 2.0f);

    ASSERT_TRUE(client.Send(StepRequest(6, SceneHandle{{777}})));
    const auto unknown = client.inbox.WaitFor<SceneStepReply>(tavik::test::WithRequestId<SceneStepReply>(6));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(std::string(unknown->error.c_str()), "No such scene");

    client.Close();
    EXPECT_FALSE(server.HasClient());
    stepper.Join();
}

// A client that goes away while the scene's debugger sends it a reply: the transport lets go of it
// inside that send, and the debugger's detach that the disconnection calls for, on the same
// thread, must not wait for the send it is part of.
TEST(DebugServer, AClientGoneDuringAReplyToItDetachesTheDebugger) {
    Context* context = CreateContext(0);
    auto* scene = static_cast<SceneImpl*>(context->CreateScene("watched"));
    auto& server = *static_cast<ContextImpl*>(context)->GetDebugServerInternal();
    server.StartInProc();
    net::ClientSocket socket;
    std::mutex mutex;
    std::condition_variable changed;
    bool closeAsked = false;
    bool closed = false;
    std::thread closer([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return closeAsked; });
        lock.unlock();
        socket.Disconnect();
        lock.lock();
        closed = true;
        changed.notify_all();
    });
    tavik::test::Inbox inbox;
    socket.SetVersion(tavik::test::DebuggerProtocolVersion());
    socket.SetReceiveCallback([&](const void* data, size_t size) {
        inbox.Receive(data, size);
        if (inbox.Find<SceneSyncReply>() == nullptr) return;
        // the socket drops its transport meanwhile, so the send that called here holds the last
        // reference to it
        std::unique_lock lock(mutex);
        closeAsked = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return closed; });
    });
    socket.ConnectInProc(server.GetMessageServer().GetSocket());
    ASSERT_NE(inbox.WaitFor<WelcomeMessage>(), nullptr);
    SceneSyncRequest sync;
    sync.requestId = 5;
    sync.scene = scene->GetHandle();
    sync.syncActors = true;
    DynamicArray<uint8_t> bytes;
    net::SerializeMessage(sync, bytes);
    ASSERT_TRUE(socket.Send(bytes.data(), bytes.size()));
    scene->UpdateDebugger();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_NE(inbox.Find<SceneSyncReply>(tavik::test::WithRequestId<SceneSyncReply>(5)), nullptr);
    EXPECT_EQ(scene->GetDebugger(), nullptr);
    scene->Step(0.01);
    DestroyContext(context);
}

TEST(DebugServer, APausedAsynchronousSceneAnswersOnItsOwnThread) {
    Context* context = CreateContext(2);
    Error error;
    AsyncScene* async = context->CreateAsyncScenePaused("async", error);
    ASSERT_NE(async, nullptr) << error.message;
    auto& server = *static_cast<ContextImpl*>(context)->GetDebugServerInternal();
    server.StartInProc();
    {
        InProcDebuggerClient client(server);
        const auto welcome = client.inbox.WaitFor<WelcomeMessage>();
        ASSERT_NE(welcome, nullptr);
        ASSERT_EQ(welcome->scenes.handles.size(), 1u);
        SceneSyncRequest once;
        once.requestId = 11;
        once.scene = welcome->scenes.handles[0];
        once.syncActors = true;
        ASSERT_TRUE(client.Send(once));
        const auto reply = client.inbox.WaitFor<SceneSyncReply>(tavik::test::WithRequestId<SceneSyncReply>(11));
        ASSERT_NE(reply, nullptr);
        EXPECT_TRUE(reply->actors.has_value());
        client.Close();
    }
    context->DestroyAsyncScene(async);
    DestroyContext(context);
}

TEST(DebugServer, PlayPacesStepsToTheClock) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("paced");
    dbg::DebugServerInternal& server = owner.Server();
    server.StartInProc();
    InProcDebuggerClient client(server);
    ASSERT_NE(client.inbox.WaitFor<WelcomeMessage>(), nullptr);
    SceneStepRequest play = StepRequest(1, scene->GetHandle());
    play.mode = StepMode::Play;
    ASSERT_TRUE(client.Send(play));
    // 20 steps of 10 ms cannot take much less than the 190 ms between the first and the last start
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) scene->Step(0.01);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.19 - 1e-3);
    client.Close();
}

TEST(DebugServer, DestroyingTheContextWhileAClientIsConnectedStopsTheServerFirst) {
    auto* context = CreateContext(0);
    Scene* scene = context->CreateScene("left");
    ASSERT_TRUE(context->GetDebugServer()->Start(0));
    TcpDebuggerClient client;
    ASSERT_TRUE(client.Connect(context->GetDebugServer()->GetPort()));
    ASSERT_NE(client.inbox.WaitFor<WelcomeMessage>(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return static_cast<SceneImpl*>(scene)->GetDebugger() != nullptr; }));
    static_cast<ContextImpl*>(context)->PreShutDown();
    EXPECT_EQ(context->GetDebugServer(), nullptr);
    DestroyContext(context);
}

}  // namespace tavik_debug_server_threads_test
