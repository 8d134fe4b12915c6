#pragma once
// CityHash64 (version 1.1): the hash behind type ids, captured state and the debugger
// protocol version, so its values must never change.
#include <cstddef>
#include <cstdint>

namespace Typlex {

// CityHash64 v1.1 of `length` bytes at `data` (data may be null when length is 0).
uint64_t CityHash64(const char* data, size_t length);

}  // namespace Typlex
