/*
 * Checks the reflection of the base network messages and that a message seen through its base
 * still names its real type. A table of request and reply types goes through one set of checks for
 * names, ancestry and default values. The second test fills in a request, checks its bytes, and
 * then clones and deletes it through the type info.
 */
#include <tavik_core/net/message.h>

#include "support/record_checks.h"

#include <memory>

namespace message_test {

using tavik::net::Message;
using tavik::net::ReplyMessage;
using tavik::net::RequestMessage;
using tavik::test::ExpectRoundTrips;
using tavik::test::ToBytes;
using tavik::test::ToJson;

const Typlex::StructTypeInfo& StructOf(const Typlex::TypeInfo* info) {
    return static_cast<const Typlex::StructTypeInfo&>(*info);
}

TEST(NetMessageReflection, BaseMessagesAndTheirFields) {
    EXPECT_STREQ(Message::GetTypeInfo()->nameWithNamespace, "tavik::net::Message");
    // With no fields in the base, the single field found in each derived type below is its
    // requestId.
    EXPECT_TRUE(StructOf(Message::GetTypeInfo()).fields.empty());
    // Messages have a virtual destructor and so a hidden type pointer, which is why raw copying is
    // ruled out even with no fields.
    EXPECT_FALSE(Message::GetTypeInfo()->IsMemCopySafe());
    const struct {
        const Typlex::TypeInfo* info;
        const char* name;
    } rows[] = {{RequestMessage::GetTypeInfo(), "tavik::net::RequestMessage"},
                {ReplyMessage::GetTypeInfo(), "tavik::net::ReplyMessage"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Typlex::StructTypeInfo& info = StructOf(row.info);
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        EXPECT_TRUE(info.IsSameOrDerivedFrom(Message::GetTypeId()));
        ASSERT_EQ(info.fields.size(), 1u);
        EXPECT_STREQ(info.fields[0]->name, "requestId");
        void* message = info.New();
        EXPECT_EQ(ToJson(info, message), R"({"requestId":0})");
        // Just the 8 bytes of requestId: the object's hidden type pointer is not written.
        EXPECT_EQ(ToBytes(info, message), std::vector<uint8_t>(8, 0));
        info.Delete(message);
    }
}

TEST(NetMessageReflection, MessagesNameTheirMostDerivedTypeAndRoundTrip) {
    RequestMessage request;
    request.requestId = 0x0102030405060708ull;
    // Goes through the base on purpose, so the answers must come from the object and not from the
    // declared type.
    const Message& asMessage = request;
    EXPECT_EQ(asMessage.GetFinalTypeInfo(), RequestMessage::GetTypeInfo());
    EXPECT_EQ(asMessage.GetFinalTypeId(), Typlex::ComputeTypeId("tavik::net::RequestMessage"));
    EXPECT_EQ(ToBytes(*RequestMessage::GetTypeInfo(), &request),
              std::vector<uint8_t>({8, 7, 6, 5, 4, 3, 2, 1}));
    ExpectRoundTrips(*RequestMessage::GetTypeInfo(), &request);

    // destroying through the type info runs the virtual destructor
    void* copy = RequestMessage::GetTypeInfo()->Clone(&request);
    EXPECT_EQ(static_cast<RequestMessage*>(copy)->requestId, request.requestId);
    // Clone's result is owned by the caller and goes back through the same type info.
    RequestMessage::GetTypeInfo()->Delete(copy);
}

}  // namespace message_test
