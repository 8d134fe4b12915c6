#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/primitive_type_info.h>
#include <typlex/stream.h>
#include <typlex/type_registry.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace Typlex {

namespace {

template <typename T>
struct RangeOf;
template <typename T>
    requires(std::is_same_v<T, bool> || std::is_unsigned_v<T>)
struct RangeOf<T> {
    using Attribute = Attribute_UIntRange;
};
template <typename T>
    requires(std::is_signed_v<T> && std::is_integral_v<T>)
struct RangeOf<T> {
    using Attribute = Attribute_IntRange;
};
template <typename T>
    requires std::is_floating_point_v<T>
struct RangeOf<T> {
    using Attribute = Attribute_FloatRange;
};

// Truncation toward zero as a 64-bit pattern: negative values give the two's complement, NaN gives
// 0, and values beyond the 64-bit integers saturate.
template <typename T>
uint64_t FloatToUInt64(T value) {
    constexpr T kTwo63 = T(9223372036854775808.0);
    if (std::isnan(value)) return 0;
    if (value >= T(2) * kTwo63) return std::numeric_limits<uint64_t>::max();
    if (value >= kTwo63) return uint64_t(value);
    if (value < -kTwo63) return uint64_t(std::numeric_limits<int64_t>::min());
    return uint64_t(int64_t(value));
}

// JSON form of a floating-point value: a number, or for an infinity (which settings such as a
// divergence bound take) the string kJsonInfinity or kJsonNegativeInfinity, which JSON numbers
// cannot hold. A NaN has no form; picojson's own refusal carries no text. A negative zero is
// written as 0: "-0" reads back as the integer 0, so only 0 reads back as written.
picojson::value FloatJson(double value) {
    if (std::isinf(value)) return picojson::value(value > 0 ? detail::kJsonInfinity : detail::kJsonNegativeInfinity);
    if (std::isnan(value)) throw std::overflow_error("json: !finite");
    return picojson::value(value == 0 ? 0.0 : value);
}

[[noreturn]] void ThrowOutOfRange(const std::string& number, const char* typeName) {
    throw std::runtime_error("Number " + number + " is out of range for " + typeName);
}

// The JSON integer as a T; one that T cannot hold is refused rather than cut to its low bits. A
// uint64 takes every 64-bit pattern, since its writer stores values from 2^63 on as negatives.
template <typename T>
T IntegerFromJson(int64_t value, const char* typeName) {
    if constexpr (sizeof(T) == sizeof(int64_t)) {
        return static_cast<T>(value);
    } else {
        const bool fits = std::is_signed_v<T> ? std::numeric_limits<T>::min() <= value &&
                                                    value <= int64_t(std::numeric_limits<T>::max())
                                              : 0 <= value && uint64_t(value) <= std::numeric_limits<T>::max();
        if (!fits) ThrowOutOfRange(std::to_string(value), typeName);
        return static_cast<T>(value);
    }
}

// The JSON number, or the string of an infinity, as a T; a finite number that would round to an
// infinite float is refused.
template <typename T>
T FloatFromJson(const picojson::value& json, const char* typeName) {
    if (json.is<std::string>()) {
        const std::string& text = json.get<std::string>();
        if (text == detail::kJsonInfinity) return std::numeric_limits<T>::infinity();
        if (text == detail::kJsonNegativeInfinity) return -std::numeric_limits<T>::infinity();
        // any other string: picojson's mismatch below
    }
    // integers are read without turning the caller's JSON value into a double
    const double value = json.is<int64_t>() ? double(json.get<int64_t>()) : json.get<double>();
    const T result = static_cast<T>(value);
    if (std::isinf(result) && std::isfinite(value)) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.9g", value);
        ThrowOutOfRange(text, typeName);
    }
    return result;
}

}  // namespace

// One scalar kind; the eleven instances differ only in T.
template <typename T>
class PrimitiveTypeInfo final : public TypeInfo {
public:
    bool IsMemCopySafe() const override {
        return !Typlex::HasAttribute(attributes, Attribute_DoNotSerialize::GetTypeId());
    }

    uint64_t ToUInt64(const void* object) const override {
        const T value = *static_cast<const T*>(object);
        if constexpr (std::is_floating_point_v<T>) return FloatToUInt64(value);
        else if constexpr (std::is_signed_v<T>) return uint64_t(int64_t(value));
        else return uint64_t(value);
    }

    void FromUInt64(uint64_t value, void* object) const override {
        if constexpr (std::is_same_v<T, bool>) *static_cast<T*>(object) = value != 0;
        else *static_cast<T*>(object) = static_cast<T>(value);
    }

    void SetInner(const void* source, void* destination) const override {
        *static_cast<T*>(destination) = *static_cast<const T*>(source);
    }

    bool IsValidInner(const void* object, const AttributeList& list) const override {
        using Range = typename RangeOf<T>::Attribute;
        const auto* range = FindAttributeOf<Range>(list);
        if (!range) return true;
        const T value = *static_cast<const T*>(object);
        // bounds narrowed to T first, as the value is stored
        const T min = static_cast<T>(range->min);
        const T max = static_cast<T>(range->max);
        if constexpr (std::is_floating_point_v<T>) return !(value < min) && !(value > max);
        else return min <= value && value <= max;
    }

    void SerializeInner(const void* object, picojson::value& json) const override {
        const T value = *static_cast<const T*>(object);
        if constexpr (std::is_same_v<T, bool>) json = picojson::value(value);
        else if constexpr (std::is_floating_point_v<T>) json = FloatJson(double(value));
        else if constexpr (std::is_signed_v<T>) json = picojson::value(int64_t(value));
        else json = picojson::value(int64_t(uint64_t(value)));
    }

    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags, int&) const override {
        T& value = *static_cast<T*>(object);
        if constexpr (std::is_same_v<T, bool>) value = json.get<bool>();
        else if constexpr (std::is_floating_point_v<T>) value = FloatFromJson<T>(json, name);
        else value = IntegerFromJson<T>(json.get<int64_t>(), name);
    }

    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override {
        return writer.Write(object, sizeof(T));
    }

    // Bytes copied raw hold a bool only as 0 or 1: any other byte would be undefined as a bool.
    bool ChecksRawCopies() const override { return std::is_same_v<T, bool>; }
    bool IsValidRawCopy(const void* object) const override {
        if constexpr (std::is_same_v<T, bool>) return *static_cast<const uint8_t*>(object) <= 1;
        else return true;
    }

    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        if constexpr (std::is_same_v<T, bool>) {
            // any byte but 0 is true: a raw copy could store a bool that is neither
            uint8_t byte;
            if (!reader.Read(&byte, 1)) return false;
            *static_cast<bool*>(object) = byte != 0;
            return true;
        } else {
            return reader.Read(object, sizeof(T));
        }
    }
};

namespace {

template <typename T>
TypeInfo* MakeTyped(CoreType coreType, const char* name) {
    auto* info = new PrimitiveTypeInfo<T>();
    info->coreType = coreType;
    info->sizeInBytes = sizeof(T);
    info->alignment = alignof(T);
    info->_constructInPlace = [](void* storage) { new (storage) T(); };
    info->_copyConstructInPlace = [](void* storage, const void* source) {
        new (storage) T(*static_cast<const T*>(source));
    };
    info->_destructInPlace = [](void*) {};
    detail::SetTypeNames(*info, name);
    VerifyTypeIdIsUnique(*info, typeid(T));
    return info;
}

struct CoreTypeTable {
    const TypeInfo* primitives[X_Count] = {};
};

const CoreTypeTable& GetCoreTypeTable() {
    static const CoreTypeTable s_table = [] {
        CoreTypeTable table;
        for (int coreType = CT_bool; coreType <= CT_double; ++coreType)
            table.primitives[coreType] = MakePrimitiveInfo(CoreType(coreType), CoreTypeToString(CoreType(coreType)));
        return table;
    }();
    return s_table;
}

// the primitives exist before any reflection record is made
[[maybe_unused]] const CoreTypeTable& s_coreTypeTableAtLoad = GetCoreTypeTable();

}  // namespace

TypeInfo* MakePrimitiveInfo(CoreType coreType, const char* name) {
    switch (coreType) {
        case CT_string: throw std::runtime_error("Expected a primitive CoreType for MakePrimitiveInfo");
        case CT_bool: return MakeTyped<bool>(coreType, name);
        case CT_uint8: return MakeTyped<uint8_t>(coreType, name);
        case CT_int8: return MakeTyped<int8_t>(coreType, name);
        case CT_uint16: return MakeTyped<uint16_t>(coreType, name);
        case CT_int16: return MakeTyped<int16_t>(coreType, name);
        case CT_uint32: return MakeTyped<uint32_t>(coreType, name);
        case CT_int32: return MakeTyped<int32_t>(coreType, name);
        case CT_uint64: return MakeTyped<uint64_t>(coreType, name);
        case CT_int64: return MakeTyped<int64_t>(coreType, name);
        case CT_float: return MakeTyped<float>(coreType, name);
        case CT_double: return MakeTyped<double>(coreType, name);
        default: return nullptr;
    }
}

const TypeInfo* GetPrimitiveInfo(CoreType coreType) {
    if (coreType < 0 || coreType >= X_Count) throw std::runtime_error("Invalid CoreType for GetPrimitiveInfo");
    const TypeInfo* info = GetCoreTypeTable().primitives[coreType];
    if (!info) throw std::runtime_error("Not a primitive type");
    return info;
}

}  // namespace Typlex
