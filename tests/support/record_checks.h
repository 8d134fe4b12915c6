#pragma once
// Checks shared by the tests of reflected records and enumerations: JSON and byte round trips,
// and the items of an enumeration.
#include <gtest/gtest.h>
#include <typlex/attribute.h>
#include <typlex/city_hash.h>
#include <typlex/enum_type_info.h>
#include <typlex/json.h>
#include <typlex/primitive_type_info.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tavik::test {

// Compact JSON text of the value.
inline std::string ToJson(const Typlex::TypeInfo& type, const void* value) {
    return Typlex::detail::SaveToJsonString(value, type, false);
}

// Byte form of the value; fails the test when the writer refuses it.
inline std::vector<uint8_t> ToBytes(const Typlex::TypeInfo& type, const void* value) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(type.SerializeToBytes(value, writer)) << type.nameWithNamespace;
    const auto bytes = writer.GetBytes();
    return {bytes.begin(), bytes.end()};
}

// An object made through the type info, deleted through it.
using ObjectPtr = std::unique_ptr<void, std::function<void(void*)>>;
inline ObjectPtr NewObject(const Typlex::TypeInfo& type) {
    return ObjectPtr(type.New(), [&type](void* object) { type.Delete(object); });
}

// Reads `json` into a new default object with both reporting flags and returns it; `issues`
// receives the count.
inline ObjectPtr FromJson(const Typlex::TypeInfo& type, const std::string& json, int& issues) {
    ObjectPtr object = NewObject(type);
    issues = 0;
    Typlex::detail::LoadFromJsonString(
        object.get(), type, json,
        Typlex::DeserializeFlags::ReportMissingFields | Typlex::DeserializeFlags::ReportUnknownFields, issues);
    return object;
}

// The value survives its JSON form (read with both reporting flags, without issues), its byte
// form (read to the last byte) and a copy through the type info: each gives back the same JSON
// text, and the bytes read give back the same bytes. (Objects read from JSON are not compared by
// bytes: raw blocks of memcpy-safe records carry their padding.)
inline void ExpectRoundTrips(const Typlex::TypeInfo& type, const void* value) {
    SCOPED_TRACE(type.nameWithNamespace);
    const std::string json = ToJson(type, value);
    const std::vector<uint8_t> bytes = ToBytes(type, value);

    int issues = -1;
    const ObjectPtr fromJson = FromJson(type, json, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(ToJson(type, fromJson.get()), json);

    const ObjectPtr fromBytes = NewObject(type);
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    EXPECT_TRUE(type.DeserializeFromBytes(reader, fromBytes.get()));
    EXPECT_EQ(reader.GetNumBytesRemaining(), 0u);
    EXPECT_EQ(ToJson(type, fromBytes.get()), json);
    EXPECT_EQ(ToBytes(type, fromBytes.get()), bytes);

    const ObjectPtr copy(type.Clone(value), [&type](void* object) { type.Delete(object); });
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ToJson(type, copy.get()), json);
}

// "name:type" or "name:type[units]" for each field of the struct type, in declaration order.
inline std::vector<std::string> FieldList(const Typlex::TypeInfo& type) {
    EXPECT_EQ(type.coreType, Typlex::CT_struct) << type.nameWithNamespace;
    std::vector<std::string> fields;
    if (type.coreType != Typlex::CT_struct) return fields;
    for (const Typlex::FieldTypeInfo* field : static_cast<const Typlex::StructTypeInfo&>(type).fields) {
        std::string entry = std::string(field->name) + ":" + field->innerType->nameWithNamespace;
        if (const auto* units = Typlex::FindAttributeOf<Typlex::Attribute_Units>(field->attributes))
            entry += "[" + units->units + "]";
        fields.push_back(entry);
    }
    return fields;
}

// One expected item of an enumeration.
struct EnumItemRow {
    const char* name;
    int64_t value;
    const char* earlierName = nullptr;
};

// The type is the 32-bit enumeration `fullName` (id: CityHash64 of the name) with exactly these
// items in this order, each earlier name attached to its item, and a new value is 0.
inline void ExpectEnum(const Typlex::TypeInfo& type, const char* fullName, std::initializer_list<EnumItemRow> rows) {
    SCOPED_TRACE(fullName);
    ASSERT_EQ(type.coreType, Typlex::CT_enum);
    EXPECT_STREQ(type.nameWithNamespace, fullName);
    EXPECT_EQ(type.typeId, Typlex::CityHash64(fullName, std::strlen(fullName)));
    EXPECT_TRUE(type.attributes.empty());
    const auto& info = static_cast<const Typlex::EnumTypeInfo&>(type);
    EXPECT_EQ(info.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    EXPECT_EQ(type.sizeInBytes, 4u);
    ASSERT_EQ(info.items.size(), rows.size());
    size_t i = 0;
    for (const EnumItemRow& row : rows) {
        const Typlex::EnumItem& item = info.items[i++];
        EXPECT_STREQ(item.name, row.name);
        EXPECT_EQ(int64_t(item.value), row.value) << row.name;
        const auto* earlier = Typlex::FindAttributeOf<Typlex::Attribute_PreviouslyKnownAs>(item.attributes);
        if (row.earlierName) {
            ASSERT_NE(earlier, nullptr) << row.name;
            EXPECT_EQ(earlier->previousNames, std::vector<std::string>{row.earlierName});
        } else {
            EXPECT_EQ(earlier, nullptr) << row.name;
        }
    }
    const ObjectPtr fresh = NewObject(type);
    EXPECT_EQ(info.GetValue(fresh.get()), 0u);
}

}  // namespace tavik::test
