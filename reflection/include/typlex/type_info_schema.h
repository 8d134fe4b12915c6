#pragma once
// The type-info schema: one JSON object whose keys are the full names of the described types and
// whose values are their entries. picojson keeps keys in byte order, so the text depends only on
// the set of types described, never on the order of description; its hash versions protocols.
// Numbers are whole JSON integers, ids and enum values 16 lower-case hexadecimal digits.
#include <typlex/json_value.h>
#include <typlex/type_info.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Typlex {

// One schema of the `count` types of `list`, compact or indented; {} for none. Throws
// std::runtime_error "Null input array" for a null list with a count, "Null input" at a null entry.
std::string TypeInfoListToJson(const TypeInfo* const* list, size_t count, bool pretty);

namespace detail {

// Helpers of the kinds' SerializeTypeInfoImpl. `entry` is the JSON object of the type described.

// A reference to `type`: its full name as a JSON string, after describing it into `root`; JSON
// null (nothing described) for a null type.
picojson::value SchemaReference(const TypeInfo* type, picojson::value& root);
// `value` as 16 lower-case hexadecimal digits, most significant first.
std::string SchemaHex(uint64_t value);
// A whole JSON number.
picojson::value SchemaNumber(uint64_t value);
// Sets entry["attributes"] to the JSON object of the attributes of `list` (key: the attribute's
// type name, value: its JSON form, {} for a do-not-serialize attribute type), describing each
// attribute's type into `root`; leaves `entry` alone when no entry holds an attribute.
void AddSchemaAttributes(const AttributeList& list, picojson::object& entry, picojson::value& root);

}  // namespace detail

}  // namespace Typlex
