/*
 * Queues outgoing frames for one client and writes them to its socket. Senders append under the
 * mutex and wake the owning thread through an eventfd; the owner gathers frames, writes them with
 * the mutex released, then takes out what was sent. The first drop reason stored ends the
 * connection for senders, and the wake-up lets the owner notice it.
 */
#include "server_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavik::net {
namespace {

// Frames handed to the socket in one call.
constexpr size_t kFramesPerWrite = 64;

}  // namespace

// Non-blocking, so clearing a wake-up that was not raised returns at once instead of hanging the
// owner.
ServerConnection::ServerConnection(Socket socket)
    : _socket(std::move(socket)), _wakeUp(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

bool ServerConnection::Enqueue(const void* data, size_t size) {
    // made before the lock: a long copy holds up neither the writer nor other senders
    DynamicArray<uint8_t> frame = MakeFrame(data, size);
    bool wasEmpty = false;
    {
        std::lock_guard lock(_mutex);
        if (_reason.load() != DropReason::None) return false;
        if (_queuedBytes + frame.size() > kMaxQueuedBytesPerClient) {
            _reason.store(DropReason::QueueBound);
            // Not literally empty: this forces the wake-up below, so the owner learns that the
            // connection is ending.
            wasEmpty = true;
        } else {
            wasEmpty = _queue.empty();
            _queuedBytes += frame.size();
            _queue.emplace_back(std::move(frame));
        }
    }
    // the owner flushes after its own callbacks return; any other sender wakes it
    if (wasEmpty && _owner.load() != std::this_thread::get_id()) {
        const uint64_t one = 1;
        (void)!::write(_wakeUp.Get(), &one, sizeof(one));
    }
    // Read again, since the bound may just have been passed or another thread may have ended the
    // connection.
    return _reason.load() == DropReason::None;
}

void ServerConnection::End(DropReason reason) {
    {
        std::lock_guard lock(_mutex);
        // The first reason stays; later calls change nothing.
        if (_reason.load() != DropReason::None) return;
        _reason.store(reason);
    }
    const uint64_t one = 1;
    (void)!::write(_wakeUp.Get(), &one, sizeof(one));
}

void ServerConnection::ClearWakeUp() {
    // One read resets the counter however many wake-ups were added: after three writes it holds 3,
    // and this read takes it to 0.
    uint64_t count = 0;
    (void)!::read(_wakeUp.Get(), &count, sizeof(count));
}

bool ServerConnection::HasQueued() {
    std::lock_guard lock(_mutex);
    return !_queue.empty();
}

bool ServerConnection::FlushUntil(std::chrono::steady_clock::time_point deadline, int wakeFd) {
    while (Flush()) {
        // Flush also returns true when the socket is full, so the queue tells whether the work is
        // done.
        if (!HasQueued()) return true;
        using std::chrono::milliseconds;
        // The cast drops fractions and the wait adds 1 back: with 1.7 ms left, count is 1 and poll
        // waits up to 2 ms, not waking just short of the deadline.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{_socket.Get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, int(std::min<long long>(left.count() + 1, 1 << 30))) < 0 && errno != EINTR) return false;
        if (fds[1].revents & POLLIN) return false;
    }
    return false;
}

bool ServerConnection::Flush() {
    while (true) {
        iovec parts[kFramesPerWrite];
        size_t count = 0;
        {
            std::lock_guard lock(_mutex);
            // only this thread takes frames out, so the ones gathered here stay put while it writes
            for (auto it = _queue.begin(); it != _queue.end() && count < kFramesPerWrite; ++it, ++count) {
                // Only the oldest frame can be partly written: with 30 of its 100 bytes sent, this
                // gathers the remaining 70.
                const size_t skip = count == 0 ? _frontSent : 0;
                parts[count] = {it->data() + skip, it->size() - skip};
            }
        }
        if (count == 0) {
            _blockedSince.reset();
            return true;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        const ssize_t sent = ::sendmsg(_socket.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Keeps the first time the socket refused, so repeated attempts do not restart the
            // count; progress clears it.
            if (!_blockedSince) _blockedSince = std::chrono::steady_clock::now();
            return true;
        }
        if (sent <= 0) return false;
        _blockedSince.reset();
        size_t left = size_t(sent);
        DynamicArray<DynamicArray<uint8_t>> written;  // freed outside the lock
        std::lock_guard lock(_mutex);
        while (left > 0) {
            // With frames of 100 and 50 bytes, 30 already sent and 90 sent now: the first has 70
            // left and is removed, then the remaining 20 become `_frontSent` of the second.
            // `_queuedBytes` drops by a frame's full size once it is finished.
            const size_t rest = _queue.front().size() - _frontSent;
            if (left < rest) {
                _frontSent += left;
                break;
            }
            left -= rest;
            _queuedBytes -= _queue.front().size();
            written.emplace_back(std::move(_queue.front()));
            _queue.pop_front();
            _frontSent = 0;
        }
    }
}

}  // namespace tavik::net
