#pragma once
// A reader over bytes that, like a socket, does not tell how many are left.
#include <typlex/stream.h>

namespace tavik::fuzz {

class UnknownEndReader final : public Typlex::StreamReader {
public:
    explicit UnknownEndReader(Typlex::Span<const uint8_t> bytes) : _reader(bytes) {}
    bool Read(void* destination, size_t numBytes) override { return _reader.Read(destination, numBytes); }

private:
    Typlex::SpanStreamReader _reader;
};

}  // namespace tavik::fuzz
