// The debugger's side of discovery: one request to up to four destinations, then a thread that
// collects replies into the list until the next Refresh.
#include <tavik_core/net/discovery.h>
#include <tavik_core/fiber/thread.h>
#include <tavik_core/net/tcp_wire.h>
#include <tavik_core/utils/guarded.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/json.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace tavik::net {

using GuardedServers = Guarded<DynamicArray<ServerInfo>>;

class DiscoveryReceiver {
public:
    DiscoveryReceiver(Socket socket, GuardedServers& servers) : _socket(std::move(socket)), _servers(servers) {
        ifaddrs* interfaces = nullptr;
        if (::getifaddrs(&interfaces) == 0) {
            for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next)
                if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
                    _localAddresses.emplace_back(
                        ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
            ::freeifaddrs(interfaces);
        }
        if (!_wake.Open()) {
            TAVIK_LOG(LogChannel::Warning, "tavik::net: wake pipe unavailable; discovery disabled");
            return;
        }
        _running = true;
        _thread = std::thread([this] { RunReceiveLoop(_socket.Get()); });
    }
    ~DiscoveryReceiver() {
        _running = false;
        _wake.Wake();
        if (_thread.joinable()) _thread.join();
    }
    DiscoveryReceiver(const DiscoveryReceiver&) = delete;
    DiscoveryReceiver& operator=(const DiscoveryReceiver&) = delete;

private:
    void RunReceiveLoop(int socket);
    bool IsLocal(uint32_t address) const {
        if ((address >> 24) == 127) return true;
        for (uint32_t local : _localAddresses)
            if (local == address) return true;
        return false;
    }

    Socket _socket;
    WakePipe _wake;
    GuardedServers& _servers;
    DynamicArray<uint32_t> _localAddresses;
    std::atomic<bool> _running{false};
    std::thread _thread;
};

void DiscoveryReceiver::RunReceiveLoop(int socket) {
    fiber::Thread::setName("TavikNetFind");
    while (_running.load()) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {_wake.readEnd.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || !_running.load()) continue;
        if (!(fds[0].revents & POLLIN)) continue;
        uint8_t buffer[kMaxDiscoveryDatagram];
        sockaddr_in sender{};
        socklen_t senderSize = sizeof(sender);
        const ssize_t got =
            ::recvfrom(socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &senderSize);
        ServerInfo info;
        if (got < 0 || !ParseDiscoveryReply(buffer, size_t(got), info)) continue;
        const uint32_t address = ntohl(sender.sin_addr.s_addr);
        if (IsLocal(address)) {
            info.address = "127.0.0.1";
        } else {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
            info.address = text;
        }
        _servers.Mutate([&](DynamicArray<ServerInfo>& servers) {
            for (const ServerInfo& known : servers)
                if (known.port == info.port && known.address == info.address) return;
            if (servers.size() >= kMaxListedServers) {
                std::move(servers.begin() + 1, servers.end(), servers.begin());
                servers.resize(servers.size() - 1);
            }
            servers.emplace_back(std::move(info));
        });
    }
}

namespace {

void SendRequest(int socket, const char* destination, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, destination, &address.sin_addr);
    ::sendto(socket, kDiscoveryTag, 4, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

}  // namespace

bool ParseDiscoveryReply(const void* data, size_t size, ServerInfo& info) {
    if (size < 4 || std::memcmp(data, kDiscoveryTag, 4) != 0) return false;
    int issues = 0;
    Typlex::detail::LoadFromJsonString(&info, *ServerInfo::GetTypeInfo(),
                                       {static_cast<const char*>(data) + 4, size - 4},
                                       Typlex::DeserializeFlags::ReportUnknownFields, issues);
    return issues == 0;
}

struct ServerList::Impl {
    uint16_t discoveryPort;
    bool loopbackOnly;
    GuardedServers servers;
    std::unique_ptr<DiscoveryReceiver> receiver;
};

ServerList::ServerList(uint16_t discoveryPort, bool loopbackOnly) : _impl(new Impl{discoveryPort, loopbackOnly, {}, {}}) {}

ServerList::~ServerList() {
    _impl->receiver.reset();
    delete _impl;
}

void ServerList::Refresh() {
    if (_impl->discoveryPort == 0) return;
    _impl->receiver.reset();
    _impl->servers.Mutate([](DynamicArray<ServerInfo>& servers) { servers.clear(); });
    Socket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!udp.IsValid()) return;
    const int one = 1;
    const uint16_t port = _impl->discoveryPort;
    if (!_impl->loopbackOnly) {
        ::setsockopt(udp.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
        SendRequest(udp.Get(), "255.255.255.255", port);
        SendRequest(udp.Get(), "127.255.255.255", port);
    }
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char loop = 1;
    ::setsockopt(udp.Get(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
    ::setsockopt(udp.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    SendRequest(udp.Get(), kDiscoveryGroup, port);
    SendRequest(udp.Get(), "127.0.0.1", port);
    const int flags = ::fcntl(udp.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(udp.Get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
    _impl->receiver = std::make_unique<DiscoveryReceiver>(std::move(udp), _impl->servers);
}

void ServerList::GetServers(DynamicArray<ServerInfo>& servers) const {
    servers = static_cast<DynamicArray<ServerInfo>>(_impl->servers);
}

}  // namespace tavik::net
