/*
 * Speaks length-prefixed frames over a plain blocking loopback socket, byte by byte under the
 * test's control. A connection is opened or adopted first, then the hello and frames go through
 * SendAll and ReadAll, which loop until the full size has moved. Integers travel most significant
 * byte first. The polling and counting helpers use no connection.
 */
#include "support/raw_tcp.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tavik::test {
namespace {

int CountEntries(const char* path) {
    DIR* dir = ::opendir(path);
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

}  // namespace

bool RawTcp::Connect(uint16_t port, int timeoutMs) {
    Close();
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0) return false;
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero
    // would mean waiting without limit.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const int one = 1;
    ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves the descriptor in _fd until the next Close, Connect or Adopt.
    return ::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// Takes ownership of fd: Close will close it, so the caller must not.
void RawTcp::Adopt(int fd, int timeoutMs) {
    Close();
    _fd = fd;
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

void RawTcp::Close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

bool RawTcp::SendAll(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and end the test process.
        const ssize_t sent = ::send(_fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

bool RawTcp::ReadAll(void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(_fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the peer's orderly close and a negative value includes the receive timeout;
        // bytes read before either are already consumed.
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

bool RawTcp::ClosedWithoutData() {
    uint8_t byte;
    ssize_t got;
    do got = ::recv(_fd, &byte, 1, 0);
    while (got < 0 && errno == EINTR);
    // A timeout is not a close and gives false, as does a received byte, which is then lost to
    // later reads.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

std::vector<uint8_t> HelloBytes(uint64_t version, uint32_t helloVersion) {
    // Sixteen bytes: the tag, four of helloVersion, eight of version.
    std::vector<uint8_t> hello = {'T', 'V', 'N', 'T'};
    for (int shift = 24; shift >= 0; shift -= 8) hello.push_back(uint8_t(helloVersion >> shift));
    for (int shift = 56; shift >= 0; shift -= 8) hello.push_back(uint8_t(version >> shift));
    return hello;
}

std::vector<uint8_t> FrameHeader(uint32_t length) {
    // A length of 258 becomes 0, 0, 1, 2.
    return {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
}

bool RawTcp::SendHello(uint64_t version, uint32_t helloVersion) { return SendAll(HelloBytes(version, helloVersion)); }

bool RawTcp::SendFrame(const void* data, size_t size) {
    return SendAll(FrameHeader(uint32_t(size))) && SendAll(data, size);
}

bool RawTcp::ReadFrame(std::vector<uint8_t>& payload) {
    uint8_t header[4];
    if (!ReadAll(header, 4)) return false;
    const uint32_t length = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
    payload.resize(length);
    // An empty frame succeeds with an empty payload, since ReadAll does not touch the socket for
    // size zero.
    return ReadAll(payload.data(), length);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Asked once more, so a condition that came true since the last poll still counts.
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Includes the descriptor that opendir holds while counting, so compare two counts rather than
// reading one as exact; -1 means the directory could not be opened.
int CountOpenDescriptors() { return CountEntries("/proc/self/fd"); }
int CountThreads() { return CountEntries("/proc/self/task"); }

}  // namespace tavik::test
