// The TCP server: an accept thread (which also answers discovery) and one thread per connection,
// which reads its frames and writes its queue. A connection counts as a client, is listed and
// receives broadcasts only once its hello has passed; until then it holds no client slot. Sending
// only queues, so no thread of the application waits for a peer; a peer that lets its queue grow
// past the bound or takes nothing for the write deadline is disconnected.
#include "discovery_responder.h"
#include "server_connection.h"
#include "transport.h"

#include <tavik_core/fiber/thread.h>
#include <tavik_core/utils/debug_inl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

namespace tavik::net {
namespace {

// Successive ports tried from the requested one: for 7000 these are 7000 to 7015.
constexpr int kBindAttempts = 16;

// Serve keeps its own copy of the flag, so the connection's thread can test it without taking the
// mutex.
struct ClientConnection : ServerConnection {
    using ServerConnection::ServerConnection;
    bool admitted = false;  // hello passed; under the server's mutex
};

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline` for poll, at least 0.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so 0.4 ms left would become 0 and poll would spin until the
    // deadline. Adding 1 rounds up: 2.7 ms gives 3. A deadline 5 ms past gives -4, which is
    // clamped to 0.
    return int(std::clamp<long long>(left + 1, 0, 1 << 30));
}

// For a thread about to join itself, where returning would mean waiting forever; it ends the
// process whatever the assertion handler answers.
[[noreturn]] void FailTeardownFromOwnThread(const char* message) {
    if (OnAssertionFailure(__FILE__, __LINE__, "false", "%s", message)) __builtin_trap();
    std::terminate();
}

// The accept thread adds connections and starts their threads; each of those serves one peer and
// removes its own entry at the end. Application threads reach connections only through the lists
// under _mutex. Callbacks run on the connection threads without that lock, so they may call SendTo
// or GetClients.
class TcpServerTransport final : public ServerTransport {
public:
    explicit TcpServerTransport(const ServerSettings& settings)
        : _receive(settings.receive), _events(settings.events), _version(settings.version),
          _discoveryPort(settings.discoveryPort) {}
    ~TcpServerTransport() override { Shutdown(); }
    void Shutdown() override;

    bool Start(uint16_t port, int maxClients, std::string_view label, std::string_view bindAddress);

    // A snapshot: a listed client may be gone by the time the caller uses its id, in which case
    // SendTo returns false.
    DynamicArray<ClientId> GetClients() override {
        DynamicArray<ClientId> clients;
        std::lock_guard lock(_mutex);
        for (size_t i = 0; i < _ids.size(); ++i)
            if (_connections[i]->admitted) clients.emplace_back(_ids[i]);
        return clients;
    }
    bool SendTo(ClientId client, const void* data, size_t size) override;
    void Broadcast(const void* data, size_t size) override;
    uint16_t GetPort() override {
        std::lock_guard lock(_mutex);
        return _port;
    }
    void SetLabel(std::string_view label) override {
        std::lock_guard lock(_mutex);
        _label = label;
    }
    InProcServerTransport* AsInProc() override { return nullptr; }

private:
    // The flag is shared with the thread rather than stored in place, because records are moved to
    // a new array while their threads still run.
    struct ReceiveThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void RunAcceptLoop();
    void AcceptPendingClients();
    void RunConnection(std::shared_ptr<ClientConnection> connection, ClientId id, std::shared_ptr<std::atomic<bool>> done);
    // Reads and writes until the connection ends; whether its hello passed.
    bool Serve(ClientConnection& connection, ClientId id);
    // Takes in what the socket holds, handing on the hello and the frames; false to end.
    bool ReadAvailable(ClientConnection& connection, ClientId id, FrameReader& reader, bool& admitted);
    // Marks the connection admitted when a client slot is free.
    bool Admit(const ClientConnection& connection);
    // Removes the connection; whether it was listed.
    bool Remove(const ClientConnection* connection);
    // The caller must hold _mutex, which is not recursive; AcceptPendingClients uses this form
    // because it already has the lock.
    bool RemoveLocked(const ClientConnection* connection);
    // Also needs _mutex held by the caller, since both the list and the admitted flags change
    // under it.
    size_t CountAdmitted() const {
        size_t count = 0;
        for (const auto& connection : _connections) count += connection->admitted;
        return count;
    }
    ServerInfo MakeInfo();
    // Called after Admit or Remove has released the lock, so the callback sees the updated client
    // list.
    void Report(ClientId id, ClientEvent event) {
        if (const auto fn = std::function<void(ClientId, ClientEvent)>(_events->callback)) fn(id, event);
    }

    std::shared_ptr<ServerReceiveHolder> _receive;
    std::shared_ptr<ClientEventHolder> _events;
    const uint64_t _version;
    const uint16_t _discoveryPort;
    // Guards the label, the limit, the port, both lists and the admitted flag of each listed
    // connection.
    std::mutex _mutex;
    std::string _label;
    int32_t _maxClients = 0;
    uint16_t _port = 0;
    // Runs parallel to _ids: the same index is the same peer. Both stay in order of acceptance,
    // which the choice of the oldest pending connection relies on.
    DynamicArray<std::shared_ptr<ClientConnection>> _connections;
    DynamicArray<ClientId> _ids;
    // Connections that never pass their hello use up ids too, so the ids of admitted clients can
    // have gaps.
    std::atomic<uint32_t> _nextId{1};
    Socket _listener;
    DiscoveryResponder _discovery;
    WakePipe _wake;
    std::atomic<bool> _running{false};
    std::atomic<bool> _shutDown{false};
    std::thread _acceptThread;
    // Needs no lock: the accept thread alone touches it until Shutdown has joined that thread.
    DynamicArray<ReceiveThread> _receiveThreads;
};

// Each failure returns before the accept thread starts, so a false result leaves no thread behind.
bool TcpServerTransport::Start(uint16_t port, int maxClients, std::string_view label, std::string_view bindAddress) {
    if (!_wake.Open()) {
        TAVIK_LOG(LogChannel::Info, "tavik::net: wake pipe unavailable; not hosting");
        return false;
    }
    uint32_t bindIp = 0;
    const std::string bindText(bindAddress);
    if (!ParseIpv4(bindText.c_str(), bindIp)) {
        TAVIK_LOG(LogChannel::Info, "tavik::net: invalid bind address '%s'; not hosting", bindText.c_str());
        return false;
    }
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!listener.IsValid()) {
        TAVIK_LOG(LogChannel::Info, "tavik::net: failed to create server socket; not hosting");
        return false;
    }
    const int one = 1;
    ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    bool bound = false;
    for (int attempt = 0; attempt < kBindAttempts && !bound; ++attempt) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // If 7000 and 7001 are taken, the third attempt binds 7002. A requested port of 0 lets the
        // system pick a free one.
        address.sin_port = htons(uint16_t(port + attempt));
        address.sin_addr.s_addr = bindIp;
        bound = ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    if (!bound) {
        TAVIK_LOG(LogChannel::Info, "tavik::net: failed to bind server socket after %d attempts; not hosting",
                  kBindAttempts);
        return false;
    }
    // room for a burst of connections beyond the client slots: with a backlog of maxClients the
    // system drops their handshakes and the peers retry only after seconds
    if (::listen(listener.Get(), std::max<int>(maxClients, kMaxPendingHellos)) != 0) {
        TAVIK_LOG(LogChannel::Info, "tavik::net: failed to listen on server socket; not hosting");
        return false;
    }
    // AcceptPendingClients accepts until nothing is pending; on a blocking listener its last call
    // would hang and keep Shutdown from finishing.
    if (!SetBlocking(listener.Get(), false)) {
        TAVIK_LOG(LogChannel::Info, "tavik::net: failed to set server socket non-blocking; not hosting");
        return false;
    }
    sockaddr_in boundAddress{};
    socklen_t boundSize = sizeof(boundAddress);
    // Read back from the socket because the bound port can differ from the requested one. GetPort
    // and the discovery answer both report this value.
    const uint16_t boundPort =
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&boundAddress), &boundSize) == 0
            ? ntohs(boundAddress.sin_port)
            : 0;
    _listener = std::move(listener);
    {
        std::lock_guard lock(_mutex);
        _maxClients = maxClients;
        _label = label;
        _port = boundPort;
    }
    // Discovery is optional: port 0 turns it off, and hosting goes on whatever Open returns.
    if (_discoveryPort != 0) _discovery.Open(_discoveryPort, bindIp);
    // Set before the thread starts, or the accept loop could find it false and end at once.
    _running = true;
    _acceptThread = std::thread([this] { RunAcceptLoop(); });
    return true;
}

void TcpServerTransport::RunAcceptLoop() {
    fiber::Thread::setName("TavikNetAccept");
    while (_running.load()) {
        pollfd fds[3] = {{_listener.Get(), POLLIN, 0}, {_wake.readEnd.Get(), POLLIN, 0}, {_discovery.Get(), POLLIN, 0}};
        // Leaves the discovery entry out when that socket is not open.
        const nfds_t count = _discovery.Get() >= 0 ? 3 : 2;
        // An interrupted poll leaves the revents at zero, so the pass does nothing and the loop
        // polls again.
        if (::poll(fds, count, -1) < 0 && errno != EINTR) break;
        if (!_running.load()) break;
        if (fds[0].revents & POLLIN) AcceptPendingClients();
        if (count == 3 && (fds[2].revents & POLLIN)) _discovery.AnswerOne([this] { return MakeInfo(); });
    }
}

void TcpServerTransport::AcceptPendingClients() {
    while (_running.load()) {
        Socket accepted(::accept4(_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // Having nothing left to accept is the normal way out, back to the poll in RunAcceptLoop.
        if (!accepted.IsValid()) return;
        const int one = 1;
        ::setsockopt(accepted.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const ClientId id = _nextId.fetch_add(1);
        auto connection = std::make_shared<ClientConnection>(std::move(accepted));
        // The id is already taken, but nothing has been listed or started yet.
        if (!connection->IsValid()) continue;
        std::shared_ptr<ClientConnection> oldest;
        {
            std::lock_guard lock(_mutex);
            // slow peers cannot lock the others out: the one waited for longest gives way
            if (_connections.size() - CountAdmitted() >= size_t(kMaxPendingHellos)) {
                // The lists are in order of acceptance, so the first entry not admitted has waited
                // longest. With 10 listed and 3 admitted, 7 are pending and the first of those 7
                // gives way. Admitted clients are never chosen.
                for (size_t i = 0; i < _connections.size() && !oldest; ++i)
                    if (!_connections[i]->admitted) oldest = _connections[i];
                RemoveLocked(oldest.get());
            }
            _connections.emplace_back(connection);
            _ids.emplace_back(id);
        }
        // Done after the lock is released. The evicted thread then finds itself unlisted: Admit
        // refuses it, Remove returns false and no event is reported.
        if (oldest) oldest->Drop();
        DynamicArray<ReceiveThread> running;
        // Finished threads are collected here, so a thread that ended stays unjoined until the
        // next connection or Shutdown. The done flag is set as its last step, so the join hardly
        // waits.
        for (auto& record : _receiveThreads) {
            if (record.done->load())
                record.thread.join();
            else
                running.emplace_back(std::move(record));
        }
        _receiveThreads = std::move(running);
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The thread's own copy of the pointer keeps the connection alive after it has left the
        // list.
        _receiveThreads.emplace_back(ReceiveThread{
            std::thread([this, connection, id, done] { RunConnection(connection, id, done); }), done});
    }
}

// Counting and marking happen under one lock, so two hellos arriving together cannot both take the
// last slot.
bool TcpServerTransport::Admit(const ClientConnection& connection) {
    std::lock_guard lock(_mutex);
    // Compared as signed numbers: a limit of -1 would turn into a huge value next to an unsigned
    // count and admit everyone, whereas here 0 >= -1 refuses.
    if (int64_t(CountAdmitted()) >= _maxClients) return false;
    for (const auto& listed : _connections) {
        if (listed.get() != &connection) continue;
        listed->admitted = true;
        return true;
    }
    // Reached when the connection was evicted while its hello was being read.
    return false;
}

bool TcpServerTransport::Remove(const ClientConnection* connection) {
    std::lock_guard lock(_mutex);
    return RemoveLocked(connection);
}

bool TcpServerTransport::RemoveLocked(const ClientConnection* connection) {
    for (size_t i = 0; i < _connections.size(); ++i) {
        if (_connections[i].get() != connection) continue;
        // Shifts the later entries down instead of swapping in the last one, so the order of
        // acceptance survives. Removing 5 from the ids 4, 5, 7 leaves 4, 7, and the connections
        // move with them.
        for (size_t j = i + 1; j < _ids.size(); ++j) {
            _ids[j - 1] = _ids[j];
            _connections[j - 1] = std::move(_connections[j]);
        }
        _ids.resize(_ids.size() - 1);
        _connections.resize(_connections.size() - 1);
        return true;
    }
    return false;
}

// The whole life of a connection's thread: serve, log why it ended, unlist, report, and mark
// itself finished.
void TcpServerTransport::RunConnection(std::shared_ptr<ClientConnection> connection, ClientId id,
                                       std::shared_ptr<std::atomic<bool>> done) {
    fiber::Thread::setName("TavikNetRecv%u", id);
    connection->BindToThisThread();
    const bool admitted = Serve(*connection, id);
    // Taken before the End call below, so that the log reports what ended Serve.
    const DropReason reason = connection->Reason();
    // logged before the removal: the line may itself be sent, and this client refuses it
    if (reason == DropReason::QueueBound)
        TAVIK_LOG(LogChannel::Warning, "tavik::net: client %u let more than %zu bytes queue up; disconnecting", id,
                  kMaxQueuedBytesPerClient);
    else if (reason == DropReason::WriteDeadline)
        TAVIK_LOG(LogChannel::Warning, "tavik::net: client %u took no data for %d s; disconnecting", id,
                  kWriteDeadlineSeconds);
    connection->End(DropReason::Quiet);
    const bool listed = Remove(connection.get());
    // the last reference closes the socket; a refused peer sees the connection end unanswered
    connection.reset();
    // Disconnected is paired with an earlier Connected, and by now GetClients no longer lists the
    // id. Clients still connected at Shutdown get this event too, since the lists are cleared only
    // after the threads are joined.
    if (listed && admitted) Report(id, ClientEvent::Disconnected);
    // Stays last: once it is set the accept thread may join this thread and would have to wait for
    // any work placed after it.
    done->store(true);
}

// Runs one poll loop for both directions, so a single thread reads and writes the socket. Ends on
// a stop, a drop reason, a closed peer or a missed deadline.
bool TcpServerTransport::Serve(ClientConnection& connection, ClientId id) {
    const Clock::time_point helloDeadline = Clock::now() + std::chrono::seconds(kHelloDeadlineSeconds);
    FrameReader reader;
    bool admitted = false;
    while (_running.load() && connection.Reason() == DropReason::None) {
        // POLLOUT is requested only with data waiting; an idle socket is nearly always writable
        // and poll would return at once each time.
        const bool writing = admitted && connection.HasQueued();
        // An admitted client with no blocked write may stay silent without limit; Shutdown and the
        // connection's own wake descriptor still end the wait.
        int timeout = -1;
        if (!admitted) timeout = MillisecondsUntil(helloDeadline);
        if (const auto blocked = connection.BlockedSince())
            timeout = MillisecondsUntil(*blocked + std::chrono::seconds(kWriteDeadlineSeconds));
        pollfd fds[3] = {{connection.Fd(), short(POLLIN | (writing ? POLLOUT : 0)), 0},
                         {connection.WakeFd(), POLLIN, 0},
                         {_wake.readEnd.Get(), POLLIN, 0}};
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) break;
        if (!_running.load() || connection.Reason() != DropReason::None) break;
        // Cleared before Flush, so a wake-up raised while flushing is still there for the next
        // poll.
        if (fds[1].revents & POLLIN) connection.ClearWakeUp();
        // Hang-ups and errors are reported by poll unasked. Passing them to the reader lets recv
        // turn them into an end; ignored, they would make the loop spin.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadAvailable(connection, id, reader, admitted)) break;
        if (!admitted) {
            // Checked on each pass and not only on a timeout, so a peer that sends its hello byte
            // by byte gains no extra time.
            if (Clock::now() >= helloDeadline) break;
            continue;
        }
        if (!connection.Flush()) break;
        // Asked again after Flush, which may have written something since the timeout was
        // computed.
        const auto blocked = connection.BlockedSince();
        if (blocked && Clock::now() - *blocked >= std::chrono::seconds(kWriteDeadlineSeconds))
            connection.End(DropReason::WriteDeadline);
    }
    if (admitted && connection.Reason() == DropReason::Oversized)
        connection.FlushUntil(Clock::now() + std::chrono::seconds(kWriteDeadlineSeconds), _wake.readEnd.Get());
    return admitted;
}

// Reads until the socket would block. Callbacks run right here, so a slow one delays this client's
// reads and writes but not those of other clients.
bool TcpServerTransport::ReadAvailable(ClientConnection& connection, ClientId id, FrameReader& reader,
                                       bool& admitted) {
    // Tested between messages, so a stop or a drop takes effect even while a peer keeps the socket
    // full.
    while (_running.load() && connection.Reason() == DropReason::None) {
        switch (reader.Read(connection.Fd())) {
            case FrameReader::Result::Again: return true;
            case FrameReader::Result::Closed: return false;
            case FrameReader::Result::Oversized:
                // the line that reports it is queued for this client too: Serve sends it before the close
                connection.End(DropReason::Oversized);
                return false;
            case FrameReader::Result::Hello:
                if (!CheckHello(reader.Hello(), _version) || !Admit(connection)) return false;
                admitted = true;
                // Reported before the next Read, so the application hears of a client before its
                // first message.
                Report(id, ClientEvent::Connected);
                break;
            case FrameReader::Result::Frame:
                if (const auto fn = std::function<void(ClientId, const void*, size_t)>(_receive->callback)) {
                    // The buffer belongs to the reader and the next Read overwrites it, so the
                    // callback must copy what it wants to keep.
                    DynamicArray<uint8_t>& payload = reader.Payload();
                    fn(id, payload.empty() ? nullptr : payload.data(), payload.size());
                }
                break;
        }
    }
    return false;
}

// False for an oversized message, for an id that is unknown or not yet admitted, and when the
// connection refuses the message.
bool TcpServerTransport::SendTo(ClientId client, const void* data, size_t size) {
    // checked before any lock: the log line may itself be sent through this server
    if (!CheckSendSize(size, 0)) return false;
    // Holding a reference keeps the connection alive if its thread unlists it between the lookup
    // and Enqueue.
    std::shared_ptr<ClientConnection> connection;
    {
        std::lock_guard lock(_mutex);
        for (size_t i = 0; i < _ids.size() && !connection; ++i)
            if (_ids[i] == client && _connections[i]->admitted) connection = _connections[i];
    }
    return connection && connection->Enqueue(data, size);
}

void TcpServerTransport::Broadcast(const void* data, size_t size) {
    if (!CheckSendSize(size, 0)) return;
    // Collected under the lock and queued outside it. A client admitted after this point misses
    // the message, and one that refuses it does not stop the others.
    DynamicArray<std::shared_ptr<ClientConnection>> targets;
    {
        std::lock_guard lock(_mutex);
        for (const auto& connection : _connections)
            if (connection->admitted) targets.emplace_back(connection);
    }
    for (const auto& connection : targets) connection->Enqueue(data, size);
}

// Runs on the accept thread for a discovery request. The four values are read under one lock so
// they fit together; peers still awaiting their hello are not counted.
ServerInfo TcpServerTransport::MakeInfo() {
    ServerInfo info;
    {
        std::lock_guard lock(_mutex);
        info.label = _label;
        info.port = _port;
        info.numClients = uint16_t(CountAdmitted());
        info.maxClients = uint16_t(_maxClients);
    }
    info.version = _version;
    return info;
}

// The order matters: the accept thread is joined first so no new connection threads appear, then
// those are joined, and only then are the lists and the descriptors they use released.
void TcpServerTransport::Shutdown() {
    if (_shutDown.exchange(true)) return;
    _running.exchange(false);
    // Nobody reads this byte, so one wake-up reaches the accept thread and all connection threads.
    _wake.Wake();
    if (_acceptThread.joinable()) {
        if (_acceptThread.get_id() == std::this_thread::get_id())
            FailTeardownFromOwnThread("ServerSocket::Stop must not be called from the TCP accept thread.");
        _acceptThread.join();
    }
    // Joined without holding _mutex, because each ending thread needs it in Remove.
    for (auto& record : _receiveThreads) {
        if (record.thread.get_id() == std::this_thread::get_id())
            FailTeardownFromOwnThread("ServerSocket::Stop must not be called from a TCP server callback.");
        record.thread.join();
    }
    _receiveThreads.clear();
    {
        std::lock_guard lock(_mutex);
        _connections.clear();
        _ids.clear();
        _port = 0;
    }
    // Closed after the joins, since the accept thread polls the discovery socket and the listener.
    _discovery.Close();
    _listener.Close();
    _wake.readEnd.Close();
    _wake.writeEnd.Close();
}

}  // namespace

std::shared_ptr<ServerTransport> StartTcpServer(const ServerSettings& settings, uint16_t port, int maxClients,
                                                std::string_view label, std::string_view bindAddress) {
    auto transport = std::make_shared<TcpServerTransport>(settings);
    // On failure the transport is destroyed here, and its destructor closes the wake pipe if it
    // was opened.
    if (!transport->Start(port, maxClients, label, bindAddress)) return nullptr;
    return transport;
}

}  // namespace tavik::net
