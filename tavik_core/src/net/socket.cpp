/*
 * Implements the public server and client sockets as thin fronts over a replaceable transport, TCP
 * or in-process. Starting or connecting first tears down the previous transport and then puts the
 * new one in the slot; other calls take a reference from the slot and forward to it, or give an
 * empty result when there is none. Callbacks and status live in holders shared with the transport,
 * so they can be set before or after it starts.
 */
#include "transport.h"

#include <tavik_core/utils/debug_inl.h>

namespace tavik::net {

// The holders outlast a single transport, so callbacks stay set across Stop and a new Start.
struct ServerSocket::Impl {
    std::shared_ptr<ServerReceiveHolder> receive = std::make_shared<ServerReceiveHolder>();
    std::shared_ptr<ClientEventHolder> events = std::make_shared<ClientEventHolder>();
    TransportSlot<ServerTransport> transport;
    uint64_t version = 0;
    uint16_t discoveryPort = 0;

    // Shares the holders with the transport and passes on the current version and port, which is
    // why those two must be set before starting.
    ServerSettings Settings() const { return {receive, events, version, discoveryPort}; }
};

struct ClientSocket::Impl {
    std::shared_ptr<ClientReceiveHolder> receive = std::make_shared<ClientReceiveHolder>();
    std::shared_ptr<StatusHolder> status = std::make_shared<StatusHolder>();
    TransportSlot<ClientTransport> transport;
    uint64_t version = 0;
    // True from the start of a connection attempt until Disconnect, even if the attempt failed; it
    // guards SetVersion.
    bool connectionStarted = false;

    ClientSettings Settings() const { return {receive, status, version}; }
};

ServerSocket::ServerSocket() : _impl(new Impl) {}

// Stop has to come first, as it works through `_impl`.
ServerSocket::~ServerSocket() {
    Stop();
    delete _impl;
}

void ServerSocket::Start(uint16_t port, int maxClients, std::string_view label, std::string_view bindAddress) {
    Stop();
    // A null result leaves the slot empty, so GetPort then returns 0 and sends return false.
    if (auto transport = StartTcpServer(_impl->Settings(), port, maxClients, label, bindAddress))
        _impl->transport.Exchange(std::move(transport));
}

void ServerSocket::StartInProc(int maxClients, std::string_view label) {
    Stop();
    _impl->transport.Exchange(MakeInProcServer(_impl->Settings(), maxClients, label));
}

// Empties the slot before shutting down, so new calls find no transport, while a call that already
// loaded it holds a reference until it ends. Forbidden inside an in-process callback: destroying
// that transport opens a second scope, whose end would drop the queued calls and clear the
// thread's flag.
void ServerSocket::Stop() {
    if (InInProcCallback() && OnAssertionFailure(__FILE__, __LINE__, "!InInProcCallback()",
                                                 "ServerSocket::Stop must not be called from a net callback."))
        __builtin_trap();
    // the transport's destructor does the stopping, outside the slot's mutex
    if (std::shared_ptr<ServerTransport> previous = _impl->transport.Exchange(nullptr)) previous->Shutdown();
}

void ServerSocket::SetVersion(uint64_t version) {
    // A running transport was given its version at the start, so a change now would not reach it.
    if (_impl->transport.Load() != nullptr &&
        OnAssertionFailure(__FILE__, __LINE__, "_impl->transport.Load() == nullptr",
                           "ServerSocket::SetVersion must be called before Start / StartInProc"))
        __builtin_trap();
    _impl->version = version;
}

void ServerSocket::SetDiscoveryPort(uint16_t port) {
    if (_impl->transport.Load() != nullptr &&
        OnAssertionFailure(__FILE__, __LINE__, "_impl->transport.Load() == nullptr",
                           "ServerSocket::SetDiscoveryPort must be called before Start / StartInProc or after Stop"))
        __builtin_trap();
    _impl->discoveryPort = port;
}

uint16_t ServerSocket::GetPort() const {
    // The loaded reference keeps the transport alive for this call even if another thread stops
    // the server meanwhile.
    const auto transport = _impl->transport.Load();
    return transport ? transport->GetPort() : 0;
}

void ServerSocket::SetLabel(std::string_view label) {
    if (const auto transport = _impl->transport.Load()) transport->SetLabel(label);
}

DynamicArray<ClientId> ServerSocket::GetClients() const {
    const auto transport = _impl->transport.Load();
    return transport ? transport->GetClients() : DynamicArray<ClientId>();
}

// False also when the server is not running.
bool ServerSocket::SendTo(ClientId client, const void* data, size_t size) {
    const auto transport = _impl->transport.Load();
    return transport && transport->SendTo(client, data, size);
}

void ServerSocket::Broadcast(const void* data, size_t size) {
    if (const auto transport = _impl->transport.Load()) transport->Broadcast(data, size);
}

void ServerSocket::SetReceiveCallback(std::function<void(ClientId, const void*, size_t)> callback) {
    // the previous function is destroyed outside the holder's mutex
    _impl->receive->callback.Mutate([&](auto& fn) { fn.swap(callback); });
}

void ServerSocket::SetClientCallback(std::function<void(ClientId, ClientEvent)> callback) {
    _impl->events->callback.Mutate([&](auto& fn) { fn.swap(callback); });
}

ClientSocket::ClientSocket() : _impl(new Impl) {}

ClientSocket::~ClientSocket() {
    Disconnect();
    delete _impl;
}

// Safe to repeat would be the wrong reading of a second call: it drops the current connection
// first and then starts a new one.
void ClientSocket::Connect(std::string_view address, uint16_t port) {
    Disconnect();
    _impl->connectionStarted = true;
    _impl->transport.Exchange(StartTcpClient(_impl->Settings(), address, port));
}

void ClientSocket::ConnectInProc(ServerSocket& server) {
    Disconnect();
    // Set before joining, because the join already runs status and client callbacks.
    _impl->connectionStarted = true;
    // The slot itself is passed, because the new transport must be in it before Connected is
    // reported, which happens inside this call.
    JoinInProc(_impl->Settings(), server._impl->transport.Load(), _impl->transport);
}

void ClientSocket::Disconnect() {
    if (InInProcCallback() && OnAssertionFailure(__FILE__, __LINE__, "!InInProcCallback()",
                                                 "ClientSocket::Disconnect must not be called from a net callback."))
        __builtin_trap();
    // The reference is released at the end of this statement, so unless another call still holds
    // the transport, it is gone before the status changes below.
    if (std::shared_ptr<ClientTransport> previous = _impl->transport.Exchange(nullptr)) previous->Shutdown();
    // Set last, which also clears a Failed left by a refused or lost connection.
    _impl->status->Set(SocketStatus::Disconnected);
    _impl->connectionStarted = false;
}

void ClientSocket::SetVersion(uint64_t version) {
    if (_impl->connectionStarted &&
        OnAssertionFailure(__FILE__, __LINE__, "!_impl->connectionStarted",
                           "ClientSocket::SetVersion must be called before Connect / ConnectInProc"))
        __builtin_trap();
    _impl->version = version;
}

SocketStatus ClientSocket::GetStatus() const { return _impl->status->status.load(); }

void ClientSocket::GetAddress(std::string& address, uint16_t& port) const {
    // Holds the slot's mutex for the whole read, so the transport cannot be exchanged halfway.
    // Without one, the result is an empty address and port 0, the same as for an in-process
    // connection.
    std::lock_guard lock(_impl->transport.Mutex());
    if (const auto& transport = _impl->transport.UnderLock()) {
        transport->GetAddress(address, port);
    } else {
        address.clear();
        port = 0;
    }
}

bool ClientSocket::Send(const void* data, size_t size) {
    const auto transport = _impl->transport.Load();
    return transport && transport->Send(data, size);
}

// An in-process delivery under way runs on its own copy, so the previous function may still be
// running when this returns.
void ClientSocket::SetReceiveCallback(std::function<void(const void*, size_t)> callback) {
    _impl->receive->callback.Mutate([&](auto& fn) { fn.swap(callback); });
}

void ClientSocket::SetStatusCallback(std::function<void(SocketStatus)> callback) {
    _impl->status->callback.Mutate([&](auto& fn) { fn.swap(callback); });
}

}  // namespace tavik::net
