#pragma once
// Typed messages over a server socket: registration of message types with their handlers,
// sending and broadcasting, decoding and dispatch of what clients send, and the protocol version.
#include <tavik_core/net/message.h>
#include <tavik_core/net/message_dispatcher.h>
#include <tavik_core/net/socket.h>

#include <cstdint>
#include <mutex>

namespace tavik::net {

class MessageServer {
public:
    MessageServer();
    // Stops the socket before the handlers go.
    ~MessageServer();
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    // Before Start. An empty handler only gives T an entry, so that it is decoded (and dropped).
    template <typename T>
    void Register(std::function<void(ClientId, T&&)> handler) {
        if (handler)
            _dispatcher.Register<T>(std::move(handler));
        else
            _dispatcher.Ensure<T>();
    }

    void Start(uint16_t port, int maxClients, std::string_view label,
               std::string_view bindAddress = kDefaultBindAddress) {
        _socket.Start(port, maxClients, label, bindAddress);
    }
    void StartInProc(int maxClients, std::string_view label) { _socket.StartInProc(maxClients, label); }
    void Stop() { _socket.Stop(); }
    void SetVersion(uint64_t version) { _socket.SetVersion(version); }
    void SetDiscoveryPort(uint16_t port) { _socket.SetDiscoveryPort(port); }
    void SetLabel(std::string_view label) { _socket.SetLabel(label); }
    uint16_t GetPort() const { return _socket.GetPort(); }
    DynamicArray<ClientId> GetClients() const { return _socket.GetClients(); }
    void SetClientCallback(std::function<void(ClientId, ClientEvent)> callback) {
        _socket.SetClientCallback(std::move(callback));
    }

    bool SendTo(ClientId client, const Message& message);
    void Broadcast(const Message& message);
    uint64_t CalcProtocolVersionHash() const { return _dispatcher.CalcProtocolVersionHash(); }
    // The socket an in-process client joins.
    ServerSocket& GetSocket() { return _socket; }

    void OnReceive(ClientId client, const void* data, size_t size);

private:
    // The bytes of the last message sent, kept for the next one: a scene sync is megabytes, whose
    // pages a fresh array would fault in again at every sync. A send that finds it taken (by
    // another thread, or by a log line sent from inside a send) uses an array of its own.
    DynamicArray<uint8_t> TakeBuffer();
    void KeepBuffer(DynamicArray<uint8_t>&& bytes);

    ServerSocket _socket;
    MessageDispatcher<unsigned int> _dispatcher;
    std::mutex _bufferMutex;  // guards _buffer
    DynamicArray<uint8_t> _buffer;
};

}  // namespace tavik::net
