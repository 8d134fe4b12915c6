#pragma once
// Struct and field type infos: reflected records with their fields, flattened bases and the
// builder calls that declarations make, in order, to describe them.
#include <typlex/raw_padding.h>
#include <typlex/type_info.h>

#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace Typlex {

class FieldTypeInfo;

// A reflected record (kind CT_struct).
class StructTypeInfo : public TypeInfo {
public:
    std::vector<FieldTypeInfo*> fields;                // declaration order, inherited fields first; not owned
    std::vector<const StructTypeInfo*> baseClasses;  // every direct and indirect base, flattened
    const std::type_info* nativeType = nullptr;
    bool isMemCopySafe = false;  // objects may be copied and written as raw bytes
    bool checksRawCopies = false;  // some field's raw bytes can hold a state no value has
    const RawPadding* rawPadding = nullptr;  // bytes of a memcpy-safe raw copy that no field covers
    std::vector<RawMember> hiddenMembers;    // members that hold values but are not fields

    // An empty record for `type`, for subclasses that fill it themselves.
    explicit StructTypeInfo(const std::type_info& type) : nativeType(&type) {}
    // Copies everything; fields and bases are the same objects, not copies.
    StructTypeInfo(const StructTypeInfo& other) = default;

    // The first field named `name` (compared by characters), or null.
    const FieldTypeInfo* FindField(std::string_view name) const;
    // The first base with id `id`, or null.
    const StructTypeInfo* FindBaseClass(TypeId id) const;
    // Whether `id` is this struct's id or that of one of its bases.
    bool IsSameOrDerivedFrom(TypeId id) const;
    // Whether `type` is this struct's native type or that of one of its bases.
    bool IsSameOrDerivedFrom(std::type_index type) const;

    // The common keys, then "baseClasses" (when any), "fields" (when any) and "isMemCopySafe".
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;
};

// One field of a struct (kind CT_field): its name is both names, its id the hash of the name, and
// its attribute list holds the attributes attached to the field (not to the value's type). Its
// operations take the address of the struct object and act on the value at the field's offset.
class FieldTypeInfo : public TypeInfo {
public:
    const TypeInfo* innerType = nullptr;  // type of the field's value
    uint64_t offset = 0;                  // byte offset of the value inside the struct

    void* GetFieldPtr(void* object) const { return static_cast<char*>(object) + offset; }
    const void* GetFieldPtr(const void* object) const { return static_cast<const char*>(object) + offset; }
};

// Ends a declaration: a memcpy-safe wish is cleared by the first field whose type is not
// memcpy-safe; a struct without fields keeps its wish. A memcpy-safe struct with fields records the
// bytes its fields leave uncovered (padding), which its byte form writes as zero.
void FinalizeStruct(StructTypeInfo& info);

namespace detail {

// A new struct type info named `fullName` (kept, not copied), entered in the id registry.
StructTypeInfo* MakeStructImpl(const char* fullName, const std::type_info& type, uint64_t sizeInBytes,
                               uint64_t alignment, bool isMemCopySafe);
// Records `base` (at `offset`, which must be 0) and appends its fields; throws std::runtime_error
// on self, cycles, diamonds and non-zero offsets.
void AddBaseClass(StructTypeInfo& derived, const StructTypeInfo& base, uint64_t offset);
// Appends a field; throws std::runtime_error when the name is already a field.
void AddField(StructTypeInfo& info, const char* name, uint64_t offset, const TypeInfo& valueType);
// Removes the field named `name`, keeping the others' order; throws when there is none.
void RemoveField(StructTypeInfo& info, std::string_view name);
// Attaches `attribute` to the type; throws on null and on a second attribute of one type.
void AddAttribute(TypeInfo& info, const Attribute* attribute);
// Attaches to the struct while it has no fields, otherwise to its last field.
void AddAttribute(StructTypeInfo& info, const Attribute* attribute);
// A copy of `info`, not entered in the id registry.
StructTypeInfo* CloneStructImpl(const StructTypeInfo& info);

// Appends (the attribute's final type id, attribute) to `list`; the checks of AddAttribute.
void AppendAttribute(AttributeList& list, const Attribute* attribute);

}  // namespace detail

}  // namespace Typlex
