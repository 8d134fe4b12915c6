/*
 * Moves objects between memory, bytes and JSON through their type info alone, with the object
 * passed as an untyped pointer that must match that type. Several helpers check their own
 * preconditions with EXPECT, so a bad input marks the test as failed but execution continues.
 */
#include "support/typlex_io.h"

namespace tavik::test {

Bytes Hex(std::string_view text) {
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        // Spaces are dropped before digits are paired, so "0 3" also gives the byte 0x03.
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            // A pair such as "zz" makes std::stoul throw.
            bytes.push_back(uint8_t(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    EXPECT_TRUE(digits.empty()) << "odd number of hex digits in " << text;
    return bytes;
}

Bytes ToBytes(const Typlex::TypeInfo& type, const void* object) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(type.SerializeToBytes(object, writer)) << type.nameWithNamespace;
    const auto span = writer.GetBytes();
    return Bytes(span.begin(), span.end());
}

bool ReadBytes(const Typlex::TypeInfo& type, void* object, const Bytes& bytes, size_t* left) {
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
    const bool ok = type.DeserializeFromBytes(reader, object);
    // Set after a failed read too, so tests can see where reading stopped.
    if (left) *left = bytes.size() - reader.GetNumBytesRead();
    return ok;
}

std::string ToJson(const Typlex::TypeInfo& type, const void* object) {
    return Typlex::detail::SaveToJsonString(object, type, false);
}

int ReadJson(const Typlex::TypeInfo& type, void* object, const std::string& text, Typlex::DeserializeFlags flags) {
    picojson::value json;
    EXPECT_EQ(picojson::parse(json, text), "") << text;
    int issues = -1;
    type.Deserialize(json, object, flags, issues);
    return issues;
}

ReadResult ReadJsonPrinted(const Typlex::TypeInfo& type, void* object, std::string_view text,
                           Typlex::DeserializeFlags flags) {
    ReadResult result;
    result.printed = CaptureLog([&] { Typlex::detail::LoadFromJsonString(object, type, text, flags, result.issues); });
    return result;
}

ObjectPtr NewObject(const Typlex::TypeInfo& type) {
    // The deleter keeps a reference to `type`, which must therefore outlive the object.
    return ObjectPtr(type.New(), [&type](void* object) { type.Delete(object); });
}

ObjectPtr FromJson(const Typlex::TypeInfo& type, const std::string& json, int& issues) {
    ObjectPtr object = NewObject(type);
    issues = 0;
    Typlex::detail::LoadFromJsonString(object.get(), type, json, kReportBoth, issues);
    return object;
}

picojson::object SchemaEntry(const Typlex::TypeInfo& type) {
    picojson::value schema;
    EXPECT_EQ(picojson::parse(schema, type.TypeInfoToJson(false)), "");
    // Returns a copy, since `schema` ends here; at() throws when the type has no entry.
    return schema.get<picojson::object>().at(type.nameWithNamespace).get<picojson::object>();
}

std::string Mismatch(const char* test) {
    // The quotes belong to the text, as picojson turns its whole assertion expression into a
    // string.
    return std::string("\"type mismatch! call is<type>() before get<type>()\" && ") + test;
}

}  // namespace tavik::test
