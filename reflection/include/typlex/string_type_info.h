#pragma once
// The string kind (CT_string): text that other code reads and replaces without knowing which
// string class holds it. Every string class writes the same JSON form (a JSON string) and byte
// form (64-bit length, then the characters), so a value saved from one loads into another.
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

namespace Typlex {

class StringTypeInfo : public TypeInfo {
public:
    bool isNullTerminated = true;  // a zero character follows the text in memory
    bool isReadOnly = false;

    // The text of the string at `object`: a view of its own characters, no copy.
    virtual std::string_view GetStringView(const void* object) const = 0;
    // Replaces the text of the string at `object` with a copy of `text` (which may view that
    // string itself); always true.
    virtual bool SetFromStringView(void* object, std::string_view text) const = 0;

    // Any text is valid; no attribute applies.
    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    // A JSON string of every character up to the length, zero characters included.
    void SerializeInner(const void* object, picojson::value& json) const override;
    // The 64-bit length, then the characters: one write each, the second only when the first
    // succeeded.
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    // The common schema keys, then `isNullTerminated` and `isReadOnly`.
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;
};

namespace detail {

// Fills the fields of a new string type info for `type`: kind CT_string, size, alignment, names
// from `fullName` (kept, not copied), lifetime operations of S; then enters the id.
void InitStringTypeInfo(StringTypeInfo& info, const char* fullName, const std::type_info& type, uint64_t sizeInBytes,
                        uint64_t alignment);

template <typename S>
void InitStringTypeInfoOf(StringTypeInfo& info, const char* fullName) {
    InitStringTypeInfo(info, fullName, typeid(S), sizeof(S), alignof(S));
    InitTypeInfoFunctionPointers<S>(info);
}

}  // namespace detail

}  // namespace Typlex

// "std::string", short name "string".
template <>
struct TyplexTypeTraits<std::string> {
    static const Typlex::TypeInfo* GetTypeInfo();
};
