#pragma once
// Byte-message sockets of the debugger link: a server that hosts clients over TCP or within the
// process, and a client that connects to one. One message per call and per delivery; connection
// changes arrive through callbacks. Neither side knows what a message holds.
#include <tavik/dynamic_array.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavik::net {

// Identifier of one client of a server transport, counted from 1 per start; 0 is "no client".
using ClientId = uint32_t;

enum class ClientEvent : int32_t { Connected = 0, Disconnected = 1 };

enum class SocketStatus : int32_t { Disconnected = 0, Connecting = 1, Connected = 2, Failed = 3 };

// The address the TCP listener and the discovery responder bind by default: loopback only, so
// that only programs on this machine can attach. The link has no authentication: binding another
// address (for example "0.0.0.0", every interface) lets any host that reaches it read every log
// line and scene the server sends, pause, step and restore scenes, and draw discovery replies.
inline constexpr const char* kDefaultBindAddress = "127.0.0.1";

class ServerSocket {
public:
    ServerSocket();
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Stops, then hosts over TCP at `port` (or the next free of 15 after it; 0 picks one) on
    // `bindAddress` (dotted IPv4). A failure is logged and leaves the socket stopped.
    void Start(uint16_t port, int maxClients, std::string_view label,
               std::string_view bindAddress = kDefaultBindAddress);
    // Stops, then hosts clients of this process (ClientSocket::ConnectInProc).
    void StartInProc(int maxClients, std::string_view label);
    // Ends hosting; every admitted client is reported Disconnected. Not from a net callback.
    void Stop();

    // Before Start / StartInProc: the protocol version a client must present.
    void SetVersion(uint64_t version);
    // Before Start (or after Stop): the UDP port that answers discovery; 0 answers none.
    void SetDiscoveryPort(uint16_t port);

    uint16_t GetPort() const;
    void SetLabel(std::string_view label);
    // The admitted clients, in the order of admission.
    DynamicArray<ClientId> GetClients() const;
    bool SendTo(ClientId client, const void* data, size_t size);
    void Broadcast(const void* data, size_t size);

    void SetReceiveCallback(std::function<void(ClientId, const void*, size_t)> callback);
    void SetClientCallback(std::function<void(ClientId, ClientEvent)> callback);

    struct Impl;

private:
    friend class ClientSocket;
    Impl* _impl;
};

class ClientSocket {
public:
    ClientSocket();
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Disconnects, then connects over TCP to the dotted IPv4 `address`; the outcome arrives
    // through the status.
    void Connect(std::string_view address, uint16_t port);
    // Disconnects, then joins `server`'s in-process transport.
    void ConnectInProc(ServerSocket& server);
    // Ends the connection and reports Disconnected. Not from a net callback.
    void Disconnect();

    // Before Connect / ConnectInProc.
    void SetVersion(uint64_t version);
    SocketStatus GetStatus() const;
    void GetAddress(std::string& address, uint16_t& port) const;
    // Queues (TCP) or delivers (in process) one message; false when it cannot be accepted, also
    // for a message above the size cap.
    bool Send(const void* data, size_t size);

    void SetReceiveCallback(std::function<void(const void*, size_t)> callback);
    void SetStatusCallback(std::function<void(SocketStatus)> callback);

    struct Impl;

private:
    Impl* _impl;
};

// Whether the calling thread is inside an in-process delivery.
bool InInProcCallback();

}  // namespace tavik::net
