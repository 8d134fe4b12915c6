// The debugger link as a viewer in another language meets it: a client written from
// docs/debugger-protocol.md alone (plain sockets, its own encoder and decoder, none of the
// library's client or message classes), and peers that misbehave: one that stops reading, slow
// hellos, floods of requests, many short visits.
#include <scene/tavik_context.h>
#include <scene/tavik_debug_server.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_debugger.h>
#include <tavik/debug_server.h>
#include <tavik_core/utils/log.h>
#include <typlex/city_hash.h>

#include "support/debugger_clients.h"
#include "support/raw_tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tavik_debugger_wire_threads_test {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- the viewer: what the protocol page says, nothing more ----

// Type ids from the page's table.
constexpr uint64_t kLogMessage = 0x9cd9007583a5c85bull;
constexpr uint64_t kPingReply = 0xb05bfb35f8b7ad8bull;
constexpr uint64_t kPingRequest = 0xe2112c2a376a10b2ull;
constexpr uint64_t kSceneAddRemove = 0x7b4a9adc8bd9b239ull;
constexpr uint64_t kSceneStepReply = 0x91c4c8624dbdb3d0ull;
constexpr uint64_t kSceneStepRequest = 0x04426cfcbe5d80f5ull;
constexpr uint64_t kSceneSyncReply = 0x1eca48cfc5080d78ull;
constexpr uint64_t kSceneSyncRequest = 0xe1379b31862c64a0ull;
constexpr uint64_t kWelcomeMessage = 0xaf6314add6012cf0ull;

struct Writer {
    Bytes bytes;
    template <typename T>
    Writer& Put(T value) {  // little-endian on this machine, as the page asks
        const auto* raw = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof(T));
        return *this;
    }
};

struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    bool ok = true;
    template <typename T>
    T Get() {
        T value{};
        if (size_t(end - at) < sizeof(T)) {
            ok = false;
            return value;
        }
        std::memcpy(&value, at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    std::string String() {
        const uint64_t size = Get<uint64_t>();
        if (!ok || size > uint64_t(end - at)) {
            ok = false;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(at), size_t(size));
        at += size;
        return text;
    }
    void Skip(uint64_t size) {
        if (size > uint64_t(end - at)) ok = false;
        at += ok ? size : 0;
    }
};

struct ViewerActor {
    int32_t type = 0;
    uint64_t handle = 0;
    std::string name;
    float position[3] = {};
    float rotation[4] = {};
};

struct SyncReply {
    uint64_t requestId = 0;
    std::string error;
    std::vector<ViewerActor> actors;
    std::optional<std::vector<float>> coordinates;
    std::vector<int32_t> connectivity;
    std::vector<std::array<int32_t, 4>> ranges;
    uint64_t meshVersionCounter = 0;
};

// The meshes a viewer holds, kept by the page's rule: the counter is read only from replies that
// carry `meshData`, and a change of it drops what is held.
class MeshStore {
public:
    void Take(const SyncReply& reply) {
        if (!reply.coordinates) return;
        if (reply.meshVersionCounter != _version) _meshes.clear();
        _version = reply.meshVersionCounter;
        for (size_t a = 0; a < reply.actors.size() && a < reply.ranges.size(); ++a) {
            const std::array<int32_t, 4>& range = reply.ranges[a];
            if (range[0] == range[1]) continue;  // nothing new for this actor
            Mesh& mesh = _meshes[reply.actors[a].handle];
            mesh.coordinates.assign(reply.coordinates->begin() + range[0], reply.coordinates->begin() + range[1]);
            if (range[2] != range[3])
                mesh.connectivity.assign(reply.connectivity.begin() + range[2], reply.connectivity.begin() + range[3]);
        }
    }
    // The vertex and index counts held for an actor, (0, 0) for none.
    std::pair<size_t, size_t> Sizes(uint64_t actor) const {
        const auto found = _meshes.find(actor);
        return found == _meshes.end() ? std::pair<size_t, size_t>{0, 0}
                                      : std::pair{found->second.coordinates.size() / 3, found->second.connectivity.size()};
    }

private:
    struct Mesh {
        std::vector<float> coordinates;
        std::vector<int32_t> connectivity;
    };
    std::map<uint64_t, Mesh> _meshes;
    uint64_t _version = 0;
};

struct ViewerLog {
    int32_t channel = 0;
    std::string text;
};

class Viewer {
public:
    ~Viewer() { Close(); }

    // The version from the discovery reply of the server on `port`: the group on loopback, 7330.
    static std::optional<uint64_t> Discover(uint16_t port) {
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        const unsigned char loop = 1;
        ::setsockopt(udp, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
        ::setsockopt(udp, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(7330);
        ::inet_pton(AF_INET, "239.255.67.66", &group.sin_addr);
        std::optional<uint64_t> version;
        for (int attempt = 0; attempt < 20 && !version; ++attempt) {
            ::sendto(udp, "TAVK", 4, 0, reinterpret_cast<const sockaddr*>(&group), sizeof(group));
            char reply[513];
            pollfd wait{udp, POLLIN, 0};
            while (!version && ::poll(&wait, 1, 300) > 0) {
                const ssize_t got = ::recv(udp, reply, 512, 0);
                if (got < 4 || std::memcmp(reply, "TAVK", 4) != 0) continue;
                const std::string json(reply + 4, size_t(got) - 4);
                if (json.find("\"port\":" + std::to_string(port) + ",") == std::string::npos) continue;
                const size_t at = json.find("\"version\":");
                if (at != std::string::npos) version = std::stoull(json.substr(at + 10));
            }
        }
        ::close(udp);
        return version;
    }

    bool Attach(const char* address, uint16_t port, uint64_t version) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        if (::connect(_fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) return false;
        uint8_t hello[16] = {'T', 'V', 'N', 'T', 0, 0, 0, 1};
        for (int i = 0; i < 8; ++i) hello[8 + i] = uint8_t(version >> (56 - 8 * i));
        return SendBytes(hello, 16);
    }
    void Close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }
    int Fd() const { return _fd; }

    bool SendMessage(uint64_t typeId, const Bytes& fields) {
        const uint32_t size = uint32_t(8 + fields.size());
        Bytes frame = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        Writer id;
        id.Put(typeId);
        frame.insert(frame.end(), id.bytes.begin(), id.bytes.end());
        frame.insert(frame.end(), fields.begin(), fields.end());
        return SendBytes(frame.data(), frame.size());
    }
    bool StepRequest(uint64_t requestId, uint64_t scene, std::optional<int32_t> mode) {
        Writer w;
        w.Put(requestId).Put(scene).Put(uint8_t(mode.has_value()));
        if (mode) w.Put(*mode);
        w.Put(uint8_t(0)).Put(uint8_t(0));  // stepForward, restoreInitialState
        return SendMessage(kSceneStepRequest, w.bytes);
    }
    bool SyncOnce(uint64_t requestId, uint64_t scene) {
        Writer w;
        w.Put(requestId).Put(scene).Put(uint8_t(0)).Put(0.0f);  // enableAutoSync absent, interval
        w.Put(uint8_t(1)).Put(uint8_t(0)).Put(uint8_t(0)).Put(uint8_t(1));  // actors, draw, meshes, visual
        return SendMessage(kSceneSyncRequest, w.bytes);
    }
    // Automatic syncing of poses and meshes on, every `interval` seconds.
    bool AutoSync(uint64_t requestId, uint64_t scene, float interval) {
        Writer w;
        w.Put(requestId).Put(scene).Put(uint8_t(1)).Put(uint8_t(1)).Put(interval);
        w.Put(uint8_t(1)).Put(uint8_t(0)).Put(uint8_t(1)).Put(uint8_t(1));
        return SendMessage(kSceneSyncRequest, w.bytes);
    }
    bool Ping(uint64_t requestId) {
        Writer w;
        w.Put(requestId).Put(uint64_t(0));
        return SendMessage(kPingRequest, w.bytes);
    }
    // Every message up to the reply to a ping sent now: the server handles one client's messages
    // in their order, so what the earlier ones caused has been queued before it.
    bool UntilPingReply(uint64_t requestId, std::vector<std::pair<uint64_t, Bytes>>& seen) {
        if (!Ping(requestId)) return false;
        uint64_t id = 0;
        Bytes fields;
        while (Next(id, fields)) {
            if (id == kPingReply && Reader{fields.data(), fields.data() + fields.size()}.Get<uint64_t>() == requestId)
                return true;
            seen.emplace_back(id, fields);
        }
        return false;
    }

    // The next message within `timeoutMs`: its type id and fields.
    bool Next(uint64_t& typeId, Bytes& fields, int timeoutMs = 10000) {
        uint8_t header[4];
        if (!ReadBytes(header, 4, timeoutMs)) return false;
        const uint32_t size = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
        Bytes payload(size);
        if (size < 8 || !ReadBytes(payload.data(), size, timeoutMs)) return false;
        std::memcpy(&typeId, payload.data(), 8);
        fields.assign(payload.begin() + 8, payload.end());
        return true;
    }
    // Skips messages until one of `typeId` arrives.
    bool NextOf(uint64_t typeId, Bytes& fields, int timeoutMs = 10000) {
        uint64_t id = 0;
        while (Next(id, fields, timeoutMs))
            if (id == typeId) return true;
        return false;
    }

    static std::vector<uint64_t> WelcomeScenes(const Bytes& fields) {
        Reader r{fields.data(), fields.data() + fields.size()};
        std::vector<uint64_t> handles(size_t(r.Get<uint64_t>()));
        for (uint64_t& handle : handles) handle = r.Get<uint64_t>();
        return r.ok ? handles : std::vector<uint64_t>{};
    }
    static std::optional<SyncReply> DecodeSync(const Bytes& fields) {
        Reader r{fields.data(), fields.data() + fields.size()};
        SyncReply reply;
        reply.requestId = r.Get<uint64_t>();
        r.Get<uint64_t>();  // scene
        reply.error = r.String();
        if (r.Get<uint8_t>()) {
            reply.actors.resize(size_t(r.Get<uint64_t>()));
            for (ViewerActor& actor : reply.actors) {
                actor.type = r.Get<int32_t>();
                actor.handle = r.Get<uint64_t>();
                r.Get<uint64_t>();  // parent
                actor.name = r.String();
                if (r.Get<uint64_t>() != 3) return std::nullopt;
                for (float& x : actor.position) x = r.Get<float>();
                if (r.Get<uint64_t>() != 4) return std::nullopt;
                for (float& x : actor.rotation) x = r.Get<float>();
                r.Get<uint8_t>();  // isStatic
            }
        }
        if (r.Get<uint8_t>()) {  // meshData
            reply.coordinates.emplace(size_t(r.Get<uint64_t>()));
            for (float& x : *reply.coordinates) x = r.Get<float>();
            reply.connectivity.resize(size_t(r.Get<uint64_t>()));
            for (int32_t& index : reply.connectivity) index = r.Get<int32_t>();
        }
        if (r.Get<uint8_t>()) {
            reply.ranges.resize(size_t(r.Get<uint64_t>()));
            for (auto& range : reply.ranges)
                for (int32_t& bound : range) bound = r.Get<int32_t>();
        }
        reply.meshVersionCounter = r.Get<uint64_t>();
        if (r.Get<uint8_t>()) {
            for (const uint64_t width : {4, 1, 4, 4, 1}) r.Skip(width * r.Get<uint64_t>());
        }
        if (!r.ok || r.at != r.end) return std::nullopt;
        return reply;
    }

    static std::optional<ViewerLog> DecodeLog(const Bytes& fields) {
        Reader r{fields.data(), fields.data() + fields.size()};
        ViewerLog log;
        log.channel = r.Get<int32_t>();
        log.text = r.String();
        r.String();  // file
        r.Get<int32_t>();
        if (!r.ok || r.at != r.end) return std::nullopt;
        return log;
    }
    // The scene, requestId and error of a SceneStepReply or the head of a SceneSyncReply.
    static std::tuple<uint64_t, uint64_t, std::string> ReplyHead(const Bytes& fields) {
        Reader r{fields.data(), fields.data() + fields.size()};
        const uint64_t requestId = r.Get<uint64_t>();
        const uint64_t scene = r.Get<uint64_t>();
        return {requestId, scene, r.String()};
    }

private:
    bool SendBytes(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const ssize_t sent = ::send(_fd, bytes, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes += sent;
            size -= size_t(sent);
        }
        return true;
    }
    bool ReadBytes(void* data, size_t size, int timeoutMs) {
        auto* bytes = static_cast<uint8_t*>(data);
        while (size > 0) {
            pollfd wait{_fd, POLLIN, 0};
            if (::poll(&wait, 1, timeoutMs) <= 0) return false;
            const ssize_t got = ::recv(_fd, bytes, size, 0);
            if (got <= 0) return false;
            bytes += got;
            size -= size_t(got);
        }
        return true;
    }

    int _fd = -1;
};

// ---- the application side ----

using namespace tavik;
using tavik::test::FallingBox;
using tavik::test::WaitUntil;

struct ContextOwner {
    Context* context = CreateContext(0);
    ~ContextOwner() { DestroyContext(context); }
    dbg::DebugServerInternal& Server() { return *static_cast<ContextImpl*>(context)->GetDebugServerInternal(); }
};

TEST(DebuggerWire, TheTypeIdsOfThePageAreTheLibrarys) {
    const std::pair<const char*, uint64_t> rows[] = {
        {"tavik::dbg::protocol::LogMessage", kLogMessage},
        {"tavik::dbg::protocol::PingReply", kPingReply},
        {"tavik::dbg::protocol::PingRequest", kPingRequest},
        {"tavik::dbg::protocol::SceneAddRemove", kSceneAddRemove},
        {"tavik::dbg::protocol::SceneStepReply", kSceneStepReply},
        {"tavik::dbg::protocol::SceneStepRequest", kSceneStepRequest},
        {"tavik::dbg::protocol::SceneSyncReply", kSceneSyncReply},
        {"tavik::dbg::protocol::SceneSyncRequest", kSceneSyncRequest},
        {"tavik::dbg::protocol::WelcomeMessage", kWelcomeMessage},
    };
    for (const auto& [name, id] : rows)
        EXPECT_EQ(Typlex::CityHash64(name, std::strlen(name)), id) << name << std::hex << " 0x"
                                                                    << Typlex::CityHash64(name, std::strlen(name));
}

TEST(DebuggerWire, AViewerFromTheProtocolPageAttachesSyncsPosesAndDetaches) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("arena");
    const FallingBox box(*owner.context, *scene);
    ASSERT_TRUE(owner.Server().Start(0));
    const uint16_t port = owner.Server().GetPort();
    const std::optional<uint64_t> version = Viewer::Discover(port);
    ASSERT_TRUE(version.has_value());

    Viewer viewer;
    ASSERT_TRUE(viewer.Attach("127.0.0.1", port, *version));
    Bytes fields;
    ASSERT_TRUE(viewer.NextOf(kWelcomeMessage, fields));
    EXPECT_EQ(Viewer::WelcomeScenes(fields), std::vector<uint64_t>{scene->GetHandle().value});
    // asked before the step, answered by it: the scene waits paused, syncs the poses it starts
    // from and runs once the viewer lets it go (requests are handled in their order)
    ASSERT_TRUE(viewer.SyncOnce(2, scene->GetHandle().value));
    ASSERT_TRUE(viewer.StepRequest(1, scene->GetHandle().value, 2));
    const TransformRT before = box.falling->GetRootTransform();
    scene->Step(0.01);
    ASSERT_TRUE(viewer.NextOf(kSceneSyncReply, fields));
    const std::optional<SyncReply> reply = Viewer::DecodeSync(fields);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->requestId, 2u);
    EXPECT_EQ(reply->error, "");
    ASSERT_EQ(reply->actors.size(), 1u);
    EXPECT_EQ(reply->actors[0].handle, box.falling->GetHandle().value);
    EXPECT_EQ(reply->actors[0].type, 1);  // rigid
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reply->actors[0].position[i], before.translation[i]) << i;
    EXPECT_EQ(reply->actors[0].rotation[3], before.rotation.w);

    viewer.Close();
    EXPECT_TRUE(WaitUntil([&] { return !owner.Server().HasClient(); }));
    EXPECT_EQ(static_cast<SceneImpl*>(scene)->GetDebugger(), nullptr);
    scene->Step(0.01);  // no longer paused
}

TEST(DebuggerWire, AViewerThatStopsReadingIsDroppedWhileTheApplicationLogsAtFullSpeed) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("busy");
    const FallingBox box(*owner.context, *scene);
    // the application's own printer, so the lines do not fill the test's output
    std::atomic<size_t> printed{0};
    std::atomic<int> drops{0};
    const LogCallback previous = GetLogCallback();
    SetLogCallback([&](LogChannel, const char* text, const char*, int) {
        ++printed;
        drops += std::strstr(text, "tavik::net: client ") != nullptr && std::strstr(text, "; disconnecting") != nullptr;
    });
    ASSERT_TRUE(owner.Server().Start(0));
    const uint16_t port = owner.Server().GetPort();
    Viewer viewer;
    ASSERT_TRUE(viewer.Attach("127.0.0.1", port, *Viewer::Discover(port)));
    Bytes fields;
    ASSERT_TRUE(viewer.NextOf(kWelcomeMessage, fields));
    ASSERT_TRUE(viewer.StepRequest(1, scene->GetHandle().value, 2));
    // from here on the viewer reads nothing; its socket buffers fill and the server's queue grows
    const std::string text(200, 'x');
    double longest = 0;
    for (int line = 0; line < 100000; ++line) {
        const Clock::time_point start = Clock::now();
        TAVIK_LOG(LogChannel::Info, "%d %s", line, text.c_str());
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
        if (line % 1000 == 0) scene->Step(0.01);
    }
    // a stalled link held this thread until Stop; now each line only queues. The goal is 10 ms;
    // the bound is 1 s, for a thread preempted on a loaded machine under a sanitizer (75 ms seen
    // with four runs at once); a link that blocks holds it for the 5 s of the write deadline
    EXPECT_LT(longest, 1.0) << "longest wait of a log line, s";
    std::printf("longest wait of a log line: %.3f ms\n", longest * 1e3);
    EXPECT_EQ(printed.load() >= 100000, true);
    // dropped by the write deadline (or the queue bound) with one log line
    EXPECT_TRUE(WaitUntil([&] { return !owner.Server().HasClient(); }, std::chrono::seconds(20)));
    EXPECT_EQ(drops.load(), 1);
    scene->Step(0.01);
    owner.Server().Stop();
    SetLogCallback(previous);
}

TEST(DebuggerWire, AViewerAttachesWhileSixtyFourPeersDribbleTheirHellos) {
    ContextOwner owner;
    owner.context->CreateScene("waiting");
    ASSERT_TRUE(owner.Server().Start(0));
    const uint16_t port = owner.Server().GetPort();
    const std::optional<uint64_t> version = Viewer::Discover(port);
    ASSERT_TRUE(version.has_value());
    std::vector<tavik::test::RawTcp> slow(64);
    for (auto& peer : slow) ASSERT_TRUE(peer.Connect(port));
    // one byte of the hello a second: within any per-read time-out, never within the whole deadline
    std::atomic<bool> dribbling{true};
    std::thread dribble([&] {
        for (int second = 0; second < 8 && dribbling; ++second) {
            for (auto& peer : slow) peer.SendAll("T", 1);
            for (int i = 0; i < 10 && dribbling; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point start = Clock::now();
    Viewer viewer;
    ASSERT_TRUE(viewer.Attach("127.0.0.1", port, *version));
    Bytes fields;
    ASSERT_TRUE(viewer.NextOf(kWelcomeMessage, fields, 6000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    EXPECT_TRUE(owner.Server().HasClient());
    // every slow peer is closed within the hello deadline of its connection, without a byte
    int closed = 0;
    for (auto& peer : slow) closed += peer.ClosedWithoutData();
    EXPECT_EQ(closed, 64);
    dribbling = false;
    dribble.join();
}

TEST(DebuggerWire, StartsOnTheAddressItIsGivenAndRefusesOneThatIsNone) {
    ContextOwner owner;
    // 127.0.0.2 is this machine too, but not the default address
    ASSERT_TRUE(owner.Server().Start(0, "127.0.0.2"));
    const uint16_t port = owner.Server().GetPort();
    ASSERT_NE(port, 0);
    Viewer elsewhere;
    EXPECT_FALSE(elsewhere.Attach("127.0.0.1", port, 0));
    Viewer viewer;
    ASSERT_TRUE(viewer.Attach("127.0.0.2", port, *Viewer::Discover(port)));
    Bytes fields;
    EXPECT_TRUE(viewer.NextOf(kWelcomeMessage, fields));
    viewer.Close();
    owner.Server().Stop();
    EXPECT_FALSE(owner.Server().Start(0, "localhost"));
    EXPECT_FALSE(owner.Server().IsStarted());
}

TEST(DebuggerWire, AFloodOfStepRequestsIsRefusedPastTheQueueBoundAndEveryRequestAnswered) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("idle");
    ASSERT_TRUE(owner.Server().Start(0));
    const uint16_t port = owner.Server().GetPort();
    Viewer viewer;
    ASSERT_TRUE(viewer.Attach("127.0.0.1", port, *Viewer::Discover(port)));
    Bytes fields;
    ASSERT_TRUE(viewer.NextOf(kWelcomeMessage, fields));
    // the scene is not stepped while they arrive: they wait in its debugger's queue, as far as
    // its bound goes (request objects are at least 32 bytes)
    constexpr uint64_t kRequests = 40000;
    constexpr size_t kMostQueued = dbg::kMaxQueuedRequestBytes / 32;
    ASSERT_TRUE(viewer.StepRequest(1, scene->GetHandle().value, 2));
    for (uint64_t id = 2; id <= kRequests; ++id) ASSERT_TRUE(viewer.StepRequest(id, scene->GetHandle().value, {}));
    std::vector<uint64_t> refused;
    std::vector<bool> answered(kRequests + 1, false);
    size_t count = 0;
    const auto readReplies = [&](size_t until, int quietMs) {
        while (count < until && viewer.NextOf(kSceneStepReply, fields, quietMs)) {
            Reader r{fields.data(), fields.data() + fields.size()};
            const uint64_t id = r.Get<uint64_t>();
            r.Get<uint64_t>();
            const std::string error = r.String();
            ASSERT_TRUE(r.ok && id >= 1 && id <= kRequests && !answered[id]);
            answered[id] = true;
            ++count;
            if (!error.empty()) {
                EXPECT_EQ(error, "Scene debugger request queue is full");
                refused.push_back(id);
            }
        }
    };
    // before any step, every answer is a refusal, sent from the network thread as the requests
    // arrive (the first after the queue has filled: slow under a sanitizer)
    readReplies(kRequests - kMostQueued, 60000);
    readReplies(kRequests, 2000);
    EXPECT_EQ(refused.size(), count);
    EXPECT_GE(refused.size(), kRequests - kMostQueued);
    ASSERT_FALSE(refused.empty());
    EXPECT_GT(refused.front(), 1000u) << "the first requests were queued";
    scene->Step(0.01);
    readReplies(kRequests, 10000);
    EXPECT_EQ(count, size_t(kRequests));
}

TEST(DebuggerWire, TenThousandVisitsLeaveNoDebuggerBehind) {
    ContextOwner owner;
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("visited"));
    owner.Server().StartInProc();
    size_t alive = 0;
    for (int visit = 0; visit < 10000; ++visit) {
        std::weak_ptr<dbg::SceneDebugger> attached;
        {
            tavik::test::InProcDebuggerClient client(owner.Server());
            attached = scene->GetDebugger();
            ASSERT_FALSE(attached.expired());
        }
        alive += !attached.expired();
    }
    EXPECT_EQ(alive, 0u) << "debuggers still alive after their clients left, the scene never stepped";
    EXPECT_TRUE(scene->GetRetiredQueries()->queries.empty());
    owner.Server().Stop();
    // the same over TCP, fewer times: each visit costs a connection
    ASSERT_TRUE(owner.Server().Start(0));
    const uint16_t port = owner.Server().GetPort();
    const uint64_t version = *Viewer::Discover(port);
    for (int visit = 0; visit < 300; ++visit) {
        Viewer viewer;
        ASSERT_TRUE(viewer.Attach("127.0.0.1", port, version));
        Bytes fields;
        ASSERT_TRUE(viewer.NextOf(kWelcomeMessage, fields));
        const std::weak_ptr<dbg::SceneDebugger> attached = scene->GetDebugger();
        viewer.Close();
        ASSERT_TRUE(WaitUntil([&] { return !owner.Server().HasClient(); }));
        alive += !attached.expired();
    }
    EXPECT_EQ(alive, 0u);
}

// A viewer attached to the server of `owner`, past its welcome.
void AttachPastWelcome(ContextOwner& owner, Viewer& viewer) {
    ASSERT_TRUE(owner.Server().Start(0));
    const uint16_t port = owner.Server().GetPort();
    const std::optional<uint64_t> version = Viewer::Discover(port);
    ASSERT_TRUE(version.has_value());
    ASSERT_TRUE(viewer.Attach("127.0.0.1", port, *version));
    Bytes fields;
    ASSERT_TRUE(viewer.NextOf(kWelcomeMessage, fields));
}

TEST(DebuggerWire, RequestsWaitingForASceneAreAnsweredWhenItIsDestroyed) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("never stepped");
    const uint64_t handle = scene->GetHandle().value;
    Viewer viewer;
    AttachPastWelcome(owner, viewer);
    ASSERT_TRUE(viewer.SyncOnce(5, handle));
    ASSERT_TRUE(viewer.StepRequest(6, handle, 1));
    std::vector<std::pair<uint64_t, Bytes>> seen;
    ASSERT_TRUE(viewer.UntilPingReply(100, seen));  // both wait in the scene's queue now
    for (const auto& [id, fields] : seen) EXPECT_NE(id, kSceneSyncReply) << "the scene was never stepped";
    owner.context->DestroyScene(scene);
    // the removal first, then each request answered as one for a scene the server does not list
    seen.clear();
    ASSERT_TRUE(viewer.UntilPingReply(101, seen));
    std::vector<uint64_t> order;
    for (const auto& [id, fields] : seen)
        if (id != kLogMessage) order.push_back(id);
    ASSERT_EQ(order, (std::vector<uint64_t>{kSceneAddRemove, kSceneSyncReply, kSceneStepReply}));
    for (const auto& [id, fields] : seen) {
        if (id == kSceneSyncReply) {
            const std::optional<SyncReply> reply = Viewer::DecodeSync(fields);
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->requestId, 5u);
            EXPECT_EQ(reply->error, "No such scene");
            EXPECT_TRUE(reply->actors.empty());
        }
        if (id == kSceneStepReply) {
            EXPECT_EQ(Viewer::ReplyHead(fields), std::make_tuple(uint64_t(6), handle, std::string("No such scene")));
        }
    }
}

TEST(DebuggerWire, ASyncIntervalThatIsNoFiniteNumberOfSecondsOrNegativeIsRefusedWithALogLine) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("synced");
    const FallingBox box(*owner.context, *scene);
    const uint64_t handle = scene->GetHandle().value;
    Viewer viewer;
    AttachPastWelcome(owner, viewer);
    ASSERT_TRUE(viewer.StepRequest(1, handle, 2));
    const std::pair<float, const char*> cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-1.0f, "-1"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {-std::numeric_limits<float>::quiet_NaN(), "-nan"},  // printf shows the sign bit
    };
    uint64_t requestId = 10;
    for (const auto& [interval, shown] : cases) {
        ASSERT_TRUE(viewer.AutoSync(++requestId, handle, interval));
        std::vector<std::pair<uint64_t, Bytes>> seen;
        ASSERT_TRUE(viewer.UntilPingReply(++requestId, seen));
        scene->Step(0.01);  // would answer the request and sync automatically, had it been taken
        ASSERT_TRUE(viewer.UntilPingReply(++requestId, seen));
        std::vector<std::string> warnings;
        for (const auto& [id, fields] : seen) {
            EXPECT_NE(id, kSceneSyncReply) << shown;
            const std::optional<ViewerLog> log = id == kLogMessage ? Viewer::DecodeLog(fields) : std::nullopt;
            if (log && log->channel == 2) warnings.push_back(log->text);
        }
        const std::string refusal = std::string("[Server] Received an invalid network message. Ignoring. Error: ") +
                                    "SceneSyncRequest.syncInterval must be a finite number of seconds, 0 or more " +
                                    "(got " + shown + ")\n";
        EXPECT_EQ(warnings, std::vector<std::string>{refusal});
    }
    // 0 and more are taken: answered, then synced after the step
    ASSERT_TRUE(viewer.AutoSync(50, handle, 0.0f));
    std::vector<std::pair<uint64_t, Bytes>> seen;
    ASSERT_TRUE(viewer.UntilPingReply(51, seen));
    scene->Step(0.01);
    ASSERT_TRUE(viewer.UntilPingReply(52, seen));
    std::vector<uint64_t> syncs;
    for (const auto& [id, fields] : seen)
        if (id == kSceneSyncReply) syncs.push_back(Viewer::DecodeSync(fields)->requestId);
    EXPECT_EQ(syncs, (std::vector<uint64_t>{50, 0}));
}

TEST(DebuggerWire, MeshesComeInTheReplyThatTurnsAutomaticSyncingOnCountedPerActorNewestActorFirst) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("meshes");
    const FallingBox first(*owner.context, *scene);
    const FallingBox second(*owner.context, *scene);
    Error error;
    second.falling->SetRootTransform(TransformRT{{}, {3, 2, 0}}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const uint64_t handle = scene->GetHandle().value;
    Viewer viewer;
    AttachPastWelcome(owner, viewer);
    ASSERT_TRUE(viewer.StepRequest(1, handle, 2));
    ASSERT_TRUE(viewer.AutoSync(2, handle, 0.0f));
    std::vector<std::pair<uint64_t, Bytes>> seen;
    ASSERT_TRUE(viewer.UntilPingReply(3, seen));  // both queued for the step
    scene->Step(0.01);
    ASSERT_TRUE(viewer.UntilPingReply(4, seen));
    std::vector<SyncReply> syncs;
    for (const auto& [id, fields] : seen)
        if (id == kSceneSyncReply) syncs.push_back(*Viewer::DecodeSync(fields));
    ASSERT_EQ(syncs.size(), 2u);
    const SyncReply& direct = syncs[0];
    EXPECT_EQ(direct.requestId, 2u);
    ASSERT_EQ(direct.actors.size(), 2u);
    EXPECT_EQ(direct.actors[0].handle, second.falling->GetHandle().value) << "the newest actor first";
    EXPECT_EQ(direct.actors[1].handle, first.falling->GetHandle().value);
    ASSERT_TRUE(direct.coordinates.has_value());
    constexpr int kCoordinates = FallingBox::kNumCoordinates, kIndices = FallingBox::kNumIndices;
    EXPECT_EQ(direct.coordinates->size(), size_t(2 * kCoordinates));
    ASSERT_EQ(direct.connectivity.size(), size_t(2 * kIndices));
    const std::vector<std::array<int32_t, 4>> ranges = {{0, kCoordinates, 0, kIndices},
                                                        {kCoordinates, 2 * kCoordinates, kIndices, 2 * kIndices}};
    EXPECT_EQ(direct.ranges, ranges);
    // each actor's indices count its own vertices from 0: the second block does not start at 8
    for (int actor = 0; actor < 2; ++actor) {
        const auto begin = direct.connectivity.begin() + actor * kIndices;
        EXPECT_EQ(*std::min_element(begin, begin + kIndices), 0) << actor;
        EXPECT_EQ(*std::max_element(begin, begin + kIndices), kCoordinates / 3 - 1) << actor;
    }
    // the automatic sync after the step: poses, and a mesh block with nothing in it
    const SyncReply& automatic = syncs[1];
    EXPECT_EQ(automatic.requestId, 0u);
    EXPECT_EQ(automatic.actors.size(), 2u);
    ASSERT_TRUE(automatic.coordinates.has_value());
    EXPECT_TRUE(automatic.coordinates->empty());
    EXPECT_TRUE(automatic.connectivity.empty());
    EXPECT_EQ(automatic.ranges, (std::vector<std::array<int32_t, 4>>(2, {0, 0, 0, 0})));
}

TEST(DebuggerWire, AViewerThatReadsTheMeshCounterFromMeshRepliesOnlyKeepsItsMeshesThroughAOneOffPoseSync) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("kept meshes");
    const FallingBox box(*owner.context, *scene);
    const uint64_t handle = scene->GetHandle().value, actor = box.falling->GetHandle().value;
    Viewer viewer;
    AttachPastWelcome(owner, viewer);
    ASSERT_TRUE(viewer.StepRequest(1, handle, 2));
    ASSERT_TRUE(viewer.AutoSync(2, handle, 0.0f));
    std::vector<std::pair<uint64_t, Bytes>> seen;
    ASSERT_TRUE(viewer.UntilPingReply(3, seen));
    scene->Step(0.01);
    ASSERT_TRUE(viewer.UntilPingReply(4, seen));
    // a one-off pose sync among the automatic ones, then two more steps
    ASSERT_TRUE(viewer.SyncOnce(5, handle));
    ASSERT_TRUE(viewer.UntilPingReply(6, seen));
    scene->Step(0.01);
    scene->Step(0.01);
    ASSERT_TRUE(viewer.UntilPingReply(7, seen));

    MeshStore store;
    std::vector<SyncReply> syncs;
    for (const auto& [id, fields] : seen)
        if (id == kSceneSyncReply) {
            syncs.push_back(*Viewer::DecodeSync(fields));
            store.Take(syncs.back());
        }
    const auto oneOff = std::find_if(syncs.begin(), syncs.end(), [](const SyncReply& r) { return r.requestId == 5; });
    ASSERT_NE(oneOff, syncs.end());
    ASSERT_TRUE(syncs.front().coordinates.has_value());
    // the rule matters: the counter of the meshes is not 0, and the one-off reply, without meshes, says 0
    EXPECT_NE(syncs.front().meshVersionCounter, 0u);
    EXPECT_FALSE(oneOff->coordinates.has_value());
    EXPECT_EQ(oneOff->meshVersionCounter, 0u);
    EXPECT_EQ(oneOff->actors.size(), 1u);
    EXPECT_GE(syncs.end() - oneOff, 3) << "automatic syncs after the one-off reply";
    EXPECT_EQ(store.Sizes(actor),
              (std::pair<size_t, size_t>{FallingBox::kNumCoordinates / 3, FallingBox::kNumIndices}));
}

TEST(DebuggerWire, AStepModeThatNamesNoItemIsNamedOnErrorThenRefusedOnWarning) {
    ContextOwner owner;
    Scene* scene = owner.context->CreateScene("modes");
    Viewer viewer;
    AttachPastWelcome(owner, viewer);
    ASSERT_TRUE(viewer.StepRequest(1, scene->GetHandle().value, 7));
    std::vector<std::pair<uint64_t, Bytes>> seen;
    ASSERT_TRUE(viewer.UntilPingReply(2, seen));
    std::vector<std::pair<int32_t, std::string>> lines;
    for (const auto& [id, fields] : seen) {
        EXPECT_NE(id, kSceneStepReply);
        if (const std::optional<ViewerLog> log = id == kLogMessage ? Viewer::DecodeLog(fields) : std::nullopt)
            lines.emplace_back(log->channel, log->text);
    }
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {3, "[Typlex] Number 7 names no item of tavik::dbg::StepMode\n"},
        {2, "[Server] Received an invalid network message. Ignoring. Error: Malformed message payload\n"}};
    EXPECT_EQ(lines, expected);
}

TEST(DebuggerWire, AnOversizedFrameLengthIsReportedToItsSenderBeforeTheClose) {
    ContextOwner owner;
    owner.context->CreateScene("guarded");
    Viewer viewer;
    AttachPastWelcome(owner, viewer);
    // the length one past the cap, and the start of a payload the server never reads
    const Bytes head = {0x04, 0x00, 0x00, 0x01};
    ASSERT_EQ(::send(viewer.Fd(), head.data(), head.size(), MSG_NOSIGNAL), 4);
    ASSERT_EQ(::send(viewer.Fd(), Bytes(4096, 0).data(), 4096, MSG_NOSIGNAL), 4096);
    std::vector<std::string> errors;
    uint64_t id = 0;
    Bytes fields;
    while (viewer.Next(id, fields))
        if (const std::optional<ViewerLog> log = id == kLogMessage ? Viewer::DecodeLog(fields) : std::nullopt;
            log && log->channel == 3)
            errors.push_back(log->text);
    EXPECT_EQ(errors, std::vector<std::string>{"tavik::net: received oversized message length (67108865 bytes > "
                                               "67108864 byte cap); dropping connection\n"});
    EXPECT_TRUE(WaitUntil([&] { return !owner.Server().HasClient(); }));
}

}  // namespace tavik_debugger_wire_threads_test
