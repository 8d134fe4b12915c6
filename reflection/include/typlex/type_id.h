#pragma once
// Type ids: the 64-bit CityHash of a type's full name, stable across builds and processes.
#include <cstddef>
#include <cstdint>

namespace Typlex {

using TypeId = uint64_t;

// CityHash64 of the characters of `fullName` (zero terminated); "" hashes zero bytes.
TypeId ComputeTypeId(const char* fullName);

// CityHash64 of `length` bytes at `data`; throws std::runtime_error when length is 0.
uint64_t CalcHash64(const void* data, size_t length);

}  // namespace Typlex
