#pragma once
// Debugger clients for the debug-server tests: one over plain TCP frames (the hello, then
// length-prefixed messages, written against the socket calls) and one in the same process. Both
// decode what they receive into an inbox the tests wait on.
#include <scene/tavik_debug_server.h>
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/socket.h>

#include "support/raw_tcp.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::test {

// The version a client presents: the hash of the nine message types of the protocol.
uint64_t DebuggerProtocolVersion();

using MessagePtr = std::shared_ptr<net::Message>;

// What a client received, decoded, in order of arrival; fed from the transport's thread.
class Inbox {
public:
    void Receive(const void* data, size_t size);
    std::vector<MessagePtr> Messages() const;

    // The first message of type T from index `skip` on that `match` accepts, waiting up to ten
    // seconds for it; null when none came.
    template <typename T>
    std::shared_ptr<T> WaitFor(const std::function<bool(const T&)>& match = {}, size_t skip = 0) const {
        std::shared_ptr<T> found;
        WaitUntil([&] {
            found = Find<T>(match, skip);
            return found != nullptr;
        });
        return found;
    }
    template <typename T>
    std::shared_ptr<T> Find(const std::function<bool(const T&)>& match = {}, size_t skip = 0) const {
        const std::vector<MessagePtr> messages = Messages();
        for (size_t i = skip; i < messages.size(); ++i) {
            auto typed = std::dynamic_pointer_cast<T>(messages[i]);
            if (typed && (!match || match(*typed))) return typed;
        }
        return nullptr;
    }
    template <typename T>
    size_t Count() const {
        size_t count = 0;
        for (const MessagePtr& message : Messages()) count += dynamic_cast<const T*>(message.get()) != nullptr;
        return count;
    }

private:
    mutable std::mutex _mutex;
    std::vector<MessagePtr> _messages;
};

class TcpDebuggerClient {
public:
    ~TcpDebuggerClient() { Close(); }
    // Connects to 127.0.0.1:port and sends the hello; a thread reads frames until the end.
    bool Connect(uint16_t port);
    bool Send(const net::Message& message);
    void Close();

    Inbox inbox;

private:
    RawTcp _tcp;
    std::thread _reader;
};

class InProcDebuggerClient {
public:
    // Joins the in-process server at once.
    explicit InProcDebuggerClient(dbg::DebugServerInternal& server);
    bool Send(const net::Message& message);
    void Close() { _socket.Disconnect(); }

    Inbox inbox;

private:
    net::ClientSocket _socket;
};

// A rigid box of half size 0.5, made from its 12-triangle surface, falling from y = 2 in `scene`.
struct FallingBox {
    static constexpr int kNumCoordinates = 24;
    static constexpr int kNumIndices = 36;

    FallingBox(Context& context, Scene& scene);

    Actor* falling = nullptr;
};

// Reply matchers by request id.
template <typename Reply>
std::function<bool(const Reply&)> WithRequestId(uint64_t id) {
    return [id](const Reply& reply) { return reply.requestId == id; };
}

}  // namespace tavik::test
