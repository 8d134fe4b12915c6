#pragma once
// The one type-info object of every reflected type: kind, names, id, size, lifetime operations,
// attributes, and the kind's operations for assignment, validation, JSON and bytes.
#include <typlex/core_type.h>
#include <typlex/type_id.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace picojson {
class value;
}

namespace Typlex {

class Attribute;
class RawPadding;
class StreamReader;
class StreamWriter;
class TypeInfo;

// Reporting options of JSON reads; may be combined.
enum class DeserializeFlags : uint32_t {
    None = 0,
    ReportMissingFields = 1,  // struct fields absent from the JSON object
    ReportUnknownFields = 2,  // keys that match no field, or name a do-not-serialize field
};
constexpr DeserializeFlags operator|(DeserializeFlags a, DeserializeFlags b) {
    return DeserializeFlags(uint32_t(a) | uint32_t(b));
}
// Whether `flags` holds any flag of `test`.
constexpr bool HasFlag(DeserializeFlags flags, DeserializeFlags test) { return (uint32_t(flags) & uint32_t(test)) != 0; }

// One attached attribute: the id of its most-derived type and the attribute (not owned).
struct AttributeEntry {
    TypeId typeId;
    const Attribute* attribute;
};
using AttributeList = std::vector<AttributeEntry>;

// Pointer of the first entry with `id`, or null.
const Attribute* FindAttribute(const AttributeList& list, TypeId id);
// Whether an entry with `id` holds a non-null attribute.
bool HasAttribute(const AttributeList& list, TypeId id);

// Root of reflected objects that name their own most-derived type at run time.
class BaseObject {
public:
    virtual ~BaseObject() = default;
    virtual const TypeInfo* GetFinalTypeInfo() const = 0;
    virtual TypeId GetFinalTypeId() const = 0;
};

class TypeInfo {
public:
    using ConstructFn = void (*)(void* storage);
    using CopyConstructFn = void (*)(void* storage, const void* source);
    using DestructFn = void (*)(void* object);

    CoreType coreType = X_Invalid;
    uint64_t alignment = 0;
    uint64_t sizeInBytes = 0;
    AttributeList attributes;  // at most one entry per attribute type, in the order added
    ConstructFn _constructInPlace = nullptr;
    CopyConstructFn _copyConstructInPlace = nullptr;
    DestructFn _destructInPlace = nullptr;
    const char* name = nullptr;               // short name, without namespace qualifiers
    const char* nameWithNamespace = nullptr;  // full name, the source of the id
    TypeId typeId = 0;

    virtual ~TypeInfo() = default;

    // Whether objects may be copied and written as raw bytes.
    virtual bool IsMemCopySafe() const;
    // The value widened to 64 bits; the base throws std::runtime_error.
    virtual uint64_t ToUInt64(const void* object) const;
    // Stores `value` narrowed to the type; the base throws std::runtime_error.
    virtual void FromUInt64(uint64_t value, void* object) const;
    // Deep assignment of `source` to `destination`.
    virtual void SetInner(const void* source, void* destination) const = 0;
    // Checks the value against `attributes` (the type's own list or that of the holding field).
    virtual bool IsValidInner(const void* object, const AttributeList& attributes) const = 0;
    // Replaces `json` with the JSON form of the object.
    virtual void SerializeInner(const void* object, picojson::value& json) const = 0;
    // Reads the JSON form into the object; reported problems add to `issues`.
    virtual void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                                  int& issues) const = 0;
    // Appends the byte form; false when the stream refuses the bytes.
    virtual bool SerializeToBytesInner(const void* object, StreamWriter& writer) const = 0;
    // Reads the byte form; false when the stream runs short or holds a value the type refuses.
    virtual bool DeserializeFromBytesInner(StreamReader& reader, void* object) const = 0;
    // Writes the type's schema entry into the JSON object `entry`, describing the types it refers
    // to into the schema `root`. The base writes the keys of every kind; a kind's override runs
    // it first, then adds its own. Throws picojson's type mismatch when `entry` is no object.
    virtual void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const;
    // Removes from the written JSON `written` the parts equal to the default JSON `defaults`
    // (default omission); kinds without nested values leave it as written.
    virtual void PruneDefaults(const picojson::value& defaults, picojson::value& written) const;
    // Whether IsValidRawCopy can refuse bytes, so that readers of raw memcpy-safe blocks must check
    // the bytes before taking them.
    virtual bool ChecksRawCopies() const;
    // Whether bytes copied raw into `object` form a value of the type (a variant's index names one
    // of its alternatives); kinds for which every byte pattern is a value answer true.
    virtual bool IsValidRawCopy(const void* object) const;
    // The bytes of a raw copy that hold no value, which raw byte forms write as zero; null (the
    // base) when every byte holds a value.
    virtual const RawPadding* GetRawPadding() const;

    // A default object in memory of `resource` (the library's default when null); null when the
    // type has no construct operation.
    void* New(std::pmr::memory_resource* resource = nullptr) const;
    // A copy of `source` in memory of `resource`; null when the type cannot be copied.
    void* Clone(const void* source, std::pmr::memory_resource* resource = nullptr) const;
    // Destroys an object of New or Clone and frees it to the same resource; null does nothing.
    void Delete(void* object, std::pmr::memory_resource* resource = nullptr) const;

    // SetInner, then the type's change callback when it carries one.
    void Set(const void* source, void* destination) const;
    // IsValidInner with the type's own attributes.
    bool IsValid(const void* object) const;

    // Adds the schema entry of this type, and of every type it refers to, to `root` (made an empty
    // object first when it is none); a type whose full name `root` already holds is not described.
    void SerializeTypeInfo(picojson::value& root) const;
    // The schema of this type and the types it refers to as JSON text, compact or indented.
    std::string TypeInfoToJson(bool pretty) const;

    // JSON form unless the type carries the do-not-serialize attribute (json then kept as is).
    void Serialize(const void* object, picojson::value& json) const;
    // Reads the JSON form: `issues` is reset, runtime errors are logged and counted.
    void Deserialize(const picojson::value& json, void* object, DeserializeFlags flags, int& issues) const;
    // Byte form; true without writing for a do-not-serialize type.
    bool SerializeToBytes(const void* object, StreamWriter& writer) const;
    // Reads the byte form; true without reading for a do-not-serialize type.
    bool DeserializeFromBytes(StreamReader& reader, void* object) const;

    // The first attached attribute of type `id`, or null.
    const Attribute* GetAttribute(TypeId id) const { return FindAttribute(attributes, id); }
    // Whether an attribute of type `id` is attached.
    bool HasAttribute(TypeId id) const { return Typlex::HasAttribute(attributes, id); }
};

}  // namespace Typlex
