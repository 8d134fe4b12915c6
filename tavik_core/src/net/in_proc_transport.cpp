// Transport within one process: every delivery calls the peer's callback on the calling thread.
// A send made from inside a delivery is queued on the thread and runs once the current callback
// has returned, so callbacks never nest.
#include "transport.h"

#include <tavik_core/utils/debug_inl.h>

#include <deque>
#include <cstring>
#include <exception>

namespace tavik::net {
namespace {

// True while a callback scope is open on this thread. Being thread-local, it makes a send queue
// only when its own thread is inside a delivery; sends on other threads still deliver directly.
thread_local bool tls_inProcCallback = false;
thread_local std::deque<std::function<void()>> tls_inProcQueue;

// Closes the gap by shifting the later elements down, so order is kept. The client and identifier
// arrays rely on that, since an index must mean the same client in both. `index` must be below the
// size.
template <typename T>
void RemoveAt(DynamicArray<T>& array, size_t index) {
    for (size_t i = index + 1; i < array.size(); ++i) array[i - 1] = std::move(array[i]);
    array.resize(array.size() - 1);
}

// Sets the thread's flag, runs the direct calls, then drains what they queued.
class InProcCallbackScope {
public:
    // With `withAssertion`, opening a scope inside another one on the same thread is reported, and
    // traps if the handler returns true. Senders that have just tested the flag pass false.
    explicit InProcCallbackScope(bool withAssertion) {
        if (withAssertion && tls_inProcCallback && OnAssertionFailure(__FILE__, __LINE__, "!tls_inProcCallback"))
            __builtin_trap();
        tls_inProcCallback = true;
    }
    // After a normal Drain the queue is already empty. The clear matters when a callback throws:
    // what it had queued is dropped instead of running in some later, unrelated delivery.
    ~InProcCallbackScope() {
        tls_inProcQueue.clear();
        tls_inProcCallback = false;
    }
    InProcCallbackScope(const InProcCallbackScope&) = delete;
    InProcCallbackScope& operator=(const InProcCallbackScope&) = delete;

    // Runs queued calls in order until none are left, including those added meanwhile. If a
    // delivery queues B and C, and B queues D, they run as B, C, D. The flag is still set here, so
    // sends from these calls queue too.
    static void Drain() {
        while (!tls_inProcQueue.empty()) {
            // Taken out of the queue before it runs, because the call may append to the same
            // queue.
            std::function<void()> next = std::move(tls_inProcQueue.front());
            tls_inProcQueue.pop_front();
            next();
        }
    }
};

// Queues `deliver` with its own copy of the bytes, since the sender's buffer need not outlive the
// send. An empty message arrives as a null pointer with size 0.
template <typename Deliver>
void DeferInProc(const void* data, size_t size, Deliver deliver) {
    DynamicArray<uint8_t> copy;
    copy.resize_noinit(size);
    if (size) std::memcpy(copy.data(), data, size);
    tls_inProcQueue.emplace_back([copy = std::move(copy), deliver = std::move(deliver)]() {
        deliver(copy.empty() ? nullptr : copy.data(), copy.size());
    });
}

// Gives the caller its own copy of the function, so replacing the callback while it runs does not
// destroy the function being executed.
template <typename Fn>
std::function<Fn> Copy(const Guarded<std::function<Fn>>& guarded) {
    return guarded;
}

}  // namespace

class InProcClientTransport;

class InProcServerTransport final : public ServerTransport, public std::enable_shared_from_this<InProcServerTransport> {
public:
    InProcServerTransport(const ServerSettings& settings, int maxClients, std::string_view label)
        : _receive(settings.receive), _events(settings.events), _version(settings.version), _label(label),
          _maxClients(maxClients) {}
    // Reports the disconnection of the clients still listed and marks those still alive as Failed.
    ~InProcServerTransport() override;

    DynamicArray<ClientId> GetClients() override {
        std::lock_guard lock(_mutex);
        return _ids;
    }
    bool SendTo(ClientId client, const void* data, size_t size) override;
    void Broadcast(const void* data, size_t size) override;
    uint16_t GetPort() override { return 0; }
    void SetLabel(std::string_view label) override {
        std::lock_guard lock(_mutex);
        _label = label;
    }
    InProcServerTransport* AsInProc() override { return this; }

    // Admits `client` (drawing its identifier) when versions match and there is room; else 0.
    ClientId Admit(const std::shared_ptr<InProcClientTransport>& client, uint64_t version);
    // Tells whether the client is still admitted; JoinInProc asks before it reports Connected.
    bool IsListed(ClientId client) {
        std::lock_guard lock(_mutex);
        for (ClientId id : _ids)
            if (id == client) return true;
        return false;
    }
    // Removes `client`; whether it was listed.
    bool Remove(ClientId client) {
        // The result decides who reports Disconnected: whichever side takes the client off the
        // list does so, which keeps it to one report per client.
        std::lock_guard lock(_mutex);
        for (size_t i = 0; i < _ids.size(); ++i) {
            if (_ids[i] != client) continue;
            RemoveAt(_ids, i);
            RemoveAt(_clients, i);
            return true;
        }
        return false;
    }
    void DeliverTo(ClientId client, const void* data, size_t size);
    void ReportEvent(ClientId client, ClientEvent event) {
        if (const auto fn = Copy(_events->callback)) fn(client, event);
    }
    void ReportReceive(ClientId client, const void* data, size_t size) {
        if (const auto fn = Copy(_receive->callback)) fn(client, data, size);
    }

private:
    // Null when the identifier is not listed, or when its client is already being destroyed and
    // the weak pointer has expired. The strong reference keeps the client alive through the
    // delivery that follows.
    std::shared_ptr<InProcClientTransport> Find(ClientId client) {
        std::lock_guard lock(_mutex);
        for (size_t i = 0; i < _ids.size(); ++i)
            if (_ids[i] == client) return _clients[i].lock();
        return nullptr;
    }

    std::shared_ptr<ServerReceiveHolder> _receive;
    std::shared_ptr<ClientEventHolder> _events;
    uint64_t _version;
    std::mutex _mutex;
    std::string _label;
    int32_t _maxClients;
    // Parallel to `_ids`: index i is the same client in both, so both change together under
    // `_mutex`. The pointers are weak because the client's slot owns the transport, not the
    // server.
    DynamicArray<std::weak_ptr<InProcClientTransport>> _clients;
    DynamicArray<ClientId> _ids;
    // Counts from 1, which leaves 0 free to mean a refused client.
    std::atomic<uint32_t> _nextId{1};
};

class InProcClientTransport final : public ClientTransport, public std::enable_shared_from_this<InProcClientTransport> {
public:
    explicit InProcClientTransport(const ClientSettings& settings)
        : _receive(settings.receive), _status(settings.status), _version(settings.version) {}
    ~InProcClientTransport() override;

    bool Send(const void* data, size_t size) override;
    void GetAddress(std::string& address, uint16_t& port) override {
        address.clear();
        port = 0;
    }

    void Receive(const void* data, size_t size) {
        if (const auto fn = Copy(_receive->callback)) fn(data, size);
    }
    void SetServer(std::weak_ptr<InProcServerTransport> server) {
        std::lock_guard lock(_mutex);
        _server = std::move(server);
    }
    std::shared_ptr<InProcServerTransport> Server() {
        std::lock_guard lock(_mutex);
        return _server.lock();
    }
    StatusHolder& Status() { return *_status; }
    uint64_t Version() const { return _version; }
    // Set by JoinInProc before the transport is published in its slot, and read without the lock
    // afterwards.
    ClientId id = 0;

private:
    std::shared_ptr<ClientReceiveHolder> _receive;
    std::shared_ptr<StatusHolder> _status;
    uint64_t _version;
    std::mutex _mutex;
    // Weak, so a joined client does not keep a stopped server alive.
    std::weak_ptr<InProcServerTransport> _server;
};

ClientId InProcServerTransport::Admit(const std::shared_ptr<InProcClientTransport>& client, uint64_t version) {
    if (version != _version) return 0;
    // The room check and the append share one lock, so two joins cannot both take the last place.
    // With a limit of 2 and two clients listed, 2 >= 2 refuses the third. The signed comparison
    // makes a negative limit refuse everyone.
    std::lock_guard lock(_mutex);
    if (int64_t(_ids.size()) >= _maxClients) return 0;
    const ClientId id = _nextId.fetch_add(1);
    _clients.emplace_back(client);
    _ids.emplace_back(id);
    return id;
}

// False when the client is not found at the time of the call. True for a queued send means
// accepted: the client is looked up again at delivery, and the message is dropped if it has gone
// by then.
bool InProcServerTransport::SendTo(ClientId client, const void* data, size_t size) {
    const std::shared_ptr<InProcClientTransport> target = Find(client);
    if (!target) return false;
    if (tls_inProcCallback) {
        // The weak pointer lets a queued call outlive the server; it then does nothing.
        DeferInProc(data, size, [server = weak_from_this(), client](const void* bytes, size_t count) {
            if (const auto self = server.lock()) self->DeliverTo(client, bytes, count);
        });
        return true;
    }
    InProcCallbackScope scope(false);
    target->Receive(data, size);
    InProcCallbackScope::Drain();
    return true;
}

void InProcServerTransport::DeliverTo(ClientId client, const void* data, size_t size) {
    if (const std::shared_ptr<InProcClientTransport> target = Find(client)) target->Receive(data, size);
}

void InProcServerTransport::Broadcast(const void* data, size_t size) {
    if (tls_inProcCallback) {
        // The recipients are those listed now, not when the queue drains, and each queued call
        // carries its own copy of the bytes.
        for (ClientId client : GetClients())
            DeferInProc(data, size, [server = weak_from_this(), client](const void* bytes, size_t count) {
                if (const auto self = server.lock()) self->DeliverTo(client, bytes, count);
            });
        return;
    }
    // Strong references are gathered under the lock and used after its release, so a receive
    // callback can call back into the server, for example GetClients, without locking `_mutex`
    // twice.
    DynamicArray<std::shared_ptr<InProcClientTransport>> targets;
    {
        std::lock_guard lock(_mutex);
        for (const auto& weak : _clients)
            if (auto client = weak.lock()) targets.emplace_back(std::move(client));
    }
    InProcCallbackScope scope(true);
    for (const auto& target : targets) target->Receive(data, size);
    InProcCallbackScope::Drain();
}

InProcServerTransport::~InProcServerTransport() {
    DynamicArray<std::weak_ptr<InProcClientTransport>> clients;
    DynamicArray<ClientId> ids;
    {
        // The lists are moved out first so that the callbacks below run without the mutex. A
        // client destroyed from here on finds itself unlisted and reports nothing.
        std::lock_guard lock(_mutex);
        clients = std::move(_clients);
        ids = std::move(_ids);
        _clients.clear();
        _ids.clear();
    }
    try {
        InProcCallbackScope scope(true);
        for (ClientId id : ids) ReportEvent(id, ClientEvent::Disconnected);
        for (const auto& weak : clients) {
            if (const auto client = weak.lock()) {
                // Unlinked before the status changes, so a client reacting to Failed no longer
                // finds this server.
                client->SetServer({});
                client->Status().Set(SocketStatus::Failed);
            }
        }
        InProcCallbackScope::Drain();
    } catch (...) {
        // An exception from a callback cannot leave a destructor, so the process ends here.
        std::terminate();
    }
}

bool InProcClientTransport::Send(const void* data, size_t size) {
    const std::shared_ptr<InProcServerTransport> server = Server();
    // JoinInProc publishes the transport before it sets Connected, so a send in between is refused
    // here.
    if (!server || _status->status.load() != SocketStatus::Connected) return false;
    if (tls_inProcCallback) {
        DeferInProc(data, size, [weak = weak_from_this()](const void* bytes, size_t count) {
            // Checked again at delivery: a message queued before the client disconnected or failed
            // is dropped.
            const auto self = weak.lock();
            if (!self || self->_status->status.load() != SocketStatus::Connected) return;
            if (const auto target = self->Server()) target->ReportReceive(self->id, bytes, count);
        });
        return true;
    }
    InProcCallbackScope scope(false);
    server->ReportReceive(id, data, size);
    InProcCallbackScope::Drain();
    return true;
}

InProcClientTransport::~InProcClientTransport() {
    std::shared_ptr<InProcServerTransport> server;
    {
        std::lock_guard lock(_mutex);
        server = _server.lock();
        _server.reset();
    }
    // Nothing to report if the client was refused, since it then has no server, or if it is
    // already off the server's list.
    if (!server || !server->Remove(id)) return;
    InProcCallbackScope scope(true);
    server->ReportEvent(id, ClientEvent::Disconnected);
    InProcCallbackScope::Drain();
}

bool InInProcCallback() { return tls_inProcCallback; }

std::shared_ptr<ServerTransport> MakeInProcServer(const ServerSettings& settings, int maxClients,
                                                  std::string_view label) {
    // Must be owned by a shared pointer, because sends and joins take weak references from the
    // object itself.
    return std::make_shared<InProcServerTransport>(settings, maxClients, label);
}

void JoinInProc(const ClientSettings& settings, const std::shared_ptr<ServerTransport>& serverTransport,
                TransportSlot<ClientTransport>& clientSlot) {
    // The server socket has not been started, so there is nothing to join.
    if (!serverTransport) {
        settings.status->Set(SocketStatus::Failed);
        return;
    }
    InProcServerTransport* inProc = serverTransport->AsInProc();
    if (!inProc) {
        if (OnAssertionFailure(__FILE__, __LINE__, "serverTransport == nullptr || inProc != nullptr",
                               "ClientSocket::ConnectInProc requires an in-process server (ServerSocket::StartInProc); "
                               "a TCP server (ServerSocket::Start) cannot be connected to in-process."))
            __builtin_trap();
        settings.status->Set(SocketStatus::Failed);
        return;
    }
    auto client = std::make_shared<InProcClientTransport>(settings);
    const ClientId id = inProc->Admit(client, client->Version());
    if (id == 0) {
        InProcCallbackScope scope(true);
        settings.status->Set(SocketStatus::Failed);
        InProcCallbackScope::Drain();
        return;
    }
    client->id = id;
    client->SetServer(inProc->weak_from_this());
    // Published before Connected is reported, so that a status callback can already send through
    // the slot.
    clientSlot.Exchange(client);
    InProcCallbackScope scope(true);
    settings.status->Set(SocketStatus::Connected);
    // Another thread may have removed the client since it was published; Connected is then left
    // out, so it cannot follow that client's Disconnected.
    if (inProc->IsListed(id)) inProc->ReportEvent(id, ClientEvent::Connected);
    InProcCallbackScope::Drain();
}

}  // namespace tavik::net
