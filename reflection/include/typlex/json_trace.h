#pragma once
// Where a JSON read met its first problem. While a JsonReadTrace lives on a thread, the readers of
// that thread keep the path of the value they are reading (the keys of records and the indices of
// arrays), and the trace keeps the first problem they report: the record it lies in, the key and
// what is wrong. Without a trace the readers only pay one thread-local test per step.
#include <typlex/type_info.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Typlex::detail {

struct JsonReadProblem {
    std::string place;   // the record's place in the document ("actors.rigid[0]"), empty at the top
    std::string record;  // the record's full type name
    std::string key;     // the key of the record the problem is in, empty for the record itself
    std::string detail;  // what is wrong ("a string where a number is expected")
};

class JsonReadTrace {
public:
    // `root`: the type the document is read into, the record of problems at its top.
    explicit JsonReadTrace(const TypeInfo& root);
    ~JsonReadTrace();
    JsonReadTrace(const JsonReadTrace&) = delete;
    JsonReadTrace& operator=(const JsonReadTrace&) = delete;

    bool HasProblem() const { return _hasProblem; }
    const JsonReadProblem& Problem() const { return _problem; }

    // One step of the path: a key of `record`, or the element `index` of an array (key null).
    struct Step {
        const TypeInfo* record;
        const char* key;
        uint64_t index;
        const TypeInfo* type;         // the type read at this step
        const picojson::value* json;  // the value read at this step
    };

private:
    friend class JsonPathStep;
    friend void NoteJsonProblem(std::string detail);
    friend void NoteUnknownJsonKey(const TypeInfo& record, const char* key, std::string detail);
    friend void NoteJsonFailure(const std::exception& failure, const TypeInfo* type, const picojson::value* json);

    // The problem at the end of `steps`; `record` and `key` when it lies in a key that is no step.
    void Note(const std::vector<Step>& steps, const TypeInfo* record, const char* key, std::string detail);

    const TypeInfo& _root;
    JsonReadTrace* _outer;
    std::vector<Step> _steps;
    std::vector<Step> _thrownAt;  // the path where the exception being handled was raised
    bool _hasProblem = false;
    JsonReadProblem _problem;
};

// One step down the document while a trace is active on this thread.
class JsonPathStep {
public:
    JsonPathStep(const TypeInfo& record, const char* key, const TypeInfo& type, const picojson::value& json);
    JsonPathStep(uint64_t index, const TypeInfo& type, const picojson::value& json);
    ~JsonPathStep() {
        if (_trace) _trace->_steps.pop_back();
    }
    JsonPathStep(const JsonPathStep&) = delete;
    JsonPathStep& operator=(const JsonPathStep&) = delete;

    // Makes this element step, the innermost one, stand for element `index` valued `json`: the
    // elements of one array share one step.
    void MoveTo(uint64_t index, const picojson::value& json) {
        if (!_trace) return;
        _trace->_steps.back().index = index;
        _trace->_steps.back().json = &json;
    }

    // Runs `read` at this step. The innermost step an exception leaves is where it was raised;
    // the handler costs nothing on the way through, unlike asking each step whether it unwinds.
    template <typename Reader>
    void Read(Reader&& read) const {
        try {
            read();
        } catch (...) {
            NoteThrownHere();
            throw;
        }
    }

private:
    void NoteThrownHere() const;

    JsonReadTrace* _trace;
};

// Whether a trace is active on this thread.
bool IsJsonReadTraced();
// The first problem of the traced read, at the current place. No effect without a trace.
void NoteJsonProblem(std::string detail);
// The same for a key of `record` (read at the current place) that is not read.
void NoteUnknownJsonKey(const TypeInfo& record, const char* key, std::string detail);
// The same for a failure caught by a reader: placed where it was raised, and described by the
// value found there against the type expected when that is what went wrong; `type` and `json`
// are what the reader was given, for a failure above every step.
void NoteJsonFailure(const std::exception& failure, const TypeInfo* type = nullptr,
                     const picojson::value* json = nullptr);

}  // namespace Typlex::detail
