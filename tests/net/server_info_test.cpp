/*
 * Checks how a server description is written to JSON and bytes, and which allocator its strings
 * use. JSON lists the members alphabetically while the bytes follow declaration order, so the
 * expected texts and arrays are ordered differently. The last test puts a string on a counting
 * allocator and follows it through a clone and a JSON read.
 */
#include <tavik_core/net/server_info.h>

#include "support/counting_allocator.h"
#include "support/record_checks.h"

namespace server_info_test {

using tavik::net::ServerInfo;
using tavik::test::ExpectRoundTrips;
using tavik::test::kReportBoth;
using tavik::test::ReadJson;
using tavik::test::ToBytes;
using tavik::test::ToJson;

TEST(ServerInfoReflection, DefaultIsEmptyAndZero) {
    const Typlex::TypeInfo& info = *ServerInfo::GetTypeInfo();
    EXPECT_STREQ(info.nameWithNamespace, "tavik::net::ServerInfo");
    auto* server = static_cast<ServerInfo*>(info.New());
    EXPECT_EQ(ToJson(info, server), R"({"address":"","label":"","maxClients":0,"numClients":0,"port":0,"version":0})");
    // two empty strings (count only), three uint16, one uint64
    EXPECT_EQ(ToBytes(info, server).size(), 8u + 8u + 3 * 2u + 8u);
    info.Delete(server);
}

TEST(ServerInfoReflection, DiscoveryAnswerRoundTripsAndFieldsFollowTheDeclaredOrder) {
    const Typlex::TypeInfo& info = *ServerInfo::GetTypeInfo();
    // versions from 2^63 up are written as negative JSON integers
    ServerInfo server;
    server.label = "Tavik";
    server.port = 0x1ca2;
    server.numClients = 1;
    server.maxClients = 0xffff;
    // This is 2^63 + 1. Read as a signed 64-bit number it is -9223372036854775807, the value
    // expected in the JSON.
    server.version = 0x8000000000000001ull;
    EXPECT_EQ(ToJson(info, &server),
              R"({"address":"","label":"Tavik","maxClients":65535,"numClients":1,"port":7330,"version":-9223372036854775807})");
    const std::vector<uint8_t> bytes = ToBytes(info, &server);
    // Label length 5 and its characters, address length 0, then port, client count, maximum and
    // version: 8 + 5 + 8 + 6 + 8 = 35 bytes.
    const std::vector<uint8_t> expected = {5, 0, 0, 0, 0, 0, 0, 0, 'T', 'a', 'v', 'i', 'k', 0, 0, 0, 0, 0, 0, 0, 0,
                                           0xa2, 0x1c, 1, 0, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(bytes, expected);
    ExpectRoundTrips(info, &server);
}

TEST(ServerInfoReflection, ACopyKeepsTheSourcesAllocatorAndReadingKeepsTheTargets) {
    const Typlex::TypeInfo& info = *ServerInfo::GetTypeInfo();
    // Declared before server, whose label takes memory from it and must be destroyed first.
    tavik::test::CountingAllocator allocator;
    ServerInfo server;
    // The text has to exceed the inline buffer, or the string would never ask its allocator for
    // memory.
    tavik::test::RebuildStringOn(server.label, "a label longer than the inline buffer", &allocator);
    auto* copy = static_cast<ServerInfo*>(info.Clone(&server));
    EXPECT_EQ(copy->label.get_allocator().allocator(), &allocator);
    EXPECT_EQ(copy->label, server.label);
    info.Delete(copy);

    // The new label is long as well. Reading must assign into the existing string, since replacing
    // it with a new one could lose the allocator.
    EXPECT_EQ(ReadJson(info, &server,
                             R"({"address":"10.0.0.2","label":"another label longer than the buffer","maxClients":4,"numClients":0,"port":1,"version":2})", kReportBoth),
              0);
    EXPECT_EQ(server.label.get_allocator().allocator(), &allocator);
    EXPECT_EQ(server.address, "10.0.0.2");
}

}  // namespace server_info_test
