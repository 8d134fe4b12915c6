#pragma once
// Checks shared by the tests of the scene-description records: JSON and byte round trips through
// a type info, and reads that report what the prefab loader reports.
#include <gtest/gtest.h>
#include <typlex/json.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::prefab::test {

// A default object of `type` that deletes itself.
inline std::shared_ptr<void> NewObject(const Typlex::TypeInfo& type) {
    return std::shared_ptr<void>(type.New(), [&type](void* object) { type.Delete(object); });
}

inline std::string ToJson(const Typlex::TypeInfo& type, const void* object) {
    return Typlex::detail::SaveToJsonString(object, type, false);
}

struct ReadResult {
    int issues = 0;
    std::string printed;  // the "[Typlex] " lines
};

// Reads `text` into `object` with `flags`, capturing what the reader prints.
inline ReadResult ReadJson(const Typlex::TypeInfo& type, void* object, std::string_view text,
                           Typlex::DeserializeFlags flags) {
    ReadResult result;
    testing::internal::CaptureStdout();
    Typlex::detail::LoadFromJsonString(object, type, text, flags, result.issues);
    result.printed = testing::internal::GetCapturedStdout();
    return result;
}

inline std::vector<uint8_t> ToBytes(const Typlex::TypeInfo& type, const void* object) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(type.SerializeToBytes(object, writer));
    const auto bytes = writer.GetBytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// `object`'s JSON text read into a default object writes the same text without an issue; its
// bytes read into another default object consume every byte and give the same bytes and JSON.
inline void ExpectRoundTrips(const Typlex::TypeInfo& type, const void* object) {
    SCOPED_TRACE(type.nameWithNamespace);
    const std::string json = ToJson(type, object);
    const auto fromJson = NewObject(type);
    const ReadResult read = ReadJson(type, fromJson.get(), json, Typlex::DeserializeFlags::ReportUnknownFields);
    EXPECT_EQ(read.issues, 0) << read.printed;
    EXPECT_EQ(ToJson(type, fromJson.get()), json);

    const std::vector<uint8_t> bytes = ToBytes(type, object);
    const auto fromBytes = NewObject(type);
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    ASSERT_TRUE(type.DeserializeFromBytes(reader, fromBytes.get()));
    EXPECT_FALSE(reader.HasUnreadBytes());
    EXPECT_EQ(ToBytes(type, fromBytes.get()), bytes);
    EXPECT_EQ(ToJson(type, fromBytes.get()), json);
}

constexpr Typlex::DeserializeFlags kReportMissing = Typlex::DeserializeFlags::ReportMissingFields;
constexpr Typlex::DeserializeFlags kReportUnknown = Typlex::DeserializeFlags::ReportUnknownFields;

// The line the reader prints for a key that names no field of `record`.
inline std::string UnknownFieldLine(std::string_view record, std::string_view key) {
    return "[Typlex] JSON data for object [" + std::string(record) + "] contains unknown field name [" +
           std::string(key) +
           "]. It may be a typo or it may be a field that was removed from the code. Please correct the JSON "
           "file or resave it. When resaved, any unsupported fields will be lost.\n";
}

// The line the reader prints for a field missing from the JSON object of `record`.
inline std::string MissingFieldLine(std::string_view key, std::string_view record) {
    return "[Typlex] Missing json field '" + std::string(key) + "' in " + std::string(record) + " object\n";
}

}  // namespace tavik::prefab::test
