// The TCP server: an accept thread (which also answers discovery) and one receive thread per
// connection. A connection counts as a client, is listed and receives broadcasts only once its
// hello has passed; until then it holds no client slot.
#include "discovery_responder.h"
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
#include <exception>
#include <thread>

namespace tavik::net {
namespace {

constexpr int kBindAttempts = 16;
constexpr int kHelloTimeoutSeconds = 5;
// Connections whose hello is still awaited; further ones are closed at once.
constexpr int kMaxPendingHellos = 64;

struct ClientConnection {
    Socket socket;
    std::mutex sendMutex;
    bool admitted = false;  // hello passed; under the server's mutex
};

void SetReceiveTimeout(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

[[noreturn]] void FailTeardownFromOwnThread(const char* message) {
    if (OnAssertionFailure(__FILE__, __LINE__, "false", "%s", message)) __builtin_trap();
    std::terminate();
}

class TcpServerTransport final : public ServerTransport {
public:
    explicit TcpServerTransport(const ServerSettings& settings)
        : _receive(settings.receive), _events(settings.events), _version(settings.version),
          _discoveryPort(settings.discoveryPort) {}
    ~TcpServerTransport() override { Shutdown(); }
    void Shutdown() override;

    bool Start(uint16_t port, int maxClients, std::string_view label, std::string_view bindAddress);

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
    struct ReceiveThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void RunAcceptLoop();
    void AcceptPendingClients();
    void RunReceive(std::shared_ptr<ClientConnection> connection, ClientId id, std::shared_ptr<std::atomic<bool>> done);
    // Marks the connection admitted when a client slot is free.
    bool Admit(const ClientConnection& connection);
    // Removes the connection of `id`; whether it was listed.
    bool Remove(ClientId id);
    size_t CountAdmitted() const {
        size_t count = 0;
        for (const auto& connection : _connections) count += connection->admitted;
        return count;
    }
    ServerInfo MakeInfo();
    void Report(ClientId id, ClientEvent event) {
        if (const auto fn = std::function<void(ClientId, ClientEvent)>(_events->callback)) fn(id, event);
    }

    std::shared_ptr<ServerReceiveHolder> _receive;
    std::shared_ptr<ClientEventHolder> _events;
    const uint64_t _version;
    const uint16_t _discoveryPort;
    std::mutex _mutex;
    std::string _label;
    int32_t _maxClients = 0;
    uint16_t _port = 0;
    DynamicArray<std::shared_ptr<ClientConnection>> _connections;
    DynamicArray<ClientId> _ids;
    std::atomic<uint32_t> _nextId{1};
    Socket _listener;
    DiscoveryResponder _discovery;
    WakePipe _wake;
    std::atomic<bool> _running{false};
    std::atomic<bool> _shutDown{false};
    std::thread _acceptThread;
    DynamicArray<ReceiveThread> _receiveThreads;
};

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
    if (!SetBlocking(listener.Get(), false)) {
        TAVIK_LOG(LogChannel::Info, "tavik::net: failed to set server socket non-blocking; not hosting");
        return false;
    }
    sockaddr_in boundAddress{};
    socklen_t boundSize = sizeof(boundAddress);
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
    if (_discoveryPort != 0) _discovery.Open(_discoveryPort, bindIp);
    _running = true;
    _acceptThread = std::thread([this] { RunAcceptLoop(); });
    return true;
}

void TcpServerTransport::RunAcceptLoop() {
    fiber::Thread::setName("TavikNetAccept");
    while (_running.load()) {
        pollfd fds[3] = {{_listener.Get(), POLLIN, 0}, {_wake.readEnd.Get(), POLLIN, 0}, {_discovery.Get(), POLLIN, 0}};
        const nfds_t count = _discovery.Get() >= 0 ? 3 : 2;
        if (::poll(fds, count, -1) < 0 && errno != EINTR) break;
        if (!_running.load()) break;
        if (fds[0].revents & POLLIN) AcceptPendingClients();
        if (count == 3 && (fds[2].revents & POLLIN)) _discovery.AnswerOne([this] { return MakeInfo(); });
    }
}

void TcpServerTransport::AcceptPendingClients() {
    while (_running.load()) {
        Socket accepted(::accept4(_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted.IsValid()) return;
        if (!SetBlocking(accepted.Get(), true)) continue;
        const int one = 1;
        ::setsockopt(accepted.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const ClientId id = _nextId.fetch_add(1);
        auto connection = std::make_shared<ClientConnection>();
        {
            std::lock_guard lock(_mutex);
            if (_connections.size() - CountAdmitted() >= size_t(kMaxPendingHellos)) continue;  // closed unanswered
            connection->socket = std::move(accepted);
            _connections.emplace_back(connection);
            _ids.emplace_back(id);
        }
        DynamicArray<ReceiveThread> running;
        for (auto& record : _receiveThreads) {
            if (record.done->load())
                record.thread.join();
            else
                running.emplace_back(std::move(record));
        }
        _receiveThreads = std::move(running);
        auto done = std::make_shared<std::atomic<bool>>(false);
        _receiveThreads.emplace_back(ReceiveThread{
            std::thread([this, connection, id, done] { RunReceive(connection, id, done); }), done});
    }
}

bool TcpServerTransport::Admit(const ClientConnection& connection) {
    std::lock_guard lock(_mutex);
    if (int64_t(CountAdmitted()) >= _maxClients) return false;
    for (const auto& listed : _connections) {
        if (listed.get() != &connection) continue;
        listed->admitted = true;
        return true;
    }
    return false;
}

bool TcpServerTransport::Remove(ClientId id) {
    std::lock_guard lock(_mutex);
    for (size_t i = 0; i < _ids.size(); ++i) {
        if (_ids[i] != id) continue;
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

void TcpServerTransport::RunReceive(std::shared_ptr<ClientConnection> connection, ClientId id,
                                    std::shared_ptr<std::atomic<bool>> done) {
    fiber::Thread::setName("TavikNetRecv%u", id);
    const int fd = connection->socket.Get();
    SetReceiveTimeout(fd, kHelloTimeoutSeconds);
    uint8_t hello[kHelloSize];
    const bool admitted = ReadExactly(fd, hello, kHelloSize) && CheckHello(hello, _version) && Admit(*connection);
    if (admitted) {
        SetReceiveTimeout(fd, 0);
        Report(id, ClientEvent::Connected);
        DynamicArray<uint8_t> payload;
        while (_running.load() && ReadFrame(fd, payload)) {
            if (const auto fn = std::function<void(ClientId, const void*, size_t)>(_receive->callback))
                fn(id, payload.empty() ? nullptr : payload.data(), payload.size());
        }
    }
    // the last reference closes the socket; a refused peer sees the connection end unanswered
    connection.reset();
    if (Remove(id) && admitted) Report(id, ClientEvent::Disconnected);
    done->store(true);
}

bool TcpServerTransport::SendTo(ClientId client, const void* data, size_t size) {
    // checked before any lock: the log line may itself be sent through this server
    if (!CheckSendSize(size, 0)) return false;
    std::shared_ptr<ClientConnection> connection;
    {
        std::lock_guard lock(_mutex);
        for (size_t i = 0; i < _ids.size() && !connection; ++i)
            if (_ids[i] == client && _connections[i]->admitted) connection = _connections[i];
    }
    if (!connection) return false;
    std::lock_guard lock(connection->sendMutex);
    return WriteFrame(connection->socket.Get(), data, size);
}

void TcpServerTransport::Broadcast(const void* data, size_t size) {
    if (!CheckSendSize(size, 0)) return;
    DynamicArray<std::shared_ptr<ClientConnection>> targets;
    {
        std::lock_guard lock(_mutex);
        for (const auto& connection : _connections)
            if (connection->admitted) targets.emplace_back(connection);
    }
    for (const auto& connection : targets) {
        std::lock_guard lock(connection->sendMutex);
        WriteFrame(connection->socket.Get(), data, size);
    }
}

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

void TcpServerTransport::Shutdown() {
    if (_shutDown.exchange(true)) return;
    _running.exchange(false);
    _wake.Wake();
    if (_acceptThread.joinable()) {
        if (_acceptThread.get_id() == std::this_thread::get_id())
            FailTeardownFromOwnThread("ServerSocket::Stop must not be called from the TCP accept thread.");
        _acceptThread.join();
    }
    {
        std::lock_guard lock(_mutex);
        for (const auto& connection : _connections) ::shutdown(connection->socket.Get(), SHUT_RDWR);
    }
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
    _discovery.Close();
    _listener.Close();
    _wake.readEnd.Close();
    _wake.writeEnd.Close();
}

}  // namespace

std::shared_ptr<ServerTransport> StartTcpServer(const ServerSettings& settings, uint16_t port, int maxClients,
                                                std::string_view label, std::string_view bindAddress) {
    auto transport = std::make_shared<TcpServerTransport>(settings);
    if (!transport->Start(port, maxClients, label, bindAddress)) return nullptr;
    return transport;
}

}  // namespace tavik::net
