/*
 * Checks the type description that lets a free-form JSON value be a field of a described struct,
 * from its identity and lifetime operations to its byte and JSON forms. In bytes the value travels
 * as compact JSON text behind a 64-bit length, so a read can fail on short data or on bad text. In
 * JSON it is embedded as it stands. Expected bytes are built by a helper here, independently of
 * the library's writer.
 */
#include <typlex/attribute.h>
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/json_value_type_info.h>
#include <typlex/stream.h>

#include "support/typlex_io.h"

#include <string>
#include <vector>

namespace json_value_test {

// An ordinary field sits beside the JSON one, so the tests also see that the neighbour is still
// read and written normally.
struct Annotated {
    int32_t id = 0;
    picojson::value extra;
};

}  // namespace json_value_test

// Placed at global scope after the struct's namespace has closed, hence the full name; the tests
// reach the result through TyplexTypeTraits<Annotated>.
TX_BeginStruct(json_value_test::Annotated, "json_value_test::Annotated", false)
    TX_Field(id)
    TX_Field(extra)
TX_EndStruct

namespace json_value_type_info_test {

using json_value_test::Annotated;
using Typlex::DeserializeFlags;
using Typlex::detail::LoadFromJsonString;
using Typlex::detail::SaveToJsonString;
using tavik::test::Bytes;
using tavik::test::CaptureLog;
using tavik::test::ReadBytes;
using tavik::test::ToBytes;

const Typlex::TypeInfo& Info() { return *TyplexTypeTraits<picojson::value>::GetTypeInfo(); }

picojson::value Parse(const std::string& text) {
    picojson::value value;
    EXPECT_EQ(picojson::parse(value, text), "") << text;
    return value;
}

// The byte form of a JSON text: its 64-bit length, then its characters.
Bytes TextBytes(const std::string& text) {
    // The length goes low byte first: 300 is 0x12C and gives 2C 01 followed by six zeros. The
    // 64-bit type keeps the largest shift, 56, well defined.
    Bytes bytes(8, 0);
    const uint64_t length = text.size();
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(length >> (8 * i));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST(TyplexJsonValue, MadeAsAnOtherKindNamedPicojsonValue) {
    const Typlex::TypeInfo& info = Info();
    EXPECT_EQ(info.coreType, Typlex::CT_other);
    EXPECT_STREQ(info.nameWithNamespace, "picojson_value");
    EXPECT_STREQ(info.name, "picojson_value");
    EXPECT_EQ(info.typeId, Typlex::ComputeTypeId("picojson_value"));
    // picojson's value is a type tag padded to 8 bytes plus an 8-byte union, on a 64-bit platform.
    EXPECT_EQ(info.sizeInBytes, 16u);
    EXPECT_EQ(info.alignment, 8u);
    EXPECT_TRUE(info.attributes.empty());
    // Strings, arrays and objects are held through owning pointers; a raw byte copy would leave
    // two values owning one allocation.
    EXPECT_FALSE(info.IsMemCopySafe());

    // every call makes another object; the same native type under the same name is no clash
    const Typlex::TypeInfo* another = nullptr;
    EXPECT_EQ(CaptureLog([&] { another = Typlex::detail::MakePicojsonValueTypeInfo(); }), "");
    EXPECT_NE(another, &info);
    // The id is computed from the name, so separately made descriptions share it although their
    // addresses differ.
    EXPECT_EQ(another->typeId, info.typeId);
}

TEST(TyplexJsonValue, LifetimeOperationsOfTheJsonValue) {
    void* made = Info().New();
    EXPECT_TRUE(static_cast<picojson::value*>(made)->is<picojson::null>());
    const picojson::value source = Parse(R"({"k":[1,2]})");
    void* copy = Info().Clone(&source);
    EXPECT_EQ(*static_cast<picojson::value*>(copy), source);
    // New and Clone return untyped memory that the caller owns, and it goes back through the same
    // description, which knows the destructor to run.
    Info().Delete(made);
    Info().Delete(copy);
}

TEST(TyplexJsonValue, ByteFormIsTheCompactTextAsAString) {
    const struct {
        const char* held;
        const char* text;
    } cases[] = {
        {R"({"b": [1, 2.5, null], "a": "x"})", R"({"a":"x","b":[1,2.5,null]})"},
        {"null", "null"},
        {"-7", "-7"},
        {R"("t\"ab")", R"("t\"ab")"},
        {"[]", "[]"},
    };
    for (const auto& c : cases) {
        const picojson::value held = Parse(c.held);
        const Bytes bytes = ToBytes(Info(), &held);
        EXPECT_EQ(bytes, TextBytes(c.text)) << c.held;
        // Starts as a different value, so equality afterwards proves that the read replaced it.
        picojson::value back = Parse("[0]");
        EXPECT_TRUE(ReadBytes(Info(), &back, bytes)) << c.held;
        EXPECT_EQ(back, held) << c.held;
    }
    // The text has 26 characters. The literal number checks the helper itself, on which the
    // comparisons above rely.
    EXPECT_EQ(TextBytes(R"({"a":"x","b":[1,2.5,null]})")[0], 26);
}

TEST(TyplexJsonValue, MalformedOrShortBytesAreRefusedAndChangeNothing) {
    // Nothing follows "near: " because in both malformed cases the error is at the end of the
    // text.
    const char* const kMalformed =
        "[Typlex] Attempting to parse malformed JSON.\n  error: syntax error at line 1 near: \n\n";
    // The first two rows have a correct length but text that is no JSON value. The third promises
    // 4 characters and brings 2, and the last stops after 3 of the 8 length bytes. Short data
    // fails without a log line.
    const struct {
        Bytes bytes;
        const char* output;
    } cases[] = {
        {TextBytes(R"({"a":)"), kMalformed},
        {TextBytes(""), kMalformed},
        {Bytes{0x04, 0, 0, 0, 0, 0, 0, 0, 'n', 'u'}, ""},  // the text runs short
        {Bytes{0x04, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        picojson::value value = Parse(R"({"keep":true})");
        bool result = true;
        EXPECT_EQ(CaptureLog([&] { result = ReadBytes(Info(), &value, c.bytes); }), c.output);
        EXPECT_FALSE(result);
        EXPECT_EQ(value, Parse(R"({"keep":true})"));
    }
}

TEST(TyplexJsonValue, JsonFormPassesAnyValueThrough) {
    for (const char* text : {"null", "[1,\"two\",{}]", "3.5", "-4", "true", R"({"nested":{"a":[null]}})", "\"s\""}) {
        Annotated annotated;
        annotated.id = 1;
        // The old content must be gone afterwards: a read replaces the value and does not merge
        // keys into it.
        annotated.extra = Parse(R"({"old":1})");
        int issues = -1;
        // Written compactly and with "extra" before "id", the order in which saving emits keys, so
        // the saved text can be compared with this input directly.
        const std::string json = std::string(R"({"extra":)") + text + R"(,"id":2})";
        const std::string output = CaptureLog([&] {
            // Both report flags are on to show that keys inside the free-form value, such as
            // "nested", do not count as unknown fields.
            LoadFromJsonString(&annotated, *TyplexTypeTraits<Annotated>::GetTypeInfo(), json,
                               DeserializeFlags::ReportMissingFields | DeserializeFlags::ReportUnknownFields, issues);
        });
        EXPECT_EQ(output, "");
        EXPECT_EQ(issues, 0) << text;
        EXPECT_EQ(annotated.id, 2);
        EXPECT_EQ(annotated.extra, Parse(text)) << text;
        EXPECT_EQ(SaveToJsonString(&annotated, *TyplexTypeTraits<Annotated>::GetTypeInfo(), false), json);
    }
}

TEST(TyplexJsonValue, CopiesAndIsAlwaysValid) {
    const picojson::value source = Parse(R"([1,{"a":2}])");
    picojson::value target = Parse("7");
    // The source comes first, the target second.
    Info().Set(&source, &target);
    EXPECT_EQ(target, source);

    const Typlex::Attribute_IntRange range(0, 1);
    // The list stores a pointer to the local range, so range must outlive it. 99 lies outside 0 to
    // 1 and still passes, as this kind does not apply the range.
    const Typlex::AttributeList list{{Typlex::Attribute_IntRange::GetTypeId(), &range}};
    const picojson::value outside = Parse("99");
    EXPECT_TRUE(Info().IsValidInner(&outside, list));
}

}  // namespace json_value_type_info_test
