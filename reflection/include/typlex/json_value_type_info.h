#pragma once
// The JSON value kind (CT_other, "picojson_value"): a field that holds any JSON value and passes
// it through. Its JSON form is the value itself; its byte form is the value's compact JSON text
// in the byte form of std::string.
#include <typlex/json_value.h>
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

namespace Typlex::detail {

// A new JSON value type info, entered in the id registry with picojson::value; each call makes
// another object.
const TypeInfo* MakePicojsonValueTypeInfo();

}  // namespace Typlex::detail

template <>
struct TyplexTypeTraits<picojson::value> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo = Typlex::detail::MakePicojsonValueTypeInfo();
        return s_typeInfo;
    }
};
