/*
 * Moves objects to and from JSON text and files, using a type description to fill or read a
 * picojson tree. Loading parses the text first, then sets a memory budget in proportion to its
 * length, and only then deserializes into the object. The budget is kept per thread, and readers
 * draw on it through TakeJsonMemory before they size anything. Failures are reported and counted
 * in `issues`.
 */
#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/json_trace.h>
#include <typlex/json_value.h>

#include "report.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Typlex {

// For a do-not-serialize type `json` keeps what the caller put in it.
void TypeInfo::Serialize(const void* object, picojson::value& json) const {
    if (HasAttribute(Attribute_DoNotSerialize::GetTypeId())) return;
    SerializeInner(object, json);
}

// Turns a std::runtime_error from the readers into one more issue; other exceptions pass through.
// Parts of the object written before the throw keep their new values.
void TypeInfo::Deserialize(const picojson::value& json, void* object, DeserializeFlags flags, int& issues) const {
    issues = 0;
    if (HasAttribute(Attribute_DoNotSerialize::GetTypeId())) return;
    try {
        DeserializeInner(json, object, flags, issues);
    } catch (const std::runtime_error& error) {
        detail::NoteJsonFailure(error, this, &json);
        TYPLEX_REPORT(Error, "Failure while deserializing type '%s': %s",
                      nameWithNamespace ? nameWithNamespace : "(unknown)", error.what());
        ++issues;
    }
}

namespace detail {

namespace {

thread_local JsonMemoryBound::State t_jsonMemory;

}  // namespace

// Saves the enclosing budget so that loads can nest; the destructor restores it, and what the
// inner load took is not charged to the outer one. The division guards the product against
// overflow.
JsonMemoryBound::JsonMemoryBound(uint64_t numCharacters) : _outer(t_jsonMemory) {
    const uint64_t proportional = numCharacters > UINT64_MAX / kJsonMemoryPerCharacter
                                      ? UINT64_MAX
                                      : numCharacters * kJsonMemoryPerCharacter;
    const uint64_t limit = std::max(proportional, kJsonMemoryFloor);
    t_jsonMemory = {numCharacters, limit, limit, true};
}

JsonMemoryBound::~JsonMemoryBound() { t_jsonMemory = _outer; }

bool TakeJsonMemory(uint64_t numElements, uint64_t elementSize, const char* what) {
    JsonMemoryBound::State& state = t_jsonMemory;
    if (!state.active) return true;
    const uint64_t size = std::max<uint64_t>(elementSize, 1);
    // Dividing avoids overflow in numElements * size. With 100 bytes left and elements of 8, 12
    // pass and leave 4, while 13 are refused and take nothing. Elements of size 0 count as one
    // byte.
    if (numElements <= state.left / size) {
        state.left -= numElements * size;
        return true;
    }
    TYPLEX_REPORT(Error,
                  "Refusing a JSON %s of %zu elements of %zu bytes: a read of %zu characters of text sizes at most "
                  "%zu bytes (%zu left).",
                  what, size_t(numElements), size_t(size), size_t(state.numCharacters), size_t(state.limit),
                  size_t(state.left));
    return false;
}

// Returns an empty string on success. When the quick reader declines, picojson reads the whole
// text again, and its result and error message count.
std::string ParseJson(std::string_view text, picojson::value& json) {
    if (QuickReadJson(text, json)) return std::string();
    return ParseJsonWithPicojson(text, json);
}

std::string SaveToJsonString(const void* object, const TypeInfo& type, bool pretty) {
    picojson::value json;
    type.Serialize(object, json);
    return json.serialize(pretty);
}

void LoadFromJsonString(void* object, const TypeInfo& type, std::string_view text, DeserializeFlags flags,
                        int& issues) {
    issues = 0;
    picojson::value json;
    const std::string error = ParseJson(text, json);
    if (!error.empty()) {
        TYPLEX_REPORT(Error, "Attempting to parse malformed JSON.\n  error: %s\n", error.c_str());
        issues = 1;
        return;
    }
    // Must be a named local: it holds the budget until the function returns, so it covers the
    // whole Deserialize call.
    const JsonMemoryBound bound(text.size());
    type.Deserialize(json, object, flags, issues);
}

bool SaveToJsonFile(const void* object, const TypeInfo& type, const std::string& path, bool reportFailure) {
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file) {
        if (reportFailure) TYPLEX_REPORT(Error, "Failed to open JSON file for writing: %s", path.c_str());
        return false;
    }
    // Starts as an empty object, so a do-not-serialize type yields {} in the file, where
    // SaveToJsonString starts from null.
    picojson::value json{picojson::object()};
    type.Serialize(object, json);
    file << json.serialize(true);
    return true;
}

// False means the file could not be opened or parsed, and the object is then untouched. True can
// still come with issues, so callers need to look at both.
bool LoadFromJsonFile(void* object, const TypeInfo& type, const std::string& path, DeserializeFlags flags,
                      int& issues) {
    issues = 0;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        TYPLEX_REPORT(Error, "Failed to open JSON file for reading: %s", path.c_str());
        issues = 1;
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    file.close();
    picojson::value json;
    const std::string error = ParseJson(text, json);
    if (!error.empty()) {
        TYPLEX_REPORT(Error, "Attempting to parse malformed JSON.\n  file: %s\n  error: %s\n", path.c_str(),
                      error.c_str());
        issues = 1;
        return false;
    }
    const JsonMemoryBound bound(text.size());
    type.Deserialize(json, object, flags, issues);
    if (HasFlag(flags, DeserializeFlags::ReportMissingFields | DeserializeFlags::ReportUnknownFields) && issues > 0)
        TYPLEX_REPORT(Warning, "%d issues detected while deserializing from JSON file: %s", issues, path.c_str());
    return true;
}

}  // namespace detail

}  // namespace Typlex
