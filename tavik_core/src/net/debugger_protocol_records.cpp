#include <tavik_core/net/debugger_protocol_records.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_reflection.h>

// field order is the order on the wire

TX_BeginMemberStruct(tavik::dbg::protocol::ActorSyncData, "tavik::dbg::protocol::ActorSyncData", false)
    TX_Field(type)
    TX_Field(handle)
    TX_Field(parent)
    TX_Field(name)
    TX_Field(position)
    TX_Field(rotation)
    TX_Field(isStatic)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::MeshSyncData, "tavik::dbg::protocol::MeshSyncData", false)
    TX_Field(coordinates)
    TX_Field(connectivity)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::MeshSyncRanges, "tavik::dbg::protocol::MeshSyncRanges", true)
    TX_Field(coordinatesRange)
    TX_Field(connectivityRange)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::DbgLineVertices, "tavik::dbg::protocol::DbgLineVertices", false)
    TX_Field(positions)
    TX_Field(colors)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::DbgSpheres, "tavik::dbg::protocol::DbgSpheres", false)
    TX_Field(positions)
    TX_Field(radii)
    TX_Field(colors)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::DbgDrawData, "tavik::dbg::protocol::DbgDrawData", false)
    TX_Field(lineVertices)
    TX_Field(spheres)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::dbg::protocol::SceneList, "tavik::dbg::protocol::SceneList", false)
    TX_Field(handles)
    TX_Field(names)
TX_EndMemberStruct
