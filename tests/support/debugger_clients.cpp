/*
 * Turns protocol messages into bytes and back for two debugger clients. Each client serializes
 * what it sends and hands the bytes to its own transport, while received payloads from either one
 * go through Inbox::Receive, which decodes them and appends them under a mutex for the test thread
 * to read. One list of protocol types serves both the version presented on connecting and the
 * decoder's lookup. The callbacks and the reader thread point back into their client, so a client
 * has to stay in place while it is connected. A falling box gives the tests a scene with something
 * moving in it.
 */
#include "support/debugger_clients.h"

#include <tavik_core/net/message_dispatcher.h>
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/net/message_server.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <utility>

namespace tavik::test {
namespace {

using namespace dbg::protocol;

// The one list behind both the version hash and the lookup in Inbox::Receive: a type left out here
// is missing from the hash and is not found when a message of that type arrives.
const std::vector<const Typlex::TypeInfo*>& ProtocolTypes() {
    // Initialization of a function-local static is thread-safe, which matters because the test
    // thread and a receiving thread may both get here first.
    static const std::vector<const Typlex::TypeInfo*> types = {
        LogMessage::GetTypeInfo(),       PingReply::GetTypeInfo(),        PingRequest::GetTypeInfo(),
        SceneAddRemove::GetTypeInfo(),   SceneStepReply::GetTypeInfo(),   SceneStepRequest::GetTypeInfo(),
        SceneSyncReply::GetTypeInfo(),   SceneSyncRequest::GetTypeInfo(), WelcomeMessage::GetTypeInfo()};
    return types;
}

void Serialize(const net::Message& message, DynamicArray<uint8_t>& bytes) { net::SerializeMessage(message, bytes); }

}  // namespace

uint64_t DebuggerProtocolVersion() {
    // computed once: it describes every protocol type, and some tests connect thousands of times
    static const uint64_t version = net::CalcProtocolVersionHash(ProtocolTypes().data(), ProtocolTypes().size());
    return version;
}

// Runs on the transport's thread for the TCP client. A payload that does not decode fails the test
// and is dropped, so the inbox never holds a null message.
void Inbox::Receive(const void* data, size_t size) {
    Error error;
    net::Message* message = net::DeserializeMessage(
        data, size,
        [](Typlex::TypeId id) -> const Typlex::TypeInfo* {
            // A linear search is enough for nine types; an unknown id gives null.
            for (const Typlex::TypeInfo* type : ProtocolTypes())
                if (type->typeId == id) return type;
            return nullptr;
        },
        error);
    // EXPECT records the failure but does not leave the function, so the null check below is still
    // needed.
    EXPECT_NE(message, nullptr) << error.message;
    if (message == nullptr) return;
    // Locked only once decoding is done, so a test polling the inbox is not held up by it.
    std::lock_guard lock(_mutex);
    // The message goes back through net::DeleteMessage, not plain delete, when the last shared
    // pointer to it is dropped. That may be one a test still holds after the inbox is gone.
    _messages.emplace_back(message, net::DeleteMessage);
}

// Returns a copy of the list, so that callers can walk it without the lock while more messages
// arrive. The inbox only appends, so an index taken from one copy names the same message in later
// ones, which is what the `skip` argument of Find and WaitFor relies on.
std::vector<MessagePtr> Inbox::Messages() const {
    std::lock_guard lock(_mutex);
    return _messages;
}

// The hello goes out before the reader starts, and a failed connect or hello returns false with no
// thread running. Call Close before connecting again: assigning to a std::thread that is still
// joinable terminates the process.
bool TcpDebuggerClient::Connect(uint16_t port) {
    if (!_tcp.Connect(port, 10000) || !_tcp.SendHello(DebuggerProtocolVersion())) return false;
    // The thread uses `_tcp` and `inbox` through `this`, so it must be joined before either is
    // destroyed; the destructor does that through Close. It ends by itself when ReadFrame returns
    // false.
    _reader = std::thread([this] {
        std::vector<uint8_t> payload;
        while (_tcp.ReadFrame(payload)) inbox.Receive(payload.data(), payload.size());
    });
    return true;
}

// True tells only that the frame was sent; any answer arrives later in `inbox`, through the reader
// thread.
bool TcpDebuggerClient::Send(const net::Message& message) {
    DynamicArray<uint8_t> bytes;
    Serialize(message, bytes);
    return _tcp.SendFrame(bytes.data(), bytes.size());
}

// The order matters. Shutting the socket down wakes a reader blocked in a read, which could
// otherwise keep the join waiting for as long as the peer stays connected. The descriptor is
// closed only after the join, so the reader never reads from a closed number or one the system has
// since given to another file.
void TcpDebuggerClient::Close() {
    if (_tcp.Fd() >= 0) ::shutdown(_tcp.Fd(), SHUT_RDWR);
    // Not joinable when Connect failed or was never called, or when an earlier Close has already
    // joined it.
    if (_reader.joinable()) _reader.join();
    _tcp.Close();
}

// The version and the callback are set before connecting, so that both are in place for whatever
// the server sends first.
InProcDebuggerClient::InProcDebuggerClient(dbg::DebugServerInternal& server) {
    _socket.SetVersion(DebuggerProtocolVersion());
    // The callback writes to `inbox` through `this`. `inbox` is declared before `_socket`, so it
    // is destroyed after it and outlives the socket that feeds it.
    _socket.SetReceiveCallback([this](const void* data, size_t size) { inbox.Receive(data, size); });
    _socket.ConnectInProc(server.GetMessageServer().GetSocket());
}

bool InProcDebuggerClient::Send(const net::Message& message) {
    DynamicArray<uint8_t> bytes;
    Serialize(message, bytes);
    return _socket.Send(bytes.data(), bytes.size());
}

FallingBox::FallingBox(Context& context, Scene& scene) {
    std::vector<float> x;
    // Bit `axis` of the corner number picks the sign on that axis: corner 5, binary 101, is (0.5,
    // -0.5, 0.5). Eight corners of three values make the 24 of kNumCoordinates.
    for (int c = 0; c < 8; ++c)
        for (int axis = 0; axis < 3; ++axis) x.push_back((c >> axis) & 1 ? 0.5f : -0.5f);
    std::vector<int> triangles;
    // Six faces of two triangles give the 36 of kNumIndices.
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // corners of the face in cyclic order, reversed on the low side so that all face out
            const int u = 1 << ((axis + 1) % 3), v = 1 << ((axis + 2) % 3), w = side ? 1 << axis : 0;
            // Corner numbers are built from the same axis bits as above. For axis 0 on the high
            // side, u = 2, v = 4 and w = 1 give the corners 1, 3, 7, 5 and the triangles 1 3 7 and
            // 1 7 5.
            int q[4] = {w, w | u, w | u | v, w | v};
            // Swapping the second and fourth corners reverses the cycle: the low side of axis 0
            // goes from 0, 2, 6, 4 to 0, 4, 6, 2.
            if (!side) std::swap(q[1], q[3]);
            triangles.insert(triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        }
    Error error;
    RigidActorParams params;
    params.name = "box";
    params.shape = context.CreateTriMeshShape(Span<const float>(x.data(), x.size()),
                                              Span<const int>(triangles.data(), triangles.size()), error);
    // This places the centre, so the bottom face starts at y = 1.5.
    params.worldFromLocal.translation = {0, 2, 0};
    falling = scene.CreateRigidActor(params, error);
    // One check covers both the shape and the actor, as they share `error`. A failure is recorded
    // but does not stop the constructor, so the test carries on with the `falling` it got.
    EXPECT_TRUE(error.IsOK()) << error.message;
}

}  // namespace tavik::test
