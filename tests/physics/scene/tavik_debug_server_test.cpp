// The debug server's states, labels and scene list, and the scene debugger's replies, with an
// in-process client on the test's own thread: the scene steps in fast forward, so nothing waits.
#include <scene/tavik_context.h>
#include <scene/tavik_debug_server.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_debugger.h>
#include <tavik/debug_draw.h>
#include <tavik/debug_server.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/message_server.h>

#include "support/assert_capture.h"
#include "support/debugger_clients.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavik_debug_server_test {

using namespace tavik;
using namespace tavik::dbg::protocol;
using tavik::dbg::StepMode;
using tavik::test::InProcDebuggerClient;
using tavik::test::WithRequestId;

// Owns a context without workers for one test. The destructor also tears down scenes and the debug
// server, so anything they refer to must still exist when it runs.
struct ContextOwner {
    Context* context = CreateContext(0);
    ~ContextOwner() { DestroyContext(context); }
    dbg::DebugServerInternal& Server() { return *static_cast<ContextImpl*>(context)->GetDebugServerInternal(); }
};

// The newest scene is the one with the highest handle, and names starting with an underscore are
// passed over when choosing it. They still count among the others: A, B and _C give "B (and 2
// others)". If no scene can be named, the label is the number of scenes, and an empty or null name
// reads "unnamed".
TEST(DebugServerLabel, NamesTheNewestSceneNotHiddenByAnUnderscore) {
    struct Case {
        std::vector<dbg::LabelScene> scenes;
        const char* label;
    };
    // In the last case the first handle has its top bit set. Compared as signed it would be
    // negative and "low" would win, although "high" is the newer scene.
    const Case cases[] = {
        {{}, "0 scenes"},
        {{{"", 2}}, "unnamed"},
        {{{nullptr, 2}}, "unnamed"},
        {{{"_hidden", 2}}, "1 scene"},
        {{{"_a", 2}, {"_b", 3}, {"_c", 4}}, "3 scenes"},
        {{{"A", 2}, {"B", 3}}, "B (and 1 others)"},
        {{{"A", 2}, {"B", 3}, {"_C", 4}}, "B (and 2 others)"},
        // handles compare as unsigned
        {{{"high", 0x8000000000000000ull}, {"low", 5}}, "high (and 1 others)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dbg::MakeDebugServerLabel(c.scenes.data(), c.scenes.size()), c.label) << c.label;
}

TEST(DebugServer, StartsStoppedAndStopsAndStartsWithoutChangingItsProtocol) {
    ContextOwner owner;
    dbg::DebugServerInternal& server = owner.Server();
    EXPECT_EQ(owner.context->GetDebugServer(), &server);
    EXPECT_FALSE(server.IsStarted());
    EXPECT_FALSE(server.HasClient());
    EXPECT_EQ(server.GetPort(), 0);
    // Stopping a server that was never started is allowed and changes nothing.
    server.Stop();
    EXPECT_FALSE(server.IsStarted());

    // Port 0 leaves the choice to the system, so the test can't collide with a port already in
    // use. The real number is available from GetPort once started.
    ASSERT_TRUE(server.Start(0));
    const uint16_t port = server.GetPort();
    EXPECT_NE(port, 0);
    // a second start keeps the port; another transport is refused while started
    EXPECT_TRUE(server.Start(0));
    EXPECT_EQ(server.GetPort(), port);
    {
        // The capture covers just the refused call; it ends before the server is stopped and
        // started again.
        test::AssertCapture capture;
        server.StartInProc();
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{"DebugServer already started with a different "
                                                               "transport; call Stop() before switching transports."});
    }
    // The refused change of transport leaves the running server as it was, still on its port.
    EXPECT_EQ(server.GetPort(), port);
    server.Stop();
    EXPECT_FALSE(server.IsStarted());
    EXPECT_EQ(server.GetPort(), 0);

    // restarted in process, a client presenting the version of the nine types still gets in
    server.StartInProc();
    // The client connects in its constructor, so the welcome can be looked for right away.
    InProcDebuggerClient client(server);
    EXPECT_TRUE(server.HasClient());
    EXPECT_NE(client.inbox.Find<WelcomeMessage>(), nullptr);
}

// A space that names no frame or has no valid unit, or one set while started, is refused with one
// warning; the client is greeted with the last space taken.
TEST(DebugServer, TheCoordinateSpaceIsCheckedAndFixedAtStart) {
    ContextOwner owner;
    dbg::DebugServerInternal& server = owner.Server();
    // The only space accepted in this test, and so the one the client must be told about at the
    // end.
    server.SetCoordinateSpace(CoordinateSpace{CoordinateSpaceAxes::RDF, 0.5});
    {
        test::LogCapture capture;
        // Both refusals happen before the start: first a valid frame with a unit of zero, then a
        // valid unit with a value that is no frame. The messages quote both values, so each
        // warning shows which call it belongs to.
        server.SetCoordinateSpace(CoordinateSpace{CoordinateSpaceAxes::RUF, 0.0});
        server.SetCoordinateSpace(CoordinateSpace{CoordinateSpaceAxes(7), 1.0});
        EXPECT_EQ(capture.Texts(LogChannel::Warning),
                  (std::vector<std::string>{
                      "DebugServer::SetCoordinateSpace refused (axes 272, unitsPerMeter 0): CoordinateSpace::unitsPerMeter "
                      "must be finite and greater than zero. The coordinate space is unchanged.\n",
                      "DebugServer::SetCoordinateSpace refused (axes 7, unitsPerMeter 1): CoordinateSpaceAxes must map X, "
                      "Y, and Z to three different orthogonal directions. The coordinate space is unchanged.\n"}));
    }
    server.StartInProc();
    {
        test::LogCapture capture;
        // A valid space this time: it is refused purely because the server has been started.
        server.SetCoordinateSpace(CoordinateSpace{CoordinateSpaceAxes::LUB, 2.0});
        EXPECT_EQ(capture.Texts(LogChannel::Warning),
                  std::vector<std::string>{"DebugServer::SetCoordinateSpace must be called before Start(). The "
                                           "coordinate space is unchanged.\n"});
    }
    InProcDebuggerClient client(server);
    const auto welcome = client.inbox.Find<WelcomeMessage>();
    ASSERT_NE(welcome, nullptr);
    // Three calls were refused since RDF and 0.5 were set, and none of them left a partial change
    // behind.
    EXPECT_EQ(welcome->coordinateSpace.axes, CoordinateSpaceAxes::RDF);
    EXPECT_EQ(welcome->coordinateSpace.unitsPerMeter, 0.5);
}

TEST(DebugServer, ScenesAddedAndRemovedWhileStoppedOrWithoutClientAreListedQuietly) {
    ContextOwner owner;
    dbg::DebugServerInternal& server = owner.Server();
    Scene* first = owner.context->CreateScene("first");
    // Created and destroyed before the start, so it must not turn up in the list sent to the
    // client.
    Scene* dropped = owner.context->CreateScene("dropped");
    owner.context->DestroyScene(dropped);
    server.StartInProc();
    Scene* second = owner.context->CreateScene("");
    // Without a client a new scene gets no debugger, even though the server is running.
    EXPECT_EQ(static_cast<SceneImpl*>(second)->GetDebugger(), nullptr);
    InProcDebuggerClient client(server);
    const auto welcome = client.inbox.Find<WelcomeMessage>();
    ASSERT_NE(welcome, nullptr);
    // The welcome lists the scenes that exist when the client connects, in creation order, whether
    // they were made before or after the start.
    ASSERT_EQ(welcome->scenes.handles.size(), 2u);
    EXPECT_EQ(welcome->scenes.handles[0], first->GetHandle());
    EXPECT_EQ(welcome->scenes.handles[1], second->GetHandle());
    // The empty name is sent as it is; "unnamed" is a wording of the label.
    EXPECT_EQ(std::string(welcome->scenes.names[1].c_str()), "");
    // The welcome alone tells the client about these scenes, as nobody was connected when they
    // were added.
    EXPECT_EQ(client.inbox.Count<SceneAddRemove>(), 0u);
    // Connecting attaches a debugger to both existing scenes, and closing the client below takes
    // it away again.
    EXPECT_NE(static_cast<SceneImpl*>(first)->GetDebugger(), nullptr);
    EXPECT_NE(static_cast<SceneImpl*>(second)->GetDebugger(), nullptr);
    client.Close();
    EXPECT_FALSE(server.HasClient());
    EXPECT_EQ(static_cast<SceneImpl*>(first)->GetDebugger(), nullptr);
}

// Records its updates by name, and hands the scene a query to cancel when it is freed.
class RecordingDebugger final : public dbg::SceneDebugger {
public:
    // Takes the shared list of retired queries out of the scene and does not keep the scene, so
    // the destructor can hand over its query without needing the scene itself.
    RecordingDebugger(std::string name, std::vector<std::string>& log, SceneImpl* scene, ActorHandle actor,
                      QueryHandle query)
        : _name(std::move(name)), _log(log), _retired(scene->GetRetiredQueries()), _actor(actor), _query(query) {}
    ~RecordingDebugger() override {
        _log.push_back(_name + " freed");
        std::lock_guard lock(_retired->mutex);
        // Only queued here: the scene cancels the query in its next step. The list is shared, so
        // the entry is added under its mutex.
        _retired->queries.emplace_back(_actor.value, _query);
    }
    void Update(SceneImpl*) override { _log.push_back(_name + " update"); }
    // Keeps a scene that steps with this debugger attached from waiting.
    StepMode GetStepMode() const override { return StepMode::FastForward; }
    void SetClock(std::function<double()>) override {}
    bool QueueMessage(std::unique_ptr<net::Message>) override { return true; }
    DynamicArray<std::unique_ptr<net::Message>> DetachLink(SceneImpl*) override { return {}; }

private:
    std::string _name;
    // Refers to the test's own list, so the debugger has to be gone before that list is.
    std::vector<std::string>& _log;
    std::shared_ptr<dbg::RetiredQueries> _retired;
    ActorHandle _actor;
    QueryHandle _query;
};

TEST(SceneDebuggerAttachment, ReplacedDebuggersAreFreedAtOnceAndTheirQueriesCancelledByTheNextStep) {
    ContextOwner owner;
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("s"));
    // Four nodes of three coordinates each, making 12 floats, and one tetrahedron that joins them.
    const float x[] = {0, 1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 1};
    const int tet[] = {0, 1, 2, 3};
    Error error;
    SoftActorParams params;
    params.shape = owner.context->CreateTetMeshShape(Span<const float>(x, 12), Span<const int>(tet, 4), error);
    Actor* actor = scene->CreateSoftActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<std::string> log;
    // Without a debugger attached this call does nothing, and the log stays empty.
    scene->UpdateDebugger();
    EXPECT_TRUE(log.empty());
    // One query for each of the first two debuggers to retire, so that the list must hold two
    // entries after both have been freed.
    const QueryHandle first = actor->RegisterQuery(QueryType::SurfaceNodePositions, error);
    const QueryHandle second = actor->RegisterQuery(QueryType::NodePositions, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::weak_ptr<dbg::SceneDebugger> watched;
    {
        auto one = std::make_shared<RecordingDebugger>("d1", log, scene, actor->GetHandle(), first);
        // Moving the pointer into the scene on the next line leaves the scene as its owner, so the
        // weak pointer tells when the scene lets go.
        watched = one;
        scene->SetDebugger(std::move(one));
    }
    scene->SetDebugger(std::make_shared<RecordingDebugger>("d2", log, scene, actor->GetHandle(), second));
    // the replaced debugger goes with the call, the last one with the detach
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(log, (std::vector<std::string>{"d1 freed"}));
    scene->SetDebugger(nullptr);
    EXPECT_EQ(scene->GetDebugger(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"d1 freed", "d2 freed"}));
    // Freeing the debuggers cancelled nothing yet: both queries wait in the list until the step
    // below empties it.
    EXPECT_EQ(scene->GetRetiredQueries()->queries.size(), 2u);
    scene->Step(0.01);
    EXPECT_TRUE(scene->GetRetiredQueries()->queries.empty());
    scene->SetDebugger(std::make_shared<RecordingDebugger>("d3", log, scene, actor->GetHandle(), 0));
    scene->UpdateDebugger();
    EXPECT_EQ(log.back(), "d3 update");
    // The detach is needed here: the log is destroyed before the context owner, so a debugger
    // freed by the context's teardown would write to a list that no longer exists.
    scene->SetDebugger(nullptr);
}

// A context serving in process with one client, whose scene steps in fast forward.
class SceneDebuggerTest : public testing::Test {
protected:
    void SetUp() override {
        // The scene exists before the client connects, so connecting gives it a debugger that can
        // take the requests below.
        scene = static_cast<SceneImpl*>(owner.context->CreateScene("watched"));
        owner.Server().StartInProc();
        client = std::make_unique<InProcDebuggerClient>(owner.Server());
        SceneStepRequest fast = Request<SceneStepRequest>(1);
        // Sending only queues the request; UpdateDebugger then applies it. Without this the steps
        // in the tests could wait for the client.
        fast.mode = StepMode::FastForward;
        ASSERT_TRUE(client->Send(fast));
        scene->UpdateDebugger();
    }
    // Fills in the id and the scene, the two fields the requests here have in common. Tests pass
    // ids above 0, because 0 marks the syncs that the debugger sends on its own.
    template <typename T>
    T Request(uint64_t id) const {
        T request;
        request.requestId = id;
        request.scene = scene->GetHandle();
        return request;
    }
    // Asks for actors and meshes now and again automatically. The interval is left at its default,
    // which the tests rely on to get one sync per step.
    SceneSyncRequest AutoSync(uint64_t id, bool visual) const {
        SceneSyncRequest request = Request<SceneSyncRequest>(id);
        request.enableAutoSync = true;
        request.syncActors = true;
        request.syncMeshes = true;
        request.useVisualMesh = visual;
        return request;
    }
    size_t AutomaticSyncs() const {
        size_t count = 0;
        // The comparison adds 1 for a reply with id 0 and nothing for an answer to a request, so
        // the result is the number of syncs sent unasked so far.
        for (const auto& message : client->inbox.Messages())
            if (const auto* reply = dynamic_cast<const SceneSyncReply*>(message.get())) count += reply->requestId == 0;
        return count;
    }

    // Declared before the client and so destroyed after it: the client lets go of the server while
    // the context still exists.
    ContextOwner owner;
    SceneImpl* scene = nullptr;
    std::unique_ptr<InProcDebuggerClient> client;
};

TEST_F(SceneDebuggerTest, AnIntervalOfZeroSyncsAfterEveryStepAndNeverWithoutOne) {
    test::FallingBox box(*owner.context, *scene);
    ASSERT_TRUE(client->Send(AutoSync(2, false)));
    // The request is answered by the update itself, before any step, and that answer carries the
    // request's id and not 0.
    scene->UpdateDebugger();
    ASSERT_NE(client->inbox.Find<SceneSyncReply>(WithRequestId<SceneSyncReply>(2)), nullptr);
    EXPECT_EQ(AutomaticSyncs(), 0u);
    for (int i = 0; i < 3; ++i) scene->Step(0.01);
    EXPECT_EQ(AutomaticSyncs(), 3u);
    // Updates without a step add nothing: the count stays at the 3 that the three steps produced.
    scene->UpdateDebugger();
    scene->UpdateDebugger();
    EXPECT_EQ(AutomaticSyncs(), 3u);

    // switched off: answered once more, then quiet
    SceneSyncRequest off = Request<SceneSyncRequest>(3);
    off.enableAutoSync = false;
    off.syncActors = true;
    ASSERT_TRUE(client->Send(off));
    // The step first handles the request to stop, so it sends the answer with id 3 and no
    // automatic sync. The second step shows that it stays quiet.
    scene->Step(0.01);
    const auto answered = client->inbox.Find<SceneSyncReply>(WithRequestId<SceneSyncReply>(3));
    ASSERT_NE(answered, nullptr);
    EXPECT_TRUE(answered->actors.has_value());
    scene->Step(0.01);
    EXPECT_EQ(AutomaticSyncs(), 3u);
}

TEST_F(SceneDebuggerTest, DeformableMeshesFollowTheNodesAndASettingsChangeSendsTopologyAgain) {
    const float x[] = {0, 1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 1};
    const int tet[] = {0, 1, 2, 3};
    Error error;
    SoftActorParams params;
    params.name = "tet";
    params.shape = owner.context->CreateTetMeshShape(Span<const float>(x, 12), Span<const int>(tet, 4), error);
    Actor* soft = scene->CreateSoftActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    // the node query the debugger registers is first filled by a step: the automatic sync after
    // it carries the nodes and, once, the connectivity
    ASSERT_TRUE(client->Send(AutoSync(2, false)));
    scene->Step(0.01);
    ASSERT_NE(client->inbox.Find<SceneSyncReply>(WithRequestId<SceneSyncReply>(2)), nullptr);
    // Taken from the actor itself, as the reference for the connectivity that the replies should
    // carry.
    const MeshDataView surface = soft->GetSurfaceMesh();
    // Compares a reply with the actor's current nodes, so it must be called before the next step
    // moves them. The ranges count single values and not nodes or triangles, and a reply without
    // topology has to carry the empty range {0, 0} and no indices.
    const auto expectNodes = [&](const SceneSyncReply& reply, bool withTopology) {
        ASSERT_TRUE(reply.meshData && reply.actorMeshRanges);
        const Span<const float> nodes = soft->GetSurfaceNodePositions(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_EQ(reply.meshData->coordinates.size(), nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(reply.meshData->coordinates[i], nodes[i]) << i;
        EXPECT_EQ((*reply.actorMeshRanges)[0].coordinatesRange, (NdArray<int, 2>{0, int(nodes.size())}));
        const int topology = withTopology ? int(surface.connectivity.size()) : 0;
        EXPECT_EQ((*reply.actorMeshRanges)[0].connectivityRange, (NdArray<int, 2>{0, topology}));
        ASSERT_EQ(reply.meshData->connectivity.size(), size_t(topology));
        for (int i = 0; i < topology; ++i) EXPECT_EQ(reply.meshData->connectivity[i], surface.connectivity[i]);
    };
    // Searches the whole inbox anew on each call, so the list grows with the steps: index 0 is the
    // sync after the first step, index 1 the one after the second.
    const auto automatic = [&] {
        std::vector<std::shared_ptr<SceneSyncReply>> replies;
        for (const auto& message : client->inbox.Messages())
            if (auto reply = std::dynamic_pointer_cast<SceneSyncReply>(message); reply && reply->requestId == 0)
                replies.push_back(reply);
        return replies;
    };
    ASSERT_EQ(automatic().size(), 1u);
    expectNodes(*automatic()[0], true);
    // The version identifies the topology: it stays with the nodes sent later and rises when the
    // connectivity has to be sent again.
    EXPECT_EQ(automatic()[0]->meshVersionCounter, 2u);
    scene->Step(0.01);
    ASSERT_EQ(automatic().size(), 2u);
    // The client already has the connectivity, so the second sync carries new coordinates alone.
    expectNodes(*automatic()[1], false);
    // the nodes are in the actor's frame, which follows the falling body
    EXPECT_LT((*automatic()[1]->actors)[0].position[1], (*automatic()[0]->actors)[0].position[1]);

    // meshes off and on again: a new version, and the connectivity once more
    SceneSyncRequest withoutMeshes = AutoSync(3, false);
    withoutMeshes.syncMeshes = false;
    // Both requests wait in the queue and are handled in order by the same step, so turning meshes
    // off is noticed even though no sync was made in between.
    ASSERT_TRUE(client->Send(withoutMeshes));
    ASSERT_TRUE(client->Send(AutoSync(4, false)));
    scene->Step(0.01);
    ASSERT_EQ(automatic().size(), 3u);
    // Off and on together raise the version by one, from 2 to 3.
    EXPECT_EQ(automatic()[2]->meshVersionCounter, 3u);
    expectNodes(*automatic()[2], true);
}

TEST_F(SceneDebuggerTest, SyncRepliesCarryTheDebugDrawPrimitives) {
    test::FallingBox box(*owner.context, *scene);
    DebugDraw* draw = scene->GetDebugDraw();
    // Drawing has to be enabled as a whole and for each system as well. The systems are found by
    // name, so these texts must match the registered ones.
    draw->SetEnabled(true);
    draw->SetSystemEnabled(draw->FindSystem("Actor Root Transform"), true);
    draw->SetSystemEnabled(draw->FindSystem("Actor AABB World (tight fit)"), true);
    SceneSyncRequest once = Request<SceneSyncRequest>(2);
    // Nothing but the drawing is requested, which is why the reply must have no actors.
    once.syncDebugDraw = true;
    ASSERT_TRUE(client->Send(once));
    scene->Step(0.01);
    const auto reply = client->inbox.Find<SceneSyncReply>(WithRequestId<SceneSyncReply>(2));
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(reply->debugDraw.has_value());
    EXPECT_FALSE(reply->actors.has_value());
    // that reply was made before the step; one made now holds what Collect gives now
    once.requestId = 3;
    ASSERT_TRUE(client->Send(once));
    // Handles the request without stepping, so the scene is still in the same state when Collect
    // is called below for comparison.
    scene->UpdateDebugger();
    const auto now = client->inbox.Find<SceneSyncReply>(WithRequestId<SceneSyncReply>(3));
    ASSERT_NE(now, nullptr);
    const DebugDrawOutput expected = draw->Collect();
    const DbgDrawData& sent = *now->debugDraw;
    // Makes sure that there are lines to compare, since the loops below would pass on empty
    // output.
    ASSERT_GT(expected.linePositions.size(), 6u);
    // The message stores plain floats, three for a position and four for a colour. Component 1 of
    // line position 2 is therefore at 3 * 2 + 1 = 7, and the same component of colour 2 at 4 * 2 +
    // 1 = 9.
    ASSERT_EQ(sent.lineVertices.positions.size(), 3 * expected.linePositions.size());
    ASSERT_EQ(sent.lineVertices.colors.size(), 4 * expected.lineColors.size());
    for (size_t i = 0; i < expected.linePositions.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(sent.lineVertices.positions[3 * i + k], expected.linePositions[i][k]);
    for (size_t i = 0; i < expected.lineColors.size(); ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(sent.lineVertices.colors[4 * i + k], expected.lineColors[i][k]);
    EXPECT_EQ(sent.spheres.radii.size(), expected.sphereRadii.size());
}

TEST_F(SceneDebuggerTest, AMessageWithoutHandlerIsLoggedAndTheRestOfTheBatchHandled) {
    test::LogCapture log;
    const auto debugger = scene->GetDebugger();
    ASSERT_NE(debugger, nullptr);
    // Put straight into the scene debugger's queue, because this is a message for which it has no
    // handler.
    debugger->QueueMessage(std::make_unique<PingRequest>());
    auto step = std::make_unique<SceneStepRequest>(Request<SceneStepRequest>(5));
    // A change from the fast forward set up by the fixture, so reading Play afterwards proves that
    // the message behind the unknown one was handled.
    step->mode = StepMode::Play;
    debugger->QueueMessage(std::move(step));
    scene->UpdateDebugger();
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{
                  "[SceneDebugger] Received message of unknown type `tavik::dbg::protocol::PingRequest`. Ignoring it.\n"});
    EXPECT_EQ(debugger->GetStepMode(), StepMode::Play);
    EXPECT_NE(client->inbox.Find<SceneStepReply>(WithRequestId<SceneStepReply>(5)), nullptr);
}

TEST_F(SceneDebuggerTest, LogLinesAndSceneChangesReachTheInProcessClient) {
    test::LogCapture application;
    // the capture replaced the forwarder: serve again so that the forwarder wraps the capture
    owner.Server().Stop();
    owner.Server().StartInProc();
    // The new client is built and connected before the assignment destroys the old one.
    client = std::make_unique<InProcDebuggerClient>(owner.Server());
    TAVIK_LOG(LogChannel::Error, "in-process line");
    const auto line = client->inbox.Find<LogMessage>(
        [](const LogMessage& m) { return std::string(m.message.c_str()) == "in-process line\n"; });
    // The forwarded text ends in a line break that the logging call did not contain, which is why
    // the search includes it.
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->channel, LogChannel::Error);
    // The forwarder passes the line on to the callback it wraps, so the application still sees it,
    // and sees it once.
    EXPECT_EQ(application.Texts(LogChannel::Error), std::vector<std::string>{"in-process line\n"});

    auto* added = static_cast<SceneImpl*>(owner.context->CreateScene("later"));
    const auto announced = client->inbox.Find<SceneAddRemove>();
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->scene, added->GetHandle());
    EXPECT_TRUE(announced->wasAdded);
    // With a client connected, a new scene gets its debugger as part of its creation.
    ASSERT_NE(added->GetDebugger(), nullptr);
    owner.context->DestroyScene(added);
    // Searches for a removal explicitly, as the plain lookup could return the earlier message
    // about the addition.
    EXPECT_NE(client->inbox.Find<SceneAddRemove>([](const SceneAddRemove& m) { return !m.wasAdded; }), nullptr);

    owner.Server().Stop();
    TAVIK_LOG(LogChannel::Error, "after stop");
    // Stopping takes the forwarder out of the chain and leaves the application's callback in
    // place, so the line arrives there and not at the client.
    EXPECT_EQ(application.Texts(LogChannel::Error).back(), "after stop\n");
    EXPECT_EQ(client->inbox.Find<LogMessage>([](const LogMessage& m) { return std::string(m.message.c_str()) == "after stop\n"; }),
              nullptr);
}

TEST_F(SceneDebuggerTest, RestoringGoesBackToTheStateBeforeTheFirstStep) {
    test::FallingBox box(*owner.context, *scene);
    for (int i = 0; i < 5; ++i) scene->Step(0.01);
    // Shows that the box has fallen below its starting height of 2, so that the restore has
    // something to undo.
    EXPECT_LT(box.falling->GetRootTransform().translation[1], 2.0f);
    SceneStepRequest restore = Request<SceneStepRequest>(6);
    restore.restoreInitialState = true;
    ASSERT_TRUE(client->Send(restore));
    // The restore takes place in this update and needs no further step.
    scene->UpdateDebugger();
    const auto reply = client->inbox.Find<SceneStepReply>(WithRequestId<SceneStepReply>(6));
    ASSERT_NE(reply, nullptr);
    // An empty text means success; otherwise the reply's reason is printed with the failure.
    EXPECT_TRUE(reply->error.empty()) << reply->error.c_str();
    // Compared for exact equality: the saved state comes back as it was, not as a close
    // approximation.
    EXPECT_EQ(box.falling->GetRootTransform().translation[1], 2.0f);
}

}  // namespace tavik_debug_server_test
