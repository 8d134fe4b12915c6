#pragma once
// The item name of a value of a reflected enumeration.
#include <typlex/declare.h>
#include <typlex/enum_type_info.h>

namespace Typlex {

// Name of the first item of the reflected enumeration E that holds `value`, or "".
template <typename E>
const char* EnumItemName(E value) {
    const auto* info = static_cast<const EnumTypeInfo*>(TyplexTypeTraits<E>::GetTypeInfo());
    return detail::EnumToStringImpl(*info, detail::EnumBits(value));
}

}  // namespace Typlex
