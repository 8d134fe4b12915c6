// The debugger link on loopback, one run:
//   - ping round trips: a client's PingRequest through the TCP transport to a message server that
//     answers with a PingReply, beside a raw TCP echo of the same frame bytes (the same hello-less
//     length-prefixed frames, one blocking thread on each side), p50 and p99 over 10,000 pings;
//   - serialization of a scene sync reply of 1e5 actors into the message byte array a sender keeps
//     from sync to sync, beside memcpy of the same number of payload bytes into a fresh buffer (the
//     fresh-array serialization and the memcpy into the kept array are printed beside them).
// Ends with one RATIO line per pair.
#include "ratio_line.h"

#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/net/message_server.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace protocol = tavik::dbg::protocol;
using Clock = std::chrono::steady_clock;

constexpr int kPings = 10000;
constexpr int kWarmup = 500;

bool ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

struct Percentiles {
    double p50 = 0, p99 = 0;
};

Percentiles Summarize(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

// Our transport: the message server answers each ping on its receive thread.
Percentiles OursPing() {
    tavik::net::MessageServer server;
    server.Register<protocol::PingRequest>([&](tavik::net::ClientId client, protocol::PingRequest&& request) {
        server.SendTo(client, protocol::PingReply(request));
    });
    server.SetVersion(server.CalcProtocolVersionHash());
    server.Start(0, 1, "bench");
    std::atomic<int> replies{0};
    tavik::net::ClientSocket client;
    client.SetVersion(server.CalcProtocolVersionHash());
    client.SetReceiveCallback([&](const void*, size_t) { replies.fetch_add(1, std::memory_order_release); });
    client.Connect("127.0.0.1", server.GetPort());
    while (server.GetClients().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tavik::DynamicArray<uint8_t> bytes;
    tavik::net::SerializeMessage(protocol::PingRequest(), bytes);
    std::vector<double> micros;
    micros.reserve(kPings);
    for (int i = 0; i < kWarmup + kPings; ++i) {
        const auto start = Clock::now();
        client.Send(bytes.data(), bytes.size());
        while (replies.load(std::memory_order_acquire) <= i) {
        }
        const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (i >= kWarmup) micros.push_back(elapsed);
    }
    return Summarize(std::move(micros));
}

// The floor: one frame of the same bytes out and its echo back, on plain blocking sockets.
Percentiles RawPing() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    socklen_t size = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::thread echo([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::vector<uint8_t> frame;
        uint8_t header[4];
        while (ReadAll(peer, header, 4)) {
            const uint32_t length = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
            frame.resize(length);
            if (!ReadAll(peer, frame.data(), length) || !WriteAll(peer, header, 4) || !WriteAll(peer, frame.data(), length))
                break;
        }
        ::close(peer);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    tavik::DynamicArray<uint8_t> bytes;
    tavik::net::SerializeMessage(protocol::PingRequest(), bytes);
    const uint32_t length = uint32_t(bytes.size());
    const uint8_t header[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    std::vector<uint8_t> reply(4 + bytes.size());
    std::vector<double> micros;
    micros.reserve(kPings);
    for (int i = 0; i < kWarmup + kPings; ++i) {
        const auto start = Clock::now();
        WriteAll(fd, header, 4);
        WriteAll(fd, bytes.data(), bytes.size());
        ReadAll(fd, reply.data(), reply.size());
        const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (i >= kWarmup) micros.push_back(elapsed);
    }
    ::close(fd);
    echo.join();
    ::close(listener);
    return Summarize(std::move(micros));
}

protocol::SceneSyncReply MakeSyncReply(size_t actors) {
    protocol::SceneSyncReply reply;
    reply.actors.emplace();
    reply.actors->resize(actors);
    for (size_t i = 0; i < actors; ++i) {
        protocol::ActorSyncData& actor = (*reply.actors)[i];
        actor.type = tavik::ActorType::Rigid;
        actor.name = "actor " + std::to_string(i);
        actor.position = {float(i), 1.0f, 2.0f};
        actor.rotation = {0, 0, 0, 1};
    }
    return reply;
}

// Best of `runs` timings of `fn`, in seconds.
template <typename Fn>
double Best(int runs, Fn&& fn) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    const Percentiles raw = RawPing();
    const Percentiles ours = OursPing();
    std::printf("ping round trip over %d pings: ours p50 %.1f us p99 %.1f us; raw TCP echo p50 %.1f us p99 %.1f us\n",
                kPings, ours.p50, ours.p99, raw.p50, raw.p99);

    const protocol::SceneSyncReply reply = MakeSyncReply(100000);
    // the message server keeps its byte array from one sync to the next
    tavik::DynamicArray<uint8_t> bytes;
    const double serialize = Best(10, [&] { tavik::net::SerializeMessage(reply, bytes); });
    // and a fresh array for every sync, as a sender that keeps none has
    const double serializeFresh = Best(10, [&] {
        tavik::DynamicArray<uint8_t> fresh;
        fresh.reserve(4096);
        tavik::net::SerializeMessage(reply, fresh);
        asm volatile("" : : "r"(fresh.data()) : "memory");
    });
    std::vector<uint8_t> source(bytes.begin(), bytes.end());
    const double copy = Best(10, [&] {
        std::vector<uint8_t> fresh(source.size());
        std::memcpy(fresh.data(), source.data(), source.size());
        asm volatile("" : : "r"(fresh.data()) : "memory");
    });
    const double copyKept = Best(10, [&] {
        std::memcpy(bytes.data(), source.data(), source.size());
        asm volatile("" : : "r"(bytes.data()) : "memory");
    });
    std::printf(
        "sync reply of 1e5 actors: %zu bytes; serialize into the kept array %.3f ms (a fresh one %.3f ms), "
        "memcpy into a fresh buffer %.3f ms (into the kept array %.3f ms)\n",
        bytes.size(), serialize * 1e3, serializeFresh * 1e3, copy * 1e3, copyKept * 1e3);
    PrintRatio("debugger_ping_p50_vs_raw_tcp", ours.p50 / raw.p50, 1.5);
    PrintRatio("debugger_sync_serialize_1e5_vs_memcpy", serialize / copy, 3.0);
    return 0;
}
