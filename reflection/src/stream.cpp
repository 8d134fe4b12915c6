/*
 * Moves typed objects to and from byte streams. The writers and the reader handle plain bytes, the
 * raw block functions add overflow checks, validation and padding removal for arrays of
 * memcpy-able objects, and the TypeInfo entry points skip types marked as not serialized. ToBytes
 * and FromBytes wrap those entry points and turn exceptions into false. Counts and lengths are
 * checked against what the reader can still supply before storage is sized by them.
 */
#include <typlex/attribute.h>
#include <typlex/default_allocator.h>
#include <typlex/enum_type_info.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>

#include <algorithm>
#include <cstring>

namespace Typlex {

namespace {

// Streams mostly move single scalars: a copy of a fixed size is a move, not a library call.
void CopyBytes(void* destination, const void* source, size_t numBytes) {
    switch (numBytes) {
        case 0: return;
        case 1: std::memcpy(destination, source, 1); return;
        case 2: std::memcpy(destination, source, 2); return;
        case 4: std::memcpy(destination, source, 4); return;
        case 8: std::memcpy(destination, source, 8); return;
        default: std::memcpy(destination, source, numBytes); return;
    }
}

// Memory for a raw block set aside: on the stack when it is small, else from the default allocator.
class AsideBytes {
public:
    AsideBytes(uint64_t numBytes, uint64_t alignment) : _numBytes(numBytes), _alignment(alignment) {
        // Either limit alone sends the block to the heap: 512 bytes aligned to 64 stay local, 513
        // bytes do not.
        if (numBytes > kLocalBytes || alignment > kLocalAlignment)
            _heap = static_cast<unsigned char*>(GetDefaultAllocator()->allocate(numBytes, alignment));
    }
    ~AsideBytes() {
        // The allocator gets back the same size and alignment it was asked for, which is why both
        // are kept.
        if (_heap) GetDefaultAllocator()->deallocate(_heap, _numBytes, _alignment);
    }
    // A copy would free the same heap block twice.
    AsideBytes(const AsideBytes&) = delete;
    AsideBytes& operator=(const AsideBytes&) = delete;

    unsigned char* Get() { return _heap ? _heap : _local; }

private:
    static constexpr size_t kLocalBytes = 512;
    static constexpr size_t kLocalAlignment = 64;
    alignas(kLocalAlignment) unsigned char _local[kLocalBytes];
    unsigned char* _heap = nullptr;
    uint64_t _numBytes;
    uint64_t _alignment;
};

}  // namespace

bool VecStreamWriter::Write(const void* data, size_t numBytes) {
    if (numBytes == 0) return true;
    const size_t size = _bytes.size();
    // Growth at least doubles the size, so many small writes do not each reallocate. With 100
    // bytes in a full buffer, writing 8 reserves 200 and writing 300 reserves 400.
    if (_bytes.capacity() - size < numBytes) _bytes.reserve(size + std::max(size, numBytes));
    const auto* bytes = static_cast<const uint8_t*>(data);
    _bytes.insert(_bytes.end(), bytes, bytes + numBytes);
    return true;
}

// The returned pointer holds only until the vector next reallocates, so the caller fills the bytes
// before writing more.
uint8_t* VecStreamWriter::AppendInPlace(uint64_t numBytes) {
    const size_t size = _bytes.size();
    // Comparing with the remaining room avoids the wraparound that size + numBytes could have.
    if (numBytes > _bytes.max_size() - size) return nullptr;
    if (_bytes.capacity() - size < numBytes) _bytes.reserve(size + std::max<size_t>(size, numBytes));
    _bytes.resize(size + numBytes);
    return _bytes.data() + size;
}

uint8_t* SpanStreamWriter::AppendInPlace(uint64_t numBytes) {
    if (!HasRoomFor(numBytes)) return nullptr;
    uint8_t* at = _span.data() + _numBytesWritten;
    _numBytesWritten += numBytes;
    return at;
}

bool SpanStreamWriter::Write(const void* data, size_t numBytes) {
    // The position never passes the end, so the subtraction cannot wrap; a write that does not fit
    // changes nothing.
    if (_span.size() - _numBytesWritten < numBytes) return false;
    CopyBytes(_span.data() + _numBytesWritten, data, numBytes);
    _numBytesWritten += numBytes;
    return true;
}

bool SpanStreamReader::Read(void* destination, size_t numBytes) {
    if (_span.size() - _numBytesRead < numBytes) return false;
    CopyBytes(destination, _span.data() + _numBytesRead, numBytes);
    _numBytesRead += numBytes;
    return true;
}

// Bounds a count by the bytes that can follow it: with 80 claimable bytes and 8 per element, 10 is
// accepted and 11 refused. On failure count keeps its old value, though the reader may already be
// past the number.
bool ReadCount(StreamReader& reader, uint64_t& count, uint64_t minBytesPerElement) {
    uint64_t value;
    if (!reader.Read(&value, sizeof(value))) return false;
    // an element that takes no bytes still costs storage, so a count never exceeds the bytes
    if (value > reader.GetNumBytesClaimable() / std::max<uint64_t>(1, minBytesPerElement)) return false;
    count = value;
    return true;
}

bool ReadRawBlock(StreamReader& reader, const TypeInfo& type, void* objects, uint64_t count) {
    const uint64_t size = type.sizeInBytes;
    // The division finds a product that would overflow; a size of zero is excluded first because
    // it cannot be a divisor.
    if (size != 0 && count > UINT64_MAX / size) return false;
    const uint64_t numBytes = size * count;
    if (!type.ChecksRawCopies()) return reader.Read(objects, numBytes);
    // Tested before the block is allocated, so a huge count fails without asking for memory.
    if (reader.GetNumBytesClaimable() < numBytes) return false;

    // the bytes are checked where they lie aside, so a refused block leaves the objects as they were
    AsideBytes block(numBytes, type.alignment);
    unsigned char* aside = block.Get();
    if (!reader.Read(aside, numBytes)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (type.IsValidRawCopy(aside + i * size)) continue;
        detail::ReportUnnamedEnumValueIn(type, aside + i * size);
        return false;
    }
    // An empty block may come with a null pointer, which memcpy must not be given.
    if (numBytes) std::memcpy(objects, aside, numBytes);
    return true;
}

bool WriteRawBlock(StreamWriter& writer, const TypeInfo& type, const void* objects, uint64_t count) {
    const uint64_t size = type.sizeInBytes;
    if (size != 0 && count > UINT64_MAX / size) return false;
    const uint64_t numBytes = size * count;
    const RawPadding* padding = type.GetRawPadding();
    if (!padding || numBytes == 0) return writer.Write(objects, numBytes);

    // the block is cleaned aside and written at once, so a writer without room takes nothing
    AsideBytes block(numBytes, type.alignment);
    unsigned char* aside = block.Get();
    std::memcpy(aside, objects, numBytes);
    const auto* from = static_cast<const char*>(objects);
    // Clear gets the original next to the copy, since a variant's padding is cleared with the
    // original object at hand.
    for (uint64_t i = 0; i < count; ++i) padding->Clear(from + i * size, aside + i * size);
    return writer.Write(aside, numBytes);
}

bool TypeInfo::SerializeToBytes(const void* object, StreamWriter& writer) const {
    // A skipped type writes nothing and still succeeds; DeserializeFromBytes makes the same test,
    // so both sides stay in step.
    if (HasAttribute(Attribute_DoNotSerialize::GetTypeId())) return true;
    return SerializeToBytesInner(object, writer);
}

bool TypeInfo::DeserializeFromBytes(StreamReader& reader, void* object) const {
    if (HasAttribute(Attribute_DoNotSerialize::GetTypeId())) return true;
    return DeserializeFromBytesInner(reader, object);
}

namespace detail {

bool ToBytes(const void* object, const TypeInfo& type, StreamWriter& writer) noexcept {
    try {
        return type.SerializeToBytes(object, writer);
    } catch (...) {
        return false;
    }
}

bool FromBytes(StreamReader& reader, void* object, const TypeInfo& type) noexcept {
    try {
        return type.DeserializeFromBytes(reader, object);
    } catch (...) {
        return false;
    }
}

}  // namespace detail

namespace serde::bytes {

// Writes an eight-byte length and then the characters without a terminator: "abc" takes 11 bytes.
bool Serialize(StreamWriter& writer, const std::string& text) {
    const uint64_t length = text.size();
    return writer.Write(&length, sizeof(length)) && writer.Write(text.data(), text.size());
}

bool Deserialize(StreamReader& reader, std::string& text) {
    uint64_t length;
    if (!ReadCount(reader, length, 1)) return false;
    // a source that cannot tell its length is read in chunks, so storage follows the bytes that come
    constexpr uint64_t kChunkBytes = 1 << 16;
    // Collected in a local string so that a read failing halfway leaves text unchanged. A length
    // of 150000 arrives as chunks of 65536, 65536 and 18928 bytes.
    std::string result;
    while (result.size() < length) {
        const size_t done = result.size();
        const size_t chunk = size_t(std::min<uint64_t>(length - done, kChunkBytes));
        result.resize(done + chunk);
        if (!reader.Read(result.data() + done, chunk)) return false;
    }
    text = std::move(result);
    return true;
}

}  // namespace serde::bytes

}  // namespace Typlex
