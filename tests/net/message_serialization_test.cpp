/*
 * Pins down the byte form of network messages, the errors for malformed ones, and how the message
 * server handles both. Expected bytes are built by hand with PutLe or through a second writer, so
 * the serializer is not compared with itself alone. DecodeError runs a buffer through decoding
 * with a small lookup table and returns the error text. The server tests send such buffers over an
 * in-process connection, where replies arrive before Send returns.
 */
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/net/message_server.h>
#include <tavik_core/net/server_info.h>

#include "support/log_capture.h"

#include <typlex/type_id.h>
#include <typlex/type_info_schema.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace message_serialization_test {

namespace protocol = tavik::dbg::protocol;
using tavik::DynamicArray;
using tavik::Error;
using tavik::net::ClientId;
using tavik::net::DeserializeMessage;
using tavik::net::Message;
using tavik::net::SerializeMessage;
using Bytes = std::vector<uint8_t>;

// Appends the low count bytes of value, lowest first: 77 with count 8 gives 4d and seven zeros.
// count must not exceed 8, since a shift by 64 or more is undefined.
void PutLe(Bytes& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

// Knows just four message types. An id outside them gives null, which the decoder turns into
// "Unknown message type".
const Typlex::TypeInfo* LookupProtocol(Typlex::TypeId id) {
    for (const Typlex::TypeInfo* type :
         {protocol::PingRequest::GetTypeInfo(), protocol::LogMessage::GetTypeInfo(),
          protocol::SceneStepRequest::GetTypeInfo(), protocol::SceneSyncReply::GetTypeInfo()})
        if (type->typeId == id) return type;
    return nullptr;
}

// Copies the result into a std::vector, which the tests can compare, index and edit.
Bytes Serialize(const Message& message) {
    DynamicArray<uint8_t> bytes;
    SerializeMessage(message, bytes);
    return Bytes(bytes.begin(), bytes.end());
}

// The error of decoding `bytes`, or "" when it decodes.
std::string DecodeError(const Bytes& bytes) {
    Error error;
    // An empty row passes a null pointer explicitly, since data() of an empty vector may or may
    // not be null.
    Message* message = DeserializeMessage(bytes.empty() ? nullptr : bytes.data(), bytes.size(), LookupProtocol, error);
    tavik::net::DeleteMessage(message);
    // Holds the two results together: a null message must come with an error, and a decoded one
    // without.
    EXPECT_EQ(message == nullptr, !error.IsOK());
    return error.IsOK() ? "" : error.message;
}

// 24 bytes in all: 8 for the type id and 8 for each of the two fields. The server tests send the
// same buffer as a real request.
Bytes PingBytes() {
    // id, then requestId and sendTimeNs, all little-endian
    Bytes bytes;
    PutLe(bytes, Typlex::ComputeTypeId("tavik::dbg::protocol::PingRequest"), 8);
    PutLe(bytes, 77, 8);
    PutLe(bytes, 0x0102030405060708ull, 8);
    return bytes;
}

TEST(MessageSerialization, PingIsItsTypeIdThenItsFieldsLittleEndian) {
    protocol::PingRequest ping;
    ping.requestId = 77;
    ping.sendTimeNs = 0x0102030405060708ull;
    EXPECT_EQ(Serialize(ping), PingBytes());
    DynamicArray<uint8_t> reused;
    // Filled with 100 bytes of other content, so the check fails if SerializeMessage appends or
    // leaves old bytes behind instead of replacing them.
    reused.resize(100, 0xee);
    SerializeMessage(ping, reused);
    EXPECT_EQ(Bytes(reused.begin(), reused.end()), PingBytes());

    Error error;
    // The buffer is a temporary that ends with this statement, so the fields checked below must
    // have been copied out of it.
    Message* decoded = DeserializeMessage(PingBytes().data(), PingBytes().size(), LookupProtocol, error);
    ASSERT_NE(decoded, nullptr);
    // The casts below are unchecked; this assertion makes sure that the object really is a
    // PingRequest.
    ASSERT_EQ(decoded->GetFinalTypeId(), protocol::PingRequest::GetTypeInfo()->typeId);
    EXPECT_EQ(static_cast<protocol::PingRequest*>(decoded)->requestId, 77u);
    EXPECT_EQ(static_cast<protocol::PingRequest*>(decoded)->sendTimeNs, 0x0102030405060708ull);
    tavik::net::DeleteMessage(decoded);
}

TEST(MessageSerialization, RefusedPayloadsNameTheirFault) {
    Bytes nine = PingBytes();
    nine.push_back(0);
    Bytes short1 = PingBytes();
    short1.pop_back();
    Bytes unknown;
    // A real type id, but of a type that LookupProtocol does not list. The buffer is exactly 8
    // bytes, enough for the id to be read and looked up.
    PutLe(unknown, tavik::net::ServerInfo::GetTypeInfo()->typeId, 8);

    protocol::LogMessage log;
    log.message = "hello";
    Bytes badChannel = Serialize(log);
    // Offset 8 is just after the type id. The lowest byte of the int32 comes first, so the channel
    // becomes 7.
    badChannel[8] = 7;  // the channel, an int32 with items 0 to 3
    Bytes hugeString = Serialize(log);
    // The string length follows the 8-byte id and the 4-byte channel, hence offset 12. All bits
    // set claims 2^64 - 1 characters, a value that could wrap round if it were added to a
    // position.
    std::memset(hugeString.data() + 12, 0xff, 8);  // the message's length

    protocol::SceneStepRequest step;
    Bytes badBool = Serialize(step);
    // Guards the fixed offsets below. With the mode absent only its presence byte is written, at
    // 16 after the id, so stepForward is at 17.
    ASSERT_EQ(badBool.size(), 8u + 19u);
    badBool[8 + 17] = 2;  // stepForward
    Bytes badPresence = Serialize(step);
    badPresence[8 + 16] = 2;  // the mode's presence byte, with the value behind it
    // Adds the four value bytes that a present mode would have. The length then fits, and the
    // presence byte 2 is the one thing wrong.
    badPresence.insert(badPresence.begin() + 8 + 17, {1, 0, 0, 0});
    Bytes badMode = badPresence;
    badMode[8 + 16] = 1;
    badMode[8 + 17] = 9;  // StepMode has items 0 to 2
    // Differs from badMode in one byte and must decode. That proves the inserted layout right, so
    // badMode is refused for its value 9 and not for its shape.
    Bytes goodMode = badMode;
    goodMode[8 + 17] = 2;

    struct Row {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    const Row rows[] = {
        {"empty", {}, "Null message buffer"},
        {"seven bytes", Bytes(7, 0), "Insufficient message size"},
        {"unregistered id", unknown, "Unknown message type"},
        {"one byte missing", short1, "Malformed message payload"},
        {"one byte extra", nine, "Trailing bytes in message payload"},
        {"enum without item", badChannel, "Malformed message payload"},
        {"string longer than the payload", hugeString, "Malformed message payload"},
        {"bool byte 2", badBool, "Malformed message payload"},
        {"presence byte 2", badPresence, "Malformed message payload"},
        {"step mode 9", badMode, "Malformed message payload"},
        {"step mode 2", goodMode, ""},
    };
    for (const Row& row : rows) EXPECT_EQ(DecodeError(row.bytes), row.error) << row.name;
}

TEST(MessageSerialization, ArrayCountBeyondThePayloadIsRefusedBeforeReserving) {
    protocol::SceneSyncReply reply;
    reply.actors.emplace();
    // One actor gives a count of 1, which the assertion below uses to confirm that countAt really
    // is the position of the count.
    reply.actors->resize(1);
    Bytes bytes = Serialize(reply);
    // requestId, scene, error length: then the presence byte of actors and their count
    const size_t countAt = 8 + 8 + 8 + 8 + 1;
    ASSERT_GT(bytes.size(), countAt + 8);
    ASSERT_EQ(bytes[countAt], 1);
    // Claims 0x7f7f7f7f7f7f7f7f actors with about one actor's bytes behind the count. Space
    // reserved for that number could not be allocated, so the count has to be judged against the
    // bytes that are left.
    std::memset(bytes.data() + countAt, 0x7f, 8);
    EXPECT_EQ(DecodeError(bytes), "Malformed message payload");
}

// A sink without memory of its own, so arrays of records come field by field.
class PieceWriter final : public Typlex::StreamWriter {
public:
    // Keeps a reference, so the vector must outlive the writer.
    explicit PieceWriter(Bytes& bytes) : _bytes(bytes) {}
    // Appends, so bytes already in the vector, such as a type id, stay in front. It never reports
    // failure.
    bool Write(const void* data, size_t numBytes) override {
        _bytes.insert(_bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + numBytes);
        return true;
    }

private:
    Bytes& _bytes;
};

// The actors of a sync reply are written in place as one run per plain stretch: the bytes are the
// field-by-field form, and they decode back to a reply of the same bytes.
TEST(MessageSerialization, SyncRepliesAreTheirFieldByFieldBytes) {
    protocol::SceneSyncReply reply;
    reply.requestId = 12;
    reply.actors.emplace();
    reply.actors->resize(4);
    for (size_t i = 0; i < 4; ++i) {
        protocol::ActorSyncData& actor = (*reply.actors)[i];
        actor.type = i % 2 ? tavik::ActorType::Rigid : tavik::ActorType::Articulated;
        actor.handle.value = 100 + i;
        actor.parent.value = i;
        // Lengths 0, 70, 140 and 210 put strings of different sizes, one of them empty, between
        // the fixed-size fields, so the plain stretches do not line up from one actor to the next.
        actor.name.assign(i * 70, char('a' + i));
        actor.position = {float(i), -1.0f, 2.5f};
        actor.rotation = {0, 0, float(i), 1};
        actor.isStatic = i == 2;
    }
    Bytes expected;
    // The type info writes the fields alone; the id in front belongs to the message form and is
    // added by hand.
    PutLe(expected, protocol::SceneSyncReply::GetTypeInfo()->typeId, 8);
    PieceWriter pieces(expected);
    ASSERT_TRUE(protocol::SceneSyncReply::GetTypeInfo()->SerializeToBytes(&reply, pieces));
    const Bytes bytes = Serialize(reply);
    EXPECT_EQ(bytes, expected);

    Error error;
    Message* back = DeserializeMessage(bytes.data(), bytes.size(), LookupProtocol, error);
    ASSERT_NE(back, nullptr) << error.message;
    // Serializing the decoded reply again compares all its fields at once.
    EXPECT_EQ(Serialize(*back), bytes);
    tavik::net::DeleteMessage(back);
}

// A server and one client joined to it in process. The callbacks capture this, so the fixture must
// not be copied or moved. The client is declared after the server and so is destroyed before it.
struct ServerFixture {
    tavik::net::MessageServer server;
    tavik::net::ClientSocket client;
    std::vector<Bytes> received;

    ServerFixture() {
        server.Register<protocol::PingRequest>([this](ClientId client, protocol::PingRequest&& request) {
            server.SendTo(client, protocol::PingReply(request));
        });
        // An empty handler still makes the type known, so its messages decode and are then dropped
        // without a warning.
        server.Register<protocol::LogMessage>({});
        server.StartInProc(1, "test");
        client.SetReceiveCallback([this](const void* data, size_t size) {
            // Copies the bytes, so a test can look at them after the callback has returned.
            received.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        });
        client.ConnectInProc(server.GetSocket());
    }
};

TEST(MessageServer, AnswersPingsAndWarnsOnceperRefusedFrame) {
    tavik::test::LogCapture capture;
    ServerFixture fixture;
    Bytes ping = PingBytes();
    ASSERT_TRUE(fixture.client.Send(ping.data(), ping.size()));
    ASSERT_EQ(fixture.received.size(), 1u);
    Bytes expected;
    PutLe(expected, protocol::PingReply::GetTypeInfo()->typeId, 8);
    PutLe(expected, 77, 8);
    PutLe(expected, 0x0102030405060708ull, 8);
    // The reply has its own type id but carries the request's id and send time back unchanged.
    EXPECT_EQ(fixture.received[0], expected);

    protocol::LogMessage log;
    const Bytes logBytes = Serialize(log);
    fixture.client.Send(logBytes.data(), logBytes.size());  // registered without handler: dropped silently
    // One byte too many turns the valid ping into a frame that fails to decode.
    ping.push_back(1);
    fixture.client.Send(ping.data(), ping.size());
    // Still just the first ping's reply: neither the log message nor the broken frame was
    // answered.
    EXPECT_EQ(fixture.received.size(), 1u);
    EXPECT_EQ(capture.Texts(tavik::LogChannel::Warning),
              (std::vector<std::string>{
                  "[Server] Received an invalid network message. Ignoring. Error: Trailing bytes in message payload\n"}));
    tavik::EnableLogChannel(tavik::LogChannel::Warning, false);
    fixture.client.Send(ping.data(), ping.size());
    // The channel switch is not part of this test's objects, so it has to be turned on again or
    // later tests would miss warnings.
    tavik::EnableLogChannel(tavik::LogChannel::Warning, true);
    EXPECT_EQ(capture.Texts(tavik::LogChannel::Warning).size(), 1u);
}

TEST(MessageServer, VersionFollowsTheRegisteredTypesNotTheirOrder) {
    tavik::net::MessageServer a, b, c;
    a.Register<protocol::PingRequest>({});
    a.Register<protocol::LogMessage>({});
    b.Register<protocol::LogMessage>({});
    // Differs from a in order and in having a handler; neither may change the hash.
    b.Register<protocol::PingRequest>([](ClientId, protocol::PingRequest&&) {});
    c.Register<protocol::PingRequest>({});
    // Asking twice must give the same value, so calculating the hash may not alter what the next
    // call sees.
    EXPECT_EQ(a.CalcProtocolVersionHash(), a.CalcProtocolVersionHash());
    EXPECT_EQ(a.CalcProtocolVersionHash(), b.CalcProtocolVersionHash());
    EXPECT_NE(a.CalcProtocolVersionHash(), c.CalcProtocolVersionHash());
    // the hash of the sorted compact schema, computed independently of the dispatcher's table
    const Typlex::TypeInfo* sorted[] = {protocol::LogMessage::GetTypeInfo(), protocol::PingRequest::GetTypeInfo()};
    const std::string json = Typlex::TypeInfoListToJson(sorted, 2, false);
    EXPECT_EQ(a.CalcProtocolVersionHash(), Typlex::CalcHash64(json.data(), json.size()));
}

}  // namespace message_serialization_test
