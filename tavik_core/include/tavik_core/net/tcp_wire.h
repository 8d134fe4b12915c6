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

// Limits of the server's side of a connection.
// The whole hello must arrive within this time of the accept.
inline constexpr int kHelloDeadlineSeconds = 5;
// Connections whose hello is awaited; at the bound the oldest of them is dropped for a new one.
inline constexpr int kMaxPendingHellos = 64;
// Bytes queued for one client (frames with their length): one frame of the largest size and 16 MiB
// of others. A client whose queue would grow past it is disconnected.
inline constexpr size_t kMaxQueuedBytesPerClient = size_t(kMaxMessageSize) + (size_t(1) << 24);
// A client that takes no byte of its queue for this long is disconnected.
inline constexpr int kWriteDeadlineSeconds = 5;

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

// The big-endian length of a frame.
void StoreFrameLength(uint8_t (&header)[4], uint32_t length);
uint32_t LoadFrameLength(const uint8_t (&header)[4]);
// The whole frame of `size` payload bytes (at most kMaxMessageSize): its length, then the payload.
DynamicArray<uint8_t> MakeFrame(const void* data, size_t size);

void WriteHello(uint8_t (&hello)[kHelloSize], uint64_t version);
// Whether the hello carries the magic, hello version 1 and `version`.
bool CheckHello(const uint8_t* hello, uint64_t version);

// Reads exactly `size` bytes from a blocking socket; EINTR is repeated, end of stream, a time-out
// or any other error fails.
bool ReadExactly(int socket, void* data, size_t size);
// Writes exactly `size` bytes with MSG_NOSIGNAL.
bool WriteExactly(int socket, const void* data, size_t size);

// Reads one frame into `payload`. A length above the cap fails (logged); the payload grows with
// the bytes that arrive, so a length alone reserves little.
bool ReadFrame(int socket, DynamicArray<uint8_t>& payload);
// Whether a received length is within the cap; logs each refusal on Error (the connection it came
// on ends, so there is one line a connection).
bool CheckReceivedLength(uint32_t length);
// How far a payload buffer grows ahead of the bytes that arrived.
inline constexpr size_t kReadChunk = size_t(1) << 20;
// Takes the hello and then the frames in from a non-blocking socket, as far as its bytes go.
class FrameReader {
public:
    enum class Result { Again, Hello, Frame, Closed, Oversized };
    // Reads until a hello or a frame is complete (Hello, Frame), the socket has nothing more
    // (Again), the stream ends or breaks (Closed), or a length above the cap came (Oversized,
    // logged by then).
    Result Read(int fd);
    const uint8_t* Hello() const { return _hello; }
    DynamicArray<uint8_t>& Payload() { return _payload; }

private:
    bool _helloDone = false;
    bool _inPayload = false;
    uint8_t _hello[kHelloSize];
    uint8_t _header[4];
    uint32_t _length = 0;
    size_t _have = 0;
    DynamicArray<uint8_t> _payload;
};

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
