/*
 * Records where in a JSON document a read went wrong and puts the failure into words. A
 * JsonReadTrace makes itself the current trace of its thread, JsonPathStep objects append to its
 * path as the read descends, and the Note functions turn that path into a place, a record and a
 * key. Without a current trace the steps and notes do nothing. A trace keeps the first problem it
 * is given, and a thrown failure is reworded when the JSON value cannot suit the type being read.
 */
#include <typlex/json.h>
#include <typlex/json_trace.h>
#include <typlex/json_value.h>

#include <typlex/array_type_info.h>
#include <typlex/enum_type_info.h>
#include <typlex/optional_type_info.h>

#include <cstdint>
#include <string>

namespace Typlex::detail {

namespace {

// The innermost live trace of this thread, null while none exists; traces on other threads are not
// seen.
thread_local JsonReadTrace* t_trace = nullptr;

const char* TypeName(const TypeInfo& type) { return type.nameWithNamespace ? type.nameWithNamespace : "(unknown)"; }

// The range of an integer kind narrower than 64 bits, as its reader takes it; false for the
// others (int64 and uint64 take every JSON integer: a uint64 is written from 2^63 on as negative).
bool NarrowIntegerRange(CoreType type, int64_t& low, int64_t& high) {
    // `low` and `high` are left unset when the result is false, so callers test the result before
    // using them.
    switch (type) {
        case CT_uint8: low = 0, high = UINT8_MAX; return true;
        case CT_int8: low = INT8_MIN, high = INT8_MAX; return true;
        case CT_uint16: low = 0, high = UINT16_MAX; return true;
        case CT_int16: low = INT16_MIN, high = INT16_MAX; return true;
        case CT_uint32: low = 0, high = UINT32_MAX; return true;
        case CT_int32: low = INT32_MIN, high = INT32_MAX; return true;
        default: return false;
    }
}

bool IsFloat(CoreType type) { return type == CT_float || type == CT_double; }

// What a value of `type` looks like in JSON, empty when any value may do.
std::string Expected(const TypeInfo& type) {
    // The inner type's phrase is extended: an optional int8 gives "an integer in [-128, 127] or
    // null". An inner type that takes any value stays empty, since null is then nothing special.
    if (type.coreType == CT_optional) {
        const std::string inner = Expected(*static_cast<const OptionalTypeInfo&>(type).innerType);
        return inner.empty() ? inner : inner + " or null";
    }
    if (type.coreType == CT_bool) return "true or false";
    if (IsFloat(type.coreType)) return "a number";
    if (IsNumber(type.coreType)) {
        int64_t low, high;
        if (!NarrowIntegerRange(type.coreType, low, high)) return "an integer";
        return "an integer in [" + std::to_string(low) + ", " + std::to_string(high) + "]";
    }
    if (type.coreType == CT_string || type.coreType == CT_enum) return "a string";
    if (type.coreType == CT_array || type.coreType == CT_matrix) return "an array";
    if (type.coreType == CT_struct || type.coreType == CT_map || type.coreType == CT_variant) return "an object";
    return "";
}

// Goes with Expected: a type for which that gives an empty text fits every value here. An enum
// also fits an integer, although Expected names just a string, so a failure on an integer keeps
// the reader's own message.
bool Fits(const TypeInfo& type, const picojson::value& json) {
    if (type.coreType == CT_optional)
        return json.is<picojson::null>() || Fits(*static_cast<const OptionalTypeInfo&>(type).innerType, json);
    if (type.coreType == CT_bool) return json.is<bool>();
    // a number beyond the float range keeps its reader's own message
    if (IsFloat(type.coreType))
        return json.is<double>() || (json.is<std::string>() && (json.get<std::string>() == kJsonInfinity ||
                                                                 json.get<std::string>() == kJsonNegativeInfinity));
    if (IsNumber(type.coreType)) {
        // A number held as a double does not fit, whatever its value; an int64 of 300 passes this
        // test but fails the range of a uint8, 0 to 255.
        if (!json.is<int64_t>()) return false;
        int64_t low, high;
        const int64_t value = json.get<int64_t>();
        return !NarrowIntegerRange(type.coreType, low, high) || (low <= value && value <= high);
    }
    if (type.coreType == CT_string) return json.is<std::string>();
    if (type.coreType == CT_enum) return json.is<std::string>() || json.is<int64_t>();
    if (type.coreType == CT_array || type.coreType == CT_matrix) return json.is<picojson::array>();
    if (type.coreType == CT_struct || type.coreType == CT_map || type.coreType == CT_variant)
        return json.is<picojson::object>();
    return true;
}

std::string Found(const picojson::value& json) {
    if (json.is<picojson::null>()) return "null";
    if (json.is<bool>()) return json.get<bool>() ? "true" : "false";
    // picojson answers is<double>() with true for an int64 as well, so integers are worded here
    // too.
    if (json.is<double>()) return "the number " + json.serialize();
    if (json.is<picojson::array>()) return "an array";
    if (json.is<picojson::object>()) return "an object";
    std::string text = json.serialize();
    // The serialized text includes its quotes. A longer one keeps 36 characters and gains three
    // dots and a closing quote, which makes 40 in all.
    if (text.size() > 40) text = text.substr(0, 36) + "...\"";
    return "the string " + text;
}

}  // namespace

// Traces nest: the one current before is remembered and comes back in the destructor. They must
// therefore end in reverse order of their start, on the thread that made them.
JsonReadTrace::JsonReadTrace(const TypeInfo& root) : _root(root), _outer(t_trace) { t_trace = this; }

JsonReadTrace::~JsonReadTrace() { t_trace = _outer; }

// Steps a, [2], b, [0] without a `record` give the place "a[2]" and the key "b[0]", with the
// record that holds b. With a `record`, the whole path is the place and `key`, which must then not
// be null, is the key inside it.
void JsonReadTrace::Note(const std::vector<Step>& steps, const TypeInfo* record, const char* key, std::string detail) {
    if (_hasProblem) return;
    _hasProblem = true;
    // the record is the one that holds the innermost key; indices below that key belong to it
    size_t keyStep = steps.size();
    if (record == nullptr) {
        for (size_t i = steps.size(); i-- > 0;)
            if (steps[i].key != nullptr) {
                keyStep = i;
                break;
            }
    }
    std::string place;
    for (size_t i = 0; i < keyStep; ++i) {
        if (steps[i].key != nullptr) {
            if (!place.empty()) place += '.';
            place += steps[i].key;
        } else {
            place += '[' + std::to_string(steps[i].index) + ']';
        }
    }
    _problem.place = std::move(place);
    if (record != nullptr) {
        _problem.record = TypeName(*record);
        _problem.key = JsonExcerpt(key);
    } else if (keyStep < steps.size()) {
        _problem.record = TypeName(*steps[keyStep].record);
        _problem.key = steps[keyStep].key;
        // No step after `keyStep` has a key, because the search ran from the end, so each of them
        // is an index.
        for (size_t i = keyStep + 1; i < steps.size(); ++i) _problem.key += '[' + std::to_string(steps[i].index) + ']';
    } else {
        // No key lies on the path, so the place is made of indices alone, or is empty, and the
        // root type stands in as the record.
        _problem.record = TypeName(_root);
    }
    _problem.detail = std::move(detail);
}

JsonPathStep::JsonPathStep(const TypeInfo& record, const char* key, const TypeInfo& type, const picojson::value& json)
    : _trace(t_trace) {
    // The step keeps addresses, not copies: the type and the JSON value must live as long as the
    // step may be read. The null key of the other constructor is what marks an index step in Note.
    if (_trace) _trace->_steps.push_back({&record, key, 0, &type, &json});
}

JsonPathStep::JsonPathStep(uint64_t index, const TypeInfo& type, const picojson::value& json) : _trace(t_trace) {
    if (_trace) _trace->_steps.push_back({nullptr, nullptr, index, &type, &json});
}

// Copies the whole path, so that it survives later changes to the steps. The first call wins until
// NoteJsonFailure clears the copy; an outer level calling later cannot replace the deeper path.
void JsonPathStep::NoteThrownHere() const {
    if (_trace && _trace->_thrownAt.empty()) _trace->_thrownAt = _trace->_steps;
}

bool IsJsonReadTraced() { return t_trace != nullptr; }

void NoteJsonProblem(std::string detail) {
    if (t_trace) t_trace->Note(t_trace->_steps, nullptr, nullptr, std::move(detail));
}

void NoteUnknownJsonKey(const TypeInfo& record, const char* key, std::string detail) {
    if (t_trace) t_trace->Note(t_trace->_steps, &record, key, std::move(detail));
}

void NoteJsonFailure(const std::exception& failure, const TypeInfo* type, const picojson::value* json) {
    JsonReadTrace* trace = t_trace;
    if (!trace) return;
    // The path saved by NoteThrownHere is preferred, as the current steps may already be shorter
    // than at the throw. Clearing it afterwards keeps it from being taken for a later failure.
    std::vector<JsonReadTrace::Step> at = trace->_thrownAt.empty() ? trace->_steps : std::move(trace->_thrownAt);
    trace->_thrownAt.clear();
    std::string detail = failure.what();
    // An empty path means the failure belongs to the outermost value, which only the caller can
    // name through `type` and `json`.
    const TypeInfo* read = at.empty() ? type : at.back().type;
    const picojson::value* found = at.empty() ? json : at.back().json;
    if (read != nullptr && found != nullptr) {
        const std::string expected = Expected(*read);
        // Reading 300 into a uint8 becomes "the number 300 where an integer in [0, 255] is
        // expected". When the value does fit, the cause lies elsewhere and the exception's text
        // stays.
        if (!expected.empty() && !Fits(*read, *found)) detail = Found(*found) + " where " + expected + " is expected";
    }
    trace->Note(at, nullptr, nullptr, std::move(detail));
}

}  // namespace Typlex::detail
