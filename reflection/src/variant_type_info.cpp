/*
 * Treats a variant as an index plus a held value: value operations look up the index and pass the
 * inner object to that alternative's type info. The JSON and byte readers switch the alternative
 * first if needed, then fill it in place. JSON names the alternative, while the byte form stores
 * its position, so reordering innerTypes changes the meaning of stored bytes. For raw copies, the
 * bytes that hold the index are found once by probing and then cached.
 */
#include <typlex/json_value.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>
#include <typlex/type_info_schema.h>
#include <typlex/type_name.h>
#include <typlex/type_registry.h>
#include <typlex/variant_type_info.h>

#include "report.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace Typlex {

// Throws on an index outside innerTypes, so callers can index the list with the result without a
// check of their own.
uint64_t VariantTypeInfo::HeldIndex(const void* object) const {
    const uint64_t index = GetInnerTypeIndex(object);
    if (index >= innerTypes.size()) throw std::runtime_error("Invalid type index");
    return index;
}

bool VariantTypeInfo::IsValidRawCopy(const void* object) const {
    const uint64_t index = GetInnerTypeIndex(object);
    // A bad index means an invalid copy here, not an exception, and the && keeps it from reaching
    // innerTypes.
    return index < innerTypes.size() && innerTypes[index]->IsValidRawCopy(GetInnerObject(object));
}

void VariantTypeInfo::ClearRawPadding(const void* object, unsigned char* copy) const {
    // The list is filled on first use. Threads that arrive during the search wait until it is
    // complete.
    std::call_once(_indexBytesFound, [this] { FindIndexBytes(); });
    // With no index bytes known, zeroing would lose the index, so the copy is left as it is.
    if (_indexBytes.empty()) return;
    // zero all but the index, then put back the held alternative's value without its own padding
    const auto* bytes = static_cast<const unsigned char*>(object);
    std::memset(copy, 0, sizeInBytes);
    for (const uint64_t at : _indexBytes) copy[at] = bytes[at];
    const uint64_t index = GetInnerTypeIndex(object);
    // With no valid alternative the copy keeps only the index bytes, all others being zero.
    if (index >= innerTypes.size()) return;
    const TypeInfo& held = *innerTypes[index];
    const void* value = GetInnerObject(object);
    // Applies the value's offset within the object to the copy. With a 4-byte alternative in 8
    // bytes of storage, the 4 unused bytes stay zero, so leftovers of an earlier, larger value do
    // not show.
    unsigned char* valueCopy = copy + (static_cast<const unsigned char*>(value) - bytes);
    std::memcpy(valueCopy, value, held.sizeInBytes);
    if (const RawPadding* padding = held.GetRawPadding()) padding->Clear(value, valueCopy);
}

void VariantTypeInfo::FindIndexBytes() const {
    // Probing needs a sample object. Without a construct operation the list stays empty.
    if (!_constructInPlace || sizeInBytes == 0) return;
    // a byte holds the index when changing it changes the index read back
    const std::align_val_t align{std::max<uint64_t>(alignment, 1)};
    auto* bytes = static_cast<unsigned char*>(::operator new(sizeInBytes, align));
    _constructInPlace(bytes);
    const uint64_t held = GetInnerTypeIndex(bytes);
    for (uint64_t i = 0; i < sizeInBytes; ++i) {
        // Inverts one byte, reads the index and inverts the byte back, so each probe starts from
        // the same object. With a 4-byte index of 0 at offset 4, inverting any of bytes 4 to 7
        // changes the result, and those four are recorded.
        bytes[i] ^= 0xFF;
        if (GetInnerTypeIndex(bytes) != held) _indexBytes.push_back(i);
        bytes[i] ^= 0xFF;
    }
    // Every byte has been restored by now, so the destructor sees the object as it was
    // constructed.
    if (_destructInPlace) _destructInPlace(bytes);
    ::operator delete(bytes, align);
}

void VariantTypeInfo::SetInner(const void* source, void* destination) const {
    const uint64_t index = HeldIndex(source);
    // The destination must hold the same alternative before its inner object is fetched. Otherwise
    // SetInner would write one type into the storage of another.
    if (!TrySetInnerTypeIndex(destination, index)) throw std::runtime_error("Failed to set variant type");
    innerTypes[index]->SetInner(GetInnerObject(source), GetInnerObject(destination));
}

bool VariantTypeInfo::IsValidInner(const void* object, const AttributeList& attributes) const {
    // The caller's attributes are passed on, so limits set on the variant are checked against the
    // held value.
    return innerTypes[HeldIndex(object)]->IsValidInner(GetInnerObject(object), attributes);
}

void VariantTypeInfo::SerializeInner(const void* object, picojson::value& json) const {
    const TypeInfo& held = *innerTypes[HeldIndex(object)];
    picojson::object members;
    // The subscript creates the member and the alternative writes straight into it, giving an
    // object such as {"float": 1.5}.
    held.SerializeInner(GetInnerObject(object), members[held.name]);
    json = picojson::value(std::move(members));
}

void VariantTypeInfo::DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                                       int& issues) const {
    // This and the next two checks come before any change to the object, so input of the wrong
    // shape or with an unknown name counts one issue and leaves the old value.
    if (!json.is<picojson::object>()) {
        TYPLEX_REPORT(Error, "Failed to deserialize variant. Expected {} braces.");
        ++issues;
        return;
    }
    const picojson::object& members = json.get<picojson::object>();
    if (members.size() != 1) {
        TYPLEX_REPORT(Error, "Failed to deserialize variant. Expected a JSON object like { \"TypeName\": value }.");
        ++issues;
        return;
    }
    // plain references rather than a structured binding, which clang 14 lambdas cannot capture
    const std::string& name = members.begin()->first;
    const picojson::value& value = members.begin()->second;
    // Compares with the short name, the same key SerializeInner writes. The first match is taken.
    const auto found = std::find_if(innerTypes.begin(), innerTypes.end(),
                                    [&](const TypeInfo* type) { return name == type->name; });
    if (found == innerTypes.end()) {
        TYPLEX_REPORT(Error, "Failed to deserialize variant. \"%s\" is not one of the supported types.", name.c_str());
        ++issues;
        return;
    }
    const uint64_t index = uint64_t(found - innerTypes.begin());
    // The target must already hold a valid alternative, since HeldIndex throws otherwise.
    const uint64_t current = HeldIndex(object);
    if (index != current && !TrySetInnerTypeIndex(object, index)) {
        TYPLEX_REPORT(Error, "Failed to deserialize variant. The inner type \"%s\" could not be changed to \"%s\".",
                      innerTypes[current]->nameWithNamespace, name.c_str());
        ++issues;
        return;
    }
    // an unchanged alternative is read in place, so members the JSON lacks keep their values
    innerTypes[index]->DeserializeInner(value, GetInnerObject(object), flags, issues);
}

bool VariantTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const uint64_t index = HeldIndex(object);
    // The cast loses nothing: InitVariantTypeInfo refuses 256 or more alternatives, so the largest
    // index is 254.
    const uint8_t indexByte = uint8_t(index);
    const bool indexWritten = writer.Write(&indexByte, 1);
    const bool valueWritten = innerTypes[index]->SerializeToBytesInner(GetInnerObject(object), writer);
    return indexWritten && valueWritten;
}

bool VariantTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint8_t index;
    if (!reader.Read(&index, 1)) return false;
    // The index comes from the stream, so it is checked before it selects a type or changes the
    // object.
    if (index >= innerTypes.size()) {
        TYPLEX_REPORT(Error, "Failed to deserialize variant. Invalid type index.");
        return false;
    }
    const uint64_t current = HeldIndex(object);
    if (index != current && !TrySetInnerTypeIndex(object, index)) {
        TYPLEX_REPORT(Error, "Failed to deserialize variant. The inner type \"%s\" could not be changed to \"%s\".",
                      innerTypes[current]->nameWithNamespace, innerTypes[index]->nameWithNamespace);
        return false;
    }
    // A failure here can leave the object already switched to the new alternative.
    return innerTypes[index]->DeserializeFromBytesInner(reader, GetInnerObject(object));
}

void VariantTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    picojson::object& keys = entry.get<picojson::object>();
    picojson::array alternatives;
    // Null alternatives are skipped, and the others appear as names with their full entries in
    // root.
    for (const TypeInfo* type : innerTypes)
        if (type) alternatives.push_back(detail::SchemaReference(type, root));
    if (!alternatives.empty()) keys["innerTypes"] = picojson::value(std::move(alternatives));
    keys["isMemCopySafe"] = picojson::value(isMemCopySafe);
}

namespace detail {

void InitVariantTypeInfo(VariantTypeInfo& info, const char* name, uint64_t sizeInBytes, uint64_t alignment,
                         bool isMemCopySafe) {
    // The list must be filled before this call: the name, the copy flag and the final replacement
    // of the last comma all depend on it.
    if (info.innerTypes.empty())
        throw std::runtime_error("The _innerType should be initialized before calling this function.");
    // the byte form holds the index in one byte
    if (info.innerTypes.size() >= 256)
        throw std::runtime_error(
            "This variant has too many inner types. Binary serialization currently assumes the number can fit in a "
            "single byte.");
    std::string fullName = name;
    fullName += '<';
    for (const TypeInfo* type : info.innerTypes) {
        fullName += type->nameWithNamespace;
        fullName += ',';
    }
    // Turns the last comma into the closing bracket: "Variant<int,float," becomes
    // "Variant<int,float>".
    fullName.back() = '>';
    // SetTypeNames keeps the pointer, so the local string is copied to the heap first.
    // MakeTypeName also throws if the name exceeds 255 characters.
    SetTypeNames(info, MakeTypeName(fullName.c_str(), "", "", "", "", ""));
    info.coreType = CT_variant;
    info.sizeInBytes = sizeInBytes;
    info.alignment = alignment;
    // One alternative that cannot be copied as raw memory rules it out for the whole variant,
    // whatever the caller passed.
    info.isMemCopySafe = isMemCopySafe && std::all_of(info.innerTypes.begin(), info.innerTypes.end(),
                                                      [](const TypeInfo* type) { return type->IsMemCopySafe(); });
    // which bytes hold no value depends on the alternative held
    if (info.isMemCopySafe) info.rawPadding = new RawPadding{{}, {{0, &info}}};
}

}  // namespace detail

}  // namespace Typlex
