#include "enum_value_set.h"

#include <typlex/enum_type_info.h>
#include <typlex/primitive_type_info.h>

#include <immintrin.h>

#include <algorithm>
#include <climits>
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

uint32_t GreatestLane(__m256i lanes) {
    alignas(32) uint32_t stored[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(stored), lanes);
    return *std::max_element(stored, stored + 8);
}

// Whether the `count` 32-bit values at `values`, `stride` bytes apart, less `lowest` (wrapping) all
// lie within `span`: eight values a load or a gather, the greatest distance kept per lane.
bool AllWithin32(const uint8_t* values, uint64_t stride, uint64_t count, uint32_t lowest, uint32_t span) {
    uint64_t i = 0;
    uint32_t most = 0;
    if (count != 0 && (stride == 4 || stride == 8 || stride == 16 || stride == 32)) {
        // values that lie a few words apart: 32 bytes a load, the words between them masked out
        // (gathers cost several times as much)
        const __m256i lane = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
        const __m256i isValue =
            _mm256_cmpeq_epi32(_mm256_and_si256(lane, _mm256_set1_epi32(int32_t(stride - 1))), _mm256_setzero_si256());
        const __m256i low = _mm256_set1_epi32(int32_t(lowest));
        __m256i far = _mm256_setzero_si256();
        // loads stay within the values' bytes, up to the last value's end
        const uint64_t numBytes = (count - 1) * stride + sizeof(uint32_t);
        const uint64_t perLoad = 32 / stride;
        for (; i * stride + 32 <= numBytes; i += perLoad) {
            const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i * stride));
            far = _mm256_max_epu32(far, _mm256_and_si256(_mm256_sub_epi32(value, low), isValue));
        }
        most = GreatestLane(far);
    } else if (stride <= uint64_t(INT32_MAX) / 8) {
        const __m256i at =
            _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(int32_t(stride)));
        const __m256i low = _mm256_set1_epi32(int32_t(lowest));
        __m256i far = _mm256_setzero_si256();
        for (; i + 8 <= count; i += 8) {
            const __m256i value = _mm256_i32gather_epi32(reinterpret_cast<const int*>(values + i * stride), at, 1);
            far = _mm256_max_epu32(far, _mm256_sub_epi32(value, low));
        }
        most = GreatestLane(far);
    }
    for (; i < count; ++i) {
        uint32_t value;
        std::memcpy(&value, values + i * stride, sizeof(value));
        most = std::max(most, value - lowest);
    }
    return most <= span;
}

}  // namespace

std::unique_ptr<const EnumValueSet> EnumValueSet::Of(const TypeInfo& type) {
    if (!IsBuiltEnum(type)) return nullptr;
    const auto& info = static_cast<const EnumTypeInfo&>(type);
    const TypeInfo* inner = info.innerType;
    // the values are read as the integer primitive's ToUInt64 reads them
    if (info.items.empty() || !inner || inner->coreType < CT_uint8 || inner->coreType > CT_int64) return nullptr;
    const TypeInfo& primitive = *GetPrimitiveInfo(inner->coreType);
    if (typeid(*inner) != typeid(primitive) || inner->sizeInBytes != type.sizeInBytes) return nullptr;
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
            // a value of 32 bits lies in the span exactly when its 32-bit distance from the lowest does
            if constexpr (sizeof(T) == sizeof(uint32_t))
                return AllWithin32(values, stride, count, uint32_t(lowest), uint32_t(span));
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
