#pragma once
// Byte streams for captured scene state: a writer appending to a growable byte array and a reader
// over a read-only span. They serve as the reflection library's streams and report failures into
// an Error; once an error is set no operation moves data or the position.
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/span.h>

#include <typlex/stream.h>

#include <cstddef>
#include <cstdint>

namespace tavik {

class StreamWriter : public Typlex::StreamWriter {
public:
    // What the reflection library calls: true when the bytes were taken.
    bool Write(const void* data, size_t numBytes) override;
    virtual void Write(const void* data, uint64_t numBytes, Error& error) = 0;
    // Overwrites bytes already written; never grows the stream.
    virtual void WriteAt(uint64_t position, const void* data, uint64_t numBytes, Error& error) = 0;
    virtual uint64_t GetPosition() const = 0;
};

class StreamReader : public Typlex::StreamReader {
public:
    bool Read(void* destination, size_t numBytes) override;
    virtual void Read(void* destination, uint64_t numBytes, Error& error) = 0;
    virtual uint64_t GetPosition() const = 0;
};

// Appends to `bytes`, which the caller owns and keeps alive; positions count the bytes the array
// held before the writer was made.
class DynamicArrayStreamWriter final : public StreamWriter {
public:
    explicit DynamicArrayStreamWriter(DynamicArray<uint8_t>& bytes) : _bytes(bytes) {}
    using StreamWriter::Write;
    void Write(const void* data, uint64_t numBytes, Error& error) override;
    // "Write position out-of-bounds" when the bytes would reach past the end.
    void WriteAt(uint64_t position, const void* data, uint64_t numBytes, Error& error) override;
    uint64_t GetPosition() const override { return _bytes.size(); }
    // The array grows as needed: memcpy-safe array elements come in one write.
    bool TakesRawRuns() const override { return true; }

private:
    DynamicArray<uint8_t>& _bytes;
};

// Reads a span the caller keeps alive, from its first byte.
class SpanStreamReader final : public StreamReader {
public:
    explicit SpanStreamReader(Span<const uint8_t> bytes) : _data(bytes.data()), _size(bytes.size()) {}
    using StreamReader::Read;
    // "End of stream" when fewer than `numBytes` bytes are left; nothing is consumed then.
    void Read(void* destination, uint64_t numBytes, Error& error) override;
    uint64_t GetPosition() const override { return _position; }
    uint64_t GetNumBytesRemaining() const override { return _size - _position; }
    // Passes over `numBytes` bytes, with the failure of Read.
    void Skip(uint64_t numBytes, Error& error);

private:
    const uint8_t* _data;
    uint64_t _size;
    uint64_t _position = 0;
};

}  // namespace tavik
