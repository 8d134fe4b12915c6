#pragma once
// Checks shared by the tests of reflected parameter records: field lists, reads that capture the
// "[Typlex] " lines, and JSON and byte round trips compared by the record's own equality.
#include <gtest/gtest.h>
#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_traits.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::test {

// One expected field: its name, the full name of its value's type and its units ("" for none).
struct ExpectedField {
    const char* name;
    const char* typeName;
    const char* units = "";
};

// The struct type info of T: kind, full name, id and the fields in declaration order.
template <typename T>
const Typlex::StructTypeInfo& ExpectStructInfo(const char* fullName, const std::vector<ExpectedField>& fields) {
    const Typlex::TypeInfo* info = TyplexTypeTraits<T>::GetTypeInfo();
    EXPECT_EQ(info->coreType, Typlex::CT_struct);
    EXPECT_STREQ(info->nameWithNamespace, fullName);
    EXPECT_EQ(info->typeId, Typlex::ComputeTypeId(fullName));
    EXPECT_EQ(info->sizeInBytes, sizeof(T));
    const auto& record = static_cast<const Typlex::StructTypeInfo&>(*info);
    EXPECT_TRUE(record.attributes.empty());
    EXPECT_EQ(record.fields.size(), fields.size());
    for (size_t i = 0; i < record.fields.size() && i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i].name);
        const Typlex::FieldTypeInfo& field = *record.fields[i];
        EXPECT_STREQ(field.name, fields[i].name);
        EXPECT_STREQ(field.innerType->nameWithNamespace, fields[i].typeName);
        const auto* units = Typlex::FindAttributeOf<Typlex::Attribute_Units>(field.attributes);
        EXPECT_EQ(units ? units->units : std::string(), fields[i].units);
        EXPECT_EQ(field.attributes.size(), units ? 1u : 0u);
    }
    return record;
}

struct ReadResult {
    int issues = -1;
    std::string printed;  // the "[Typlex] " lines
};

// Reads the JSON `text` into `value` with `flags`, capturing what the reader prints.
template <typename T>
ReadResult ReadJson(T& value, std::string_view text, Typlex::DeserializeFlags flags) {
    ReadResult result;
    testing::internal::CaptureStdout();
    Typlex::detail::LoadFromJsonString(&value, *TyplexTypeTraits<T>::GetTypeInfo(), text, flags, result.issues);
    result.printed = testing::internal::GetCapturedStdout();
    return result;
}

template <typename T>
std::string ToJson(const T& value) {
    return Typlex::detail::SaveToJsonString(&value, *TyplexTypeTraits<T>::GetTypeInfo(), false);
}

template <typename T>
std::vector<uint8_t> ToBytes(const T& value) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(TyplexTypeTraits<T>::GetTypeInfo()->SerializeToBytes(&value, writer));
    const auto bytes = writer.GetBytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// `value` differs from a default T; its JSON read into a default T (reporting missing and unknown
// fields) and its bytes read into another give back `value`, consuming every byte; one byte
// short is refused.
template <typename T>
void ExpectRoundTrips(const T& value) {
    SCOPED_TRACE(TyplexTypeTraits<T>::GetTypeInfo()->nameWithNamespace);
    EXPECT_FALSE(value == T()) << "the sample must differ from the default";

    T fromJson;
    const ReadResult read = ReadJson(fromJson, ToJson(value),
                                     Typlex::DeserializeFlags::ReportMissingFields |
                                         Typlex::DeserializeFlags::ReportUnknownFields);
    EXPECT_EQ(read.issues, 0);
    EXPECT_EQ(read.printed, "");
    EXPECT_TRUE(fromJson == value) << ToJson(fromJson);

    const std::vector<uint8_t> bytes = ToBytes(value);
    T fromBytes;
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    EXPECT_TRUE(TyplexTypeTraits<T>::GetTypeInfo()->DeserializeFromBytes(reader, &fromBytes));
    EXPECT_FALSE(reader.HasUnreadBytes());
    EXPECT_TRUE(fromBytes == value) << ToJson(fromBytes);

    T shortRead;
    Typlex::SpanStreamReader shortReader({bytes.data(), bytes.size() - 1});
    EXPECT_FALSE(TyplexTypeTraits<T>::GetTypeInfo()->DeserializeFromBytes(shortReader, &shortRead));
}

// A value made through T's type info equals a default-constructed T.
template <typename T>
void ExpectNewIsDefault() {
    const Typlex::TypeInfo* info = TyplexTypeTraits<T>::GetTypeInfo();
    void* made = info->New();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(*static_cast<const T*>(made) == T()) << info->nameWithNamespace;
    info->Delete(made);
}

}  // namespace tavik::test
