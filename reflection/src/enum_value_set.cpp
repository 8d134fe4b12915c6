#include "enum_value_set.h"

#include <typlex/enum_type_info.h>
#include <typlex/primitive_type_info.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <typeinfo>

namespace Typlex::detail {

namespace {

// values within 4096 of each other take a bitset of 512 bytes
constexpr uint64_t kMostBits = 4096;

bool IsSignedInteger(CoreType type) {
    return type == CT_int8 || type == CT_int16 || type == CT_int32 || type == CT_int64;
}

// Whether `value` is what some integer of `width` bytes reads as, extended to 64 bits as the
// primitives' ToUInt64 extends it.
bool IsExtension(uint64_t value, uint64_t width, bool isSigned) {
    if (width == sizeof(uint64_t)) return true;
    const uint64_t bits = 8 * width;
    if (!isSigned) return value >> bits == 0;
    const int64_t half = int64_t{1} << (bits - 1);
    return -half <= int64_t(value) && int64_t(value) < half;
}

template <typename T>
uint64_t ExtendedAt(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    if constexpr (std::is_signed_v<T>) return uint64_t(int64_t(value));
    else return uint64_t(value);
}

}  // namespace

std::unique_ptr<const EnumValueSet> EnumValueSet::Of(const TypeInfo& type) {
    if (!IsBuiltEnum(type)) return nullptr;
    const auto& info = static_cast<const EnumTypeInfo&>(type);
    const TypeInfo* inner = info.innerType;
    // the values are read as the integer primitive's ToUInt64 reads them
    if (info.items.empty() || !inner || inner->coreType < CT_uint8 || inner->coreType > CT_int64 ||
        typeid(*inner) != typeid(*GetPrimitiveInfo(inner->coreType)) || inner->sizeInBytes != type.sizeInBytes)
        return nullptr;
    const bool isSigned = IsSignedInteger(inner->coreType);
    // an item whose value no integer of the width reads as names no bytes
    std::vector<uint64_t> values;
    for (const EnumItem& item : info.items)
        if (IsExtension(item.value, type.sizeInBytes, isSigned)) values.push_back(item.value);
    return std::unique_ptr<const EnumValueSet>(new EnumValueSet(type, isSigned, std::move(values)));
}

EnumValueSet::EnumValueSet(const TypeInfo& type, bool isSigned, std::vector<uint64_t> values)
    : _type(type), _width(uint8_t(type.sizeInBytes)), _signed(isSigned) {
    // no value: an empty table, which names no bytes
    if (values.empty()) return;
    std::sort(values.begin(), values.end(),
              [&](uint64_t a, uint64_t b) { return isSigned ? int64_t(a) < int64_t(b) : a < b; });
    values.erase(std::unique(values.begin(), values.end()), values.end());
    _lowest = values.front();
    _span = values.back() - _lowest;
    if (_span == values.size() - 1) {
        _kind = Kind::Range;
        return;
    }
    for (uint64_t& value : values) value -= _lowest;
    if (_span < kMostBits) {
        _kind = Kind::Bits;
        _bits.assign((_span + 2 + 63) / 64, 0);
        for (const uint64_t value : values) _bits[value / 64] |= uint64_t{1} << (value % 64);
        return;
    }
    _sorted = std::move(values);
}

template <typename T>
bool EnumValueSet::AllNamedAs(const uint8_t* values, uint64_t stride, uint64_t count) const {
    const uint64_t lowest = _lowest;
    const uint64_t span = _span;
    switch (_kind) {
        case Kind::Range: {
            // no branch per value: whether any lies past the span is gathered over all
            bool outside = false;
            for (uint64_t i = 0; i < count; ++i) outside |= ExtendedAt<T>(values + i * stride) - lowest > span;
            return !outside;
        }
        case Kind::Bits: {
            // a value past the span reads the clear bit after it
            const uint64_t* bits = _bits.data();
            uint64_t missing = 0;
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t at = std::min(ExtendedAt<T>(values + i * stride) - lowest, span + 1);
                missing |= ~bits[at / 64] >> (at % 64);
            }
            return (missing & 1) == 0;
        }
        case Kind::Table:
            for (uint64_t i = 0; i < count; ++i)
                if (!std::binary_search(_sorted.begin(), _sorted.end(), ExtendedAt<T>(values + i * stride) - lowest))
                    return false;
            return true;
    }
    return false;
}

bool EnumValueSet::AllNamed(const uint8_t* values, uint64_t stride, uint64_t count) const {
    switch (_width) {
        case 1: return _signed ? AllNamedAs<int8_t>(values, stride, count) : AllNamedAs<uint8_t>(values, stride, count);
        case 2: return _signed ? AllNamedAs<int16_t>(values, stride, count) : AllNamedAs<uint16_t>(values, stride, count);
        case 4: return _signed ? AllNamedAs<int32_t>(values, stride, count) : AllNamedAs<uint32_t>(values, stride, count);
        default: return _signed ? AllNamedAs<int64_t>(values, stride, count) : AllNamedAs<uint64_t>(values, stride, count);
    }
}

}  // namespace Typlex::detail
