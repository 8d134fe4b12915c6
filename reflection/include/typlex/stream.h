#pragma once
// Byte sinks and sources of the positional byte form, and the byte-form entry points.
#include <typlex/type_info.h>

#include <tavik/span.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Typlex {

template <typename T>
using Span = tavik::Span<T>;

// Byte sink.
class StreamWriter {
public:
    // Appends `numBytes` bytes; false (nothing taken) when they cannot all be taken.
    virtual bool Write(const void* data, size_t numBytes) = 0;
    virtual ~StreamWriter() = default;
    // Whether a run of memcpy-safe array elements may come as one write of all their bytes: the
    // same bytes, for growable memory sinks, where a call per element is what costs. Writers with
    // a limit take element after element, so that a full sink holds every element that fitted.
    virtual bool TakesRawRuns() const { return false; }
    // Whether `numBytes` more bytes are sure to be taken, so that a run of that many may come as
    // one write with the same outcome as element after element; false when the writer cannot tell.
    virtual bool HasRoomFor(uint64_t numBytes) const { return TakesRawRuns() && numBytes != UINT64_MAX; }
    // `numBytes` more bytes of the sink's own memory, counted as written and left for the caller to
    // fill, so that a long form is put in place rather than piece by piece; null, with nothing
    // taken, when the sink has no such memory or no room for them.
    virtual uint8_t* AppendInPlace(uint64_t /*numBytes*/) { return nullptr; }
};

// Byte source.
class StreamReader {
public:
    // What counts read from a source without a known end (a socket) may claim, in bytes.
    static constexpr uint64_t kDefaultUnknownEndByteLimit = uint64_t(1) << 26;

    // Copies the next `numBytes` bytes; false (nothing consumed) when that many are not available.
    virtual bool Read(void* destination, size_t numBytes) = 0;
    virtual ~StreamReader() = default;
    // Bytes left to read; UINT64_MAX when the source does not know.
    virtual uint64_t GetNumBytesRemaining() const { return UINT64_MAX; }

    // The ceiling that stands in for the bytes left when the source does not know them: a count
    // whose elements would need more bytes is refused as if the source had run short.
    void SetUnknownEndByteLimit(uint64_t numBytes) { _unknownEndByteLimit = numBytes; }
    uint64_t GetUnknownEndByteLimit() const { return _unknownEndByteLimit; }
    // Bytes that a count read now may claim: those left, or the ceiling when they are not known.
    uint64_t GetNumBytesClaimable() const {
        const uint64_t remaining = GetNumBytesRemaining();
        return remaining == UINT64_MAX ? _unknownEndByteLimit : remaining;
    }

private:
    uint64_t _unknownEndByteLimit = kDefaultUnknownEndByteLimit;
};

// Writer into its own growable byte vector; never fails.
class VecStreamWriter final : public StreamWriter {
public:
    // Reserves `reserveBytes` bytes.
    explicit VecStreamWriter(size_t reserveBytes = 128) { _bytes.reserve(reserveBytes); }
    bool Write(const void* data, size_t numBytes) override;
    bool TakesRawRuns() const override { return true; }
    uint8_t* AppendInPlace(uint64_t numBytes) override;
    Span<const uint8_t> GetBytes() const { return {_bytes.data(), _bytes.size()}; }
    size_t GetNumBytesWritten() const { return _bytes.size(); }

private:
    std::vector<uint8_t> _bytes;
};

// Writer into a caller's span of bytes.
class SpanStreamWriter final : public StreamWriter {
public:
    explicit SpanStreamWriter(Span<uint8_t> span) : _span(span) {}
    bool Write(const void* data, size_t numBytes) override;
    bool HasRoomFor(uint64_t numBytes) const override { return numBytes <= _span.size() - _numBytesWritten; }
    uint8_t* AppendInPlace(uint64_t numBytes) override;
    // The written part of the span.
    Span<uint8_t> GetBytes() const { return _span.subspan(0, _numBytesWritten); }
    size_t GetNumBytesWritten() const { return _numBytesWritten; }

private:
    Span<uint8_t> _span;
    size_t _numBytesWritten = 0;
};

// Reader over a caller's span of bytes.
class SpanStreamReader final : public StreamReader {
public:
    explicit SpanStreamReader(Span<const uint8_t> span) : _span(span) {}
    bool Read(void* destination, size_t numBytes) override;
    uint64_t GetNumBytesRemaining() const override { return _span.size() - _numBytesRead; }
    bool HasUnreadBytes() const { return _numBytesRead < _span.size(); }
    size_t GetNumBytesRead() const { return _numBytesRead; }

private:
    Span<const uint8_t> _span;
    size_t _numBytesRead = 0;
};

// Reads a 64-bit count of elements that take at least `minBytesPerElement` bytes each, and at
// least one byte even where an element's form can be empty; false, before anything is allocated,
// when the reader runs short or the elements need more bytes than it can claim.
bool ReadCount(StreamReader& reader, uint64_t& count, uint64_t minBytesPerElement);

// Reads `count` objects of the memcpy-safe `type` as one raw block into `objects`. When the type
// checks raw copies the block is read aside first and refused (false, objects unchanged) unless
// every object in it is valid.
bool ReadRawBlock(StreamReader& reader, const TypeInfo& type, void* objects, uint64_t count);

// Writes `count` objects of the memcpy-safe `type` as one raw block from `objects`, in one Write.
// Bytes the type's padding names are written as zero.
bool WriteRawBlock(StreamWriter& writer, const TypeInfo& type, const void* objects, uint64_t count);

namespace detail {

// SerializeToBytes that never throws: an error of a kind reports false.
bool ToBytes(const void* object, const TypeInfo& type, StreamWriter& writer) noexcept;
// DeserializeFromBytes that never throws: an error of a kind reports false.
bool FromBytes(StreamReader& reader, void* object, const TypeInfo& type) noexcept;

}  // namespace detail

namespace serde::bytes {

// Writes the 64-bit length, then the characters.
bool Serialize(StreamWriter& writer, const std::string& text);
// Reads a 64-bit length and that many characters; false with `text` unchanged when the stream
// runs short (a length beyond the bytes left is refused before allocating).
bool Deserialize(StreamReader& reader, std::string& text);

}  // namespace serde::bytes

}  // namespace Typlex
