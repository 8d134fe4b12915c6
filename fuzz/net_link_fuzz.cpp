// The debugger link's readers of peer bytes. Input: a mode byte, then the bytes.
//   mode 0: a TCP byte stream after the hello, read frame by frame as the transport does;
//   mode 1: one received message, decoded against the debugger protocol's types;
//   mode 2: one discovery reply datagram;
//   mode 3: a TCP byte stream from its first byte, read by the server's non-blocking reader
//           (the hello, then the frames) as it arrives.
#include "fuzz_records.h"

#include <tavik_core/net/discovery.h>
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/net/tcp_wire.h>

#include <sys/socket.h>

#include <algorithm>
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

void ReadServerStream(const uint8_t* data, size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0) return;
    tavik::net::FrameReader reader;
    size_t fed = 0;
    size_t consumed = 0;
    bool open = true;
    // fed in pieces of a few bytes, so that every field can end between two reads
    while (open) {
        const size_t piece = std::min<size_t>(size - fed, 1 + (fed * 7 + size) % 13);
        if (piece > 0 && ::send(ends[1], data + fed, piece, MSG_NOSIGNAL) != ssize_t(piece)) break;
        fed += piece;
        if (fed == size) ::shutdown(ends[1], SHUT_WR);
        for (bool more = true; more && open;) {
            switch (reader.Read(ends[0])) {
                case tavik::net::FrameReader::Result::Again: more = false; break;
                case tavik::net::FrameReader::Result::Closed:
                case tavik::net::FrameReader::Result::Oversized: open = false; break;
                case tavik::net::FrameReader::Result::Hello: consumed += tavik::net::kHelloSize; break;
                case tavik::net::FrameReader::Result::Frame: consumed += 4 + reader.Payload().size(); break;
            }
            Require(consumed <= fed, "the reader handed on more bytes than arrived");
        }
        if (fed == size && open) open = piece > 0;
    }
    ::close(ends[0]);
    ::close(ends[1]);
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
    switch (data[0] % 4) {
        case 0: ReadFrames(data + 1, size - 1); break;
        case 1: DecodeMessage(data + 1, size - 1); break;
        case 3: ReadServerStream(data + 1, size - 1); break;
        default: {
            tavik::net::ServerInfo info;
            tavik::net::ParseDiscoveryReply(data + 1, size - 1, info);
        }
    }
    return 0;
}
