#pragma once
// One connection of the TCP server: its non-blocking socket and the queue of frames waiting to be
// written (bounded in bytes; any thread appends, only the connection's own thread writes).
#include <tavik_core/net/socket.h>
#include <tavik_core/net/tcp_wire.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace tavik::net {

// Why a connection ends before its peer or the server's teardown ends it.
enum class DropReason : int { None = 0, Quiet = 1, QueueBound = 2, WriteDeadline = 3, Oversized = 4 };

class ServerConnection {
public:
    // Takes a connected non-blocking socket; false from IsValid when the wake-up could not be made.
    explicit ServerConnection(Socket socket);
    bool IsValid() const { return _socket.IsValid() && _wakeUp.IsValid(); }
    int Fd() const { return _socket.Get(); }
    int WakeFd() const { return _wakeUp.Get(); }

    // From any thread: copies one frame into the queue. False when the connection is ending, or
    // when the frame would take the queue past its bound, which ends the connection.
    bool Enqueue(const void* data, size_t size);
    // From any thread: ends the connection without a log line.
    void Drop() { End(DropReason::Quiet); }
    DropReason Reason() const { return _reason.load(); }

    // The connection's own thread from here on.
    void BindToThisThread() { _owner.store(std::this_thread::get_id()); }
    // Empties the wake-up counter.
    void ClearWakeUp();
    bool HasQueued();
    // Writes queued frames until the socket takes no more; false on a write error.
    bool Flush();
    // Writes the whole queue, waiting for the socket, until it is empty, a write fails,
    // `deadline` passes or `wakeFd` turns readable; whether it emptied.
    bool FlushUntil(std::chrono::steady_clock::time_point deadline, int wakeFd);
    // While bytes are queued and the socket takes none, the time this began.
    std::optional<std::chrono::steady_clock::time_point> BlockedSince() const { return _blockedSince; }
    void End(DropReason reason);

private:
    Socket _socket;
    Socket _wakeUp;  // an eventfd, readable while frames were queued since the last ClearWakeUp
    std::atomic<std::thread::id> _owner{};
    std::atomic<DropReason> _reason{DropReason::None};
    std::mutex _mutex;  // the queue and its byte count; never held across a socket call
    std::deque<DynamicArray<uint8_t>> _queue;
    size_t _queuedBytes = 0;
    size_t _frontSent = 0;  // bytes of the oldest frame already written; the owner's
    std::optional<std::chrono::steady_clock::time_point> _blockedSince;  // the owner's
};

}  // namespace tavik::net
