#pragma once
// Full names of types made from other types: template instances and composed kinds. Names are
// part of the persistent formats (ids are their hashes) and hold 1 to 255 characters.
#include <typlex/enum_type_info.h>
#include <typlex/type_traits.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace Typlex {

// A non-type template argument, a value of a reflected enumeration, in an argument list of
// AppendTemplateArgStr.
template <auto V>
struct TemplateValue {
    static_assert(std::is_enum_v<decltype(V)>, "non-type template arguments must be reflected enumerations");
};

namespace detail {

// The six texts joined, as a new array that lives for the process; throws std::runtime_error "Type
// name is too long" when the result would be empty or longer than 255 characters.
const char* MakeTypeName(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f);

// "name<args>" with one trailing ',' of `args` dropped; throws std::runtime_error "Missing type
// name" or "Missing template argument list" for null or empty texts.
const char* MakeTemplateTypeName(const char* name, const char* args);

// Appends the name of the first item of `info` with `value` (qualified by the enumeration's full
// name, or by its namespace only); returns text's characters. Throws std::runtime_error when no
// item has the value.
const char* AppendTemplateArgStr_EnumValue(const EnumTypeInfo& info, uint64_t value, bool qualified,
                                           std::string& text);

template <typename Arg>
struct TemplateArgText {
    static void Append(std::string& text) {
        text += TyplexTypeTraits<Arg>::GetTypeInfo()->nameWithNamespace;
        text += ',';
    }
};

template <auto V>
struct TemplateArgText<TemplateValue<V>> {
    static void Append(std::string& text) {
        using E = decltype(V);
        const auto* info = static_cast<const EnumTypeInfo*>(TyplexTypeTraits<E>::GetTypeInfo());
        AppendTemplateArgStr_EnumValue(*info, uint64_t(std::underlying_type_t<E>(V)), true, text);
        text += ',';
    }
};

// Appends each argument's text and ',': a type its full name (making its type info if needed), a
// TemplateValue the qualified name of its enumeration item.
template <typename... Args>
void AppendTemplateArgStr(std::string& text) {
    (TemplateArgText<Args>::Append(text), ...);
}

}  // namespace detail

}  // namespace Typlex
