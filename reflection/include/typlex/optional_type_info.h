#pragma once
// Optional type infos (kind CT_optional): a value that may be absent. JSON is the value's own form
// or null (left out of struct objects); bytes are a presence byte and, when present, the value.
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

#include <optional>
#include <typeinfo>

namespace Typlex {

class OptionalTypeInfo : public TypeInfo {
public:
    const TypeInfo* innerType = nullptr;  // type of the contained value

    // The contained value, after giving an empty optional a default-constructed one.
    virtual void* EnsureOptionalValue(void* object) const = 0;
    // The contained value, or null when the optional is empty.
    virtual void* GetOptionalValue(void* object) const = 0;
    virtual const void* GetOptionalValue(const void* object) const = 0;
    // Empties the optional when `value` is null, otherwise makes it hold a copy of `*value`.
    virtual void SetOptionalValue(const void* value, void* object) const = 0;

    void SetInner(const void* source, void* destination) const override;
    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    void SerializeInner(const void* object, picojson::value& json) const override;
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override;
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    // A presence byte 0 empties the optional; any other byte reads the value into it. An optional
    // that was empty is empty again when the value is refused.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
    void PruneDefaults(const picojson::value& defaults, picojson::value& written) const override;
    // The common schema keys, then "innerType".
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;
};

namespace detail {

using OptionalEnsureFn = void* (*)(void* optional);
using OptionalGetFn = void* (*)(void* optional);  // null when empty
using OptionalSetFn = void (*)(const void* value, void* optional);

// A new optional type info over `inner`, named "std::optional<inner>", entered in the id registry;
// lifetime operations are left null. Throws "Type name is too long" past 255 characters.
OptionalTypeInfo* MakeOptionalTypeInfo(const std::type_info& type, const TypeInfo& inner, uint64_t sizeInBytes,
                                       uint64_t alignment, OptionalEnsureFn ensure, OptionalGetFn get,
                                       OptionalSetFn set);

// The type info of std::optional<T>; setting a value goes through T's Set, so T's change
// callback runs.
template <typename T>
const TypeInfo* MakeStdOptionalTypeInfo() {
    using O = std::optional<T>;
    const OptionalEnsureFn ensure = [](void* optional) -> void* {
        O& o = *static_cast<O*>(optional);
        if (!o) o.emplace();
        return &*o;
    };
    const OptionalGetFn get = [](void* optional) -> void* {
        O& o = *static_cast<O*>(optional);
        return o ? &*o : nullptr;
    };
    const OptionalSetFn set = [](const void* value, void* optional) {
        O& o = *static_cast<O*>(optional);
        if (!value) {
            o.reset();
            return;
        }
        if (!o) o.emplace();
        TyplexTypeTraits<T>::GetTypeInfo()->Set(value, &*o);
    };
    OptionalTypeInfo* info = MakeOptionalTypeInfo(typeid(O), *TyplexTypeTraits<T>::GetTypeInfo(), sizeof(O),
                                                  alignof(O), ensure, get, set);
    InitTypeInfoFunctionPointers<O>(*info);
    return info;
}

}  // namespace detail

}  // namespace Typlex

template <typename T>
struct TyplexTypeTraits<std::optional<T>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo = Typlex::detail::MakeStdOptionalTypeInfo<T>();
        return s_typeInfo;
    }
};
