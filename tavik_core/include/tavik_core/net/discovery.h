#pragma once
// Discovery of the TCP servers that answer on a UDP discovery port. A request is the four bytes
// "TAVK"; each server answers "TAVK" and the compact JSON of its ServerInfo, at most 512 bytes.
#include <tavik/dynamic_array.h>
#include <tavik_core/net/server_info.h>

#include <cstdint>
#include <cstddef>

namespace tavik::net {

// First bytes of a request and of a reply.
inline constexpr char kDiscoveryTag[4] = {'T', 'A', 'V', 'K'};
inline constexpr uint16_t kDebugServerDiscoveryPort = 7330;
inline constexpr size_t kMaxDiscoveryDatagram = 512;
// Replies a server sends in one second, to one sender and in all; requests beyond go unanswered.
inline constexpr int kDiscoveryRepliesPerSenderPerSecond = 8;
inline constexpr int kDiscoveryRepliesPerSecond = 64;
// The group every responder on the machine joins on the loopback interface.
inline constexpr const char* kDiscoveryGroup = "239.255.67.66";
// Servers a list holds; a further one takes the place of the oldest.
inline constexpr size_t kMaxListedServers = 64;

// Reads a reply datagram into `info` (address left as the reply carried it); false for a short
// datagram, another tag, malformed JSON or members ServerInfo lacks.
bool ParseDiscoveryReply(const void* data, size_t size, ServerInfo& info);

// The debugger's list of servers found since the last Refresh.
class ServerList {
public:
    // `loopbackOnly` sends the request over loopback alone (to the group on the loopback
    // interface, which every server of this machine hears, and to 127.0.0.1) instead of also to
    // the broadcast addresses.
    explicit ServerList(uint16_t discoveryPort, bool loopbackOnly = false);
    ~ServerList();
    ServerList(const ServerList&) = delete;
    ServerList& operator=(const ServerList&) = delete;

    // Empties the list, sends the request and collects replies until the next Refresh.
    void Refresh();
    // A copy of the servers found, in the order of first reply.
    void GetServers(DynamicArray<ServerInfo>& servers) const;

    struct Impl;

private:
    Impl* _impl;
};

}  // namespace tavik::net
