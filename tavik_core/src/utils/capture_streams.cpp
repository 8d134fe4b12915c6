/*
 * Byte streams over memory, a growing array for writing and a fixed span for reading, whose Error
 * argument also gates them: once it holds an error, calls change neither data nor position.
 */
#include <tavik_core/utils/capture_streams.h>

#include <cstring>

namespace tavik {

// Each call starts with a fresh Error, so an earlier failure does not block it.
bool StreamWriter::Write(const void* data, size_t numBytes) {
    Error error;
    Write(data, static_cast<uint64_t>(numBytes), error);
    return error.IsOK();
}

bool StreamReader::Read(void* destination, size_t numBytes) {
    Error error;
    Read(destination, static_cast<uint64_t>(numBytes), error);
    return error.IsOK();
}

void DynamicArrayStreamWriter::Write(const void* data, uint64_t numBytes, Error& error) {
    if (!error.IsOK() || numBytes == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    _bytes.append(bytes, bytes + numBytes);
}

void DynamicArrayStreamWriter::WriteAt(uint64_t position, const void* data, uint64_t numBytes, Error& error) {
    // Testing the remainder avoids wraparound in position + numBytes. With 10 bytes stored,
    // position 8 takes two bytes but not three.
    if (position > _bytes.size() || numBytes > _bytes.size() - position)
        error.SetFirstError("Write position out-of-bounds", __FILE__, __LINE__);
    if (numBytes == 0 || !error.IsOK()) return;
    std::memcpy(_bytes.data() + position, data, numBytes);
}

void SpanStreamReader::Read(void* destination, uint64_t numBytes, Error& error) {
    // Read and Skip never move _position past _size, so the subtraction cannot wrap.
    if (numBytes > _size - _position) error.SetFirstError("End of stream", __FILE__, __LINE__);
    if (numBytes == 0 || !error.IsOK()) return;
    std::memcpy(destination, _data + _position, numBytes);
    _position += numBytes;
}

void SpanStreamReader::Skip(uint64_t numBytes, Error& error) {
    if (numBytes > _size - _position) error.SetFirstError("End of stream", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    _position += numBytes;
}

}  // namespace tavik
