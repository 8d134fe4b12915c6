/*
 * Handles a pair as two members found by byte offset, passing each operation to the member types
 * in turn, first before second. JSON uses an object with "key" and "value", while the byte form is
 * the two members back to back. MakePairTypeInfo fills in the types, offsets and size that the
 * other methods depend on.
 */
#include <typlex/json_value.h>
#include <typlex/pair_type_info.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>
#include <typlex/type_info_schema.h>
#include <typlex/type_name.h>
#include <typlex/type_registry.h>

#include "report.h"

#include <memory>

namespace Typlex {

namespace {

class PairTypeInfoImpl final : public PairTypeInfo {
public:
    const RawPadding* rawPadding = nullptr;  // the members' own padding, when memcpy-safe

    // The sizes must add up, so that no padding lies between or after the members. Two 4-byte
    // members in 8 bytes qualify; a uint8 and a uint32 in 8 bytes do not, since 1 + 4 is 5.
    bool IsMemCopySafe() const override {
        return typeT->IsMemCopySafe() && typeU->IsMemCopySafe() &&
               typeT->sizeInBytes + typeU->sizeInBytes == sizeInBytes;
    }
    // One member that needs checking is enough, and IsValidRawCopy then asks both.
    bool ChecksRawCopies() const override { return typeT->ChecksRawCopies() || typeU->ChecksRawCopies(); }
    const RawPadding* GetRawPadding() const override { return rawPadding; }
    bool IsValidRawCopy(const void* object) const override {
        return typeT->IsValidRawCopy(First(object)) && typeU->IsValidRawCopy(Second(object));
    }

    void SetInner(const void* source, void* destination) const override {
        typeT->SetInner(First(source), First(destination));
        typeU->SetInner(Second(source), Second(destination));
    }

    // Both members are tested against the same attributes, so a range set on the pair applies to
    // each of them.
    bool IsValidInner(const void* object, const AttributeList& attributes) const override {
        return typeT->IsValidInner(First(object), attributes) && typeU->IsValidInner(Second(object), attributes);
    }

    void SerializeInner(const void* object, picojson::value& json) const override {
        picojson::object members;
        typeT->SerializeInner(First(object), members["key"]);
        typeU->SerializeInner(Second(object), members["value"]);
        json = picojson::value(std::move(members));
    }

    // A member absent from the object keeps its value, as a struct field does.
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override {
        // JSON that is not an object is left to picojson's own mismatch handling and is not
        // counted in `issues`.
        const picojson::object& members = json.get<picojson::object>();
        ReadMember(members, "key", *typeT, First(object), flags, issues);
        ReadMember(members, "value", *typeU, Second(object), flags, issues);
    }

    // No count, tag or padding is written, so the reader must take the members in this same order.
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override {
        return typeT->SerializeToBytesInner(First(object), writer) &&
               typeU->SerializeToBytesInner(Second(object), writer);
    }

    // If the second member fails, the first already holds its new value.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        return typeT->DeserializeFromBytesInner(reader, First(object)) &&
               typeU->DeserializeFromBytesInner(reader, Second(object));
    }

private:
    void* First(void* pair) const { return static_cast<char*>(pair) + offsetT; }
    const void* First(const void* pair) const { return static_cast<const char*>(pair) + offsetT; }
    void* Second(void* pair) const { return static_cast<char*>(pair) + offsetU; }
    const void* Second(const void* pair) const { return static_cast<const char*>(pair) + offsetU; }

    // A missing member is silent unless ReportMissingFields is set; then it is a warning that
    // still adds to `issues`.
    void ReadMember(const picojson::object& members, const char* key, const TypeInfo& type, void* member,
                    DeserializeFlags flags, int& issues) const {
        if (const auto it = members.find(key); it != members.end()) {
            type.DeserializeInner(it->second, member, flags, issues);
        } else if (HasFlag(flags, DeserializeFlags::ReportMissingFields)) {
            TYPLEX_REPORT(Warning, "Missing json field '%s' in %s object", key, nameWithNamespace);
            ++issues;
        }
    }
};

}  // namespace

void PairTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    picojson::object& keys = entry.get<picojson::object>();
    keys["typeT"] = detail::SchemaReference(typeT, root);
    keys["typeU"] = detail::SchemaReference(typeU, root);
    keys["offsetT"] = detail::SchemaNumber(offsetT);
    keys["offsetU"] = detail::SchemaNumber(offsetU);
}

namespace detail {

// The caller owns the returned record, which keeps the addresses of both member types, so they
// must outlive it.
PairTypeInfo* MakePairTypeInfo(const std::type_info& type, const TypeInfo& typeT, const TypeInfo& typeU,
                               uint64_t sizeInBytes, uint64_t alignment, uint64_t offsetT, uint64_t offsetU) {
    auto info = std::make_unique<PairTypeInfoImpl>();
    info->coreType = CT_other;
    info->sizeInBytes = sizeInBytes;
    info->alignment = alignment;
    info->typeT = &typeT;
    info->typeU = &typeU;
    info->offsetT = offsetT;
    info->offsetU = offsetU;
    SetTypeNames(*info, MakeTypeName("std::pair<", typeT.nameWithNamespace, ",", typeU.nameWithNamespace, ">", ""));
    // Has to follow the assignments above, because IsMemCopySafe reads both types and the size.
    // For other pairs rawPadding stays null.
    if (info->IsMemCopySafe()) info->rawPadding = MakeRawPadding(sizeInBytes, {{offsetT, &typeT}, {offsetU, &typeU}});
    VerifyTypeIdIsUnique(*info, type);
    return info.release();
}

}  // namespace detail

}  // namespace Typlex
