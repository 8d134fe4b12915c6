#pragma once
// The kinds of reflected types.
#include <cstdint>

namespace Typlex {

// Kind of a type, stored in 32 bits; the values are part of the schema.
enum CoreType : int32_t {
    X_Invalid = 0,
    CT_string = 1,
    CT_bool = 2,
    CT_uint8 = 3,
    CT_int8 = 4,
    CT_uint16 = 5,
    CT_int16 = 6,
    CT_uint32 = 7,
    CT_int32 = 8,
    CT_uint64 = 9,
    CT_int64 = 10,
    CT_float = 11,
    CT_double = 12,
    CT_enum = 13,
    CT_array = 14,
    CT_matrix = 15,
    CT_struct = 16,
    CT_field = 17,
    CT_map = 18,
    CT_optional = 19,
    CT_variant = 20,
    CT_other = 21,
    X_Count = 22,
};

// The fixed-size integer and floating-point kinds (bool aside), contiguous in the schema's values.
constexpr bool IsNumber(CoreType type) { return type >= CT_uint8 && type <= CT_double; }


// Name of a kind ("Invalid", "string", "bool", ... "other"); throws std::runtime_error for X_Count
// and above (or a negative value).
const char* CoreTypeToString(CoreType coreType);

}  // namespace Typlex
