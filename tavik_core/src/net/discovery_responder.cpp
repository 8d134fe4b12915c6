#include "discovery_responder.h"

#include <tavik_core/net/discovery.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace tavik::net {
namespace {

// senders remembered per window; requests from further senders wait for the next window
constexpr size_t kMaxSendersPerWindow = 256;

}  // namespace

void DiscoveryResponder::Open(uint16_t port, uint32_t bindAddress) {
    Socket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
    if (!udp.IsValid()) return;
    // every server of the machine binds the same port; a datagram to the group (or a broadcast)
    // reaches each of them, where one sent to a unicast address reaches only one
    const int one = 1;
    ::setsockopt(udp.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ip_mreq group{};
    ::inet_pton(AF_INET, kDiscoveryGroup, &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    // a server on loopback hears only the group, which it joins on the loopback interface alone,
    // so no other host reaches it; a wider one hears every request on the port
    const bool loopback = (ntohl(bindAddress) >> 24) == 127;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = loopback ? group.imr_multiaddr.s_addr : htonl(INADDR_ANY);
    if (::bind(udp.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return;
    ::setsockopt(udp.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group));
    _socket = std::move(udp);
}

bool DiscoveryResponder::Admit(uint32_t sender) {
    const auto now = std::chrono::steady_clock::now();
    if (now - _windowStart >= std::chrono::seconds(1)) {
        _windowStart = now;
        _repliesInWindow = 0;
        _senders.clear();
    }
    if (_repliesInWindow >= kDiscoveryRepliesPerSecond) return false;
    for (auto& [address, count] : _senders) {
        if (address != sender) continue;
        if (count >= kDiscoveryRepliesPerSenderPerSecond) return false;
        ++count;
        ++_repliesInWindow;
        return true;
    }
    if (_senders.size() >= kMaxSendersPerWindow) return false;
    _senders.emplace_back(sender, 1);
    ++_repliesInWindow;
    return true;
}

void DiscoveryResponder::AnswerOne(const std::function<ServerInfo()>& makeInfo) {
    uint8_t buffer[kMaxDiscoveryDatagram];
    sockaddr_in sender{};
    socklen_t senderSize = sizeof(sender);
    const ssize_t got = ::recvfrom(_socket.Get(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender),
                                   &senderSize);
    if (got < 4 || std::memcmp(buffer, kDiscoveryTag, 4) != 0 || sender.sin_family != AF_INET) return;
    if (!Admit(sender.sin_addr.s_addr)) return;
    const ServerInfo info = makeInfo();
    const std::string json = Typlex::detail::SaveToJsonString(&info, *ServerInfo::GetTypeInfo(), false);
    if (json.size() > kMaxDiscoveryDatagram - 4) return;
    std::memcpy(buffer, kDiscoveryTag, 4);
    std::memcpy(buffer + 4, json.data(), json.size());
    ::sendto(_socket.Get(), buffer, 4 + json.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sender),
             senderSize);
}

}  // namespace tavik::net
