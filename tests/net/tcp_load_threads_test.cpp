// Load and fault runs of the TCP transport on loopback; each is bounded in count and in time.
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/net/message_server.h>
#include <tavik_core/net/tcp_wire.h>

#include "support/log_capture.h"
#include "support/raw_tcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace tcp_load_threads_test {

namespace protocol = tavik::dbg::protocol;
using tavik::net::ClientEvent;
using tavik::net::ClientId;
using tavik::net::ClientSocket;
using tavik::net::SocketStatus;
using tavik::test::RawTcp;
using tavik::test::WaitUntil;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A message server that answers pings, with its client events counted.
struct PingServer {
    // Atomic because the transport's threads count while the test thread reads. Declared before
    // the server, so they still exist while its destructor ends the connections.
    std::atomic<int> connected{0}, disconnected{0};
    uint64_t version = 0;
    tavik::net::MessageServer server;

    explicit PingServer(int maxClients) {
        server.Register<protocol::PingRequest>([this](ClientId client, protocol::PingRequest&& request) {
            server.SendTo(client, protocol::PingReply(request));
        });
        // Must come after Register, since the hash depends on the registered types, and SetVersion
        // has to come before Start. The value is kept for clients, which must present the same
        // one.
        version = server.CalcProtocolVersionHash();
        server.SetVersion(version);
        server.SetClientCallback([this](ClientId, ClientEvent event) {
            (event == ClientEvent::Connected ? connected : disconnected)++;
        });
        // Port 0 lets the system choose a free port, which tests read back with GetPort, so
        // parallel runs do not collide.
        server.Start(0, maxClients, "load");
    }
};

// A library client that counts the ping replies it gets.
struct Pinger {
    std::mutex mutex;
    std::condition_variable changed;
    int replies = 0;
    // Declared last and so destroyed first, while the mutex and condition variable that its
    // callback uses still exist.
    ClientSocket socket;

    Pinger(uint64_t version, uint16_t port) {
        // Has to be set before Connect, because the version is fixed once a connection attempt has
        // started.
        socket.SetVersion(version);
        socket.SetReceiveCallback([this](const void*, size_t) {
            std::lock_guard lock(mutex);
            ++replies;
            changed.notify_all();
        });
        socket.Connect("127.0.0.1", port);
    }
    // Sends one ping and waits for its reply.
    bool Ping() {
        tavik::DynamicArray<uint8_t> bytes;
        tavik::net::SerializeMessage(protocol::PingRequest(), bytes);
        std::unique_lock lock(mutex);
        // Read before sending, so a fast reply is not missed. If replies goes from 5 to 6 before
        // the wait begins, the condition already holds and the wait returns at once.
        const int before = replies;
        // Send runs without the lock, so the receive callback can take it in the meantime.
        lock.unlock();
        if (!socket.Send(bytes.data(), bytes.size())) return false;
        lock.lock();
        // Any reply that raises the count will do, so one Pinger should have one Ping under way at
        // a time. Returns false after ten seconds without a reply.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return replies > before; });
    }
};

TEST(TcpLoad, ThousandHelloCyclesLeaveThreadsAndDescriptorsAsTheyWere) {
    PingServer ping(1);
    const uint16_t port = ping.server.GetPort();
    int threads = 0, descriptors = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (int cycle = 0; cycle < 1000 && Clock::now() < deadline; ++cycle) {
        RawTcp raw;
        ASSERT_TRUE(raw.Connect(port));
        ASSERT_TRUE(raw.SendHello(ping.version));
        ASSERT_TRUE(WaitUntil([&] { return ping.connected.load() == cycle + 1; }));
        raw.Close();
        // The server has a single place, so the next hello can succeed only once this client is
        // gone.
        ASSERT_TRUE(WaitUntil([&] { return ping.disconnected.load() == cycle + 1; }));
        // The baseline is taken after 100 cycles, so things set up once by early connections are
        // already in it. A leak in the remaining 900 would show in the final counts.
        if (cycle == 99) {
            threads = tavik::test::CountThreads();
            descriptors = tavik::test::CountOpenDescriptors();
        }
    }
    // Also fails when the deadline ended the loop early.
    ASSERT_EQ(ping.disconnected.load(), 1000);
    // a finished receive thread is joined at the next accept: at most one may still be ending
    EXPECT_TRUE(WaitUntil([&] { return tavik::test::CountThreads() <= threads; }));
    EXPECT_EQ(tavik::test::CountOpenDescriptors(), descriptors);
    EXPECT_TRUE(ping.server.GetClients().empty());
}

TEST(TcpLoad, FiftySilentConnectionsDoNotStopAClientsPings) {
    PingServer ping(1);
    Pinger pinger(ping.version, ping.server.GetPort());
    ASSERT_TRUE(WaitUntil([&] { return ping.connected.load() == 1; }));
    // These connections stay open without a hello for the whole run. They must neither take the
    // single client place nor hold up the client that has it.
    std::vector<RawTcp> silent(50);
    for (RawTcp& raw : silent) ASSERT_TRUE(raw.Connect(ping.server.GetPort()));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int answered = 0;
    // Ping's bool adds 0 or 1. Running out of time leaves fewer than 200 and fails the check
    // below.
    for (int i = 0; i < 200 && Clock::now() < deadline; ++i) answered += pinger.Ping();
    EXPECT_EQ(answered, 200);
    EXPECT_EQ(ping.server.GetClients().size(), 1u);
    EXPECT_EQ(ping.connected.load(), 1);
}

TEST(TcpLoad, TenThousandRandomAndTruncatedFramesLeaveTheServerServing) {
    tavik::test::LogCapture log;  // the refused frames warn
    PingServer ping(1);
    const uint16_t port = ping.server.GetPort();
    // A fixed seed gives the same sequence of random numbers in each run.
    std::mt19937 random(1234);
    tavik::DynamicArray<uint8_t> valid;
    tavik::net::SerializeMessage(protocol::PingRequest(), valid);
    int frames = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The limit is checked between connections, so the total may pass it. Ten connections give 9 *
    // 200 + 1 = 1801 frames; 50 give 9005, and five more reach 10005.
    for (int connection = 0; frames < 10000 && Clock::now() < deadline; ++connection) {
        RawTcp raw;
        ASSERT_TRUE(raw.Connect(port));
        if (connection % 10 == 9) {  // no hello, just noise
            Bytes noise(1 + random() % 64);
            for (uint8_t& byte : noise) byte = uint8_t(random());
            raw.SendAll(noise);
            frames += 1;
            continue;
        }
        ASSERT_TRUE(raw.SendHello(ping.version));
        ASSERT_TRUE(WaitUntil([&] { return int(ping.server.GetClients().size()) == 1; }));
        for (int i = 0; i < 200; ++i, ++frames) {
            Bytes payload(valid.begin(), valid.end());
            switch (random() % 4) {
                // 0 to 39 bytes against the 24 of a valid ping, so some payloads are cut short and
                // others are padded with zeros.
                case 0: payload.resize(random() % 40); break;  // truncated message
                // Changes one byte after the type id, at 8 to 23. The mask is 1 to 255 and never
                // 0, so the byte really changes, yet the fields are plain integers and the ping
                // still decodes.
                case 1: payload[8 + random() % 16] ^= uint8_t(1 + random() % 255); break;
                case 2:
                    payload.resize(random() % 300);
                    for (uint8_t& byte : payload) byte = uint8_t(random());
                    break;
                default: break;  // a valid ping, answered
            }
            // The frame header gives the true length even when the payload is nonsense. The stream
            // stays in step, and the connection is expected to take all 200 frames.
            ASSERT_TRUE(raw.SendFrame(payload.data(), payload.size()));
        }
        // end on a frame cut short: a length, then fewer bytes
        raw.SendAll(tavik::test::FrameHeader(1000));
        // 24 of the 1000 announced bytes, so the server is still waiting for the rest when the
        // connection closes.
        raw.SendAll(valid.data(), valid.size());
        raw.Close();
        // The only client place has to be free again before the next connection says hello.
        ASSERT_TRUE(WaitUntil([&] { return ping.server.GetClients().empty(); }));
    }
    EXPECT_GE(frames, 10000);
    // After all the bad input, an ordinary client must still be able to join and get an answer.
    Pinger pinger(ping.version, port);
    EXPECT_TRUE(pinger.Ping());
}

TEST(TcpLoad, StopDuringTrafficEndsEveryThreadAndFailsTheClients) {
    PingServer ping(4);
    // Held by pointer because a Pinger cannot move: it owns a mutex, and its callback captures
    // this.
    std::vector<std::unique_ptr<Pinger>> pingers;
    for (int i = 0; i < 3; ++i) pingers.push_back(std::make_unique<Pinger>(ping.version, ping.server.GetPort()));
    ASSERT_TRUE(WaitUntil([&] { return ping.connected.load() == 3; }));
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (auto& pinger : pingers)
        senders.emplace_back([&, p = pinger.get()] {
            tavik::DynamicArray<uint8_t> bytes;
            tavik::net::SerializeMessage(protocol::PingRequest(), bytes);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            // Three limits keep the thread finite even if Stop does not make Send fail; once the
            // connection ends, a failed Send is the expected way out.
            for (int i = 0; i < 20000 && !stop.load() && Clock::now() < deadline; ++i)
                if (!p->socket.Send(bytes.data(), bytes.size())) break;
        });
    // Keeps broadcasting before, during and after Stop, so Broadcast has to cope with a server
    // that is stopping or already stopped.
    std::thread broadcaster([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < 20000 && !stop.load() && Clock::now() < deadline; ++i)
            ping.server.Broadcast(protocol::PingReply());
    });
    // Stops only after more than 100 replies have reached the first client, so that traffic is
    // really under way. The count is read under the mutex that the receive callback uses.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(pingers[0]->mutex);
        return pingers[0]->replies > 100;
    }));
    ping.server.Stop();
    // Checked without waiting: Stop must have reported each client's disconnect by the time it
    // returns. The clients notice on their own side, so their status is polled.
    EXPECT_EQ(ping.disconnected.load(), 3);
    for (auto& pinger : pingers)
        EXPECT_TRUE(WaitUntil([&] { return pinger->socket.GetStatus() == SocketStatus::Failed; }));
    // Has to precede the joins, or the broadcaster would run on to its count or time limit.
    stop = true;
    for (auto& sender : senders) sender.join();
    broadcaster.join();
}

}  // namespace tcp_load_threads_test
