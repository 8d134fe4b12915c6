#pragma once
// Reading and writing values through their type infos in the tests: byte forms (also as hex
// text), compact JSON text, reads that capture the "[Typlex] " lines, and exception texts.
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::test {

using Bytes = std::vector<uint8_t>;

// The texts logged on any channel while `call` runs, in order and joined.
template <typename F>
std::string CaptureLog(F&& call) {
    LogCapture capture;
    std::forward<F>(call)();
    std::string texts;
    for (const LogLine& line : capture.Lines()) texts += line.text;
    return texts;
}

constexpr Typlex::DeserializeFlags kReportMissing = Typlex::DeserializeFlags::ReportMissingFields;
constexpr Typlex::DeserializeFlags kReportUnknown = Typlex::DeserializeFlags::ReportUnknownFields;
constexpr Typlex::DeserializeFlags kReportBoth = kReportMissing | kReportUnknown;

// The bytes of hex text such as "03 00 61"; spaces separate nothing and may appear anywhere.
Bytes Hex(std::string_view text);

// Byte form of the object; fails the test when the writer refuses it.
Bytes ToBytes(const Typlex::TypeInfo& type, const void* object);

template <typename T>
Bytes ToBytes(const T& value) {
    return ToBytes(*TyplexTypeTraits<T>::GetTypeInfo(), &value);
}

// Reads the byte form from `bytes`; the count of bytes left unread goes to `left`.
bool ReadBytes(const Typlex::TypeInfo& type, void* object, const Bytes& bytes, size_t* left = nullptr);

// Compact JSON text of the object.
std::string ToJson(const Typlex::TypeInfo& type, const void* object);

template <typename T>
std::string ToJson(const T& value) {
    return ToJson(*TyplexTypeTraits<T>::GetTypeInfo(), &value);
}

// Reads the JSON `text` (which must parse) into the object with `flags`; returns the issue count.
int ReadJson(const Typlex::TypeInfo& type, void* object, const std::string& text,
             Typlex::DeserializeFlags flags = Typlex::DeserializeFlags::None);

struct ReadResult {
    int issues = -1;
    std::string printed;  // the "[Typlex] " lines
};

// Reads the JSON `text` into the object with `flags` as the loader does, capturing what it prints.
ReadResult ReadJsonPrinted(const Typlex::TypeInfo& type, void* object, std::string_view text,
                           Typlex::DeserializeFlags flags);

template <typename T>
ReadResult ReadJsonPrinted(T& value, std::string_view text, Typlex::DeserializeFlags flags) {
    return ReadJsonPrinted(*TyplexTypeTraits<T>::GetTypeInfo(), &value, text, flags);
}

// An object made through the type info, deleted through it.
using ObjectPtr = std::unique_ptr<void, std::function<void(void*)>>;
ObjectPtr NewObject(const Typlex::TypeInfo& type);

// A new default object with the JSON `json` read into it with both reporting flags; `issues`
// receives the count.
ObjectPtr FromJson(const Typlex::TypeInfo& type, const std::string& json, int& issues);

// The schema entry of `type`, parsed from its schema text.
picojson::object SchemaEntry(const Typlex::TypeInfo& type);

// A reader over bytes that, like a socket, cannot tell how many bytes are left.
class UnsizedReader final : public Typlex::StreamReader {
public:
    explicit UnsizedReader(Bytes bytes) : _bytes(std::move(bytes)) {}
    bool Read(void* destination, size_t numBytes) override { return _reader.Read(destination, numBytes); }

private:
    Bytes _bytes;  // its own copy, so that temporaries may be passed
    Typlex::SpanStreamReader _reader{Typlex::Span<const uint8_t>(_bytes.data(), _bytes.size())};
};


// Runs `call` and checks that it throws E (std::runtime_error or a subclass by default) with exactly `text`.
template <typename E = std::runtime_error, typename F>
void ExpectThrowText(F&& call, const std::string& text) {
    try {
        std::forward<F>(call)();
        ADD_FAILURE() << "expected an exception with text: " << text;
    } catch (const E& error) {
        EXPECT_EQ(error.what(), text);
    }
}

// picojson's text for a typed access of the wrong type, followed by the type test.
std::string Mismatch(const char* test);

}  // namespace tavik::test
