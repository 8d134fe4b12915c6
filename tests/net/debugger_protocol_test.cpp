/*
 * Checks the reflection data, JSON text and byte form of the debugger protocol messages. One
 * table, built by MessageRows, drives the two general tests: the first inspects default objects,
 * the second fills objects and passes them through JSON, bytes and Clone. The tests after them
 * look at single messages: unsent members, optionals, read errors, clock readings and a raw block.
 * Objects from New or Clone are handled as untyped pointers and freed with Delete of the same type
 * info. A new reflected field changes its row's byte count, and also the default JSON unless it is
 * an absent optional.
 */
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/utils/reflection.h>

#include <typlex/optional_type_info.h>

#include "support/record_checks.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace debugger_protocol_test {

namespace protocol = tavik::dbg::protocol;
using tavik::test::ExpectRoundTrips;
using tavik::test::kReportBoth;
using tavik::test::ReadJson;
using tavik::test::ToBytes;
using tavik::test::ToJson;

// Adapts a setter for one message type to the untyped signature the table needs. The cast is
// unchecked, so the pointer must come from the type info of the same row; the setter is captured
// by value, which lets the row outlive this call.
template <typename T>
std::function<void(void*)> Fill(std::function<void(T&)> fill) {
    return [fill](void* object) { fill(*static_cast<T*>(object)); };
}

// One message type with its expected shape. The types meet here through TypeInfo and void
// pointers, so the compiler cannot notice a row whose info, name and fill belong to different
// types.
struct MessageRow {
    const Typlex::TypeInfo* info;
    const char* name;
    const Typlex::TypeInfo* base;  // direct base
    const char* defaultJson;       // null: holds a clock reading
    // Byte size of a default object: 8 for an empty string or array, 1 for an absent optional, the
    // plain width for numbers and bools. LogMessage, for example, takes 4 + 8 + 8 + 4 = 24.
    size_t defaultBytes;
    std::function<void(void*)> fill;  // a value with every reflected field away from its default
};

// The default JSON is compared as text, so its keys must stand in alphabetical order without
// spaces. Enums appear by name, and an absent optional has no key although it still costs a byte
// in defaultBytes.
std::vector<MessageRow> MessageRows() {
    using tavik::net::Message;
    using tavik::net::ReplyMessage;
    using tavik::net::RequestMessage;
    return {
        {protocol::LogMessage::GetTypeInfo(), "tavik::dbg::protocol::LogMessage", Message::GetTypeInfo(),
         R"({"channel":"Info","file":"","line":0,"message":""})", 4 + 8 + 8 + 4,
         Fill<protocol::LogMessage>([](protocol::LogMessage& m) {
             m.channel = tavik::LogChannel::Error;
             m.message = "Invalid ActorHandle.\n";
             m.file = "tavik_physics/src/tavik_ecs_utils";
             m.line = 30;
         })},
        {protocol::PingRequest::GetTypeInfo(), "tavik::dbg::protocol::PingRequest", RequestMessage::GetTypeInfo(),
         nullptr, 16, Fill<protocol::PingRequest>([](protocol::PingRequest& m) {
             m.requestId = 9;
             m.sendTimeNs = 123456789;
         })},
        {protocol::PingReply::GetTypeInfo(), "tavik::dbg::protocol::PingReply", ReplyMessage::GetTypeInfo(), nullptr,
         16, Fill<protocol::PingReply>([](protocol::PingReply& m) {
             // receiveTimeNs is not set because it is not reflected: requestId and sendTimeNs, at
             // 8 bytes each, already use up the 16.
             m.requestId = 9;
             m.sendTimeNs = 123456789;
         })},
        {protocol::SceneAddRemove::GetTypeInfo(), "tavik::dbg::protocol::SceneAddRemove", Message::GetTypeInfo(),
         R"({"name":"","scene":{"value":0},"wasAdded":false})", 8 + 8 + 1,
         Fill<protocol::SceneAddRemove>([](protocol::SceneAddRemove& m) {
             m.scene.value = 2;
             m.name = "Scene 1";
             m.wasAdded = true;
         })},
        {protocol::SceneRequest::GetTypeInfo(), "tavik::dbg::protocol::SceneRequest", RequestMessage::GetTypeInfo(),
         R"({"requestId":0,"scene":{"value":0}})", 16, Fill<protocol::SceneRequest>([](protocol::SceneRequest& m) {
             m.requestId = 4;
             m.scene.value = 3;
         })},
        {protocol::SceneReply::GetTypeInfo(), "tavik::dbg::protocol::SceneReply", ReplyMessage::GetTypeInfo(),
         R"({"error":"","requestId":0,"scene":{"value":0}})", 24, Fill<protocol::SceneReply>([](protocol::SceneReply& m) {
             m.requestId = 4;
             m.scene.value = 3;
             m.error = "No such scene";
         })},
        {protocol::SceneStepRequest::GetTypeInfo(), "tavik::dbg::protocol::SceneStepRequest",
         protocol::SceneRequest::GetTypeInfo(),
         R"({"requestId":0,"restoreInitialState":false,"scene":{"value":0},"stepForward":false})", 19,
         Fill<protocol::SceneStepRequest>([](protocol::SceneStepRequest& m) {
             m.requestId = 1;
             m.scene.value = 2;
             // Makes the optional mode present. By default it is absent, hence no mode key in the
             // JSON above and a size of 16 + 1 + 1 + 1 = 19: requestId and scene, the absence
             // byte, two bools.
             m.mode = tavik::dbg::StepMode::FastForward;
             m.stepForward = true;
             m.restoreInitialState = true;
         })},
        {protocol::SceneStepReply::GetTypeInfo(), "tavik::dbg::protocol::SceneStepReply",
         protocol::SceneReply::GetTypeInfo(), R"({"error":"","requestId":0,"scene":{"value":0}})", 24,
         Fill<protocol::SceneStepReply>([](protocol::SceneStepReply& m) {
             // This reply reflects nothing beyond its base, so its default JSON and 24 bytes equal
             // those of the SceneReply row.
             m.requestId = 1;
             m.scene.value = 2;
             m.error = "Initial scene state is not available";
         })},
        {protocol::SceneSyncRequest::GetTypeInfo(), "tavik::dbg::protocol::SceneSyncRequest",
         protocol::SceneRequest::GetTypeInfo(),
         R"({"requestId":0,"scene":{"value":0},"syncActors":false,"syncDebugDraw":false,"syncInterval":0,"syncMeshes":false,"useVisualMesh":true})",
         25, Fill<protocol::SceneSyncRequest>([](protocol::SceneSyncRequest& m) {
             m.requestId = 7;
             m.scene.value = 2;
             // False is a change here, since the optional starts absent: absent, false and true
             // are three states that must survive a round trip. The default 25 bytes are 16 for
             // requestId and scene, 1 for this absence, 4 for the float and 4 for the bools.
             m.enableAutoSync = false;
             m.syncInterval = 0.5f;
             m.syncActors = true;
             m.syncDebugDraw = true;
             m.syncMeshes = true;
             m.useVisualMesh = false;
         })},
        {protocol::SceneSyncReply::GetTypeInfo(), "tavik::dbg::protocol::SceneSyncReply",
         protocol::SceneReply::GetTypeInfo(), R"({"error":"","meshVersionCounter":0,"requestId":0,"scene":{"value":0}})",
         8 + 8 + 8 + 1 + 1 + 1 + 8 + 1, Fill<protocol::SceneSyncReply>([](protocol::SceneSyncReply& m) {
             m.requestId = 7;
             m.scene.value = 2;
             // The optional now holds two default actors. The next lines change a different member
             // in each, so swapped elements would show.
             m.actors.emplace(2);
             (*m.actors)[0].name = "ball";
             (*m.actors)[1].type = tavik::ActorType::Rigid;
             m.meshData.emplace();
             // One triangle: three corners of three floats make 9 coordinates, joined by 3
             // indices. The first actor's ranges below use the same 9 and 3; the second actor's
             // stay at their defaults.
             m.meshData->coordinates = std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0};
             m.meshData->connectivity = std::vector<int>{0, 1, 2};
             m.actorMeshRanges.emplace(2);
             (*m.actorMeshRanges)[0].coordinatesRange = {0, 9};
             (*m.actorMeshRanges)[0].connectivityRange = {0, 3};
             m.meshVersionCounter = 3;
             m.debugDraw.emplace();
             m.debugDraw->spheres.radii = std::vector<float>{1};
         })},
        {protocol::WelcomeMessage::GetTypeInfo(), "tavik::dbg::protocol::WelcomeMessage", Message::GetTypeInfo(),
         R"({"coordinateSpace":{"axes":"FLU","unitsPerMeter":1},"scenes":{"handles":[],"names":[]}})", 8 + 8 + 16,
         Fill<protocol::WelcomeMessage>([](protocol::WelcomeMessage& m) {
             m.scenes.handles.resize(1);
             m.scenes.handles[0].value = 2;
             m.scenes.names = std::vector<tavik::DynamicString>{"Scene"};
             m.coordinateSpace.axes = tavik::CoordinateSpaceAxes::RUB;
             m.coordinateSpace.unitsPerMeter = 100;
         })},
    };
}

TEST(DebuggerProtocolMessages, NamesBasesAndDefaults) {
    for (const MessageRow& row : MessageRows()) {
        SCOPED_TRACE(row.name);
        const auto& info = static_cast<const Typlex::StructTypeInfo&>(*row.info);
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        // The id is computed from the full name, so renaming a type or its namespace changes its
        // id too.
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        EXPECT_FALSE(info.IsMemCopySafe());
        EXPECT_TRUE(info.IsSameOrDerivedFrom(row.base->typeId));
        EXPECT_TRUE(info.IsSameOrDerivedFrom(tavik::net::Message::GetTypeId()));
        // Reading the untyped pointer as a Message needs that base to sit at the start of the
        // object. The two checks below ask the object itself for its type and must get the row's
        // type, not Message.
        auto* message = static_cast<tavik::net::Message*>(info.New());
        EXPECT_EQ(message->GetFinalTypeInfo(), row.info);
        EXPECT_EQ(message->GetFinalTypeId(), info.typeId);
        if (row.defaultJson) {
            EXPECT_EQ(ToJson(info, message), row.defaultJson);
        }
        EXPECT_EQ(ToBytes(info, message).size(), row.defaultBytes);
        info.Delete(message);
        // the protocol version hashes this schema
        EXPECT_NE(info.TypeInfoToJson(false).find(std::string("\"") + row.name + "\""), std::string::npos);
    }
}

// Works on filled objects, since a reader that dropped a field left at its default would go
// unnoticed.
TEST(DebuggerProtocolMessages, RoundTripsThroughJsonBytesAndCopies) {
    for (const MessageRow& row : MessageRows()) {
        SCOPED_TRACE(row.name);
        void* message = row.info->New();
        row.fill(message);
        const std::string json = ToJson(*row.info, message);
        // Guards the table: a fill that changed nothing would make the round trip prove little. It
        // cannot tell that one field was forgotten, so a new reflected field needs its own line in
        // fill.
        if (row.defaultJson) {
            EXPECT_NE(json, row.defaultJson);
        }
        ExpectRoundTrips(*row.info, message);
        void* copy = row.info->Clone(message);
        ASSERT_NE(copy, nullptr);
        // Deleting the original before reading the copy tests that Clone made strings and arrays
        // of its own; shared buffers would be freed by now.
        row.info->Delete(message);
        EXPECT_EQ(ToJson(*row.info, copy), json);
        row.info->Delete(copy);
    }
}

// sendReply is a plain member outside the reflection data, so it stays local while mode travels.
TEST(DebuggerProtocolMessages, ScenesRequestsAreAnsweredUnlessTheLibraryMadeThem) {
    protocol::SceneStepRequest request;
    EXPECT_TRUE(request.sendReply);
    request.mode = tavik::dbg::StepMode::Play;
    request.sendReply = false;
    const std::vector<uint8_t> bytes = ToBytes(*protocol::SceneStepRequest::GetTypeInfo(), &request);
    // requestId, scene, then the present mode: 01 and the int32 1
    ASSERT_EQ(bytes.size(), 23u);
    // The last two zeros are the bools stepForward and restoreInitialState. With the 4 bytes of
    // the mode, the default 19 become 23.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()), std::vector<uint8_t>({1, 1, 0, 0, 0, 0, 0}));

    // the switch is not sent: a received request is answered
    auto* received = static_cast<protocol::SceneStepRequest*>(protocol::SceneStepRequest::GetTypeInfo()->New());
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
    EXPECT_TRUE(protocol::SceneStepRequest::GetTypeInfo()->DeserializeFromBytes(reader, received));
    // The sender had false; this true comes from construction in New, because reading leaves
    // unsent members alone.
    EXPECT_TRUE(received->sendReply);
    EXPECT_EQ(received->mode, tavik::dbg::StepMode::Play);
    // a copy keeps every member
    auto* copy = static_cast<protocol::SceneStepRequest*>(protocol::SceneStepRequest::GetTypeInfo()->Clone(&request));
    EXPECT_FALSE(copy->sendReply);
    protocol::SceneStepRequest::GetTypeInfo()->Delete(copy);
    protocol::SceneStepRequest::GetTypeInfo()->Delete(received);
}

// Offsets follow from the field order: requestId and scene fill 0 to 15, the absence byte is 16,
// and useVisualMesh comes last at 24, which leaves 17 to 23 for the float and the three other
// bools.
TEST(DebuggerProtocolMessages, DefaultSyncRequestUsesTheVisualMeshWithoutAutoSync) {
    protocol::SceneSyncRequest request;
    const std::string json = ToJson(*protocol::SceneSyncRequest::GetTypeInfo(), &request);
    EXPECT_NE(json.find("\"useVisualMesh\":true"), std::string::npos);
    EXPECT_EQ(json.find("enableAutoSync"), std::string::npos);
    const std::vector<uint8_t> bytes = ToBytes(*protocol::SceneSyncRequest::GetTypeInfo(), &request);
    ASSERT_EQ(bytes.size(), 25u);
    EXPECT_EQ(bytes[16], 0);  // enableAutoSync absent
    EXPECT_EQ(bytes[24], 1);  // useVisualMesh
}

// Two of the three oddities in the input count as issues: useVisualMesh is missing and syncMesh is
// unknown. enableAutoSync is missing as well, but an optional may be.
TEST(DebuggerProtocolMessages, ReadingReportsMissingAndUnknownFieldsButNotAbsentOptionals) {
    const Typlex::TypeInfo& info = *protocol::SceneSyncRequest::GetTypeInfo();
    protocol::SceneSyncRequest request;
    // Starts at -1 so that a lambda that did not run cannot pass for a count.
    int issues = -1;
    const std::string printed = tavik::test::CaptureLog([&] {
        issues = ReadJson(info, &request,
                          R"({"requestId":5,"scene":{"value":2},"syncActors":true,"syncDebugDraw":false,)"
                          R"("syncInterval":0.25,"syncMeshes":false,"syncMesh":true})", kReportBoth);
    });
    EXPECT_EQ(printed,
              "[Typlex] Missing json field 'useVisualMesh' in tavik::dbg::protocol::SceneSyncRequest object\n"
              "[Typlex] JSON data for object [tavik::dbg::protocol::SceneSyncRequest] contains unknown field name "
              "[syncMesh]. It may be a typo or it may be a field that was removed from the code. Please correct the "
              "JSON file or resave it. When resaved, any unsupported fields will be lost.\n");
    EXPECT_EQ(issues, 2);
    EXPECT_EQ(request.requestId, 5u);
    EXPECT_EQ(request.syncInterval, 0.25f);
    EXPECT_TRUE(request.syncActors);
    // The missing field left the member at its constructed value, true.
    EXPECT_TRUE(request.useVisualMesh);
    EXPECT_FALSE(request.enableAutoSync.has_value());
}

// Construction takes the time, so objects made 2 ms apart differ by at least 2,000,000 ns. A sleep
// may last longer, hence no upper limit on the difference.
TEST(DebuggerProtocolMessages, PingsReadTheSteadyClockWhenMade) {
    protocol::PingRequest first;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    protocol::PingRequest second;
    EXPECT_EQ(first.requestId, 0u);
    EXPECT_GE(second.sendTimeNs - first.sendTimeNs, 2'000'000u);
    const auto nowNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
    EXPECT_LE(second.sendTimeNs, nowNs);
    // A copy keeps the old reading; asking the clock again would give a time at least 2 ms later.
    auto* copy = static_cast<protocol::PingRequest*>(protocol::PingRequest::GetTypeInfo()->Clone(&first));
    EXPECT_EQ(copy->sendTimeNs, first.sendTimeNs);
    protocol::PingRequest::GetTypeInfo()->Delete(copy);

    // Without a request to answer, one clock reading serves as both times, so they match to the
    // nanosecond.
    protocol::PingReply reply;
    EXPECT_EQ(reply.requestId, 0u);
    EXPECT_GE(reply.sendTimeNs, second.sendTimeNs);
    EXPECT_EQ(reply.receiveTimeNs, reply.sendTimeNs);

    // An id with the top bit set shows that all 64 bits are carried over. The answer keeps the
    // request's id and sendTimeNs but reads the clock for receiveTimeNs, which is thus no earlier
    // than second.
    first.requestId = 0xfedcba9876543210ull;
    const protocol::PingReply answer(first);
    EXPECT_EQ(answer.requestId, first.requestId);
    EXPECT_EQ(answer.sendTimeNs, first.sendTimeNs);
    EXPECT_GE(answer.receiveTimeNs, second.sendTimeNs);
}

// The coordinate space travels as its memory image, padding included. It follows the two empty
// arrays of scenes (8 + 8), so axes starts at 16 and the double, at offset 8 in the struct, at 24.
TEST(DebuggerProtocolMessages, WelcomeCarriesTheCoordinateSpaceAsOneRawBlock) {
    auto* welcome = static_cast<protocol::WelcomeMessage*>(protocol::WelcomeMessage::GetTypeInfo()->New());
    EXPECT_EQ(welcome->coordinateSpace.axes, tavik::CoordinateSpaceAxes::FLU);
    EXPECT_EQ(welcome->coordinateSpace.unitsPerMeter, 1.0);
    welcome->coordinateSpace.axes = tavik::CoordinateSpaceAxes::RUB;
    const std::vector<uint8_t> bytes = ToBytes(*protocol::WelcomeMessage::GetTypeInfo(), welcome);
    ASSERT_EQ(bytes.size(), 32u);
    // Low byte first: the expected values assume a little-endian machine.
    EXPECT_EQ(bytes[16], 0x50);
    EXPECT_EQ(bytes[17], 0x01);
    double units;
    std::memcpy(&units, bytes.data() + 24, 8);
    EXPECT_EQ(units, 1.0);
    protocol::WelcomeMessage::GetTypeInfo()->Delete(welcome);
}

TEST(DebuggerProtocolMessages, OptionalWrappers) {
    const struct {
        const Typlex::TypeInfo* info;
        const char* name;
    } rows[] = {
        {TyplexTypeTraits<std::optional<bool>>::GetTypeInfo(), "std::optional<bool>"},
        {TyplexTypeTraits<std::optional<tavik::dbg::StepMode>>::GetTypeInfo(), "std::optional<tavik::dbg::StepMode>"},
        {TyplexTypeTraits<std::optional<tavik::DynamicArray<protocol::ActorSyncData>>>::GetTypeInfo(),
         "std::optional<tavik::DynamicArray<tavik::dbg::protocol::ActorSyncData>>"},
        {TyplexTypeTraits<std::optional<protocol::MeshSyncData>>::GetTypeInfo(),
         "std::optional<tavik::dbg::protocol::MeshSyncData>"},
        {TyplexTypeTraits<std::optional<tavik::DynamicArray<protocol::MeshSyncRanges>>>::GetTypeInfo(),
         "std::optional<tavik::DynamicArray<tavik::dbg::protocol::MeshSyncRanges>>"},
        {TyplexTypeTraits<std::optional<protocol::DbgDrawData>>::GetTypeInfo(),
         "std::optional<tavik::dbg::protocol::DbgDrawData>"},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(row.info->nameWithNamespace, row.name);
        EXPECT_EQ(row.info->coreType, Typlex::CT_optional);
    }
    // setting from nothing empties, setting from a value makes the optional hold a copy
    const auto& optional = static_cast<const Typlex::OptionalTypeInfo&>(*rows[3].info);
    // The wrapper picked above is rows[3], the optional MeshSyncData, and it takes untyped
    // pointers. If the rows are reordered, that index must still match the type of mesh and
    // source.
    std::optional<protocol::MeshSyncData> mesh;
    protocol::MeshSyncData source;
    source.connectivity = std::vector<int>{4, 5};
    optional.SetOptionalValue(&source, &mesh);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ(mesh->connectivity.size(), 2u);
    optional.SetOptionalValue(nullptr, &mesh);
    EXPECT_FALSE(mesh.has_value());
    EXPECT_EQ(optional.GetOptionalValue(static_cast<void*>(&mesh)), nullptr);
    EXPECT_EQ(optional.EnsureOptionalValue(&mesh), &*mesh);
}

}  // namespace debugger_protocol_test
