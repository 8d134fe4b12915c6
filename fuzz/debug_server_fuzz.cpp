// The debug server's handling of what a connected client sends: each input is one received
// payload (an 8-byte type id and the message's bytes) as the server's socket hands it over. The
// message server decodes it and runs its handler; the scene's debugger then handles what was
// queued for it, as on the thread that steps the scene. The scene (handle 2) holds a static sphere
// and a soft tetrahedron, stepped once so that an initial state exists to restore.
#include "fuzz_records.h"

#include <scene/tavik_context.h>
#include <scene/tavik_debug_server.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_debugger.h>
#include <tavik/actor_params.h>
#include <tavik/debug_draw.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/message_server.h>
#include <tavik_core/net/socket.h>

#include <memory>

using namespace tavik;

namespace {

struct Served {
    Context* context = CreateContext(0);
    SceneImpl* scene = static_cast<SceneImpl*>(context->CreateScene("fuzzed"));
    dbg::DebugServerInternal& server = *static_cast<ContextImpl*>(context)->GetDebugServerInternal();
    net::ClientSocket client;
    net::ClientId id = 0;

    Served() {
        Error error;
        RigidActorParams sphere;
        sphere.isStatic = true;
        sphere.shape = context->CreateSphereShape({0, 1, 0}, 0.5f, error);
        scene->CreateRigidActor(sphere, error);
        const float x[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        const int tet[] = {0, 1, 2, 3};
        SoftActorParams soft;
        soft.shape = context->CreateTetMeshShape(Span<const float>(x, 12), Span<const int>(tet, 4), error);
        scene->CreateSoftActor(soft, error);
        fuzz::Require(error.IsOK(), "the fuzzed scene could not be built");
        scene->GetDebugDraw()->SetEnabled(true);
        scene->GetDebugDraw()->SetSystemEnabled(scene->GetDebugDraw()->FindSystem("Actor Root Transform"), true);

        server.StartInProc();
        client.SetVersion(server.GetMessageServer().CalcProtocolVersionHash());
        client.SetReceiveCallback([](const void*, size_t) {});
        client.ConnectInProc(server.GetMessageServer().GetSocket());
        const DynamicArray<net::ClientId> clients = server.GetMessageServer().GetClients();
        fuzz::Require(clients.size() == 1, "the in-process client was not admitted");
        id = clients[0];
        auto fast = std::make_unique<dbg::protocol::SceneStepRequest>();
        fast->scene = scene->GetHandle();
        fast->mode = dbg::StepMode::FastForward;
        scene->GetDebugger()->QueueMessage(std::move(fast));
        scene->Step(0.01);
    }
    // at exit, so that the leak check finds nothing left
    ~Served() {
        client.Disconnect();
        DestroyContext(context);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Served served;
    served.server.GetMessageServer().OnReceive(served.id, size ? data : nullptr, size);
    // never stepped again: a paused mode holds nothing
    served.scene->UpdateDebugger();
    return 0;
}
