#pragma once
// What the sockets share with their transports: the callback holders and the transport
// interfaces, with the factories of the TCP and in-process transports.
#include <tavik_core/net/socket.h>
#include <tavik_core/utils/guarded.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tavik::net {

class InProcServerTransport;

struct ServerReceiveHolder {
    Guarded<std::function<void(ClientId, const void*, size_t)>> callback;
};
struct ClientEventHolder {
    Guarded<std::function<void(ClientId, ClientEvent)>> callback;
};
struct ClientReceiveHolder {
    Guarded<std::function<void(const void*, size_t)>> callback;
};
struct StatusHolder {
    std::atomic<SocketStatus> status{SocketStatus::Disconnected};
    Guarded<std::function<void(SocketStatus)>> callback;

    // Exchanges the status, then reports it on the calling thread.
    void Set(SocketStatus value) {
        status.exchange(value);
        if (const auto fn = std::function<void(SocketStatus)>(callback)) fn(value);
    }
};

class ServerTransport {
public:
    virtual ~ServerTransport() = default;
    // Ends the threads and connections now, on the calling thread, so that a copy still held by a
    // callback on a transport thread never has to join that thread when it drops the last reference.
    virtual void Shutdown() {}
    virtual DynamicArray<ClientId> GetClients() = 0;
    virtual bool SendTo(ClientId client, const void* data, size_t size) = 0;
    virtual void Broadcast(const void* data, size_t size) = 0;
    virtual uint16_t GetPort() = 0;
    virtual void SetLabel(std::string_view label) = 0;
    virtual InProcServerTransport* AsInProc() = 0;
};

class ClientTransport {
public:
    virtual ~ClientTransport() = default;
    virtual void Shutdown() {}
    virtual bool Send(const void* data, size_t size) = 0;
    virtual void GetAddress(std::string& address, uint16_t& port) = 0;
};

// A shared pointer whose replacement and copies are taken under one mutex.
template <typename T>
class TransportSlot {
public:
    std::shared_ptr<T> Load() const {
        std::lock_guard lock(_mutex);
        return _value;
    }
    // Stores `value` and hands back the previous one, so that it is dropped outside the lock.
    std::shared_ptr<T> Exchange(std::shared_ptr<T> value) {
        std::lock_guard lock(_mutex);
        _value.swap(value);
        return value;
    }
    std::mutex& Mutex() const { return _mutex; }
    const std::shared_ptr<T>& UnderLock() const { return _value; }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<T> _value;
};

struct ServerSettings {
    std::shared_ptr<ServerReceiveHolder> receive;
    std::shared_ptr<ClientEventHolder> events;
    uint64_t version = 0;
    uint16_t discoveryPort = 0;
};

struct ClientSettings {
    std::shared_ptr<ClientReceiveHolder> receive;
    std::shared_ptr<StatusHolder> status;
    uint64_t version = 0;
};

// Null (the reason logged) when hosting cannot start.
std::shared_ptr<ServerTransport> StartTcpServer(const ServerSettings& settings, uint16_t port, int maxClients,
                                                std::string_view label, std::string_view bindAddress);
std::shared_ptr<ClientTransport> StartTcpClient(const ClientSettings& settings, std::string_view address,
                                                uint16_t port);
std::shared_ptr<ServerTransport> MakeInProcServer(const ServerSettings& settings, int maxClients,
                                                  std::string_view label);
// Joins the in-process server in `slot` (status Failed when refused); the admitted client
// transport is stored in `clientSlot`.
void JoinInProc(const ClientSettings& settings, const std::shared_ptr<ServerTransport>& server,
                TransportSlot<ClientTransport>& clientSlot);

}  // namespace tavik::net
