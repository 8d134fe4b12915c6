#pragma once
// A plain TCP peer on loopback for the network tests, written against the socket calls alone so
// that it checks the library's wire format rather than reusing it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavik::test {

class RawTcp {
public:
    RawTcp() = default;
    ~RawTcp() { Close(); }
    RawTcp(RawTcp&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    RawTcp(const RawTcp&) = delete;
    RawTcp& operator=(const RawTcp&) = delete;

    // Connects to 127.0.0.1:port; reads time out after `timeoutMs`.
    bool Connect(uint16_t port, int timeoutMs = 5000);
    void Close();
    // Takes over a connected descriptor, with the same read time-out.
    void Adopt(int fd, int timeoutMs = 5000);
    int Fd() const { return _fd; }

    bool SendAll(const void* data, size_t size);
    bool SendAll(const std::vector<uint8_t>& bytes) { return SendAll(bytes.data(), bytes.size()); }
    // Reads exactly `size` bytes; false on end of stream, error or time-out.
    bool ReadAll(void* data, size_t size);
    // True when the peer closed the connection without sending a byte first.
    bool ClosedWithoutData();

    bool SendHello(uint64_t version, uint32_t helloVersion = 1);
    bool SendFrame(const void* data, size_t size);
    bool ReadFrame(std::vector<uint8_t>& payload);

private:
    int _fd = -1;
};

// The 16 hello bytes, built byte by byte.
std::vector<uint8_t> HelloBytes(uint64_t version, uint32_t helloVersion = 1);
// Big-endian 32-bit length.
std::vector<uint8_t> FrameHeader(uint32_t length);

// Polls `done` every millisecond until it holds or `timeout` passes; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Entries of /proc/self/fd and /proc/self/task.
int CountOpenDescriptors();
int CountThreads();

}  // namespace tavik::test
