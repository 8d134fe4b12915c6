/*
 * Runs reflected objects through their type info alone and records gtest failures where a form or
 * a description disagrees. ExpectRoundTrips takes the JSON text and bytes of the source once, then
 * compares every rebuilt or copied object with those two. CheckRecord makes a default and a filled
 * object for a table row, hands the filled one to ExpectRoundTrips and adds a stricter byte
 * comparison. The remaining functions describe struct fields, compare enumeration items, build
 * expected reader output and rebuild a string in place; no state is kept between calls.
 */
#include "support/record_checks.h"

namespace tavik::test {

void ExpectRoundTrips(const Typlex::TypeInfo& type, const void* object, RoundTripOptions options) {
    SCOPED_TRACE(type.nameWithNamespace);
    const std::string json = ToJson(type, object);
    const Bytes bytes = ToBytes(type, object);

    const ObjectPtr fromJson = NewObject(type);
    ASSERT_NE(fromJson, nullptr);
    const ReadResult read = ReadJsonPrinted(type, fromJson.get(), json, options.readFlags);
    EXPECT_EQ(read.issues, 0) << json;
    EXPECT_EQ(read.printed, "");
    EXPECT_EQ(ToJson(type, fromJson.get()), json);
    EXPECT_EQ(ToBytes(type, fromJson.get()).size(), bytes.size()) << json;

    const ObjectPtr fromBytes = NewObject(type);
    // Starts above zero even for an empty byte form, so the check for 0 below passes only if
    // ReadBytes wrote the count.
    size_t left = bytes.size() + 1;
    EXPECT_TRUE(ReadBytes(type, fromBytes.get(), bytes, &left)) << json;
    EXPECT_EQ(left, 0u) << json;
    EXPECT_EQ(ToJson(type, fromBytes.get()), json);
    EXPECT_EQ(ToBytes(type, fromBytes.get()), bytes) << json;

    // The deleter captures the type info by reference, so the type info has to outlive the
    // pointer.
    ObjectPtr copy(type.Clone(object), [&type](void* made) { type.Delete(made); });
    // Deep demands a non-null clone and Absent a null one; IfOffered accepts either and goes on to
    // the comparisons only when there is a copy.
    if (options.copy != CopyCheck::IfOffered) {
        EXPECT_EQ(copy != nullptr, options.copy == CopyCheck::Deep);
    }
    if (!copy) return;
    EXPECT_EQ(ToJson(type, copy.get()), json);
    EXPECT_EQ(ToBytes(type, copy.get()), bytes);
    const ObjectPtr copyOfCopy(type.Clone(copy.get()), [&type](void* made) { type.Delete(made); });
    ASSERT_NE(copyOfCopy, nullptr);
    // The source belongs to the caller and cannot be destroyed here, so a second copy is made and
    // its own source dropped. Storage shared between the two copies would then show up in the
    // comparisons below.
    copy.reset();
    EXPECT_EQ(ToJson(type, copyOfCopy.get()), json);
    EXPECT_EQ(ToBytes(type, copyOfCopy.get()), bytes);
}

void CheckRecord(const RecordRow& row) {
    SCOPED_TRACE(row.fullName);
    const Typlex::TypeInfo& info = *row.info;
    EXPECT_STREQ(info.nameWithNamespace, row.fullName.c_str());
    EXPECT_EQ(info.IsMemCopySafe(), row.memCopySafe);
    EXPECT_EQ(info._copyConstructInPlace != nullptr, row.hasCopy);

    const ObjectPtr fresh = NewObject(info);
    ASSERT_NE(fresh, nullptr);
    row.expectDefault(fresh.get());

    const ObjectPtr filled = NewObject(info);
    row.fill(filled.get());
    const std::string json = ToJson(info, filled.get());
    EXPECT_NE(json, ToJson(info, fresh.get())) << "the filler changes no serialized field";
    // The read flags keep their default, so missing fields count as issues too: the JSON of a
    // table record has to contain every field. A failed ASSERT in there ends only that call, and
    // the checks below still run.
    ExpectRoundTrips(info, filled.get(), {.copy = row.hasCopy ? CopyCheck::Deep : CopyCheck::Absent});

    // these records hold no padding: their JSON read back gives the very bytes
    int issues = -1;
    const ObjectPtr fromJson = FromJson(info, json, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(ToBytes(info, fromJson.get()), ToBytes(info, filled.get()));
}

std::vector<std::string> FieldList(const Typlex::TypeInfo& type) {
    EXPECT_EQ(type.coreType, Typlex::CT_struct) << type.nameWithNamespace;
    std::vector<std::string> fields;
    // The EXPECT above records the failure but does not stop, so this return keeps the cast to
    // StructTypeInfo from being applied to another kind of type.
    if (type.coreType != Typlex::CT_struct) return fields;
    for (const Typlex::FieldTypeInfo* field : static_cast<const Typlex::StructTypeInfo&>(type).fields) {
        std::string entry = std::string(field->name) + ":" + field->innerType->nameWithNamespace;
        if (const auto* units = Typlex::FindAttributeOf<Typlex::Attribute_Units>(field->attributes))
            entry += "[" + units->units + "]";
        fields.push_back(entry);
    }
    return fields;
}

// The cast is unchecked, so `info` must describe a struct. A missing field returns a text that
// differs from "", so it cannot pass for a field without units.
std::string FieldUnits(const Typlex::TypeInfo* info, std::string_view name) {
    const auto* field = static_cast<const Typlex::StructTypeInfo*>(info)->FindField(name);
    EXPECT_NE(field, nullptr) << name;
    if (!field) return "<no field>";
    const auto* units = Typlex::FindAttributeOf<Typlex::Attribute_Units>(field->attributes);
    return units ? units->units : "";
}

void ExpectEnum(const Typlex::TypeInfo& type, const char* fullName, std::initializer_list<EnumItemRow> rows) {
    SCOPED_TRACE(fullName);
    ASSERT_EQ(type.coreType, Typlex::CT_enum);
    EXPECT_STREQ(type.nameWithNamespace, fullName);
    EXPECT_EQ(type.typeId, Typlex::CityHash64(fullName, std::strlen(fullName)));
    EXPECT_TRUE(type.attributes.empty());
    const auto& info = static_cast<const Typlex::EnumTypeInfo&>(type);
    EXPECT_EQ(info.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    EXPECT_EQ(type.sizeInBytes, 4u);
    // This has to be an ASSERT, because the loop walks the rows and indexes the items with the
    // same counter.
    ASSERT_EQ(info.items.size(), rows.size());
    size_t i = 0;
    for (const EnumItemRow& row : rows) {
        const Typlex::EnumItem& item = info.items[i++];
        EXPECT_STREQ(item.name, row.name);
        EXPECT_EQ(int64_t(item.value), row.value) << row.name;
        const auto* earlier = Typlex::FindAttributeOf<Typlex::Attribute_PreviouslyKnownAs>(item.attributes);
        // A row without an earlier name demands that the attribute be absent, so a stray alias
        // fails as well.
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

// Takes the record before the key, while MissingFieldLine takes the key first; both are string
// views, so swapped arguments still compile.
std::string UnknownFieldLine(std::string_view record, std::string_view key) {
    return "[Typlex] JSON data for object [" + std::string(record) + "] contains unknown field name [" +
           std::string(key) +
           "]. It may be a typo or it may be a field that was removed from the code. Please correct the JSON "
           "file or resave it. When resaved, any unsupported fields will be lost.\n";
}

std::string MissingFieldLine(std::string_view key, std::string_view record) {
    return "[Typlex] Missing json field '" + std::string(key) + "' in " + std::string(record) + " object\n";
}

// The old string is destroyed before `value` is read, so `value` must not point into `text`.
void RebuildStringOn(DynamicString& text, const char* value, Allocator* allocator) {
    std::destroy_at(&text);
    std::construct_at(&text, value, allocator);
}

}  // namespace tavik::test
