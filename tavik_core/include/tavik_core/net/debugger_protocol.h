#pragma once
// The messages of the debugger protocol between a context's debug server and an external
// debugger. Each names its type info through its static GetTypeInfo
// ("tavik::dbg::protocol::" and the message's name); members marked "not sent" are not reflected.
#include <tavik/coordinate_space.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/handle.h>
#include <tavik/log_channel.h>
#include <tavik_core/net/debugger_protocol_records.h>
#include <tavik_core/net/message.h>

#include <cstdint>
#include <optional>

namespace tavik::dbg::protocol {

// One log line of the library, sent to every client.
class LogMessage : public net::Message {
public:
    TX_BaseObjectMembers()

    LogChannel channel = LogChannel::Info;
    DynamicString message;  // with the newline its caller added, if any
    DynamicString file;
    int32_t line = 0;
};

// A client's ping, stamped with its steady clock.
class PingRequest : public net::RequestMessage {
public:
    TX_BaseObjectMembers()

    // requestId 0, sendTimeNs now.
    PingRequest();

    uint64_t sendTimeNs;  // steady-clock nanoseconds
};

// The answer to a ping; receiveTimeNs is stamped when the reply object is made.
class PingReply : public net::ReplyMessage {
public:
    TX_BaseObjectMembers()

    // requestId 0; sendTimeNs and receiveTimeNs now.
    PingReply();
    // requestId and sendTimeNs of `request`; receiveTimeNs now.
    explicit PingReply(const PingRequest& request);

    uint64_t sendTimeNs;
    uint64_t receiveTimeNs;  // not sent
};

// A scene was added (wasAdded) or is about to be removed.
class SceneAddRemove : public net::Message {
public:
    TX_BaseObjectMembers()

    SceneHandle scene;
    DynamicString name;
    bool wasAdded = false;
};

// Base of the requests that one scene's debugger handles.
class SceneRequest : public net::RequestMessage {
public:
    TX_BaseObjectMembers()

    SceneHandle scene;
    bool sendReply = true;  // not sent: a received request is always answered
};

// Base of the replies of a scene's debugger; error is empty on success.
class SceneReply : public net::ReplyMessage {
public:
    TX_BaseObjectMembers()

    SceneHandle scene;
    DynamicString error;
};

// Changes the step mode, lets one step through, or restores the initial state.
class SceneStepRequest : public SceneRequest {
public:
    TX_BaseObjectMembers()

    std::optional<StepMode> mode;
    bool stepForward = false;
    bool restoreInitialState = false;
};

class SceneStepReply : public SceneReply {
public:
    TX_BaseObjectMembers()
};

// Asks for one sync, or switches automatic syncing on (enableAutoSync true) or off (false).
class SceneSyncRequest : public SceneRequest {
public:
    TX_BaseObjectMembers()

    std::optional<bool> enableAutoSync;
    float syncInterval = 0;  // seconds between automatic replies
    bool syncActors = false;
    bool syncDebugDraw = false;
    bool syncMeshes = false;
    bool useVisualMesh = true;
};

// The actors, meshes and debug drawing of a scene, as far as the request asked for them.
class SceneSyncReply : public SceneReply {
public:
    TX_BaseObjectMembers()

    std::optional<DynamicArray<ActorSyncData>> actors;
    std::optional<MeshSyncData> meshData;
    std::optional<DynamicArray<MeshSyncRanges>> actorMeshRanges;  // one entry per actor
    uint64_t meshVersionCounter = 0;                               // changes when meshes must be dropped
    std::optional<DbgDrawData> debugDraw;
};

// Sent once to a client that has just connected.
class WelcomeMessage : public net::Message {
public:
    TX_BaseObjectMembers()

    SceneList scenes;
    CoordinateSpace coordinateSpace;  // convention of the positions, rotations and meshes sent
};

}  // namespace tavik::dbg::protocol
