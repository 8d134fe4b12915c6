/*
 * Exercises the TCP transport over real loopback connections: the hello bytes, framing, queue
 * bound, client slots, restart and thread names. Most tests start a Server, whose callbacks record
 * events and frames under one mutex, and drive it with a raw peer that writes the wire bytes
 * itself or with a library client. Where the client is under test, a plain listening socket can
 * take the server's place. The network work runs on other threads, so tests wait for an event
 * count, a frame count or a status before they look at results.
 */
#include <tavik_core/net/socket.h>
#include <tavik_core/net/tcp_wire.h>

#include "support/assert_capture.h"
#include "support/log_capture.h"
#include "support/raw_tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace tcp_transport_threads_test {

using tavik::net::ClientEvent;
using tavik::net::ClientId;
using tavik::net::ClientSocket;
using tavik::net::kMaxMessageSize;
using tavik::net::ServerSocket;
using tavik::net::SocketStatus;
using tavik::test::RawTcp;
using tavik::test::WaitUntil;
using Bytes = std::vector<uint8_t>;

// Eight different bytes, so a hello that wrote them in the wrong order would not match the
// expected 0x11 to 0x88.
constexpr uint64_t kVersion = 0x1122334455667788ull;

// A TCP server on loopback with its events and received frames recorded.
struct Server {
    // Guards events and frames, which the callbacks append to while the test thread reads through
    // the accessors below.
    std::mutex mutex;
    std::vector<std::pair<ClientId, ClientEvent>> events;
    std::vector<std::pair<ClientId, Bytes>> frames;
    // Starts true and is only ever cleared, by an empty message that comes with a non-null
    // pointer. It says something only once an empty frame has arrived.
    bool sawNullForEmpty = true;
    ServerSocket socket;  // last: its teardown still reports to the members above

    // The version and both callbacks are in place before Start, so even a client that connects at
    // once is checked and recorded. Port 0 lets the system pick a free port, which the tests read
    // back through Port().
    explicit Server(int maxClients = 4) {
        socket.SetVersion(kVersion);
        socket.SetClientCallback([this](ClientId id, ClientEvent event) {
            std::lock_guard lock(mutex);
            events.emplace_back(id, event);
        });
        socket.SetReceiveCallback([this](ClientId id, const void* data, size_t size) {
            std::lock_guard lock(mutex);
            if (size == 0 && data != nullptr) sawNullForEmpty = false;
            const auto* bytes = static_cast<const uint8_t*>(data);
            // An empty message is stored as an empty vector without touching the pointer, which is
            // expected to be null then.
            frames.emplace_back(id, size ? Bytes(bytes, bytes + size) : Bytes());
        });
        socket.Start(0, maxClients, "test");
    }
    uint16_t Port() const { return socket.GetPort(); }
    // The tests poll this count; once it reaches n, the entries below n are complete and can be
    // read with Event.
    size_t NumEvents() {
        std::lock_guard lock(mutex);
        return events.size();
    }
    size_t NumFrames() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Copies taken under the mutex: the receive threads append while the test reads.
    std::pair<ClientId, ClientEvent> Event(size_t i) {
        std::lock_guard lock(mutex);
        return events.at(i);
    }
    // Needs at least one recorded event, since back() on an empty vector is undefined; Event and
    // Frame throw on a bad index instead.
    std::pair<ClientId, ClientEvent> LastEvent() {
        std::lock_guard lock(mutex);
        return events.back();
    }
    Bytes Frame(size_t i) {
        std::lock_guard lock(mutex);
        return frames.at(i).second;
    }
};

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    // 131 is odd, so i * 131 runs through all 256 byte values before it repeats. The i >> 13 term
    // adds one for each 8192 bytes: byte 0 is 0 but byte 8192 is 1, so a block that arrives twice
    // or out of place shows up in the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + (i >> 13));
    return bytes;
}

// A listening socket of the test's own on loopback.
struct RawListener {
    // Bound to port 0 in the constructor, so the system chooses the port. Connections complete in
    // the listen backlog even before Accept is called.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;

    RawListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::listen(fd, 4);
        // The chosen port is known only to the system until getsockname fills it in, in network
        // byte order.
        socklen_t size = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    // Closes whatever fd holds, so a test that closes the socket early must set fd to -1;
    // otherwise this could close an unrelated descriptor that got the same number.
    ~RawListener() { ::close(fd); }
    // Blocks until a connection is there. The returned peer has adopted the accepted descriptor.
    RawTcp Accept() {
        RawTcp peer;
        peer.Adopt(::accept(fd, nullptr, nullptr));
        return peer;
    }
};

TEST(TcpTransport, ClientSendsTheHelloThenTheMessagesQueuedWhileConnecting) {
    RawListener listener;
    ClientSocket client;
    client.SetVersion(kVersion);
    client.Connect("127.0.0.1", listener.port);
    // queued before the connection stands: they follow the hello in order
    for (const char* text : {"first", "", "third"}) EXPECT_TRUE(client.Send(text, std::strlen(text)));
    RawTcp peer = listener.Accept();
    Bytes hello(16);
    ASSERT_TRUE(peer.ReadAll(hello.data(), 16));
    // Four magic letters, a 32-bit 1 and the 64-bit version, both high byte first: 4 + 4 + 8 = 16
    // bytes.
    EXPECT_EQ(hello, (Bytes{'T', 'V', 'N', 'T', 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    Bytes payload;
    for (const char* text : {"first", "", "third"}) {
        // The empty text in the middle must arrive as a frame of its own, neither dropped nor
        // merged with its neighbours.
        ASSERT_TRUE(peer.ReadFrame(payload));
        EXPECT_EQ(std::string(payload.begin(), payload.end()), text);
    }
    EXPECT_TRUE(WaitUntil([&] { return client.GetStatus() == SocketStatus::Connected; }));
    std::string address;
    uint16_t port = 0;
    client.GetAddress(address, port);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, listener.port);
    // the peer closing the connection fails the client, which stays failed
    peer.Close();
    EXPECT_TRUE(WaitUntil([&] { return client.GetStatus() == SocketStatus::Failed; }));
    // A failed client refuses new messages instead of queueing them for a later connection.
    EXPECT_FALSE(client.Send("late", 4));
}

TEST(TcpTransport, FramesOfZeroAndOfTheMaximumSizeCrossBothWays) {
    Server server;
    RawTcp raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    ASSERT_TRUE(raw.SendHello(kVersion));
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 1; }));
    EXPECT_EQ(server.Event(0), std::make_pair(ClientId(1), ClientEvent::Connected));
    // Exactly the cap of 67108864 bytes, the largest payload that still has to pass.
    const Bytes big = Pattern(kMaxMessageSize);
    ASSERT_TRUE(raw.SendFrame(nullptr, 0));
    ASSERT_TRUE(raw.SendFrame(big.data(), big.size()));
    ASSERT_TRUE(WaitUntil([&] { return server.NumFrames() == 2; }));
    EXPECT_TRUE(server.Frame(0).empty());
    // Read without the lock, but only after both frames were counted, so the callback for the
    // empty one is done.
    EXPECT_TRUE(server.sawNullForEmpty);
    EXPECT_TRUE(server.Frame(1) == big);

    tavik::test::LogCapture log;
    // The size given is one more than big holds, so the refusal has to come before any of the data
    // is read.
    EXPECT_FALSE(server.socket.SendTo(1, big.data(), big.size() + 1));  // refused; the connection stays
    Bytes empty, payload;
    bool read = false;
    // the peer reads while the server writes: 64 MiB exceed what the socket buffers hold
    std::thread reader([&] { read = raw.ReadFrame(empty) && raw.ReadFrame(payload); });
    // A length of zero sends an empty frame even though the pointer is not null.
    EXPECT_TRUE(server.socket.SendTo(1, big.data(), 0));
    EXPECT_TRUE(server.socket.SendTo(1, big.data(), big.size()));
    // The join comes first because the reader thread writes read, empty and payload without a
    // lock.
    reader.join();
    ASSERT_TRUE(read);
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(payload == big);
    const auto errors = log.Texts(tavik::LogChannel::Error);
    // An earlier test in the same process may already have used up the one line, so an empty list
    // passes too.
    ASSERT_LE(errors.size(), 1u);  // once per process
    if (!errors.empty()) {
        EXPECT_EQ(errors[0], "tavik::net: refusing to send oversized message (67108865 bytes > 67108864 byte cap)\n");
    }
}

TEST(TcpTransport, ALengthOneByteOverTheCapClosesTheConnection) {
    Server server;
    RawTcp raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    ASSERT_TRUE(raw.SendHello(kVersion));
    // Only the header goes out and no payload follows: the server has to close on the announced
    // length alone, without waiting for the bytes.
    ASSERT_TRUE(raw.SendAll(tavik::test::FrameHeader(kMaxMessageSize + 1)));
    EXPECT_TRUE(raw.ClosedWithoutData());
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 2; }));
    EXPECT_EQ(server.Event(1), std::make_pair(ClientId(1), ClientEvent::Disconnected));
    EXPECT_TRUE(server.socket.GetClients().empty());
}

TEST(TcpTransport, SendingOnlyQueuesAndAClientPastItsQueueBoundIsDisconnectedWithOneLine) {
    // Declared before the server and so destroyed after it, which lets the capture cover the
    // server's whole life.
    tavik::test::LogCapture log;
    Server server;
    RawTcp raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    ASSERT_TRUE(raw.SendHello(kVersion));
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 1; }));
    // the peer reads nothing: each send returns at once, until the queue would pass its bound
    const Bytes big = Pattern(kMaxMessageSize);
    // The first message of 64 MiB is accepted into the queue. The peer reads none of it, so the
    // second would pass the bound; it is refused, and that refusal also disconnects the client.
    EXPECT_TRUE(server.socket.SendTo(1, big.data(), big.size()));
    EXPECT_FALSE(server.socket.SendTo(1, big.data(), big.size()));
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 2; }));
    EXPECT_EQ(server.Event(1), std::make_pair(ClientId(1), ClientEvent::Disconnected));
    const auto warnings = log.Texts(tavik::LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("tavik::net: client 1 let more than"), std::string::npos) << warnings[0];
    // The id is no longer a client after the disconnect, so even one byte is refused.
    EXPECT_FALSE(server.socket.SendTo(1, "x", 1));
}

TEST(TcpTransport, BadHellosAreClosedWithoutAByteOrAnEvent) {
    Server server;
    struct Row {
        const char* name;
        Bytes hello;
    };
    // Each row spoils a single field of an otherwise valid hello, so a refusal can only come from
    // that field.
    Bytes badMagic = tavik::test::HelloBytes(kVersion);
    badMagic[0] = 'X';
    const Row rows[] = {
        {"other protocol version", tavik::test::HelloBytes(kVersion + 1)},
        {"hello version 2", tavik::test::HelloBytes(kVersion, 2)},
        {"bad magic", badMagic},
    };
    for (const Row& row : rows) {
        RawTcp raw;
        ASSERT_TRUE(raw.Connect(server.Port()));
        ASSERT_TRUE(raw.SendAll(row.hello));
        // Waits for the server to close, so by the end of the loop it has judged each hello and
        // the event count of zero means something.
        EXPECT_TRUE(raw.ClosedWithoutData()) << row.name;
    }
    EXPECT_EQ(server.NumEvents(), 0u);
    EXPECT_TRUE(server.socket.GetClients().empty());
}

TEST(TcpTransport, OneClientSlotRefusesASecondClientAndSilentPeersHoldNoSlot) {
    Server server(1);
    RawTcp silent;
    ASSERT_TRUE(silent.Connect(server.Port()));  // never says hello: holds no slot
    RawTcp first, second;
    ASSERT_TRUE(first.Connect(server.Port()));
    ASSERT_TRUE(first.SendHello(kVersion));
    // The first client must hold the only slot before the second says hello; otherwise either of
    // them could win it.
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 1; }));
    ASSERT_TRUE(second.Connect(server.Port()));
    ASSERT_TRUE(second.SendHello(kVersion));
    EXPECT_TRUE(second.ClosedWithoutData());
    EXPECT_EQ(server.NumEvents(), 1u);
    // The silent peer connected first and used up id 1 without becoming a client, so the first
    // real client is number 2.
    EXPECT_EQ(server.Event(0), std::make_pair(ClientId(2), ClientEvent::Connected));
    const auto clients = server.socket.GetClients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0], 2u);
    EXPECT_FALSE(server.socket.SendTo(1, "x", 1));  // the silent peer is not a client
    server.socket.Broadcast("hi", 2);
    Bytes payload;
    ASSERT_TRUE(first.ReadFrame(payload));
    EXPECT_EQ(payload, (Bytes{'h', 'i'}));
}

TEST(TcpTransport, LibraryClientExchangesMessagesAndFailsWhenTheServerStops) {
    Server server;
    std::mutex mutex;
    std::vector<std::string> got;
    std::vector<SocketStatus> statuses;
    // Declared after the mutex and both lists, so it is destroyed before them and its callbacks
    // cannot reach dead objects.
    ClientSocket client;
    client.SetVersion(kVersion);
    client.SetReceiveCallback([&](const void* data, size_t size) {
        std::lock_guard lock(mutex);
        // The message carries no terminating zero, so the string is built from pointer and size.
        got.emplace_back(static_cast<const char*>(data), size);
    });
    client.SetStatusCallback([&](SocketStatus status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    });
    client.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 1; }));
    EXPECT_TRUE(client.Send("ping", 4));
    ASSERT_TRUE(WaitUntil([&] { return server.NumFrames() == 1; }));
    EXPECT_TRUE(server.socket.SendTo(1, "pong", 4));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return got.size() == 1;
    }));
    EXPECT_EQ(got[0], "pong");
    {
        tavik::test::LogCapture log;
        const Bytes big(kMaxMessageSize + 1);
        EXPECT_FALSE(client.Send(big.data(), big.size()));
    }
    server.socket.Stop();
    // No wait is needed here: Stop has reported the disconnect by the time it returns.
    EXPECT_EQ(server.LastEvent(), std::make_pair(ClientId(1), ClientEvent::Disconnected));
    ASSERT_TRUE(WaitUntil([&] { return client.GetStatus() == SocketStatus::Failed; }));
    client.Disconnect();
    // Locked only after Disconnect, because the status callback that Disconnect sets off takes
    // this same mutex.
    std::lock_guard lock(mutex);
    EXPECT_EQ(statuses, (std::vector<SocketStatus>{SocketStatus::Disconnected, SocketStatus::Connecting,
                                                   SocketStatus::Connected, SocketStatus::Failed,
                                                   SocketStatus::Disconnected}));
}

TEST(TcpTransport, HostNamesAreNotResolved) {
    tavik::test::LogCapture log;
    ClientSocket client;
    // The address has to be a dotted IPv4 one. A name fails at once with a single line and no
    // retries, so the port never matters.
    client.Connect("localhost", 1);
    ASSERT_TRUE(WaitUntil([&] { return client.GetStatus() == SocketStatus::Failed; }));
    EXPECT_EQ(log.Texts(tavik::LogChannel::Error),
              (std::vector<std::string>{"tavik::net: invalid IPv4 address 'localhost'; not retrying\n"}));
}

TEST(TcpTransport, DisconnectDuringTheAttemptsEndsWithoutConnecting) {
    RawListener listener;
    // The listener serves only to obtain a port that was free a moment ago; once it is closed,
    // connection attempts there are refused.
    const uint16_t port = listener.port;
    ::close(listener.fd);  // nothing listens: the client retries every 100 ms
    listener.fd = -1;
    std::atomic<bool> connected{false};
    ClientSocket client;
    // Works as a latch: once Connected has been seen, later statuses cannot clear it.
    client.SetStatusCallback([&](SocketStatus status) { connected = connected || status == SocketStatus::Connected; });
    client.Connect("127.0.0.1", port);
    // Long enough for the first attempt and the retry after 100 ms, so Disconnect has to end a
    // client that is still trying.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    client.Disconnect();
    EXPECT_FALSE(connected.load());
    EXPECT_EQ(client.GetStatus(), SocketStatus::Disconnected);
}

// The local address of the listening TCP socket at `port` from /proc/net/tcp, as hex.
std::string ListeningAddress(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[8];
    // Four upper-case hex digits, as the table prints them: port 8080 becomes ":1F90".
    std::snprintf(wanted, sizeof(wanted), ":%04X", port);
    while (std::getline(table, line)) {
        const size_t colon = line.find(':');
        // The heading line of the table has no colon and is skipped here.
        if (colon == std::string::npos) continue;
        // A row starts like "0: 0100007F:1F90". The first colon ends the row number, two more
        // steps skip it and the blank, and the next 13 characters are 8 of address, a colon and 4
        // of port.
        const std::string local = line.substr(colon + 2, 13);
        // State 0A is a listening socket; without this check a connection that uses the same local
        // port could match.
        if (local.substr(8) == wanted && line.find(" 0A ") != std::string::npos) return local.substr(0, 8);
    }
    return "";
}

TEST(TcpTransport, ListensOnLoopbackByDefaultAndTakesTheNextFreePort) {
    Server busy;
    ServerSocket next;
    // The port asked for is taken, so Start moves on to a later one. The test allows a distance of
    // 1 to 15.
    next.Start(busy.Port(), 1, "next");
    EXPECT_NE(next.GetPort(), 0);
    // The casts keep the distance positive if the port number wraps: 2 - 65535 gives 3 in 16 bits.
    EXPECT_GT(uint16_t(next.GetPort() - busy.Port()), 0);
    EXPECT_LT(uint16_t(next.GetPort() - busy.Port()), 16);
    EXPECT_EQ(ListeningAddress(busy.Port()), "0100007F");  // 127.0.0.1, little-endian hex
    tavik::test::LogCapture log;
    ServerSocket bad;
    bad.Start(0, 1, "bad", "not an address");
    // A port of 0 is how a server that does not host shows itself.
    EXPECT_EQ(bad.GetPort(), 0);
    EXPECT_EQ(log.Texts(tavik::LogChannel::Info),
              (std::vector<std::string>{"tavik::net: invalid bind address 'not an address'; not hosting\n"}));
}

TEST(TcpTransport, StartOnAHostingServerRestartsTheCount) {
    Server server;
    RawTcp raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    ASSERT_TRUE(raw.SendHello(kVersion));
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 1; }));
    // Starting again drops the present client, reports that before returning and begins the ids at
    // 1 again. The port may differ, so it is read anew below.
    server.socket.Start(0, 2, "again");
    EXPECT_EQ(server.LastEvent(), std::make_pair(ClientId(1), ClientEvent::Disconnected));
    RawTcp again;
    ASSERT_TRUE(again.Connect(server.Port()));
    ASSERT_TRUE(again.SendHello(kVersion));
    // The third event follows the first client's Connected and Disconnected.
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 3; }));
    EXPECT_EQ(server.LastEvent(), std::make_pair(ClientId(1), ClientEvent::Connected));
}

// The names of this process's threads, as the system keeps them.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    // The directory has one entry per thread, and the comm file in it holds that thread's name, of
    // which Linux keeps at most 15 characters.
    DIR* tasks = ::opendir("/proc/self/task");
    // If the directory cannot be opened, the loop does not run and the list stays empty.
    while (const dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // Skips "." and "..", and also a thread that ended after it was listed, since its comm
        // file can no longer be read.
        if (entry->d_name[0] != '.' && std::getline(comm, name)) names.push_back(name);
    }
    if (tasks) ::closedir(tasks);
    return names;
}

TEST(TcpTransport, NetworkThreadsCarryTheirWholeNames) {
    Server server;
    ClientSocket client;
    client.SetVersion(kVersion);
    client.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(WaitUntil([&] { return server.NumEvents() == 1; }));
    // Polled, because the Connected event alone does not prove that the sending thread already
    // runs under its name.
    ASSERT_TRUE(WaitUntil([] {
        const auto names = ThreadNames();
        return std::count(names.begin(), names.end(), "TavikNetSend") == 1;
    }));
    const auto names = ThreadNames();
    for (const char* name : {"TavikNetAccept", "TavikNetRecv1", "TavikNetClient"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
}

TEST(TcpTransport, TcpServerCannotBeJoinedInProcess) {
    // Collects the assertion report, so the test can go on and check the status and the
    // expression.
    tavik::test::AssertCapture capture;
    ServerSocket server;
    server.Start(0, 1, "tcp");
    ASSERT_NE(server.GetPort(), 0);
    ClientSocket client;
    client.ConnectInProc(server);
    EXPECT_EQ(client.GetStatus(), SocketStatus::Failed);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "serverTransport == nullptr || inProc != nullptr");
}

}  // namespace tcp_transport_threads_test
