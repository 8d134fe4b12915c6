#pragma once
// Variant type infos (kind CT_variant): an object holds one of a fixed list of alternatives. JSON
// is {"ShortName": value}; bytes are the alternative's index in one byte, then its value.
// StdVariantTypeInfo serves std::variant.
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Typlex {

class VariantTypeInfo : public TypeInfo {
public:
    std::vector<const TypeInfo*> innerTypes;  // the alternatives; the position is the index
    bool isMemCopySafe = false;
    const RawPadding* rawPadding = nullptr;  // set with the memcpy-safe flag

    // Index of the held alternative; the size of innerTypes or more when none is held.
    virtual uint64_t GetInnerTypeIndex(const void* object) const = 0;
    // Address of the held alternative's value.
    virtual void* GetInnerObject(void* object) const = 0;
    const void* GetInnerObject(const void* object) const { return GetInnerObject(const_cast<void*>(object)); }
    // Makes the object hold alternative `index`: true when it already does or after replacing its
    // content by a default value of that alternative; false when it cannot.
    virtual bool TrySetInnerTypeIndex(void* object, uint64_t index) const = 0;

    bool IsMemCopySafe() const override { return isMemCopySafe; }
    // A raw copy must name one of the alternatives, and hold a valid raw copy of it.
    bool ChecksRawCopies() const override { return true; }
    bool IsValidRawCopy(const void* object) const override;
    // When memcpy-safe: the variant as a whole, whose unused bytes ClearRawPadding finds.
    const RawPadding* GetRawPadding() const override { return rawPadding; }
    // Zeroes in `copy`, a raw copy of `object`, the bytes that are neither the alternative index nor
    // a value byte of the held alternative. Needs the construct operation to locate the index; a
    // variant without one leaves the copy as it is.
    void ClearRawPadding(const void* object, unsigned char* copy) const;

    // Every operation below throws std::runtime_error "Invalid type index" for an object that
    // holds no alternative.
    void SetInner(const void* source, void* destination) const override;
    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    void SerializeInner(const void* object, picojson::value& json) const override;
    // Input that names no alternative or is no one-member object is reported (one issue) and
    // leaves the object unchanged.
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override;
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    // An index byte past the alternatives is reported and refused (false, object unchanged).
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
    // The common schema keys, then "innerTypes" (when any) and "isMemCopySafe".
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;

private:
    // The held alternative's index; throws "Invalid type index" when none is held.
    uint64_t HeldIndex(const void* object) const;
    // Finds the bytes of an object that hold the alternative index.
    void FindIndexBytes() const;

    mutable std::once_flag _indexBytesFound;
    mutable std::vector<uint64_t> _indexBytes;  // offsets, ascending; empty when not known
};

namespace detail {

// Completes a variant type info whose innerTypes are filled: names `name<A,B,...>`, kind, size,
// alignment, id, and the memcpy-safe flag (`isMemCopySafe` and every alternative's). Throws
// std::runtime_error for an empty list or 256 alternatives and more, and for names past 255
// characters. The id is not entered in the id registry.
void InitVariantTypeInfo(VariantTypeInfo& info, const char* name, uint64_t sizeInBytes, uint64_t alignment,
                         bool isMemCopySafe);

}  // namespace detail

// The variant kind over std::variant<Alternatives...>.
template <typename... Alternatives>
class StdVariantTypeInfo final : public VariantTypeInfo {
public:
    using Variant = std::variant<Alternatives...>;
    using VariantTypeInfo::GetInnerObject;

    uint64_t GetInnerTypeIndex(const void* object) const override {
        // the valueless state's index converts to the largest value, past every alternative
        return uint64_t(static_cast<const Variant*>(object)->index());
    }

    // every alternative's value starts at the variant's own address
    void* GetInnerObject(void* object) const override { return object; }

    bool TrySetInnerTypeIndex(void* object, uint64_t index) const override {
        if (index == GetInnerTypeIndex(object)) return true;
        if (index >= sizeof...(Alternatives)) return false;
        return kEmplaceDefault[index](*static_cast<Variant*>(object));
    }

    // Entry i replaces the content by a default alternative i; false when it has no default.
    static constexpr std::array<bool (*)(Variant&), sizeof...(Alternatives)> kEmplaceDefault =
        []<size_t... I>(std::index_sequence<I...>) {
            return std::array<bool (*)(Variant&), sizeof...(Alternatives)>{[](Variant& variant) {
                if constexpr (std::is_default_constructible_v<std::variant_alternative_t<I, Variant>>) {
                    variant.template emplace<I>();
                    return true;
                } else {
                    return false;
                }
            }...};
        }(std::index_sequence_for<Alternatives...>{});
};

namespace detail {

template <typename... Alternatives>
const TypeInfo* MakeStdVariantTypeInfo() {
    using Variant = std::variant<Alternatives...>;
    auto info = std::make_unique<StdVariantTypeInfo<Alternatives...>>();
    info->innerTypes = {TyplexTypeTraits<Alternatives>::GetTypeInfo()...};
    InitVariantTypeInfo(*info, "std::variant", sizeof(Variant), alignof(Variant),
                        std::is_trivially_copyable_v<Variant>);
    InitTypeInfoFunctionPointers<Variant>(*info);
    return info.release();
}

}  // namespace detail

}  // namespace Typlex

template <typename... Alternatives>
struct TyplexTypeTraits<std::variant<Alternatives...>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo = Typlex::detail::MakeStdVariantTypeInfo<Alternatives...>();
        return s_typeInfo;
    }
};
