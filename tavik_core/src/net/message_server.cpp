/*
 * Sends and receives typed messages over a server socket. Outgoing messages are serialized into a
 * buffer that is reused between sends and then handed to the socket as bytes. Incoming bytes
 * arrive through the socket's receive callback, are rebuilt using the types the dispatcher knows,
 * and go to the handler found for their type. The protocol hash gives a set of message types one
 * number that changes with their schema.
 */
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/net/message_server.h>
#include <tavik_core/utils/log.h>

#include <typlex/type_info_schema.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tavik::net {

uint64_t CalcProtocolVersionHash(const Typlex::TypeInfo* const* types, size_t count) {
    std::vector<const Typlex::TypeInfo*> sorted(types, types + count);
    // Sorted by full name so that the order in which types are listed does not matter: {B, A} and
    // {A, B} give the same hash.
    std::sort(sorted.begin(), sorted.end(), [](const Typlex::TypeInfo* a, const Typlex::TypeInfo* b) {
        return std::strcmp(a->nameWithNamespace, b->nameWithNamespace) < 0;
    });
    const std::string json = Typlex::TypeInfoListToJson(sorted.data(), sorted.size(), false);
    return Typlex::CalcHash64(json.data(), json.size());
}

MessageServer::MessageServer() {
    _socket.SetReceiveCallback([this](ClientId client, const void* data, size_t size) { OnReceive(client, data, size); });
}

// Stopped first, while the dispatcher and buffer that the callback reaches through `this` still
// exist.
MessageServer::~MessageServer() { _socket.Stop(); }

// Moves the spare buffer out under the lock. A second sender arriving meanwhile finds it empty and
// allocates its own, so serialization runs without the lock.
DynamicArray<uint8_t> MessageServer::TakeBuffer() {
    std::unique_lock lock(_bufferMutex);
    DynamicArray<uint8_t> bytes(std::move(_buffer));
    lock.unlock();
    if (bytes.capacity() < 4096) bytes.reserve(4096);
    return bytes;
}

void MessageServer::KeepBuffer(DynamicArray<uint8_t>&& bytes) {
    std::lock_guard lock(_bufferMutex);
    // Keeps the larger of the two buffers, so the spare grows to fit the largest message sent and
    // does not shrink again.
    if (bytes.capacity() > _buffer.capacity()) _buffer = std::move(bytes);
}

bool MessageServer::SendTo(ClientId client, const Message& message) {
    DynamicArray<uint8_t> bytes = TakeBuffer();
    SerializeMessage(message, bytes);
    const bool sent = _socket.SendTo(client, bytes.data(), bytes.size());
    KeepBuffer(std::move(bytes));
    return sent;
}

void MessageServer::Broadcast(const Message& message) {
    DynamicArray<uint8_t> bytes = TakeBuffer();
    SerializeMessage(message, bytes);
    _socket.Broadcast(bytes.data(), bytes.size());
    KeepBuffer(std::move(bytes));
}

// A message of an unregistered type fails the lookup and is logged like a malformed one; the
// client stays connected.
void MessageServer::OnReceive(ClientId client, const void* data, size_t size) {
    Error error;
    Message* message = DeserializeMessage(
        data, size,
        [this](Typlex::TypeId id) -> const Typlex::TypeInfo* {
            const auto* info = _dispatcher.Find(id);
            return info ? info->typeInfo : nullptr;
        },
        error);
    if (!message) {
        TAVIK_LOG(LogChannel::Warning, "[Server] Received an invalid network message. Ignoring. Error: %s", error.message);
        return;
    }
    // Frees the message when this function ends, even if the handler throws, so a handler must not
    // keep the pointer.
    const std::unique_ptr<Message, void (*)(Message*)> owned(message, DeleteMessage);
    const auto* info = _dispatcher.Find(message->GetFinalTypeId());
    if (info && info->handler) info->handler(client, message);
}

}  // namespace tavik::net
