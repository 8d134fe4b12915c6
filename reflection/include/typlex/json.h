#pragma once
// JSON text and file front ends of the JSON form. Problems of the input are logged as
// "[Typlex] " lines and counted in `issues`; objects are read in place, field by field.
#include <typlex/type_info.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Typlex::detail {

// The storage a read of JSON text may give the arrays, matrices and maps it sizes, their elements
// counted by their size in memory: 32 bytes per character of the text, and 16 MiB whatever the
// text. A small text may hold many empty records ("{}" is two characters), each of which may take
// kilobytes, so that the count alone, bounded by the text, does not bound the memory.
inline constexpr uint64_t kJsonMemoryPerCharacter = 32;
inline constexpr uint64_t kJsonMemoryFloor = uint64_t(1) << 24;

// Bounds the reads of JSON on this thread by the text of `numCharacters` while it lives; the text
// entry points below hold one. An outer bound is restored when an inner one ends.
class JsonMemoryBound {
public:
    explicit JsonMemoryBound(uint64_t numCharacters);
    ~JsonMemoryBound();
    JsonMemoryBound(const JsonMemoryBound&) = delete;
    JsonMemoryBound& operator=(const JsonMemoryBound&) = delete;

    // what a bound holds: the text's length, the storage it allows and what is left of it
    struct State {
        uint64_t numCharacters = 0;
        uint64_t limit = 0;
        uint64_t left = 0;
        bool active = false;
    };

private:
    State _outer;
};

// Takes `numElements` x `elementSize` bytes of the bound of the read in progress; false, with
// nothing taken and the refusal reported as an error naming `what`, beyond it. True when no bound
// is held.
bool TakeJsonMemory(uint64_t numElements, uint64_t elementSize, const char* what);

// The deepest nesting of arrays and objects, counted together, that a read of JSON text takes:
// deeper text is refused before it can exhaust the stack of the readers, which recurse.
inline constexpr int kJsonMaxDepth = 128;
// The most characters of the input an error text quotes.
inline constexpr size_t kJsonExcerptCharacters = 40;

// Parses `text`, one JSON value with nothing but white space around it, into `json`; the error
// text, empty on success (`json` is left untouched otherwise). Refused: malformed text, a number
// beyond the range of double, nesting deeper than kJsonMaxDepth ("nesting depth 129 exceeds the
// limit of 128 arrays and objects at line 1, column 129"), a key given twice in one object
// ("duplicate key \"k\" at line 1, column 14", the place of its second value) and text after the
// value ("text after the JSON value at line 1, column 4 near: {}"). Never throws for the text; quotes at most
// kJsonExcerptCharacters of it.
std::string ParseJson(std::string_view text, picojson::value& json);

// ParseJson through picojson's grammar alone, without the quick reader: the reference the quick
// reader's values are checked against, and the source of every error text.
std::string ParseJsonWithPicojson(std::string_view text, picojson::value& json);

// The quick reader ParseJson tries first: reads `text` into `json` and returns true, with the
// very value ParseJsonWithPicojson would give; returns false, leaving `json` untouched, for any
// text it does not take (whatever ParseJsonWithPicojson refuses, \u escapes, numbers beyond
// int64 or in picojson's lenient forms such as leading zeros, nesting deeper than 64), which
// ParseJsonWithPicojson then reads.
bool QuickReadJson(std::string_view text, picojson::value& json);

// The start of `text` as an error text quotes it: up to its first line end, control characters
// left out, cut to kJsonExcerptCharacters with "..." after.
std::string JsonExcerpt(std::string_view text);

// The JSON form of a float or double infinity, which JSON numbers cannot hold: these strings, and
// only these, are read back by float and double readers (any other string stays a type mismatch).
inline constexpr const char* kJsonInfinity = "inf";
inline constexpr const char* kJsonNegativeInfinity = "-inf";

// JSON text of the object: compact, or picojson's indented layout when `pretty`; "null" for a
// do-not-serialize type. An infinity is written as kJsonInfinity or kJsonNegativeInfinity; throws
// std::overflow_error "json: !finite" for a NaN.
std::string SaveToJsonString(const void* object, const TypeInfo& type, bool pretty);

// Reads the JSON value of `text` into the object; text ParseJson refuses is reported (count 1)
// and leaves the object untouched.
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
