#pragma once
// Checks shared by the tests of reflected records and enumerations: JSON and byte round trips
// (through the type info, or compared by the record's own equality), table rows of records, the
// fields and units of a struct, the items of an enumeration, and the lines the JSON reader prints.
#include "support/typlex_io.h"

#include <gtest/gtest.h>
#include <tavik/dynamic_string.h>
#include <typlex/attribute.h>
#include <typlex/city_hash.h>
#include <typlex/enum_type_info.h>
#include <typlex/primitive_type_info.h>
#include <typlex/struct_type_info.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::test {

// What a round trip expects of copies through the type info.
enum class CopyCheck {
    Deep,       // a copy is offered, writes the same forms and, copied again, survives its source
    Absent,     // no copy is offered
    IfOffered,  // as Deep when a copy is offered
};

// How ExpectRoundTrips reads the JSON form back and what it expects of copies.
struct RoundTripOptions {
    Typlex::DeserializeFlags readFlags = kReportBoth;
    CopyCheck copy = CopyCheck::Deep;
};

// prefab records leave fields at their default out of their JSON, so only unknown fields are reported
inline constexpr RoundTripOptions kPrefabRoundTrip{.readFlags = kReportUnknown};

// The object survives its JSON form (read with `readFlags`: no issue, nothing printed) and its
// byte form (read to the last byte): each gives back the same JSON text, the bytes read give back
// the same bytes, and the JSON read gives bytes of the same length (raw blocks of memcpy-safe
// records carry their padding). Copies are checked as `copy` says.
void ExpectRoundTrips(const Typlex::TypeInfo& type, const void* object, RoundTripOptions options = {});

// `value` differs from a default T; its JSON read into a default T (reporting missing and unknown
// fields, printing nothing) and its bytes read into another give back `value` by T's equality,
// consuming every byte; one byte short is refused.
template <typename T>
void ExpectRoundTripsEqual(const T& value);

// A value made through T's type info equals a default-constructed T.
template <typename T>
void ExpectNewIsDefault();

// One record of a table check: its type info, expected name and flags, a check of its default
// value and a filler that gives every serialized field a non-default value.
struct RecordRow {
    std::string fullName;
    const Typlex::TypeInfo* info;
    bool memCopySafe;
    bool hasCopy;
    std::function<void(const void*)> expectDefault;  // checks a value that should be the default
    std::function<void(void*)> fill;                 // writes non-default values
};

// A row for T; `expectDefault` and `fill` take T.
template <typename T>
RecordRow Row(std::string fullName, bool memCopySafe, bool hasCopy, std::function<void(const T&)> expectDefault,
              std::function<void(T&)> fill);

// Everything a row promises: name and flags, a value made through the type info is the default,
// the filled value round-trips (its JSON read back also gives the same bytes); failures name the record.
void CheckRecord(const RecordRow& row);

// One expected field: its name, the full name of its value's type and its units ("" for none).
struct ExpectedField {
    const char* name;
    const char* typeName;
    const char* units = "";
};

// The struct type info of T: kind, full name, id, size and the fields in declaration order, each
// with no attribute but its units.
template <typename T>
const Typlex::StructTypeInfo& ExpectStructInfo(const char* fullName, const std::vector<ExpectedField>& fields);

// "name:type" or "name:type[units]" for each field of the struct type, in declaration order.
std::vector<std::string> FieldList(const Typlex::TypeInfo& type);

// The units attached to field `name` of the struct `info`, "" when none; a missing field fails.
std::string FieldUnits(const Typlex::TypeInfo* info, std::string_view name);

// One expected item of an enumeration.
struct EnumItemRow {
    const char* name;
    int64_t value;
    const char* earlierName = nullptr;
};

// The type is the 32-bit enumeration `fullName` (id: CityHash64 of the name) with exactly these
// items in this order, each earlier name attached to its item, and a new value is 0.
void ExpectEnum(const Typlex::TypeInfo& type, const char* fullName, std::initializer_list<EnumItemRow> rows);

// The line the reader prints for a key that names no field of `record`.
std::string UnknownFieldLine(std::string_view record, std::string_view key);

// The line the reader prints for a field missing from the JSON object of `record`.
std::string MissingFieldLine(std::string_view key, std::string_view record);

// Makes `text` hold `value` on `allocator` (assignment would keep the string's allocator).
void RebuildStringOn(DynamicString& text, const char* value, Allocator* allocator);

// ---------------------------------------------------------------------------------------------

template <typename T>
void ExpectRoundTripsEqual(const T& value) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<T>::GetTypeInfo();
    SCOPED_TRACE(type.nameWithNamespace);
    EXPECT_FALSE(value == T()) << "the sample must differ from the default";

    T fromJson;
    const ReadResult read = ReadJsonPrinted(fromJson, ToJson(value), kReportBoth);
    EXPECT_EQ(read.issues, 0);
    EXPECT_EQ(read.printed, "");
    EXPECT_TRUE(fromJson == value) << ToJson(fromJson);

    const Bytes bytes = ToBytes(value);
    T fromBytes;
    size_t left = bytes.size() + 1;
    EXPECT_TRUE(ReadBytes(type, &fromBytes, bytes, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(fromBytes == value) << ToJson(fromBytes);

    T shortRead;
    EXPECT_FALSE(ReadBytes(type, &shortRead, Bytes(bytes.begin(), bytes.end() - 1)));
}

template <typename T>
void ExpectNewIsDefault() {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<T>::GetTypeInfo();
    const ObjectPtr made = NewObject(type);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(*static_cast<const T*>(made.get()) == T()) << type.nameWithNamespace;
}

template <typename T>
RecordRow Row(std::string fullName, bool memCopySafe, bool hasCopy, std::function<void(const T&)> expectDefault,
              std::function<void(T&)> fill) {
    return {std::move(fullName), TyplexTypeTraits<T>::GetTypeInfo(), memCopySafe, hasCopy,
            [expectDefault](const void* object) { expectDefault(*static_cast<const T*>(object)); },
            [fill](void* object) { fill(*static_cast<T*>(object)); }};
}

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

}  // namespace tavik::test
