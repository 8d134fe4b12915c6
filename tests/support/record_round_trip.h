#pragma once
// Round trips of reflected records through their JSON and byte forms.
#include <gtest/gtest.h>
#include <typlex/json_value.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>
#include <tavik/dynamic_string.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavik::test::round_trip {

// Compact JSON text of the object.
inline std::string WriteJson(const Typlex::TypeInfo& type, const void* object) {
    picojson::value json;
    type.Serialize(object, json);
    return json.serialize();
}

// Byte form of the object.
inline std::vector<uint8_t> WriteBytes(const Typlex::TypeInfo& type, const void* object) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(type.SerializeToBytes(object, writer));
    const auto bytes = writer.GetBytes();
    return {bytes.begin(), bytes.end()};
}

// Reads `text` into the object with missing and unknown fields reported; returns the issue count.
inline int ReadJson(const Typlex::TypeInfo& type, void* object, const std::string& text) {
    picojson::value json;
    EXPECT_EQ(picojson::parse(json, text), "") << text;
    int issues = -1;
    type.Deserialize(json, object,
                     Typlex::DeserializeFlags::ReportMissingFields | Typlex::DeserializeFlags::ReportUnknownFields,
                     issues);
    return issues;
}

// Reads each form of `object` into a new object of `type` and checks that the new object writes
// the same JSON (and, read from bytes, the same bytes), that the JSON reads without issues and
// that the bytes are consumed exactly.
inline void ExpectRoundTrips(const Typlex::TypeInfo& type, const void* object) {
    const std::string json = WriteJson(type, object);
    const std::vector<uint8_t> bytes = WriteBytes(type, object);

    void* fromJson = type.New();
    ASSERT_NE(fromJson, nullptr) << type.nameWithNamespace;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadJson(type, fromJson, json), 0) << json;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(WriteJson(type, fromJson), json);
    // padding inside raw blocks is unspecified: only the length must agree
    EXPECT_EQ(WriteBytes(type, fromJson).size(), bytes.size()) << json;
    type.Delete(fromJson);

    void* fromBytes = type.New();
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
    EXPECT_TRUE(type.DeserializeFromBytes(reader, fromBytes)) << json;
    EXPECT_FALSE(reader.HasUnreadBytes()) << json;
    EXPECT_EQ(WriteJson(type, fromBytes), json);
    EXPECT_EQ(WriteBytes(type, fromBytes), bytes) << json;
    type.Delete(fromBytes);
}

// Makes `text` hold `value` on `allocator` (assignment would keep the string's allocator).
inline void RebuildStringOn(DynamicString& text, const char* value, Allocator* allocator) {
    std::destroy_at(&text);
    std::construct_at(&text, value, allocator);
}

}  // namespace tavik::test::round_trip
