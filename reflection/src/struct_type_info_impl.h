#pragma once
// Concrete struct and field type infos made by the builders.
#include <typlex/struct_type_info.h>

#include "json_field_table.h"

#include <memory>

namespace Typlex::detail {

class StructTypeInfoImpl final : public StructTypeInfo {
public:
    using StructTypeInfo::StructTypeInfo;
    // A copy of any struct type info, with the same fields and bases.
    explicit StructTypeInfoImpl(const StructTypeInfo& other) : StructTypeInfo(other) {}

    bool IsMemCopySafe() const override { return isMemCopySafe; }
    void SetInner(const void* source, void* destination) const override;
    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    void SerializeInner(const void* object, picojson::value& json) const override;
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override;
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
    void PruneDefaults(const picojson::value& defaults, picojson::value& written) const override;
    bool ChecksRawCopies() const override { return checksRawCopies; }
    bool IsValidRawCopy(const void* object) const override;
    const RawPadding* GetRawPadding() const override { return rawPadding; }

    // Resolves the fields for the JSON reader; the declaration's end calls it, a builder call after
    // that forgets the table again.
    void ResolveJsonFields() { _jsonFields = std::make_shared<const JsonFieldTable>(*this); }
    void ForgetJsonFields() { _jsonFields.reset(); }

private:
    // Removes default values of the covered fields from the written object `json`.
    void OmitDefaults(picojson::value& json) const;

    std::shared_ptr<const JsonFieldTable> _jsonFields;  // null until resolved; copies share it
};

class FieldTypeInfoImpl final : public FieldTypeInfo {
public:
    bool IsMemCopySafe() const override { return innerType->IsMemCopySafe(); }
    void SetInner(const void* source, void* destination) const override;
    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    // Puts the field's key into the struct's JSON object `json` (the struct object is given).
    void SerializeInner(const void* object, picojson::value& json) const override;
    // Reads the field's JSON value into the field of the struct object.
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override;
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
};

}  // namespace Typlex::detail
