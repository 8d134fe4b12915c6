// Decoding of debugger messages: an 8-byte type id, then the message's byte form, as a payload
// arrives; and the server information a discovery reply carries as JSON. Input: a mode byte
// (even: a message payload, odd: server information JSON), then the payload or the text.
#include "fuzz_records.h"
#include "unknown_end_reader.h"

#include <tavik_core/net/server_info.h>

#include <typlex/json.h>
#include <typlex/stream.h>

#include <cstring>
#include <string_view>

using namespace tavik::fuzz;

namespace {

const Typlex::TypeInfo* FindMessage(uint64_t typeId) {
    for (const RecordEntry& entry : DebuggerMessages())
        if (entry.typeInfo()->typeId == typeId) return entry.typeInfo();
    return nullptr;
}

void DecodeMessage(const uint8_t* data, size_t size, bool unknownEnd) {
    uint64_t typeId;
    if (size < sizeof(typeId)) return;
    std::memcpy(&typeId, data, sizeof(typeId));
    const Typlex::TypeInfo* type = FindMessage(typeId);
    if (!type) return;
    const Typlex::Span<const uint8_t> payload(data + sizeof(typeId), size - sizeof(typeId));
    Object message = NewObject(*type);
    bool read;
    if (unknownEnd) {
        UnknownEndReader reader(payload);
        read = Typlex::detail::FromBytes(reader, message.get(), *type);
    } else {
        Typlex::SpanStreamReader reader(payload);
        read = Typlex::detail::FromBytes(reader, message.get(), *type);
    }
    if (!read) return;
    const std::vector<uint8_t> written = ToBytes(*type, message.get());
    Object again = NewObject(*type);
    Typlex::SpanStreamReader reader({written.data(), written.size()});
    Require(Typlex::detail::FromBytes(reader, again.get(), *type) && !reader.HasUnreadBytes(),
            "a decoded message does not read back");
}

void ReadServerInfo(std::string_view text) {
    tavik::net::ServerInfo info;
    int issues = 0;
    Typlex::detail::LoadFromJsonString(&info, *tavik::net::ServerInfo::GetTypeInfo(), text,
                                       Typlex::DeserializeFlags::ReportUnknownFields, issues);
    Typlex::detail::SaveToJsonString(&info, *tavik::net::ServerInfo::GetTypeInfo(), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        ReadServerInfo({reinterpret_cast<const char*>(data + 1), size - 1});
    else
        DecodeMessage(data + 1, size - 1, data[0] & 2);
    return 0;
}
