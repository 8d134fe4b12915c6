#pragma once
// Helpers of the tests of the string, array and vector kinds: exact byte forms written as hex
// text, JSON text in and out through the type-info fronts, and a reader that cannot tell how many
// bytes it has left.
#include <gtest/gtest.h>
#include <typlex/json_value.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace typlex_test {

using Bytes = std::vector<uint8_t>;

// The bytes of hex text such as "03 00 61"; spaces separate nothing and may appear anywhere.
inline Bytes Hex(std::string_view text) {
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            bytes.push_back(uint8_t(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    EXPECT_TRUE(digits.empty()) << "odd number of hex digits in " << text;
    return bytes;
}

// The byte form of the object through the byte front.
inline Bytes WriteBytes(const Typlex::TypeInfo& type, const void* object) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(type.SerializeToBytes(object, writer));
    const auto span = writer.GetBytes();
    return Bytes(span.begin(), span.end());
}

// Reads the byte form from `bytes` through the byte front; the bytes left unread go to `left`.
inline bool ReadBytes(const Typlex::TypeInfo& type, void* object, const Bytes& bytes, size_t* left = nullptr) {
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
    const bool ok = type.DeserializeFromBytes(reader, object);
    if (left) *left = bytes.size() - reader.GetNumBytesRead();
    return ok;
}

// The compact JSON text of the object.
inline std::string WriteJson(const Typlex::TypeInfo& type, const void* object) {
    picojson::value json;
    type.Serialize(object, json);
    return json.serialize();
}

// Reads the JSON `text` through the JSON front; returns the issue count.
inline int ReadJson(const Typlex::TypeInfo& type, void* object, const std::string& text) {
    picojson::value json;
    const std::string error = picojson::parse(json, text);
    EXPECT_EQ(error, "") << text;
    int issues = -1;
    type.Deserialize(json, object, Typlex::DeserializeFlags::None, issues);
    return issues;
}

// A reader over bytes that, like a socket, cannot tell how many bytes are left.
class UnsizedReader final : public Typlex::StreamReader {
public:
    explicit UnsizedReader(Bytes bytes) : _bytes(std::move(bytes)) {}
    bool Read(void* destination, size_t numBytes) override { return _reader.Read(destination, numBytes); }

private:
    Bytes _bytes;  // its own copy, so that temporaries may be passed
    Typlex::SpanStreamReader _reader{Typlex::Span<const uint8_t>(_bytes.data(), _bytes.size())};
};

// picojson's text for a typed access of the wrong type, followed by the type test.
inline std::string Mismatch(const char* test) {
    return std::string("\"type mismatch! call is<type>() before get<type>()\" && ") + test;
}

}  // namespace typlex_test
