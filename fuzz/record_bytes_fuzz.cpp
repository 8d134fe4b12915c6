// Byte forms of the engine's records. Input: the record's index, a mode byte (bit 0: read through
// a source without a known end), then the bytes. A record that reads must write, and what it
// writes must read back to the same bytes.
#include "fuzz_records.h"
#include "unknown_end_reader.h"

#include <typlex/json.h>
#include <typlex/stream.h>

#include <stdexcept>

namespace {

using namespace tavik::fuzz;

bool ReadFrom(Typlex::StreamReader& reader, const Typlex::TypeInfo& type, void* object) {
    return Typlex::detail::FromBytes(reader, object, type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto records = Records();
    const Typlex::TypeInfo& type = *records[data[0] % records.size()].typeInfo();
    const Typlex::Span<const uint8_t> bytes(data + 2, size - 2);
    Object object = NewObject(type);
    bool read;
    if (data[1] & 1) {
        UnknownEndReader reader(bytes);
        read = ReadFrom(reader, type, object.get());
    } else {
        Typlex::SpanStreamReader reader(bytes);
        read = ReadFrom(reader, type, object.get());
    }
    type.IsValid(object.get());
    if (!read) return 0;

    const std::vector<uint8_t> written = ToBytes(type, object.get());
    Require(!written.empty() || type.sizeInBytes == 0, "a record that was read cannot be written");
    Object again = NewObject(type);
    Typlex::SpanStreamReader reader({written.data(), written.size()});
    Require(ReadFrom(reader, type, again.get()), "written bytes do not read back");
    Require(!reader.HasUnreadBytes(), "written bytes read back with bytes left");
    Require(ToBytes(type, again.get()) == written, "written bytes read back to other bytes");
    try {
        // floats from bytes may be infinite or NaN, which JSON refuses by design
        Typlex::detail::SaveToJsonString(object.get(), type, false);
    } catch (const std::overflow_error&) {
    }
    return 0;
}
