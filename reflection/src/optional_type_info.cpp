/*
 * Gives every optional type the same behaviour on top of three operations: get the value or null,
 * ensure a value exists, and set or clear it. OptionalTypeInfoImpl forwards these to registered
 * functions, and the shared methods combine them with the inner type's own methods. A null value
 * pointer means empty throughout, which becomes null in JSON and a zero byte in a stream.
 */
#include <typlex/json_value.h>
#include <typlex/optional_type_info.h>
#include <typlex/stream.h>
#include <typlex/type_info_schema.h>
#include <typlex/type_name.h>
#include <typlex/type_registry.h>

#include "default_value_json.h"

#include <memory>

namespace Typlex {

namespace {

// An optional reached through the three functions of its registration.
class OptionalTypeInfoImpl final : public OptionalTypeInfo {
public:
    OptionalTypeInfoImpl(detail::OptionalEnsureFn ensure, detail::OptionalGetFn get, detail::OptionalSetFn set)
        : _ensure(ensure), _get(get), _set(set) {}

    void* EnsureOptionalValue(void* object) const override { return _ensure(object); }
    void* GetOptionalValue(void* object) const override { return _get(object); }
    // The registered function takes a mutable pointer, so constness is dropped for the call and
    // put back on the result.
    const void* GetOptionalValue(const void* object) const override { return _get(const_cast<void*>(object)); }
    void SetOptionalValue(const void* value, void* object) const override { _set(value, object); }

private:
    detail::OptionalEnsureFn _ensure;
    detail::OptionalGetFn _get;
    detail::OptionalSetFn _set;
};

}  // namespace

// An empty source yields null, which clears the destination, so no separate case is needed.
void OptionalTypeInfo::SetInner(const void* source, void* destination) const {
    SetOptionalValue(GetOptionalValue(source), destination);
}

bool OptionalTypeInfo::IsValidInner(const void* object, const AttributeList& attributes) const {
    const void* value = GetOptionalValue(object);
    return !value || innerType->IsValidInner(value, attributes);
}

// If the inner type itself writes null, as a nested empty optional does, reading it back empties
// the outer optional.
void OptionalTypeInfo::SerializeInner(const void* object, picojson::value& json) const {
    if (const void* value = GetOptionalValue(object))
        innerType->SerializeInner(value, json);
    else
        json = picojson::value();
}

void OptionalTypeInfo::DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                                        int& issues) const {
    if (json.is<picojson::null>())
        SetOptionalValue(nullptr, object);
    else
        innerType->DeserializeInner(json, EnsureOptionalValue(object), flags, issues);
}

// A presence byte comes first, then the value if there is one: a uint32 takes 5 bytes, an empty
// optional 1.
bool OptionalTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const void* value = GetOptionalValue(object);
    const uint8_t present = value ? 1 : 0;
    if (!writer.Write(&present, 1)) return false;
    return !value || innerType->SerializeToBytesInner(value, writer);
}

bool OptionalTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint8_t present;
    if (!reader.Read(&present, 1)) return false;
    // Any byte other than 0 counts as present, not just the 1 that the writer stores.
    if (present == 0) {
        SetOptionalValue(nullptr, object);
        return true;
    }
    // an optional that was empty stays empty when its value is refused
    const bool wasEmpty = GetOptionalValue(object) == nullptr;
    if (innerType->DeserializeFromBytesInner(reader, EnsureOptionalValue(object))) return true;
    // An optional that already had a value is not restored; it keeps whatever the failed read left
    // in it.
    if (wasEmpty) SetOptionalValue(nullptr, object);
    return false;
}

void OptionalTypeInfo::PruneDefaults(const picojson::value& defaults, picojson::value& written) const {
    // Null says the optional is empty and has to stay, or a reader would keep the old value.
    if (written.is<picojson::null>()) return;
    // a reader keeps members missing from the JSON: from the value the default holds, or from a new
    // default value when the default is empty
    if (!defaults.is<picojson::null>()) {
        innerType->PruneDefaults(defaults, written);
        return;
    }
    picojson::value innerDefaults;
    // Without a default to compare with, the written value stays complete.
    if (detail::DefaultValueJson(*innerType, innerDefaults)) innerType->PruneDefaults(innerDefaults, written);
}

void OptionalTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    entry.get<picojson::object>()["innerType"] = detail::SchemaReference(innerType, root);
}

namespace detail {

// The caller receives ownership of the result. `inner` is kept by address, so it must outlive it.
// The unique_ptr frees the record if naming or the uniqueness check throws.
OptionalTypeInfo* MakeOptionalTypeInfo(const std::type_info& type, const TypeInfo& inner, uint64_t sizeInBytes,
                                       uint64_t alignment, OptionalEnsureFn ensure, OptionalGetFn get,
                                       OptionalSetFn set) {
    auto info = std::make_unique<OptionalTypeInfoImpl>(ensure, get, set);
    info->coreType = CT_optional;
    info->sizeInBytes = sizeInBytes;
    info->alignment = alignment;
    info->innerType = &inner;
    SetTypeNames(*info, MakeTypeName("std::optional<", inner.nameWithNamespace, ">", "", "", ""));
    VerifyTypeIdIsUnique(*info, type);
    return info.release();
}

}  // namespace detail

}  // namespace Typlex
