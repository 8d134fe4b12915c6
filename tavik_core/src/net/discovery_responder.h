#pragma once
// The server's side of discovery: the UDP socket on the discovery port and its rate-limited answers.
#include <tavik_core/net/server_info.h>
#include <tavik_core/net/tcp_wire.h>

#include <chrono>
#include <functional>

namespace tavik::net {

class DiscoveryResponder {
public:
    // Binds the discovery port on `bindAddress` (network byte order); silent on failure.
    void Open(uint16_t port, uint32_t bindAddress);
    int Get() const { return _socket.Get(); }
    void Close() { _socket.Close(); }
    // Reads one datagram and answers a request with `makeInfo()`'s JSON, within the rate limits.
    void AnswerOne(const std::function<ServerInfo()>& makeInfo);

private:
    bool Admit(uint32_t sender);

    Socket _socket;
    std::chrono::steady_clock::time_point _windowStart{};
    int _repliesInWindow = 0;
    // senders of the current window with their reply counts
    DynamicArray<std::pair<uint32_t, int>> _senders;
};

}  // namespace tavik::net
