#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/utils/coordinate_space_reflection.h>
#include <tavik_core/utils/log_channel_reflection.h>
#include <tavik_core/utils/reflection.h>

#include <typlex/optional_type_info.h>

#include <chrono>

namespace tavik::dbg::protocol {

namespace {

uint64_t SteadyClockNs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace

PingRequest::PingRequest() : sendTimeNs(SteadyClockNs()) {}

PingReply::PingReply() : sendTimeNs(SteadyClockNs()), receiveTimeNs(sendTimeNs) {}

PingReply::PingReply(const PingRequest& request) : sendTimeNs(request.sendTimeNs), receiveTimeNs(SteadyClockNs()) {
    requestId = request.requestId;
}

}  // namespace tavik::dbg::protocol

// field order is the order on the wire, base fields first

TX_BeginMemberStruct(tavik::dbg::protocol::LogMessage, "tavik::dbg::protocol::LogMessage", false)
    TX_Base(tavik::net::Message)
    TX_Field(channel)
    TX_Field(message)
    TX_Field(file)
    TX_Field(line)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::PingRequest, "tavik::dbg::protocol::PingRequest", false)
    TX_Base(tavik::net::RequestMessage)
    TX_Field(sendTimeNs)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::PingReply, "tavik::dbg::protocol::PingReply", false)
    TX_Base(tavik::net::ReplyMessage)
    TX_Field(sendTimeNs)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::SceneAddRemove, "tavik::dbg::protocol::SceneAddRemove", false)
    TX_Base(tavik::net::Message)
    TX_Field(scene)
    TX_Field(name)
    TX_Field(wasAdded)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::SceneRequest, "tavik::dbg::protocol::SceneRequest", false)
    TX_Base(tavik::net::RequestMessage)
    TX_Field(scene)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::SceneReply, "tavik::dbg::protocol::SceneReply", false)
    TX_Base(tavik::net::ReplyMessage)
    TX_Field(scene)
    TX_Field(error)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::SceneStepRequest, "tavik::dbg::protocol::SceneStepRequest", false)
    TX_Base(tavik::dbg::protocol::SceneRequest)
    TX_Field(mode)
    TX_Field(stepForward)
    TX_Field(restoreInitialState)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::SceneStepReply, "tavik::dbg::protocol::SceneStepReply", false)
    TX_Base(tavik::dbg::protocol::SceneReply)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::SceneSyncRequest, "tavik::dbg::protocol::SceneSyncRequest", false)
    TX_Base(tavik::dbg::protocol::SceneRequest)
    TX_Field(enableAutoSync)
    TX_Field(syncInterval)
    TX_Field(syncActors)
    TX_Field(syncDebugDraw)
    TX_Field(syncMeshes)
    TX_Field(useVisualMesh)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::SceneSyncReply, "tavik::dbg::protocol::SceneSyncReply", false)
    TX_Base(tavik::dbg::protocol::SceneReply)
    TX_Field(actors)
    TX_Field(meshData)
    TX_Field(actorMeshRanges)
    TX_Field(meshVersionCounter)
    TX_Field(debugDraw)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::WelcomeMessage, "tavik::dbg::protocol::WelcomeMessage", false)
    TX_Base(tavik::net::Message)
    TX_Field(scenes)
    TX_Field(coordinateSpace)
TX_EndMemberStruct
