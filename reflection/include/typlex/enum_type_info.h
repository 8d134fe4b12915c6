#pragma once
// Enum type infos: named items with 64-bit values over a primitive that stores them. JSON carries
// the item names; earlier names stay readable through Attribute_PreviouslyKnownAs.
#include <typlex/type_info.h>

#include <string_view>
#include <typeinfo>
#include <vector>

namespace Typlex {

// One item of an enumeration.
struct EnumItem {
    const char* name;  // as written in JSON
    uint64_t value;    // negative values sign-extended
    AttributeList attributes;

    // The first attribute of type `id` attached to the item, or null.
    const Attribute* GetAttribute(TypeId id) const { return FindAttribute(attributes, id); }
};

// A reflected enumeration (kind CT_enum); size and alignment are those of the underlying primitive.
class EnumTypeInfo : public TypeInfo {
public:
    std::vector<EnumItem> items;          // declaration order
    const TypeInfo* innerType = nullptr;  // the primitive that stores the value
    const std::type_info* nativeType = nullptr;

    // The object's value as 64 bits (signed primitives sign-extend).
    virtual uint64_t GetValue(const void* object) const = 0;
    // Stores `value` narrowed to the underlying primitive.
    virtual void SetValue(void* object, uint64_t value) const = 0;
    // The native enumeration type.
    virtual const std::type_info& GetTypeIndex() const = 0;

    // The first item with `value`, or null.
    const EnumItem* FindItemByValue(uint64_t value) const;
    // The first item named `name` exactly, else case-blind, else by an earlier name; or null.
    const EnumItem* FindItemByName(std::string_view name) const;

    // The common keys, then "items" (when any, values as 16 hex digits) and "innerType".
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;
};

namespace detail {

// A new enum type info named `fullName` (kept, not copied) over the primitive `underlying`, without
// items, entered in the id registry.
EnumTypeInfo* MakeEnum(const char* fullName, const std::type_info& type, const TypeInfo& underlying);
// Appends an item; throws std::runtime_error when FindItemByName already finds `name`.
void AddEnumItem(EnumTypeInfo& info, const char* name, uint64_t value);
// Attaches to the enumeration while it has no items, otherwise to its last item (earlier names
// are checked against every name and earlier name); throws std::runtime_error on misuse.
void AddAttribute(EnumTypeInfo& info, const Attribute* attribute);
// Reports, as an error, that the value `object` holds (of the enumeration's size) names no item:
// "Number -7 names no item of tavik::X", signed as the enumeration holds it.
void ReportUnnamedEnumValue(const EnumTypeInfo& info, const void* object);
// Reports the first enumeration value in the raw copy `object` of `type` (through its fields,
// hidden members and fixed arrays) that names no item, the usual reason such a copy is refused;
// false when there is none.
bool ReportUnnamedEnumValueIn(const TypeInfo& type, const void* object);
// Name of the first item with `value`, or "".
const char* EnumToStringImpl(const EnumTypeInfo& info, uint64_t value);

}  // namespace detail

}  // namespace Typlex
