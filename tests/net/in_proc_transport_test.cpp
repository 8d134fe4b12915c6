/*
 * Drives server and client sockets joined inside one process and compares their callbacks with an
 * expected order. Journal turns the callbacks of both sides into one list of strings, so a test
 * can check how server and client events interleave. Expectations follow directly after the calls
 * with no waiting, because joins, sends and their callbacks have finished by the time the
 * outermost call returns. The last two tests capture failed checks instead and compare their
 * messages.
 */
#include <tavik_core/net/socket.h>

#include "support/assert_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace in_proc_transport_test {

using tavik::net::ClientEvent;
using tavik::net::ClientId;
using tavik::net::ClientSocket;
using tavik::net::ServerSocket;
using tavik::net::SocketStatus;

// Every callback of one server and its clients, as text, in the order they ran.
struct Journal {
    // One shared list for all watched sockets; separate lists would lose the order between server
    // and client entries.
    std::vector<std::string> entries;

    // The callbacks capture this, so a Journal must stay at its address and outlive the callbacks
    // of the sockets it watches.
    void Watch(ServerSocket& server) {
        server.SetClientCallback([this](ClientId id, ClientEvent event) {
            entries.push_back((event == ClientEvent::Connected ? "connected " : "disconnected ") + std::to_string(id));
        });
        server.SetReceiveCallback([this](ClientId id, const void* data, size_t size) {
            entries.push_back("server got " + std::to_string(id) + " " + std::string(static_cast<const char*>(data), size));
        });
    }
    // The name is captured by value, so a temporary such as the literal at the call sites may end
    // before the callbacks run. Statuses are logged as their integer values, which ties the
    // expected strings to the enum's numbering.
    void Watch(ClientSocket& client, const std::string& name) {
        client.SetStatusCallback([this, name](SocketStatus status) {
            entries.push_back(name + " status " + std::to_string(int(status)));
        });
        client.SetReceiveCallback([this, name](const void* data, size_t size) {
            entries.push_back(name + " got " + std::string(static_cast<const char*>(data), size));
        });
    }
};

using Entries = std::vector<std::string>;

TEST(InProcTransport, StoppedAndInProcServersReportNoPortOrClients) {
    ServerSocket server;
    EXPECT_EQ(server.GetPort(), 0);
    EXPECT_TRUE(server.GetClients().empty());
    // Sending on a server that was never started returns false, and the broadcast that follows has
    // to be harmless as well.
    EXPECT_FALSE(server.SendTo(1, "x", 1));
    server.Broadcast("x", 1);
    server.StartInProc(4, "in-proc");
    EXPECT_EQ(server.GetPort(), 0);
    // Identifiers count from 1, so 0 names no client.
    EXPECT_FALSE(server.SendTo(0, "x", 1));
    ClientSocket client;
    client.ConnectInProc(server);
    // The address and port start with values that cannot be the result, which shows that
    // GetAddress overwrites both even for an in-process connection.
    std::string address = "unset";
    uint16_t port = 9;
    client.GetAddress(address, port);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
}

TEST(InProcTransport, JoinReportsConnectedThenTheServerEventAndCountsFromOne) {
    ServerSocket server;
    Journal journal;
    journal.Watch(server);
    server.StartInProc(2, "");
    // Three clients for two places, so the last join has to be refused.
    ClientSocket a, b, c;
    journal.Watch(a, "a");
    journal.Watch(b, "b");
    journal.Watch(c, "c");
    a.ConnectInProc(server);
    b.ConnectInProc(server);
    c.ConnectInProc(server);  // full: refused without an event and without drawing an identifier
    EXPECT_EQ(journal.entries, (Entries{"a status 0", "a status 2", "connected 1", "b status 0", "b status 2",
                                        "connected 2", "c status 0", "c status 3"}));
    const auto clients = server.GetClients();
    EXPECT_EQ(std::vector<ClientId>(clients.begin(), clients.end()), (std::vector<ClientId>{1, 2}));
    // Frees a place for c. It then gets 3, not the freed 1: identifiers are not reused, and c's
    // earlier refusal used none up.
    a.Disconnect();
    c.ConnectInProc(server);
    EXPECT_EQ(server.GetClients().back(), 3u);
}

TEST(InProcTransport, ReplyFromTheServerCallbackArrivesRightAfterItReturns) {
    ServerSocket server;
    ClientSocket client;
    Entries entries;
    server.SetReceiveCallback([&](ClientId id, const void*, size_t) {
        // SendTo succeeds here, but the delivery waits until this callback has returned. The entry
        // pushed next therefore comes before "pong", although the reply was sent first.
        EXPECT_TRUE(server.SendTo(id, "pong", 4));
        entries.push_back("server callback done");
    });
    client.SetReceiveCallback([&](const void* data, size_t size) {
        entries.push_back(std::string(static_cast<const char*>(data), size));
    });
    server.StartInProc(1, "");
    client.ConnectInProc(server);
    // By the time Send returns, both the server's callback and the reply to the client have run,
    // so the list can be checked at once.
    EXPECT_TRUE(client.Send("ping", 4));
    EXPECT_EQ(entries, (Entries{"server callback done", "pong"}));
}

TEST(InProcTransport, SendFromTheConnectedReportFollowsTheServerEvent) {
    ServerSocket server;
    Journal journal;
    journal.Watch(server);
    server.StartInProc(1, "");
    ClientSocket client;
    client.SetStatusCallback([&](SocketStatus status) {
        journal.entries.push_back("status " + std::to_string(int(status)));
        // The client is told that it is connected before the server reports the join. A message
        // sent in between is accepted and held back, so the server sees "connected 1" before any
        // data from client 1.
        if (status == SocketStatus::Connected) {
            EXPECT_TRUE(client.Send("hi", 2));
        }
    });
    client.ConnectInProc(server);
    EXPECT_EQ(journal.entries, (Entries{"status 0", "status 2", "connected 1", "server got 1 hi"}));
}

TEST(InProcTransport, BroadcastFromACallbackIsQueuedPerClientInOrder) {
    ServerSocket server;
    Journal journal;
    server.SetReceiveCallback([&](ClientId, const void*, size_t) {
        // Both broadcasts happen while the handler runs, so they are queued. Each goes to a and b
        // before the next one starts, giving one, one, two, two rather than all of a's messages
        // first.
        server.Broadcast("one", 3);
        server.Broadcast("two", 3);
        journal.entries.push_back("handler done");
    });
    server.StartInProc(3, "");
    ClientSocket a, b;
    a.ConnectInProc(server);
    b.ConnectInProc(server);
    // Watching starts after the joins, so their status reports stay out of the expected list.
    journal.Watch(a, "a");
    journal.Watch(b, "b");
    a.Send("go", 2);
    EXPECT_EQ(journal.entries, (Entries{"handler done", "a got one", "b got one", "a got two", "b got two"}));
}

TEST(InProcTransport, VersionMismatchAndStoppedServerFailWithoutEvents) {
    ServerSocket server;
    Journal journal;
    journal.Watch(server);
    ClientSocket client;
    journal.Watch(client, "c");
    // The server has not been started, so the attempt goes through status 0 to status 3, and the
    // server reports nothing.
    client.ConnectInProc(server);  // not hosting
    server.SetVersion(7);
    server.StartInProc(4, "");
    client.Disconnect();
    // 8 against the server's 7. Versions have to match for a join, and a mismatch looks to the
    // client just like a stopped server.
    client.SetVersion(8);
    client.ConnectInProc(server);
    // The first two entries are the attempt on the stopped server, the third is Disconnect going
    // back to status 0, and the last two are the refused version.
    EXPECT_EQ(journal.entries, (Entries{"c status 0", "c status 3", "c status 0", "c status 0", "c status 3"}));
    client.Disconnect();
    client.SetVersion(7);
    client.ConnectInProc(server);
    EXPECT_EQ(server.GetClients()[0], 1u);  // refused joins drew no identifier
}

TEST(InProcTransport, StopReportsEveryClientThenFailsThem) {
    ServerSocket server;
    Journal journal;
    journal.Watch(server);
    server.StartInProc(4, "");
    ClientSocket a, b;
    a.ConnectInProc(server);
    b.ConnectInProc(server);
    journal.Watch(a, "a");
    journal.Watch(b, "b");
    // Drops the server's two "connected" entries, leaving only what Stop causes.
    journal.entries.clear();
    server.Stop();
    // The server reports all its disconnects first, in join order, and only then do the clients
    // get their failed status.
    EXPECT_EQ(journal.entries, (Entries{"disconnected 1", "disconnected 2", "a status 3", "b status 3"}));
    EXPECT_FALSE(a.Send("x", 1));
    a.Disconnect();
    b.Disconnect();
}

TEST(InProcTransport, ClientDisconnectReportsAndLaterSendsFail) {
    ServerSocket server;
    Journal journal;
    journal.Watch(server);
    server.StartInProc(4, "");
    ClientSocket client;
    client.ConnectInProc(server);
    journal.entries.clear();
    client.Disconnect();
    EXPECT_EQ(journal.entries, (Entries{"disconnected 1"}));
    // Identifier 1 was valid until the disconnect; afterwards sends fail from both ends.
    EXPECT_FALSE(server.SendTo(1, "x", 1));
    EXPECT_FALSE(client.Send("x", 1));
    EXPECT_EQ(client.GetStatus(), SocketStatus::Disconnected);
}

TEST(InProcTransport, StopAndDisconnectFromACallbackFailTheirCheck) {
    // Declared before the sockets, so it is destroyed after them and still collects during their
    // destructors.
    tavik::test::AssertCapture capture;
    ServerSocket server;
    ClientSocket client;
    // Runs inside the Send below, while the transport is delivering a message, which is when
    // Disconnect is refused.
    server.SetReceiveCallback([&](ClientId, const void*, size_t) { client.Disconnect(); });
    server.StartInProc(1, "");
    client.ConnectInProc(server);
    client.Send("x", 1);
    ASSERT_FALSE(capture.Messages().empty());
    EXPECT_EQ(capture.Messages()[0], "ClientSocket::Disconnect must not be called from a net callback.");
}

TEST(InProcTransport, SetVersionChecksFollowTheConnectionState) {
    tavik::test::AssertCapture capture;
    ServerSocket server;
    server.StartInProc(1, "");
    // The server is running, so this call fails its check. The same call after Stop adds no
    // message, and neither does SetDiscoveryPort.
    server.SetVersion(3);
    server.Stop();
    server.SetVersion(3);
    server.SetDiscoveryPort(9);
    ClientSocket client;
    // The server is stopped, so this attempt fails. A failed client still counts as in use:
    // SetVersion is refused until Disconnect has been called.
    client.ConnectInProc(server);
    client.SetVersion(1);
    client.Disconnect();
    client.SetVersion(1);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"ServerSocket::SetVersion must be called before Start / StartInProc",
                                                            "ClientSocket::SetVersion must be called before Connect / ConnectInProc"}));
}

}  // namespace in_proc_transport_test
