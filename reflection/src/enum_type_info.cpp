/*
 * Describes enumerations at run time: their items, how values move to and from bytes and JSON, and
 * the builder functions that assemble them. Storage work goes to the underlying integer type, and
 * the enumeration adds the check that a value names an item. Values travel as 64-bit integers, and
 * the lookups by value and by name are shared by the readers, the writers and the builders. A
 * builder first calls MakeEnum, then adds items one at a time, with the attributes of each item
 * right after it.
 */
#include <typlex/array_type_info.h>
#include <typlex/attribute.h>
#include <typlex/enum_type_info.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_info_schema.h>
#include <typlex/type_registry.h>

#include "enum_value_set.h"
#include "report.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace Typlex {

namespace {

// The casts to unsigned char are needed because std::tolower is undefined for negative values
// other than EOF.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The one implementation that MakeEnum creates. innerType, nativeType and sizeInBytes must be set
// before its methods run, as they use these without a check.
class EnumTypeInfoImpl final : public EnumTypeInfo {
public:
    bool IsMemCopySafe() const override { return innerType->IsMemCopySafe(); }
    void SetInner(const void* source, void* destination) const override { innerType->SetInner(source, destination); }
    bool IsValidInner(const void* object, const AttributeList& list) const override {
        return innerType->IsValidInner(object, list);
    }
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override {
        return innerType->SerializeToBytesInner(object, writer);
    }
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        // read aside, so a value that names no item leaves the object as it was
        uint64_t value = 0;
        if (!innerType->DeserializeFromBytesInner(reader, &value)) return false;
        if (!IsValidRawCopy(&value)) {
            detail::ReportUnnamedEnumValue(*this, &value);
            return false;
        }
        // Copies just the enumeration's own bytes out of the eight-byte buffer, so the underlying
        // type may be at most eight bytes wide.
        std::memcpy(object, &value, sizeInBytes);
        return true;
    }
    // Bytes read from outside name one of the items; an enumeration without items takes any value.
    bool ChecksRawCopies() const override { return !items.empty(); }
    bool IsValidRawCopy(const void* object) const override {
        return items.empty() || FindItemByValue(GetValue(object)) != nullptr;
    }
    // Items are matched against this 64-bit form, so an item's value must be extended the way the
    // underlying type extends it: -1 in an int8 is stored in the item as 64 one bits.
    uint64_t GetValue(const void* object) const override { return innerType->ToUInt64(object); }
    void SetValue(void* object, uint64_t value) const override { innerType->FromUInt64(value, object); }
    const std::type_info& GetTypeIndex() const override { return *nativeType; }

    void SerializeInner(const void* object, picojson::value& json) const override {
        if (const EnumItem* item = FindItemByValue(GetValue(object)))
            json = picojson::value(item->name);
        else
            innerType->SerializeInner(object, json);
    }

    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override {
        // a value without an item is written as a JSON integer; an enumeration with items reads
        // back only the values its items name, as its byte reader does
        if (json.is<int64_t>()) {
            if (items.empty()) {
                innerType->DeserializeInner(json, object, flags, issues);
                return;
            }
            const int64_t number = json.get<int64_t>();
            // A negative number becomes its 64-bit two's complement: -1 fits an int8, but in a
            // uint8 it reads back as 255 and NamedValue throws. The object is not written in that
            // case, because NamedValue runs first.
            SetValue(object, NamedValue(uint64_t(number), std::to_string(number)));
            return;
        }
        const std::string& text = json.get<std::string>();
        // An empty string keeps the object's value and counts as no issue.
        if (text.empty()) return;
        // Names are tried before digits, so an item's name wins over a numeric reading of the same
        // text.
        if (const EnumItem* item = FindItemByName(text)) {
            SetValue(object, item->value);
            return;
        }
        uint64_t digits;
        // Accepts a decimal number in quotes, provided the whole text is consumed. "12abc", "-1"
        // and digits too large for 64 bits go on to the unknown-name path, which counts an issue
        // instead of throwing.
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), digits);
            if (error == std::errc() && end == text.data() + text.size()) {
                SetValue(object, NamedValue(digits, text));
                return;
            }
        }
        // a traced read is refused for it: its problem says so, rather than the default it would keep
        if (detail::IsJsonReadTraced()) detail::NoteJsonProblem(UnknownNameProblem(text));
        TYPLEX_REPORT(Warning, "Enum value '%s' not found, using default", detail::JsonExcerpt(text).c_str());
        ++issues;
    }

private:
    // "the name \"Banana\" names no item of tavik::X, whose names are A, B and C"
    std::string UnknownNameProblem(const std::string& text) const {
        std::string problem = "the name \"" + detail::JsonExcerpt(text) + "\" names no item of " +
                              std::string(nameWithNamespace ? nameWithNamespace : name);
        if (items.empty()) return problem + ", which has none";
        problem += items.size() == 1 ? ", whose name is " : ", whose names are ";
        for (size_t i = 0; i < items.size(); ++i) {
            // With three items this gives a comma before the second name and "and" before the
            // third.
            if (i > 0) problem += i + 1 == items.size() ? " and " : ", ";
            problem += items[i].name;
        }
        return problem;
    }

    // `value` when the underlying type holds it and, for an enumeration with items, an item names
    // it; otherwise throws, naming the value as `text` gives it
    uint64_t NamedValue(uint64_t value, const std::string& text) const {
        // a value the underlying type cannot hold is refused rather than cut to its low bits
        uint64_t stored = 0;
        // Stores the value and reads it back to test the range: 300 in a uint8 is kept as 44,
        // which differs from 300, so it is refused.
        SetValue(&stored, value);
        if (GetValue(&stored) != value)
            throw std::runtime_error("Number " + text + " is out of range for " + innerType->name);
        if (!items.empty() && !FindItemByValue(value))
            throw std::runtime_error("Number " + text + " names no item of " + nameWithNamespace);
        return value;
    }
};

}  // namespace

// When items share a value the first one added wins, so JSON output uses that item's name.
const EnumItem* EnumTypeInfo::FindItemByValue(uint64_t value) const {
    for (const EnumItem& item : items)
        if (item.value == value) return &item;
    return nullptr;
}

// Searches in three passes over the items: exact name, name ignoring case, then earlier names,
// which must match exactly. A current name thus wins over another item's earlier name, whatever
// their order.
const EnumItem* EnumTypeInfo::FindItemByName(std::string_view name) const {
    for (const EnumItem& item : items)
        if (name == item.name) return &item;
    for (const EnumItem& item : items)
        if (EqualIgnoringCase(name, item.name)) return &item;
    for (const EnumItem& item : items) {
        const auto* previous = FindAttributeOf<Attribute_PreviouslyKnownAs>(item.attributes);
        if (!previous) continue;
        for (const std::string& earlier : previous->previousNames)
            if (name == earlier) return &item;
    }
    return nullptr;
}

// The base class runs first, since `entry` must already be an object when its keys are fetched
// below.
void EnumTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    picojson::object& keys = entry.get<picojson::object>();
    picojson::array itemEntries;
    for (const EnumItem& item : items) {
        picojson::object itemEntry;
        itemEntry["name"] = picojson::value(item.name);
        itemEntry["value"] = picojson::value(detail::SchemaHex(item.value));
        detail::AddSchemaAttributes(item.attributes, itemEntry, root);
        itemEntries.emplace_back(std::move(itemEntry));
    }
    // An enumeration without items gets no "items" key at all, rather than an empty array.
    if (!itemEntries.empty()) keys["items"] = picojson::value(std::move(itemEntries));
    keys["innerType"] = detail::SchemaReference(innerType, root);
}

namespace detail {

// Compares the exact dynamic type, so another class derived from EnumTypeInfo gives false even if
// its coreType is CT_enum.
bool IsBuiltEnum(const TypeInfo& type) { return typeid(type) == typeid(EnumTypeInfoImpl); }

// The result refers to `type` and `underlying` without copying them, so both must outlive it. It
// starts without items and therefore accepts any value until the first AddEnumItem.
EnumTypeInfo* MakeEnum(const char* fullName, const std::type_info& type, const TypeInfo& underlying) {
    auto* info = new EnumTypeInfoImpl();
    info->coreType = CT_enum;
    info->alignment = underlying.alignment;
    info->sizeInBytes = underlying.sizeInBytes;
    info->innerType = &underlying;
    info->nativeType = &type;
    SetTypeNames(*info, fullName);
    VerifyTypeIdIsUnique(*info, type);
    return info;
}

// FindItemByName makes the duplicate test broad: after "Red", both "red" and an earlier name of
// "Red" are refused. Equal values are allowed. The item keeps the `name` pointer itself, so the
// text must outlive the enumeration.
void AddEnumItem(EnumTypeInfo& info, const char* name, uint64_t value) {
    if (info.FindItemByName(name)) throw std::runtime_error("Attempting to add the same enum value more than once!");
    info.items.push_back({name, value, {}});
}

// The target depends on the order of calls: before the first item the attribute goes to the
// enumeration, afterwards to the item added last.
void AddAttribute(EnumTypeInfo& info, const Attribute* attribute) {
    if (!attribute) throw std::runtime_error("Attribute must not be null.");
    if (info.items.empty()) {
        AppendAttribute(info.attributes, attribute);
        return;
    }
    // Earlier names are checked before the attribute is appended, so a clash leaves the item
    // unchanged. Without the check, a lookup by that name would find whichever item comes first.
    if (attribute->GetFinalTypeId() == Attribute_PreviouslyKnownAs::GetTypeId()) {
        for (const std::string& earlier : static_cast<const Attribute_PreviouslyKnownAs*>(attribute)->previousNames) {
            if (earlier.empty()) throw std::runtime_error("Empty string not allowed for attribute PreviouslyKnownAs.");
            if (info.FindItemByName(earlier))
                throw std::runtime_error("Enum alias name clashes with an existing item or alias name.");
        }
    }
    AppendAttribute(info.items.back().attributes, attribute);
}

// Prints the value with the sign of the underlying type: an int8 holding -1 shows as "-1", not as
// 18446744073709551615.
void ReportUnnamedEnumValue(const EnumTypeInfo& info, const void* object) {
    const uint64_t value = info.GetValue(object);
    const CoreType type = info.innerType->coreType;
    const bool isSigned = type == CT_int8 || type == CT_int16 || type == CT_int32 || type == CT_int64;
    const std::string text = isSigned ? std::to_string(int64_t(value)) : std::to_string(value);
    TYPLEX_REPORT(Error, "Number %s names no item of %s", text.c_str(), info.nameWithNamespace);
}

// Walks structs and fixed arrays down to the enumerations inside and stops after reporting the
// first bad value. False means that nothing was reported, not that the object is valid, since
// other kinds of type that check raw copies are not looked into.
bool ReportUnnamedEnumValueIn(const TypeInfo& type, const void* object) {
    if (!type.ChecksRawCopies()) return false;
    const auto* bytes = static_cast<const uint8_t*>(object);
    if (type.coreType == CT_enum && IsBuiltEnum(type)) {
        const auto& info = static_cast<const EnumTypeInfo&>(type);
        if (info.IsValidRawCopy(object)) return false;
        ReportUnnamedEnumValue(info, object);
        return true;
    }
    if (type.coreType == CT_struct) {
        const auto& record = static_cast<const StructTypeInfo&>(type);
        for (const FieldTypeInfo* field : record.fields)
            if (ReportUnnamedEnumValueIn(*field->innerType, bytes + field->offset)) return true;
        // Hidden members are separate from the fields and are checked after them, at their own
        // offsets.
        for (const RawMember& member : record.hiddenMembers)
            if (ReportUnnamedEnumValueIn(*member.type, bytes + member.offset)) return true;
        return false;
    }
    if (const auto* array = dynamic_cast<const FixedArrayTypeInfo*>(&type))
        for (uint64_t i = 0; i < array->numElements; ++i)
            if (ReportUnnamedEnumValueIn(*array->innerType, array->GetElement(object, i))) return true;
    return false;
}

// A value without an item gives an empty string, not null.
const char* EnumToStringImpl(const EnumTypeInfo& info, uint64_t value) {
    const EnumItem* item = info.FindItemByValue(value);
    return item ? item->name : "";
}

}  // namespace detail

}  // namespace Typlex
