#pragma once
// The eleven scalar kinds (bool, 8- to 64-bit integers, float, double): one type info each,
// made when the library loads.
#include <typlex/type_info.h>

#include <cstdint>
#include <type_traits>

namespace Typlex {

// The primitive type info of a kind; throws std::runtime_error "Invalid CoreType for
// GetPrimitiveInfo" for X_Count and above, "Not a primitive type" for a non-primitive kind.
const TypeInfo* GetPrimitiveInfo(CoreType coreType);

// A new primitive type info named `name`, entered in the id registry; null for a non-primitive
// kind, std::runtime_error for CT_string.
TypeInfo* MakePrimitiveInfo(CoreType coreType, const char* name);

// Kind of a native scalar type, X_Invalid for any other type.
template <typename T>
constexpr CoreType PrimitiveCoreTypeOf() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) return CT_bool;
    else if constexpr (std::is_same_v<U, float>) return CT_float;
    else if constexpr (std::is_same_v<U, double>) return CT_double;
    else if constexpr (std::is_integral_v<U> && !std::is_same_v<U, char> && sizeof(U) <= 8) {
        constexpr bool isSigned = std::is_signed_v<U>;
        if constexpr (sizeof(U) == 1) return isSigned ? CT_int8 : CT_uint8;
        else if constexpr (sizeof(U) == 2) return isSigned ? CT_int16 : CT_uint16;
        else if constexpr (sizeof(U) == 4) return isSigned ? CT_int32 : CT_uint32;
        else return isSigned ? CT_int64 : CT_uint64;
    } else return X_Invalid;
}

}  // namespace Typlex
