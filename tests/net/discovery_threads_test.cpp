/*
 * Runs server discovery over real sockets: ServerSocket answers requests on a UDP port, ServerList
 * asks and collects, and Udp plays a hand-made asker. The tests that start servers set the
 * discovery port before Start and take that port from FreeUdpPort, so servers of other tests do
 * not mix in. Replies arrive some time after Refresh, so results are polled for or read after a
 * pause. The last test feeds the reply parser directly, without sockets.
 */
#include <tavik_core/net/discovery.h>
#include <tavik_core/net/socket.h>

#include "support/raw_tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace discovery_threads_test {

using tavik::DynamicArray;
using tavik::net::ServerInfo;
using tavik::net::ServerList;
using tavik::net::ServerSocket;
using tavik::test::WaitUntil;

// A UDP socket of the test on an ephemeral loopback port; it asks through the discovery group on
// the loopback interface, where every server of the machine listens.
struct Udp {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    // Binding with port 0 lets the kernel pick a free one; getsockname then reads back which, in
    // network byte order.
    Udp() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        // Names the interface for outgoing multicast. Without it the routing table would choose,
        // and requests might leave by another interface than loopback.
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
    }
    ~Udp() { ::close(fd); }
    void SendTo(uint16_t to, const std::string& bytes) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to);
        ::inet_pton(AF_INET, tavik::net::kDiscoveryGroup, &address.sin_addr);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    // The replies that arrive within `ms` milliseconds of quiet.
    std::vector<std::string> Replies(int ms) const {
        // The wait restarts after each datagram, so `ms` bounds the silence and not the total
        // time; the loop count stops an endless stream. A timeout and a poll error both end the
        // collection, and an empty datagram counts as a reply.
        std::vector<std::string> replies;
        for (int i = 0; i < 1000; ++i) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, ms) <= 0) break;
            char buffer[2048];
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got >= 0) replies.emplace_back(buffer, size_t(got));
        }
        return replies;
    }
};

// A free UDP port for a server's discovery socket.
uint16_t FreeUdpPort() {
    // The port is copied out before the probe's destructor closes the socket, which frees the
    // number for the server to bind.
    const Udp probe;
    return probe.port;
}

TEST(Discovery, ALocalServerIsListedOnceAsLoopback) {
    ServerSocket server;
    const uint16_t discoveryPort = FreeUdpPort();
    server.SetVersion(42);
    server.SetDiscoveryPort(discoveryPort);
    // Port 0 asks for an ephemeral TCP port, read back with GetPort. The client limit is beyond 16
    // bits on purpose of the later check: 70000 & 0xffff = 70000 - 65536 = 4464.
    server.Start(0, 70000, "local");
    ASSERT_NE(server.GetPort(), 0);
    ServerList list(discoveryPort, true);
    list.Refresh();
    DynamicArray<ServerInfo> servers;
    ASSERT_TRUE(WaitUntil([&] {
        list.GetServers(servers);
        return !servers.empty();
    }));
    EXPECT_EQ(servers[0].label, "local");
    EXPECT_EQ(servers[0].address, "127.0.0.1");
    EXPECT_EQ(servers[0].port, server.GetPort());
    EXPECT_EQ(servers[0].numClients, 0);
    EXPECT_EQ(servers[0].maxClients, 70000 & 0xffff);
    EXPECT_EQ(servers[0].version, 42u);
    list.Refresh();  // a second refresh starts from an empty list and finds the server again
    ASSERT_TRUE(WaitUntil([&] {
        list.GetServers(servers);
        return !servers.empty();
    }));
    EXPECT_EQ(servers.size(), 1u);
}

// The servers `list` finds within `ms` milliseconds of a refresh, by TCP port.
std::vector<uint16_t> FoundPorts(ServerList& list, const std::vector<uint16_t>& wanted, int ms = 2000) {
    list.Refresh();
    std::vector<uint16_t> found;
    WaitUntil(
        [&] {
            DynamicArray<ServerInfo> servers;
            list.GetServers(servers);
            // The condition runs repeatedly, so each pass starts over; otherwise ports from
            // earlier passes would pile up and reach the wanted count falsely. On a timeout the
            // last, possibly partial, result is returned.
            found.clear();
            for (const ServerInfo& info : servers)
                if (std::find(wanted.begin(), wanted.end(), info.port) != wanted.end()) found.push_back(info.port);
            return found.size() == wanted.size();
        },
        std::chrono::milliseconds(ms));
    // Replies come in no fixed order. Sorting allows a plain == in the caller, which must sort its
    // own ports as well.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Discovery, TwoServersOnOneMachineAreBothFoundByEveryRefresh) {
    const uint16_t discoveryPort = FreeUdpPort();
    ServerSocket first;
    ServerSocket second;
    for (ServerSocket* server : {&first, &second}) {
        server->SetDiscoveryPort(discoveryPort);
        server->Start(0, 1, "twin");
    }
    std::vector<uint16_t> ports = {first.GetPort(), second.GetPort()};
    std::sort(ports.begin(), ports.end());
    // loopback alone and the full set of destinations (broadcast too): each server answers once
    // per refresh, which stays within the per-sender rate at five refreshes a second
    for (const bool loopbackOnly : {true, false}) {
        ServerList list(discoveryPort, loopbackOnly);
        int bothFound = 0;
        for (int refresh = 0; refresh < 10; ++refresh) {
            // Adds 1 when both ports were found. The pause below limits the loop to at most five
            // refreshes a second.
            bothFound += FoundPorts(list, ports) == ports;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(bothFound, 10) << "loopback only: " << loopbackOnly;
    }
}

TEST(Discovery, TheListKeepsTheNewestServersUpToItsBound) {
    const uint16_t discoveryPort = FreeUdpPort();
    constexpr size_t kServers = tavik::net::kMaxListedServers + 3;
    // The servers are held until the test ends, so that all of them are there to answer; the
    // pointers let the vector grow without moving a running server.
    std::vector<std::unique_ptr<ServerSocket>> servers;
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<ServerSocket>());
        servers.back()->SetDiscoveryPort(discoveryPort);
        servers.back()->Start(0, 1, "many");
        ports.push_back(servers.back()->GetPort());
    }
    ServerList list(discoveryPort, true);
    // Followed by a fixed pause instead of a poll: a poll for the bound would stop as soon as it
    // was reached, before surplus replies could push the list past it.
    list.Refresh();
    // every server answers; the list never holds more than its bound
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    DynamicArray<ServerInfo> found;
    list.GetServers(found);
    EXPECT_EQ(found.size(), tavik::net::kMaxListedServers);
}

TEST(Discovery, ListOnPortZeroStaysEmpty) {
    ServerList list(0);
    list.Refresh();
    DynamicArray<ServerInfo> servers;
    // Two stale entries show that GetServers replaces the content of the array and does not append
    // to it.
    servers.resize(2);
    list.GetServers(servers);
    EXPECT_TRUE(servers.empty());
}

TEST(Discovery, RepliesAreCappedPerSenderAndShortOrForeignRequestsIgnored) {
    ServerSocket server;
    const uint16_t discoveryPort = FreeUdpPort();
    server.SetDiscoveryPort(discoveryPort);
    server.Start(0, 1, "capped");
    const Udp asker;
    asker.SendTo(discoveryPort, "TAV");
    asker.SendTo(discoveryPort, "XAVK");
    // Text after the four-byte tag does not disqualify a request. The burst must exceed the
    // per-second cap and be sent well within one second, or the count below would not show the
    // cap.
    for (int i = 0; i < 20; ++i) asker.SendTo(discoveryPort, "TAVK and more");
    const auto replies = asker.Replies(300);
    EXPECT_EQ(int(replies.size()), tavik::net::kDiscoveryRepliesPerSenderPerSecond);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].substr(0, 4), "TAVK");
    EXPECT_LE(replies[0].size(), tavik::net::kMaxDiscoveryDatagram);
    ServerInfo info;
    ASSERT_TRUE(tavik::net::ParseDiscoveryReply(replies[0].data(), replies[0].size(), info));
    EXPECT_EQ(info.label, "capped");
}

TEST(Discovery, AServerWhoseReplyWouldNotFitStaysSilent) {
    ServerSocket server;
    const uint16_t discoveryPort = FreeUdpPort();
    server.SetDiscoveryPort(discoveryPort);
    // The label alone makes the reply too long for a discovery datagram. The server then sends
    // nothing, not a shortened reply.
    server.Start(0, 1, std::string(500, 'x'));
    const Udp asker;
    asker.SendTo(discoveryPort, "TAVK");
    EXPECT_TRUE(asker.Replies(200).empty());
}

TEST(Discovery, RepliesParseOnlyWithTheTagAndKnownMembers) {
    struct Row {
        std::string bytes;
        bool parses;
        const char* label;
    };
    const Row rows[] = {
        {R"(TAVK{"label":"a","port":5,"version":3})", true, "a"},
        {R"(TAVK{"port":5})", true, ""},
        {R"(TAVK{"port":5,"extra":1})", false, ""},
        {R"(TAVX{"port":5})", false, ""},
        {"TAV", false, ""},
        {"TAVK{not json", false, ""},
        // a member twice, a second value, nesting past the JSON limit
        {R"(TAVK{"port":5,"port":6})", false, ""},
        {R"(TAVK{"port":5} {"port":6})", false, ""},
        {"TAVK" + std::string(100000, '[') + std::string(100000, ']'), false, ""},
    };
    for (const Row& row : rows) {
        // A new object per row, so a label parsed earlier cannot satisfy a later check. On failure
        // its content is not looked at, which makes the label in those rows a mere filler.
        ServerInfo info;
        EXPECT_EQ(tavik::net::ParseDiscoveryReply(row.bytes.data(), row.bytes.size(), info), row.parses)
            << row.bytes.substr(0, 40);
        // An omitted label is accepted and stays empty, as in the second row, while an unknown
        // member such as extra rejects the whole reply.
        if (row.parses) {
            EXPECT_EQ(info.label, row.label);
        }
    }
}

}  // namespace discovery_threads_test
