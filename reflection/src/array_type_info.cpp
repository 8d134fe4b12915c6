#include <typlex/array_type_info.h>
#include <typlex/attribute.h>
#include <typlex/byte_plan.h>
#include <typlex/enum_type_info.h>
#include <typlex/json.h>
#include <typlex/json_trace.h>
#include <typlex/json_value.h>
#include <typlex/matrix_type_info.h>
#include <typlex/pair_type_info.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>
#include <typlex/string_type_info.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_info_schema.h>
#include <typlex/type_name.h>
#include <typlex/type_registry.h>

#include "default_value_json.h"
#include "report.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Typlex {

namespace {

// Whether the type's byte form is empty for certain: a record whose every field is never
// serialized or of such a form (a zero minimum of MinByteFormSize may also mean "not known").
bool HasEmptyByteForm(const TypeInfo& type) {
    const auto* info = type.coreType == CT_struct ? dynamic_cast<const StructTypeInfo*>(&type) : nullptr;
    if (!info || info->IsMemCopySafe()) return false;
    for (const FieldTypeInfo* field : info->fields)
        if (!field->HasAttribute(Attribute_DoNotSerialize::GetTypeId()) && !HasEmptyByteForm(*field->innerType))
            return false;
    return true;
}

}  // namespace

void ArrayTypeInfo::SetInner(const void* source, void* destination) const {
    const uint64_t count = GetNumElements(source);
    if (!SetNumElements(destination, count))
        throw std::runtime_error(
            "SetNumElements should always succeed in this context. They are either both dynamic vectors or both "
            "equal sized arrays.");
    for (uint64_t i = 0; i < count; ++i) innerType->Set(GetElement(source, i), GetElement(destination, i));
}

bool ArrayTypeInfo::IsValidInner(const void* object, const AttributeList& attributes) const {
    const uint64_t count = GetNumElements(object);
    for (uint64_t i = 0; i < count; ++i)
        if (!innerType->IsValidInner(GetElement(object, i), attributes)) return false;
    return true;
}

void ArrayTypeInfo::SerializeInner(const void* object, picojson::value& json) const {
    const uint64_t count = GetNumElements(object);
    json = picojson::value(picojson::array(count));
    picojson::array& elements = json.get<picojson::array>();
    for (uint64_t i = 0; i < count; ++i) innerType->SerializeInner(GetElement(object, i), elements[i]);
}

void ArrayTypeInfo::DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                                     int& issues) const {
    const picojson::array& elements = json.get<picojson::array>();
    const uint64_t count = elements.size();
    if (CanResize() && !detail::TakeJsonMemory(count, innerType->sizeInBytes, "array")) {
        ++issues;
        return;
    }
    if (!SetNumElements(object, count)) {
        TYPLEX_REPORT(Error, "Array is the wrong size (got:%zu, expected:%zu)", size_t(count),
                      size_t(GetNumElements(object)));
        ++issues;
        return;
    }
    if (count == 0) return;
    detail::JsonPathStep step(0, *innerType, elements[0]);
    for (uint64_t i = 0; i < count; ++i) {
        step.MoveTo(i, elements[i]);
        step.Read([&] { innerType->DeserializeInner(elements[i], GetElement(object, i), flags, issues); });
    }
}

bool ArrayTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const uint64_t count = GetNumElements(object);
    if (!writer.Write(&count, sizeof(count))) return false;
    // the elements of every array kind lie back to back, so those written as their raw bytes are
    // one run
    if (count > 1 && detail::IsWrittenRaw(*innerType) &&
        (writer.TakesRawRuns() || (count <= UINT64_MAX / innerType->sizeInBytes &&
                                   writer.HasRoomFor(count * innerType->sizeInBytes))))
        return WriteRawBlock(writer, *innerType, GetElement(object, 0), count);
    // records of strings, enumerations and plain values: their plan puts the form in the sink's
    // memory, one copy per run of plain values instead of a write per field
    if (count > 1 && !detail::IsWrittenRaw(*innerType)) {
        const BytePlan& plan = BytePlan::Of(*innerType);
        if (plan.IsComplete()) {
            const void* first = GetElement(object, 0);
            if (uint8_t* out = writer.AppendInPlace(plan.MeasureBytes(first, count))) {
                plan.WriteBytes(first, count, out);
                return true;
            }
        }
    }
    for (uint64_t i = 0; i < count; ++i)
        if (!innerType->SerializeToBytesInner(GetElement(object, i), writer)) return false;
    return true;
}

bool ArrayTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint64_t count;
    // a count whose elements cannot fit in the bytes left is refused before the array is sized;
    // elements without bytes claim their storage instead, which the bytes then bound all the same
    const uint64_t claim = HasEmptyByteForm(*innerType) ? innerType->sizeInBytes : detail::MinByteFormSize(*innerType);
    if (!ReadCount(reader, count, claim)) return false;
    // elements written as their raw bytes take in memory what they take in bytes: with the bytes
    // known to be there they are sized at once and read as one block (a source that cannot tell
    // its size gives element after element, up to the first that fails)
    if (HasSharedByteForm() && detail::IsWrittenRaw(*innerType) && reader.GetNumBytesRemaining() != UINT64_MAX) {
        if (!SizeForOverwrite(object, count)) return false;
        return count == 0 || ReadRawBlock(reader, *innerType, GetElement(object, 0), count);
    }
    // the count is bounded by bytes, but an element may take many times its byte form in memory:
    // a resizable array grows as its elements are read, so storage follows the bytes that come
    constexpr uint64_t kFirstStepBytes = 1 << 14;
    const uint64_t firstStep = std::max<uint64_t>(1, kFirstStepBytes / std::max<uint64_t>(1, innerType->sizeInBytes));
    uint64_t sized = CanResize() ? std::min(count, firstStep) : count;
    if (!SetNumElements(object, sized)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (i == sized) {
            sized = std::min(count, 2 * sized);
            if (!SetNumElements(object, sized)) return false;
        }
        if (!innerType->DeserializeFromBytesInner(reader, GetElement(object, i))) return false;
    }
    return true;
}

void ArrayTypeInfo::PruneDefaults(const picojson::value& defaults, picojson::value& written) const {
    if (!written.is<picojson::array>() || !defaults.is<picojson::array>()) return;
    picojson::array& elements = written.get<picojson::array>();
    if (CanResize()) {
        // without a construct operation there is no default element to compare with
        picojson::value defaultElement;
        if (elements.empty() || !detail::DefaultValueJson(*innerType, defaultElement)) return;
        for (picojson::value& value : elements) innerType->PruneDefaults(defaultElement, value);
        return;
    }
    const picojson::array& defaultElements = defaults.get<picojson::array>();
    if (elements.empty() || elements.size() != defaultElements.size()) return;
    for (size_t i = 0; i < elements.size(); ++i) innerType->PruneDefaults(defaultElements[i], elements[i]);
}

void ArrayTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    picojson::object& keys = entry.get<picojson::object>();
    keys["innerType"] = detail::SchemaReference(innerType, root);
    keys["canResize"] = picojson::value(CanResize());
    // a fixed count does not need an object
    if (!CanResize()) keys["numElements"] = detail::SchemaNumber(GetNumElements(nullptr));
}

bool FixedArrayTypeInfo::IsValidRawCopy(const void* object) const {
    if (!innerType->ChecksRawCopies()) return true;
    for (uint64_t i = 0; i < numElements; ++i)
        if (!innerType->IsValidRawCopy(GetElement(object, i))) return false;
    return true;
}

namespace detail {

void SetArrayTypeNames(TypeInfo& info, const char* name, bool isTemplateName, const TypeInfo& element,
                       uint64_t numElements) {
    const std::string count = std::to_string(numElements);
    const char* fullName;
    const char* shortName;
    if (!name) {
        fullName = MakeTypeName(element.nameWithNamespace, "[", count.c_str(), "]", "", "");
        shortName = MakeTypeName(element.name, "[", count.c_str(), "]", "", "");
    } else if (isTemplateName) {
        const std::string countArg = numElements ? "," + count : "";
        fullName = MakeTypeName(name, "<", element.nameWithNamespace, countArg.c_str(), ">", "");
        shortName = MakeTypeName(MakeShortName(name), "<", element.name, countArg.c_str(), ">", "");
    } else {
        fullName = MakeTypeName(name, "", "", "", "", "");
        shortName = MakeShortName(fullName);
    }
    info.nameWithNamespace = fullName;
    info.name = shortName;
    info.typeId = ComputeTypeId(fullName);
}

FixedArrayTypeInfo* MakeFixedArrayTypeInfoImpl(const char* name, bool isTemplateName, const TypeInfo& element,
                                               const std::type_info& type, uint64_t sizeInBytes, uint64_t alignment,
                                               uint64_t numElements, bool memCopySafe) {
    auto info = std::make_unique<FixedArrayTypeInfo>();
    SetArrayTypeNames(*info, name, isTemplateName, element, numElements);
    info->coreType = CT_array;
    info->innerType = &element;
    info->sizeInBytes = sizeInBytes;
    info->alignment = alignment;
    info->numElements = numElements;
    info->isMemCopySafe = memCopySafe && element.IsMemCopySafe();
    if (info->isMemCopySafe && element.GetRawPadding()) {
        std::vector<RawMember> members;
        members.reserve(numElements);
        for (uint64_t i = 0; i < numElements; ++i) members.push_back({i * element.sizeInBytes, &element});
        info->rawPadding = MakeRawPadding(sizeInBytes, members);
    }
    VerifyTypeIdIsUnique(*info, type);
    return info.release();
}

void ArrayConstructInPlace(const TypeInfo& element, void* data, uint64_t count) {
    auto* at = static_cast<char*>(data);
    for (uint64_t i = 0; i < count; ++i) element._constructInPlace(at + i * element.sizeInBytes);
}

void ArrayConstructInPlaceByCopy(const TypeInfo& element, void* data, uint64_t count, const void* source) {
    auto* at = static_cast<char*>(data);
    const auto* from = static_cast<const char*>(source);
    for (uint64_t i = 0; i < count; ++i)
        element._copyConstructInPlace(at + i * element.sizeInBytes, from + i * element.sizeInBytes);
}

void ArrayDestructInPlace(const TypeInfo& element, void* data, uint64_t count) {
    auto* at = static_cast<char*>(data);
    for (uint64_t i = 0; i < count; ++i) element._destructInPlace(at + i * element.sizeInBytes);
}

bool IsWrittenRaw(const TypeInfo& type) {
    if (IsNumber(type.coreType)) return true;
    return type.coreType == CT_struct && type.IsMemCopySafe() && dynamic_cast<const StructTypeInfo*>(&type) != nullptr;
}

uint64_t MinByteFormSize(const TypeInfo& type) {
    if (type.coreType == CT_bool || IsNumber(type.coreType)) return type.sizeInBytes;
    switch (type.coreType) {
        case CT_enum: {
            const auto* info = dynamic_cast<const EnumTypeInfo*>(&type);
            return info ? MinByteFormSize(*info->innerType) : 0;
        }
        case CT_string: return dynamic_cast<const StringTypeInfo*>(&type) ? sizeof(uint64_t) : 0;
        case CT_array: {
            // the count is written also for fixed arrays
            if (const auto* fixed = dynamic_cast<const FixedArrayTypeInfo*>(&type))
                return sizeof(uint64_t) + fixed->numElements * MinByteFormSize(*fixed->innerType);
            return dynamic_cast<const ArrayTypeInfo*>(&type) ? sizeof(uint64_t) : 0;
        }
        case CT_struct: {
            const auto* info = dynamic_cast<const StructTypeInfo*>(&type);
            if (!info) return 0;
            if (info->IsMemCopySafe()) return info->sizeInBytes;
            uint64_t total = 0;
            for (const FieldTypeInfo* field : info->fields)
                if (!field->HasAttribute(Attribute_DoNotSerialize::GetTypeId()))
                    total += MinByteFormSize(*field->innerType);
            return total;
        }
        // a presence byte, an alternative index, an entry count
        case CT_optional:
        case CT_variant: return 1;
        case CT_map: return sizeof(uint64_t);
        case CT_matrix: {
            // the dynamic counts, or every element of a matrix fixed in both
            const auto* info = dynamic_cast<const MatrixTypeInfo*>(&type);
            if (!info) return 0;
            const uint64_t counts = sizeof(uint64_t) * (uint64_t(info->isNumRowsDynamic) + info->isNumColumnsDynamic);
            if (counts || !info->innerType) return counts;
            return info->numRows * info->numColumns * info->innerType->sizeInBytes;
        }
        case CT_other: {
            const auto* pair = dynamic_cast<const PairTypeInfo*>(&type);
            return pair ? MinByteFormSize(*pair->typeT) + MinByteFormSize(*pair->typeU) : 0;
        }
        default: return 0;
    }
}

}  // namespace detail

}  // namespace Typlex
