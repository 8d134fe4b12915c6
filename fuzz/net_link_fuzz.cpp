// The debugger link's readers of peer bytes. Input: a mode byte, then the bytes.
//   mode 0: a TCP byte stream after the hello, read frame by frame as the transport does;
//   mode 1: one received message, decoded against the debugger protocol's types;
//   mode 2: one discovery reply datagram.
#include "fuzz_records.h"

#include <tavik_core/net/discovery.h>
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/net/tcp_wire.h>

#include <sys/socket.h>

#include <cstring>
#include <unistd.h>

using namespace tavik::fuzz;

namespace {

const Typlex::TypeInfo* FindMessage(Typlex::TypeId typeId) {
    for (const RecordEntry& entry : DebuggerMessages())
        if (entry.typeInfo()->typeId == typeId) return entry.typeInfo();
    return nullptr;
}

void ReadFrames(const uint8_t* data, size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    // the input fits the socket's buffer (max_len is small), so it is written whole, then ended
    const bool written = tavik::net::WriteExactly(ends[1], data, size);
    ::close(ends[1]);
    tavik::DynamicArray<uint8_t> payload;
    size_t total = 0;
    while (written && tavik::net::ReadFrame(ends[0], payload)) {
        total += 4 + payload.size();
        Require(total <= size, "a frame read more bytes than the stream held");
    }
    ::close(ends[0]);
}

void DecodeMessage(const uint8_t* data, size_t size) {
    tavik::Error error;
    tavik::net::Message* message = tavik::net::DeserializeMessage(data, size, FindMessage, error);
    Require((message != nullptr) == error.IsOK(), "a decode result disagrees with its error");
    if (!message) return;
    tavik::DynamicArray<uint8_t> again;
    tavik::net::SerializeMessage(*message, again);
    Require(again.size() == size && std::memcmp(again.data(), data, size) == 0,
            "a decoded message does not write back to its bytes");
    tavik::net::DeleteMessage(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
        case 0: ReadFrames(data + 1, size - 1); break;
        case 1: DecodeMessage(data + 1, size - 1); break;
        default: {
            tavik::net::ServerInfo info;
            tavik::net::ParseDiscoveryReply(data + 1, size - 1, info);
        }
    }
    return 0;
}
