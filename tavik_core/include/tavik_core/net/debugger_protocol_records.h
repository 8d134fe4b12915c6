#pragma once
// Records that the debugger protocol's messages carry: the step mode of a debugged scene, the
// scene list, and the actor, mesh and debug-draw data of a sync reply. Every record names its
// type info through its static GetTypeInfo ("tavik::dbg::protocol::" and the record's name).
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/handle.h>
#include <tavik/nd_array.h>
#include <tavik/state_enums.h>

#include <typlex/declare.h>

#include <cstdint>

namespace tavik::dbg {

// How a debugged scene steps: Pause holds every step, Play paces steps to real time,
// FastForward runs them unpaced. Reflected as "tavik::dbg::StepMode" over int32; construct
// stores Pause.
enum class StepMode : int32_t { Pause = 0, Play = 1, FastForward = 2 };

}  // namespace tavik::dbg

TX_BeginEnum(tavik::dbg::StepMode, "tavik::dbg::StepMode")
    TX_EnumItem(Pause)
    TX_EnumItem(Play)
    TX_EnumItem(FastForward)
TX_EndEnum

namespace tavik::dbg::protocol {

// One actor of a sync reply; rotation is the quaternion (x, y, z, w) and defaults to zeros.
struct ActorSyncData {
    ActorType type = ActorType::None;
    ActorHandle handle;
    ActorHandle parent;  // owner of a link or a soft part of a skinned actor, else 0
    DynamicString name;
    NdArray<float, 3> position{};
    NdArray<float, 4> rotation{};
    bool isStatic = false;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Mesh data of the actors of a sync reply, appended actor after actor: 3 floats per vertex.
struct MeshSyncData {
    DynamicArray<float> coordinates;
    DynamicArray<int> connectivity;  // vertex indices

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Half-open ranges [begin, end) of one actor's entries in MeshSyncData; memcpy-safe.
struct MeshSyncRanges {
    NdArray<int, 2> coordinatesRange{};
    NdArray<int, 2> connectivityRange{};

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Lines as pairs of vertices: 3 floats and 4 colour bytes per vertex.
struct DbgLineVertices {
    DynamicArray<float> positions;
    DynamicArray<uint8_t> colors;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Spheres: 3 floats of centre, 1 radius and 4 colour bytes per sphere.
struct DbgSpheres {
    DynamicArray<float> positions;
    DynamicArray<float> radii;
    DynamicArray<uint8_t> colors;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// The debug-draw primitives of a scene.
struct DbgDrawData {
    DbgLineVertices lineVertices;
    DbgSpheres spheres;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// The scenes of a context in the order they were added: handles and names side by side.
struct SceneList {
    DynamicArray<SceneHandle> handles;
    DynamicArray<DynamicString> names;

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik::dbg::protocol
