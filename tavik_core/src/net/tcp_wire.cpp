/*
 * Turns messages into length-prefixed frames on a TCP stream and back, after a fixed hello that
 * identifies protocol and version. ReadExactly, WriteExactly and ReadFrame are meant for blocking
 * sockets, while FrameReader keeps its progress between calls and suits a poll loop. Both ways of
 * reading check a length against the cap before making room for the payload. A false result or a
 * closed or oversized one means the stream can no longer be followed, so the caller has to end the
 * connection.
 */
#include <tavik_core/net/tcp_wire.h>
#include <tavik_core/utils/log_once.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavik::net {
namespace {

constexpr uint8_t kHelloMagic[4] = {'T', 'V', 'N', 'T'};

// Fills from the last byte backwards: 300 in 4 bytes becomes 0, 0, 1, 44, whatever the byte order
// of the machine.
void StoreBigEndian(uint8_t* bytes, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, value >>= 8) bytes[i] = uint8_t(value);
}

// The reverse of StoreBigEndian: 0, 0, 1, 44 gives 1 * 256 + 44 = 300.
uint64_t LoadBigEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test, assigning a socket to itself would close its descriptor.
    if (this != &other) {
        Close();
        _fd = other.Release();
    }
    return *this;
}

void Socket::Close() {
    if (_fd >= 0) ::close(_fd);
    // Resetting it makes a second Close harmless, where the number might by then belong to another
    // file.
    _fd = -1;
}

bool WakePipe::Open() {
    int ends[2];
    // A socket pair rather than a pipe, so that Wake can use send with its flags.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    readEnd = Socket(ends[0]);
    writeEnd = Socket(ends[1]);
    return true;
}

void WakePipe::Wake() const {
    const uint8_t zero = 0;
    // Neither blocks nor raises SIGPIPE. If the buffer is full the byte is lost, but then the read
    // end is readable anyway.
    if (writeEnd.IsValid()) (void)::send(writeEnd.Get(), &zero, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void StoreFrameLength(uint8_t (&header)[4], uint32_t length) { StoreBigEndian(header, length, 4); }

uint32_t LoadFrameLength(const uint8_t (&header)[4]) { return uint32_t(LoadBigEndian(header, 4)); }

// The size must have passed CheckSendSize, as the header holds 32 bits. Five bytes give a 9-byte
// frame starting 0, 0, 0, 5; an empty message is just four zero bytes, and its data may be null.
DynamicArray<uint8_t> MakeFrame(const void* data, size_t size) {
    DynamicArray<uint8_t> frame;
    frame.resize_noinit(4 + size);
    uint8_t header[4];
    StoreFrameLength(header, uint32_t(size));
    std::memcpy(frame.data(), header, 4);
    if (size) std::memcpy(frame.data() + 4, data, size);
    return frame;
}

bool CheckReceivedLength(uint32_t length) {
    if (length <= kMaxMessageSize) return true;
    TAVIK_LOG(LogChannel::Error,
              "tavik::net: received oversized message length (%u bytes > %u byte cap); dropping connection", length,
              kMaxMessageSize);
    return false;
}

// Layout: 4 bytes of magic, the number 1 in 4 bytes, then the version in 8. CheckHello reads the
// same offsets, so both must change together.
void WriteHello(uint8_t (&hello)[kHelloSize], uint64_t version) {
    std::memcpy(hello, kHelloMagic, 4);
    StoreBigEndian(hello + 4, 1, 4);
    StoreBigEndian(hello + 8, version, 8);
}

// The version must match exactly; neither an older nor a newer one is accepted.
bool CheckHello(const uint8_t* hello, uint64_t version) {
    return std::memcmp(hello, kHelloMagic, 4) == 0 && LoadBigEndian(hello + 4, 4) == 1 &&
           LoadBigEndian(hello + 8, 8) == version;
}

// TCP may deliver any part of the data, hence the loop. False covers errors and a peer that
// closed, even midway, when the buffer is partly filled.
bool ReadExactly(int socket, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(socket, bytes, size, 0);
        if (got > 0) {
            bytes += got;
            size -= size_t(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// As send may take only part of the data, it continues from where the last call stopped.
bool WriteExactly(int socket, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= size_t(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool ReadFrame(int socket, DynamicArray<uint8_t>& payload) {
    uint8_t header[4];
    if (!ReadExactly(socket, header, 4)) return false;
    const uint32_t length = LoadFrameLength(header);
    if (!CheckReceivedLength(length)) return false;
    size_t have = 0;
    // Room is made chunk by chunk as data arrives, so a peer cannot claim much memory by sending a
    // large length alone. A length of 2.5 chunks grows the buffer to 1, 2 and then 2.5 chunks.
    payload.resize_noinit(std::min<size_t>(length, kReadChunk));
    while (have < length) {
        const size_t want = std::min<size_t>(length - have, kReadChunk);
        if (payload.size() < have + want) payload.resize_noinit(have + want);
        if (!ReadExactly(socket, payload.data() + have, want)) return false;
        have += want;
    }
    return true;
}

// Moves through hello, header and payload, with _have counting the bytes of the current part. If 3
// of 4 header bytes have arrived it returns Again with _have at 3, and the next call asks for the
// one missing byte.
FrameReader::Result FrameReader::Read(int fd) {
    while (true) {
        uint8_t* target = nullptr;
        size_t want = 0;
        if (!_helloDone) {
            target = _hello + _have;
            want = kHelloSize - _have;
        } else if (!_inPayload) {
            target = _header + _have;
            want = 4 - _have;
        } else {
            want = std::min<size_t>(_length - _have, kReadChunk);
            // grows with the bytes that arrive, so a length alone reserves little
            if (_payload.size() < _have + want) _payload.resize_noinit(_have + want);
            target = _payload.data() + _have;
        }
        // An empty payload wants 0 bytes. Calling recv for it could return 0, which would be taken
        // for a closed peer.
        if (want > 0) {
            const ssize_t got = ::recv(fd, target, want, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::Again;
            if (got <= 0) return Result::Closed;
            _have += size_t(got);
            if (size_t(got) < want) continue;
        }
        if (!_helloDone) {
            if (_have < kHelloSize) continue;
            _helloDone = true;
            _have = 0;
            return Result::Hello;
        }
        if (!_inPayload) {
            if (_have < 4) continue;
            _length = LoadFrameLength(_header);
            if (!CheckReceivedLength(_length)) return Result::Oversized;
            _inPayload = true;
            _have = 0;
            // Empties the buffer first, so a frame of length 0 yields an empty payload and not the
            // previous one.
            _payload.resize_noinit(0);
            continue;
        }
        if (_have < _length) continue;
        _payload.resize_noinit(_length);
        _inPayload = false;
        _have = 0;
        return Result::Frame;
    }
}

// Sends first and polls only when the socket is full. False can come with part of the data already
// written, after which nothing more may be sent on this stream.
bool SendAllInterruptible(int socket, const void* data, size_t size, int wakeReadEnd,
                          const std::atomic<bool>& running) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (!running.load()) return false;
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            size -= size_t(sent);
            continue;
        }
        if (sent == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd fds[2] = {{wakeReadEnd, POLLIN, 0}, {socket, POLLOUT, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // A wake-up wins even when the socket is writable again, so stopping does not wait for the
        // rest of the message.
        if (ready < 1 || !(fds[1].revents & POLLOUT) || (fds[0].revents & POLLIN)) return false;
    }
    return true;
}

bool CheckSendSize(size_t size, int site) {
    if (size <= kMaxMessageSize) return true;
    const auto text = [&] {
        return Format("tavik::net: refusing to send oversized message (%zu bytes > %u byte cap)", size, kMaxMessageSize);
    };
    // The server passes site 0 and the client 1. The extra lambda in the other branch gives
    // LogOnce a closure of a different type.
    if (site == 0)
        LogOnce(LogChannel::Error, text);
    else
        LogOnce(LogChannel::Error, [&] { return text(); });
    return false;
}

bool SetBlocking(int fd, bool blocking) {
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

bool ParseIpv4(const char* text, uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text, &parsed) != 1) return false;
    // Already in network byte order, so it goes into a socket address without htonl. On failure
    // the caller's value is left untouched.
    address = parsed.s_addr;
    return true;
}

}  // namespace tavik::net
