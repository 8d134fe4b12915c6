/*
 * Maps a CoreType to its fixed lowercase name, and throws for a value outside the table.
 */
#include <typlex/core_type.h>

#include <stdexcept>

namespace Typlex {

const char* CoreTypeToString(CoreType coreType) {
    // Indexed by the enumerator's value, so the order must match CoreType; a forgotten name would
    // leave a null at the end.
    static constexpr const char* kNames[X_Count] = {
        "Invalid", "string", "bool",   "uint8", "int8",   "uint16", "int16", "uint32",   "int32",   "uint64",  "int64",
        "float",   "double", "enum",   "array", "matrix", "struct", "field", "map",      "optional", "variant", "other",
    };
    if (coreType < 0 || coreType >= X_Count) throw std::runtime_error("Invalid CoreType for CoreTypeToString");
    return kNames[coreType];
}

}  // namespace Typlex
