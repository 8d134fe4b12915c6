/*
 * Checks the type description of std::string: its identity, life cycle, JSON and byte forms, view
 * access, validity and schema entry. Most tests take the one description from StdString() and hand
 * it plain strings by address; Named and JsonText are declared through the macros to show the
 * string as a field inside a struct. Bad bytes come back as false, while bad JSON is logged and
 * counted, and either way the string keeps its former text.
 */
#include <typlex/attribute.h>
#include <typlex/city_hash.h>
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/string_type_info.h>
#include <typlex/type_info_schema.h>

#include "support/typlex_io.h"

#include <cstring>
#include <string>

namespace typlex_string_test {

// The initial values differ from the JSON the tests read, so a field that was left alone can be
// told from one that was set.
struct Named {
    std::string text = "kept";
    int32_t count = 0;
};

// The attribute declared after raw belongs to that field: a text that is a JSON array is written
// as that array and not as a quoted string.
struct JsonText {
    std::string raw;
};

}  // namespace typlex_string_test

namespace tst = typlex_string_test;

TX_BeginStruct(tst::Named, "typlex_string_test::Named", false)
    TX_Field(text)
    TX_Field(count)
TX_EndStruct

TX_BeginStruct(tst::JsonText, "typlex_string_test::JsonText", false)
    TX_Field(raw)
    TX_Attribute(Typlex::Attribute_JsonString())
TX_EndStruct

namespace string_type_info_test {

using tavik::test::Bytes;
using tavik::test::CaptureLog;
using tavik::test::Hex;

// The downcast is unchecked and rests on std::string being described by a StringTypeInfo. It gives
// access to the members that the plain TypeInfo pointer is not used for here, such as
// GetStringView and the two flags.
const Typlex::StringTypeInfo& StdString() {
    return static_cast<const Typlex::StringTypeInfo&>(*TyplexTypeTraits<std::string>::GetTypeInfo());
}

TEST(TyplexStdString, OneStringKindObjectNamedStdString) {
    const Typlex::TypeInfo* info = TyplexTypeTraits<std::string>::GetTypeInfo();
    // Compares addresses: repeated calls must give the same object, not an equal one.
    EXPECT_EQ(TyplexTypeTraits<std::string>::GetTypeInfo(), info);
    EXPECT_EQ(info->coreType, Typlex::CT_string);
    EXPECT_STREQ(info->nameWithNamespace, "std::string");
    EXPECT_STREQ(info->name, "string");
    // The id is the hash of the full name, whose 11 characters do not include the terminating
    // zero.
    EXPECT_EQ(info->typeId, Typlex::CityHash64("std::string", 11));
    EXPECT_EQ(info->sizeInBytes, sizeof(std::string));
    EXPECT_EQ(info->alignment, alignof(std::string));
    EXPECT_TRUE(info->attributes.empty());
    // A string may own heap memory, so copying its bytes would leave two objects that free the
    // same buffer.
    EXPECT_FALSE(info->IsMemCopySafe());
    EXPECT_TRUE(StdString().isNullTerminated);
    EXPECT_FALSE(StdString().isReadOnly);
    const std::string text = "abc";
    tavik::test::ExpectThrowText([&] { info->ToUInt64(&text); }, "TypeInfo::ToUInt64 not supported for this type");
}

TEST(TyplexStdString, LifetimeOperationsMakeCopyAndFreeText) {
    const Typlex::TypeInfo& info = StdString();
    void* made = info.New();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(*static_cast<std::string*>(made), "");
    // The length forces the text onto the heap, so Clone must make a buffer of its own; with a
    // shared one, deleting the copy would free the source's text.
    const std::string source = "a text too long to be kept inside the string object";
    void* copy = info.Clone(&source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*static_cast<std::string*>(copy), source);
    // New and Clone pass ownership to the caller, who gives each object back through Delete of the
    // same description.
    info.Delete(copy);
    info.Delete(made);
}

// every text keeps all its characters, zero characters included, through both forms
TEST(TyplexStdString, JsonAndByteFormsRoundTrip) {
    const struct {
        std::string text;
        const char* json;
        const char* bytes;
    } cases[] = {
        {"abc", "\"abc\"", "03 00 00 00 00 00 00 00 61 62 63"},
        {"", "\"\"", "00 00 00 00 00 00 00 00"},
        {std::string("a\0b", 3), "\"a\\u0000b\"", "03 00 00 00 00 00 00 00 61 00 62"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavik::test::ToJson(StdString(), &c.text), c.json);
        EXPECT_EQ(tavik::test::ToBytes(StdString(), &c.text), Hex(c.bytes));
        // Starting from a longer text shows that reading replaces it and does not append, and that
        // the empty form clears it.
        std::string fromJson = "previous text";
        EXPECT_EQ(tavik::test::ReadJson(StdString(), &fromJson, c.json), 0);
        EXPECT_EQ(fromJson, c.text);
        std::string fromBytes = "previous text";
        size_t left = 99;
        EXPECT_TRUE(tavik::test::ReadBytes(StdString(), &fromBytes, Hex(c.bytes), &left));
        EXPECT_EQ(fromBytes, c.text);
        EXPECT_EQ(left, 0u);
    }
}

// a length that the bytes left cannot hold is refused before anything is allocated or changed
TEST(TyplexStdString, ShortOrAbsurdLengthsLeaveTheStringUnchanged) {
    // Announces ten characters (0A) and brings four.
    const Bytes shortText = Hex("0A 00 00 00 00 00 00 00 61 62 63 64");
    // The highest of the eight length bytes is 80, which makes the length 2 to the 63rd with three
    // characters behind it.
    const Bytes absurd = Hex("00 00 00 00 00 00 00 80 61 62 63");
    for (const Bytes& bytes : {shortText, absurd, Hex("03 00 00 00")}) {
        std::string text = "old";
        EXPECT_FALSE(tavik::test::ReadBytes(StdString(), &text, bytes));
        EXPECT_EQ(text, "old");
        // The same bytes go through a second kind of reader, straight into the type's own entry
        // point, and must be refused alike.
        tavik::test::UnsizedReader unsized(bytes);
        EXPECT_FALSE(StdString().DeserializeFromBytes(unsized, &text));
        EXPECT_EQ(text, "old");
    }
}

TEST(TyplexStdString, WriterFailuresStopAtTheFailingWrite) {
    const std::string text = "abc";
    // The byte form of "abc" takes 8 + 3 = 11 bytes. A span of 7 cannot take the length and stays
    // empty; one of 10 takes the length but not the text, so a failed write may leave 8 bytes
    // behind.
    uint8_t storage[10] = {};
    Typlex::SpanStreamWriter tooSmallForLength(Typlex::Span<uint8_t>(storage, 7));
    EXPECT_FALSE(StdString().SerializeToBytes(&text, tooSmallForLength));
    EXPECT_EQ(tooSmallForLength.GetNumBytesWritten(), 0u);
    Typlex::SpanStreamWriter tooSmallForText(Typlex::Span<uint8_t>(storage, 10));
    EXPECT_FALSE(StdString().SerializeToBytes(&text, tooSmallForText));
    EXPECT_EQ(tooSmallForText.GetNumBytesWritten(), 8u);
}

TEST(TyplexStdString, NonStringJsonIsReportedAndLeavesTheFieldUnchanged) {
    const Typlex::TypeInfo& named = *TyplexTypeTraits<tst::Named>::GetTypeInfo();
    tst::Named value;
    int issues = 0;
    const std::string out =
        CaptureLog([&] { issues = tavik::test::ReadJson(named, &value, R"({"text":5,"count":7})"); });
    EXPECT_EQ(out, "[Typlex] Failure while getting json field 'text': '" + tavik::test::Mismatch("is<std::string>()") +
                       "'. Is the field type correct? Is there an extra comma in the json?\n");
    // One bad field counts as one issue and does not stop the read: count is still set to 7.
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(value.text, "kept");
    EXPECT_EQ(value.count, 7);

    std::string top = "kept";
    const std::string topOut = CaptureLog([&] { issues = tavik::test::ReadJson(StdString(), &top, "[1]"); });
    // Without a struct around it there is no field to name, so the message names the type instead.
    EXPECT_EQ(topOut, "[Typlex] Failure while deserializing type 'std::string': " +
                          tavik::test::Mismatch("is<std::string>()") + "\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(top, "kept");
}

TEST(TyplexStdString, ViewsAndAssignmentUseTheStringsOwnCharacters) {
    std::string text = "fives";
    const std::string_view view = StdString().GetStringView(&text);
    EXPECT_EQ(view.size(), 5u);
    // The view must point at the string's own buffer, not at a copy, so it is good only until the
    // string changes.
    EXPECT_EQ(view.data(), text.data());
    EXPECT_TRUE(StdString().SetFromStringView(&text, "xy"));
    EXPECT_EQ(text, "xy");
    // a view of the string itself
    text = "abcdef";
    // The source lies inside the string being assigned: characters 2 to 4 of "abcdef" are "cde".
    // Clearing the target first would destroy them.
    EXPECT_TRUE(StdString().SetFromStringView(&text, std::string_view(text).substr(2, 3)));
    EXPECT_EQ(text, "cde");

    const std::string source = "copied";
    StdString().SetInner(&source, &text);
    EXPECT_EQ(text, "copied");
    // Source and target are the same object here, and the text must survive that.
    StdString().SetInner(&text, &text);
    EXPECT_EQ(text, "copied");
}

TEST(TyplexStdString, EveryTextIsValidWhateverTheAttributes) {
    // Both attributes limit numbers, and the text "999" lies far outside 1 to 1, yet the string
    // kind must pay them no heed.
    const Typlex::Attribute_UIntRange range(1, 1);
    const Typlex::Attribute_FloatRange floats(0, 0);
    // The list holds the addresses of the two locals, so they have to outlive its use.
    const Typlex::AttributeList list = {{range.GetFinalTypeId(), &range}, {floats.GetFinalTypeId(), &floats}};
    for (const std::string text : {"", "abc", "999"}) {
        EXPECT_TRUE(StdString().IsValidInner(&text, list));
        EXPECT_TRUE(StdString().IsValid(&text));
    }
}

TEST(TyplexStdString, SchemaEntryCarriesTheTwoFlags) {
    // Size 32 and alignment 8 are written out, so this expectation holds for a std::string of that
    // layout, as in 64-bit libstdc++. The id is taken from the live description instead.
    EXPECT_EQ(StdString().TypeInfoToJson(false),
              R"({"std::string":{"alignment":8,"coreType":"CT_string","isNullTerminated":true,"isReadOnly":false,)"
              R"("name":"string","nameWithNamespace":"std::string","sizeInBytes":32,"typeId":")" +
                  Typlex::detail::SchemaHex(StdString().typeId) + "\"}}");
}

// the JSON-string attribute recognises the kind by its core type
TEST(TyplexStdString, JsonStringFieldsCarryJsonText) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<tst::JsonText>::GetTypeInfo();
    tst::JsonText value{"[1,2]"};
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&value, info, false), R"({"raw":[1,2]})");
    // "abc" is no JSON array or object, so the field falls back to an ordinary quoted string.
    value.raw = "abc";
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&value, info, false), R"({"raw":"abc"})");
    // Reading goes the other way: the array in the document is turned back into its text.
    EXPECT_EQ(tavik::test::ReadJson(info, &value, R"({"raw":[3,4]})"), 0);
    EXPECT_EQ(value.raw, "[3,4]");
}

}  // namespace string_type_info_test
