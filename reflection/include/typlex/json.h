#pragma once
// JSON text and file front ends of the JSON form. Problems of the input are logged as
// "[Typlex] " lines and counted in `issues`; objects are read in place, field by field.
#include <typlex/type_info.h>

#include <string>
#include <string_view>

namespace Typlex::detail {

// Parses the first JSON value of `text` into `json`; the error text, empty on success. Never
// throws for the text: a number beyond the range of double is an error like any other.
std::string ParseJson(std::string_view text, picojson::value& json);

// JSON text of the object: compact, or picojson's indented layout when `pretty`; "null" for a
// do-not-serialize type. Throws std::overflow_error "json: !finite" for a non-finite number.
std::string SaveToJsonString(const void* object, const TypeInfo& type, bool pretty);

// Reads the first JSON value of `text` into the object; malformed text is reported (count 1) and
// leaves the object untouched.
void LoadFromJsonString(void* object, const TypeInfo& type, std::string_view text, DeserializeFlags flags,
                        int& issues);

// Writes the object's indented JSON to `path`; false when the file cannot be opened (reported
// when `reportFailure`).
bool SaveToJsonFile(const void* object, const TypeInfo& type, const std::string& path, bool reportFailure);

// Reads the object from the JSON file at `path`; false (count 1, object untouched) when the file
// cannot be opened or is malformed, true otherwise, also when issues were counted.
bool LoadFromJsonFile(void* object, const TypeInfo& type, const std::string& path, DeserializeFlags flags,
                      int& issues);

}  // namespace Typlex::detail
