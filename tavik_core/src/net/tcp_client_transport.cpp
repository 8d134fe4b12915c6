// The TCP client: a client thread that connects (retrying every 100 ms), sends the hello and
// reads frames, and while connected a send thread that drains the queue of outgoing messages.
#include "transport.h"

#include <tavik_core/fiber/thread.h>
#include <tavik_core/net/tcp_wire.h>
#include <tavik_core/utils/debug_inl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>

namespace tavik::net {
namespace {

constexpr int kRetryPauseMs = 100;

// The client thread owns the socket from TryConnect until its close, and starts the send thread
// for the one session it runs. Shutdown joins the client thread, which has by then joined the
// sender, so both may use this object through a plain pointer.
class TcpClientTransport final : public ClientTransport {
public:
    explicit TcpClientTransport(const ClientSettings& settings)
        : _receive(settings.receive), _status(settings.status), _version(settings.version) {}
    ~TcpClientTransport() override { Shutdown(); }
    void Shutdown() override;

    void Start(std::string_view address, uint16_t port);
    bool Send(const void* data, size_t size) override;
    // Reads without a lock because Start writes both fields before the client thread exists and
    // nothing changes them afterwards.
    void GetAddress(std::string& address, uint16_t& port) override {
        address = _address;
        port = _port;
    }

private:
    void RunClient();
    // One connection attempt; the connected socket, or an invalid one.
    Socket TryConnect(const in_addr& address);
    void RunConnectedSession(int fd);
    void RunSend(int fd);
    // Waits on the wake pipe rather than sleeping, so Shutdown cuts the pause short.
    void RetryPause() const {
        pollfd wake{_wake.readEnd.Get(), POLLIN, 0};
        ::poll(&wake, 1, kRetryPauseMs);
    }
    void ClearQueue() {
        std::lock_guard lock(_queueMutex);
        _queue.clear();
    }

    std::shared_ptr<ClientReceiveHolder> _receive;
    std::shared_ptr<StatusHolder> _status;
    const uint64_t _version;
    std::string _address;
    uint16_t _port = 0;
    std::atomic<bool> _running{false};
    std::atomic<bool> _shutDown{false};
    std::thread _clientThread;
    // Keeps the ::shutdown in Shutdown from reaching a descriptor that the client thread has just
    // closed and the system may have reused.
    std::mutex _socketMutex;
    std::atomic<int> _connection{-1};
    WakePipe _wake;
    std::mutex _queueMutex;
    std::condition_variable _queueChanged;
    std::deque<DynamicArray<uint8_t>> _queue;  // whole frames: length, then payload
    // Guarded by _queueMutex, so the sender cannot miss the change between testing its condition
    // and going to sleep.
    bool _stopSending = false;
};

void TcpClientTransport::Start(std::string_view address, uint16_t port) {
    _address = address;
    _port = port;
    // On failure _running stays false, so Send refuses messages and no thread is left to join.
    if (!_wake.Open()) {
        TAVIK_LOG(LogChannel::Warning, "tavik::net: wake pipe unavailable; cannot connect");
        _status->Set(SocketStatus::Failed);
        return;
    }
    _running = true;
    _clientThread = std::thread([this] { RunClient(); });
}

void TcpClientTransport::RunClient() {
    fiber::Thread::setName("TavikNetClient");
    _status->Set(SocketStatus::Connecting);
    in_addr address{};
    if (::inet_pton(AF_INET, _address.c_str(), &address) != 1) {
        TAVIK_LOG(LogChannel::Error, "tavik::net: invalid IPv4 address '%s'; not retrying", _address.c_str());
        ClearQueue();
        _running = false;
        _status->Set(SocketStatus::Failed);
        return;
    }
    // Repeats only until the first connection succeeds. Once a session has ended the thread
    // returns, so a lost connection is not re-established here.
    while (_running.load()) {
        Socket connected = TryConnect(address);
        if (!connected.IsValid()) continue;
        {
            std::lock_guard lock(_socketMutex);
            _connection = connected.Release();
        }
        _status->Set(SocketStatus::Connected);
        RunConnectedSession(_connection.load());
        if (_running.load()) {
            ClearQueue();
            _running = false;
        }
        return;
    }
}

Socket TcpClientTransport::TryConnect(const in_addr& address) {
    Socket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd.IsValid()) {
        RetryPause();
        return {};
    }
    const auto fail = [&] {
        if (_running.load()) RetryPause();
        return Socket();
    };
    // A blocking connect could not be interrupted; a non-blocking one lets the poll below wait for
    // the socket and the wake pipe together.
    if (!SetBlocking(fd.Get(), false)) return fail();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(_port);
    peer.sin_addr = address;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
        if (errno != EINPROGRESS && errno != EALREADY) return fail();
        pollfd fds[2] = {{_wake.readEnd.Get(), POLLIN, 0}, {fd.Get(), POLLOUT, 0}};
        int error = 0;
        socklen_t errorSize = sizeof(error);
        // A wake-up counts as failure even if the socket became ready too. Readiness alone does
        // not mean success, so SO_ERROR is read next for the result of the connect.
        if (::poll(fds, 2, -1) <= 0 || (fds[0].revents & POLLIN) || !(fds[1].revents & (POLLOUT | POLLERR | POLLHUP)))
            return fail();
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &errorSize) != 0 || error != 0) return fail();
    }
    // ReadExactly treats a would-block error as the end of the connection, so the socket has to
    // block again before ReadFrame uses it.
    if (!SetBlocking(fd.Get(), true)) return fail();
    const int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    uint8_t hello[kHelloSize];
    WriteHello(hello, _version);
    // Sent before the socket is published and the sender starts, so the hello precedes frames
    // queued while connecting.
    if (!WriteExactly(fd.Get(), hello, kHelloSize)) return fail();
    return fd;
}

void TcpClientTransport::RunConnectedSession(int fd) {
    std::thread sender([this, fd] { RunSend(fd); });
    DynamicArray<uint8_t> payload;
    while (_running.load() && _status->status.load() == SocketStatus::Connected && ReadFrame(fd, payload)) {
        // The buffer is reused for the next frame, so the pointer holds only during the callback.
        // An empty message arrives as a null pointer with size 0.
        if (const auto fn = std::function<void(const void*, size_t)>(_receive->callback))
            fn(payload.empty() ? nullptr : payload.data(), payload.size());
    }
    // Set before the sender is woken: if it still finds a message queued, it tries that one and
    // then leaves its loop on this status.
    _status->Set(SocketStatus::Failed);
    {
        std::lock_guard lock(_queueMutex);
        _stopSending = true;
    }
    _queueChanged.notify_all();
    {
        // Ends a send that is waiting for room in the socket; without it the join below could wait
        // for as long as the peer reads nothing.
        std::lock_guard lock(_socketMutex);
        ::shutdown(fd, SHUT_RDWR);
    }
    sender.join();
    // Closed only after the join, so the sender never writes to a reused descriptor number.
    std::lock_guard lock(_socketMutex);
    ::close(_connection.exchange(-1));
}

void TcpClientTransport::RunSend(int fd) {
    fiber::Thread::setName("TavikNetSend");
    while (_running.load() && _status->status.load() == SocketStatus::Connected) {
        DynamicArray<uint8_t> message;
        {
            std::unique_lock lock(_queueMutex);
            _queueChanged.wait(lock, [&] { return !_queue.empty() || _stopSending; });
            // An empty queue here means _stopSending ended the wait.
            if (_queue.empty()) return;
            message = std::move(_queue.front());
            _queue.pop_front();
        }
        if (!SendAllInterruptible(fd, message.data(), message.size(), _wake.readEnd.Get(), _running)) return;
    }
}

bool TcpClientTransport::Send(const void* data, size_t size) {
    // Messages are accepted while still connecting and go out after the hello. True means queued,
    // not delivered.
    if (!_running.load() || _status->status.load() == SocketStatus::Failed) return false;
    // refused here rather than by the send thread, so the caller learns of it
    if (!CheckSendSize(size, 1)) return false;
    // queued as the whole frame, so that the send thread hands it over in one call
    DynamicArray<uint8_t> message = MakeFrame(data, size);
    {
        std::lock_guard lock(_queueMutex);
        _queue.emplace_back(std::move(message));
    }
    _queueChanged.notify_one();
    return true;
}

void TcpClientTransport::Shutdown() {
    // Makes the destructor's call a no-op after an explicit Shutdown.
    if (_shutDown.exchange(true)) return;
    _running = false;
    {
        std::lock_guard lock(_queueMutex);
        _stopSending = true;
    }
    _queueChanged.notify_all();
    // The byte is never read, so the pipe stays readable and later polls on it return at once as
    // well.
    _wake.Wake();
    {
        std::lock_guard lock(_socketMutex);
        // Unblocks a ReadFrame waiting in recv. The close is left to the client thread, which may
        // still be using the descriptor.
        if (_connection.load() >= 0) ::shutdown(_connection.load(), SHUT_RDWR);
    }
    if (_clientThread.joinable()) {
        // A thread cannot join itself, so a call from the receive callback ends the process
        // instead of hanging.
        if (_clientThread.get_id() == std::this_thread::get_id()) {
            if (OnAssertionFailure(__FILE__, __LINE__, "false", "%s",
                                   "ClientSocket::Disconnect must not be called from a TCP client callback."))
                __builtin_trap();
            std::terminate();
        }
        _clientThread.join();
    }
    const int fd = _connection.exchange(-1);
    if (fd >= 0) ::close(fd);
    ClearQueue();
    // The threads poll this descriptor, so it is closed only after the join.
    _wake.readEnd.Close();
    _wake.writeEnd.Close();
}

}  // namespace

std::shared_ptr<ClientTransport> StartTcpClient(const ClientSettings& settings, std::string_view address,
                                                uint16_t port) {
    // A transport is returned even when it cannot connect; the caller learns of that through the
    // status holder, not through a null pointer.
    auto transport = std::make_shared<TcpClientTransport>(settings);
    transport->Start(address, port);
    return transport;
}

}  // namespace tavik::net
