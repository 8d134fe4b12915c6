#pragma once
// The reflected records that the fuzz targets read from outside bytes and JSON: the engine's
// records, and one record of the container kinds (maps, pairs, variants, optionals, JSON values,
// bit vectors, matrices, memcpy-safe blocks with bools) that no engine record holds all at once.
#include <typlex/type_info.h>

#include <tavik/span.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavik::fuzz {

struct RecordEntry {
    const char* name;                     // used in seed file names
    const Typlex::TypeInfo* (*typeInfo)();
};

// The records, in a fixed order: an input's first byte picks one (modulo the count).
Span<const RecordEntry> Records();

// The debugger protocol's messages, in a fixed order.
Span<const RecordEntry> DebuggerMessages();

// An object made and deleted through its type info.
struct ObjectDeleter {
    const Typlex::TypeInfo* type;
    void operator()(void* object) const { type->Delete(object); }
};
using Object = std::unique_ptr<void, ObjectDeleter>;
inline Object NewObject(const Typlex::TypeInfo& type) { return Object(type.New(), ObjectDeleter{&type}); }

// Byte form of the object (empty when the writer refuses it).
std::vector<uint8_t> ToBytes(const Typlex::TypeInfo& type, const void* object);

// Stops the run with a finding when `condition` is false.
void Require(bool condition, const char* what);

}  // namespace tavik::fuzz
