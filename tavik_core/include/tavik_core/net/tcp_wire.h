#pragma once
// The byte stream of the TCP transport: the client's 16-byte hello ("TVNT", big-endian 1, the
// big-endian 64-bit protocol version), then frames of a big-endian 32-bit length and that many
// payload bytes, at most kMaxMessageSize. Also the descriptor owner and the wake pipe that the
// transport's threads wait on.
#include <tavik/dynamic_array.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavik::net {

inline constexpr uint32_t kMaxMessageSize = uint32_t(1) << 26;
inline constexpr size_t kHelloSize = 16;

// Move-only owner of one file descriptor; -1 is none.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : _fd(fd) {}
    Socket(Socket&& other) noexcept : _fd(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }

    int Get() const { return _fd; }
    bool IsValid() const { return _fd >= 0; }
    int Release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void Close();

private:
    int _fd = -1;
};

// A connected pair of local stream sockets. Wake() writes one byte that is never read, so every
// later poll on the read end returns at once.
struct WakePipe {
    Socket readEnd;
    Socket writeEnd;

    // Both ends, or neither.
    bool Open();
    bool IsValid() const { return readEnd.IsValid() && writeEnd.IsValid(); }
    void Wake() const;
};

void WriteHello(uint8_t (&hello)[kHelloSize], uint64_t version);
// Whether the hello carries the magic, hello version 1 and `version`.
bool CheckHello(const uint8_t* hello, uint64_t version);

// Reads exactly `size` bytes from a blocking socket; EINTR is repeated, end of stream, a time-out
// or any other error fails.
bool ReadExactly(int socket, void* data, size_t size);
// Writes exactly `size` bytes with MSG_NOSIGNAL.
bool WriteExactly(int socket, const void* data, size_t size);

// Reads one frame into `payload`. A length above the cap fails (logged the first time in the
// process); the payload grows with the bytes that arrive, so a length alone reserves little.
bool ReadFrame(int socket, DynamicArray<uint8_t>& payload);
// Writes one frame from the caller's buffer; the caller has checked the size against the cap.
bool WriteFrame(int socket, const void* data, size_t size);
// Sends without blocking, waiting for writability or a wake-up; false once `running` turns false.
bool SendAllInterruptible(int socket, const void* data, size_t size, int wakeReadEnd,
                          const std::atomic<bool>& running);

// Whether `size` fits the cap; logs the refusal once per `site` otherwise (0 the server's writer,
// 1 the client's).
bool CheckSendSize(size_t size, int site);

// Clears or sets O_NONBLOCK.
bool SetBlocking(int fd, bool blocking);

// Parses a dotted IPv4 address into network byte order.
bool ParseIpv4(const char* text, uint32_t& address);

}  // namespace tavik::net
