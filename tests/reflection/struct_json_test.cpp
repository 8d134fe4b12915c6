/*
 * Checks how structs are written to and read from JSON: key order, omitted values, missing,
 * unknown, renamed and mistyped fields, and the attributes that change these rules. Descriptions
 * are built by hand: Make creates one, Field or AddField appends fields, and AddAttribute applies
 * to the field added last, or to the struct while it has none, so the order of these calls
 * matters. SaveToJsonString and LoadFromJsonString then do the work, with log text and issue
 * counts as the evidence. The later tests compare descriptions that FinalizeStruct has closed with
 * ones left open.
 */
#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/primitive_type_info.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_traits.h>

#include "support/typlex_io.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace struct_json_test {

using Typlex::DeserializeFlags;
using Typlex::StructTypeInfo;
using Typlex::detail::AddAttribute;
using Typlex::detail::AddField;
using Typlex::detail::LoadFromJsonString;
using Typlex::detail::SaveToJsonString;
using tavik::test::CaptureLog;
using tavik::test::kReportBoth;
using tavik::test::kReportMissing;
using tavik::test::kReportUnknown;

// stand-ins for the string and optional kinds: just enough JSON to drive the struct forms
class TestStringInfo final : public Typlex::TypeInfo {
public:
    // The core type tells the struct code that this is a string, which the JSON-string attribute
    // depends on.
    TestStringInfo() { coreType = Typlex::CT_string; }
    void SetInner(const void* s, void* d) const override { *static_cast<std::string*>(d) = *static_cast<const std::string*>(s); }
    bool IsValidInner(const void*, const Typlex::AttributeList&) const override { return true; }
    void SerializeInner(const void* o, picojson::value& j) const override { j = picojson::value(*static_cast<const std::string*>(o)); }
    // On a value of another type, get raises the mismatch itself, so the issue counter goes unused
    // here and counting is left to the caller.
    void DeserializeInner(const picojson::value& j, void* o, DeserializeFlags, int&) const override {
        *static_cast<std::string*>(o) = j.get<std::string>();
    }
    bool SerializeToBytesInner(const void*, Typlex::StreamWriter&) const override { return false; }
    bool DeserializeFromBytesInner(Typlex::StreamReader&, void*) const override { return false; }
};

class TestOptionalIntInfo final : public Typlex::TypeInfo {
public:
    // The core type marks the kind as optional; the tests rely on an empty one being left out on
    // writing and not being missed on reading.
    TestOptionalIntInfo() { coreType = Typlex::CT_optional; }
    void SetInner(const void* s, void* d) const override { *At(d) = *At(s); }
    bool IsValidInner(const void*, const Typlex::AttributeList&) const override { return true; }
    void SerializeInner(const void* o, picojson::value& j) const override {
        // An empty optional becomes a JSON null. The cast to int64_t picks one constructor of
        // picojson::value, as a plain int would convert equally well to several.
        j = *At(o) ? picojson::value(int64_t(**At(o))) : picojson::value();
    }
    void DeserializeInner(const picojson::value& j, void* o, DeserializeFlags, int&) const override {
        *At(o) = int(j.get<int64_t>());
    }
    bool SerializeToBytesInner(const void*, Typlex::StreamWriter&) const override { return false; }
    bool DeserializeFromBytesInner(Typlex::StreamReader&, void*) const override { return false; }

private:
    // Two overloads, so that the methods that only read keep their pointer const.
    static std::optional<int>* At(void* o) { return static_cast<std::optional<int>*>(o); }
    static const std::optional<int>* At(const void* o) { return static_cast<const std::optional<int>*>(o); }
};

// The result of GetPrimitiveInfo is dereferenced unchecked, so these two helpers are only for core
// types that have a primitive description.
const Typlex::TypeInfo& Int32Info() { return *Typlex::GetPrimitiveInfo(Typlex::CT_int32); }
const Typlex::TypeInfo& FloatInfo() { return *Typlex::GetPrimitiveInfo(Typlex::CT_float); }

// Builds an empty description of T from its size, alignment and typeid, then fills in the function
// pointers for T. Each call gives a new object, so one C++ type can have several descriptions
// under different names, as ZetaAlpha does below. Callers keep the result for the rest of the run.
template <typename T>
StructTypeInfo* Make(const char* name) {
    StructTypeInfo* info = Typlex::detail::MakeStructImpl(name, typeid(T), sizeof(T), alignof(T), false);
    Typlex::InitTypeInfoFunctionPointers<T>(*info);
    return info;
}

// Derives the offset from the member pointer, so moving a member in S needs no change here. M is
// deduced but not compared with the description: the caller must pass one that fits the member's
// real type.
template <typename S, typename M>
void Field(StructTypeInfo& info, const char* name, M S::*member, const Typlex::TypeInfo& type) {
    AddField(info, name, Typlex::detail::OffsetOf<S>(member), type);
}

// The members are declared against alphabetical order, which tells the two orders apart: keys are
// written sorted, while messages follow the declaration.
struct ZetaAlpha {
    int zeta = 1;
    int alpha = 2;
    std::optional<int> maybe;
};

const StructTypeInfo& ZetaAlphaInfo() {
    // Built on first use and then shared by the tests as const. Tests that need other fields or
    // attributes make a description of their own under another name.
    static const StructTypeInfo* s_info = [] {
        StructTypeInfo* info = Make<ZetaAlpha>("typlex_test::ZetaAlpha");
        Field(*info, "zeta", &ZetaAlpha::zeta, Int32Info());
        Field(*info, "alpha", &ZetaAlpha::alpha, Int32Info());
        Field(*info, "maybe", &ZetaAlpha::maybe, *new TestOptionalIntInfo());
        return info;
    }();
    return *s_info;
}

TEST(TyplexStructJson, KeysComeOutSortedAndEmptyOptionalsAreOmitted) {
    ZetaAlpha value;
    // The keys come out sorted because a picojson object is an ordered map. The empty optional
    // leaves no key at all, not a null.
    EXPECT_EQ(SaveToJsonString(&value, ZetaAlphaInfo(), false), R"({"alpha":2,"zeta":1})");
    value.maybe = 4;
    EXPECT_EQ(SaveToJsonString(&value, ZetaAlphaInfo(), false), R"({"alpha":2,"maybe":4,"zeta":1})");
    // The indented form ends with a line break and the compact one does not.
    EXPECT_EQ(SaveToJsonString(&value, ZetaAlphaInfo(), true), "{\n  \"alpha\": 2,\n  \"maybe\": 4,\n  \"zeta\": 1\n}\n");
}

TEST(TyplexStructJson, RoundTripWithoutIssues) {
    ZetaAlpha value{-5, 7, 3};
    const std::string text = SaveToJsonString(&value, ZetaAlphaInfo(), false);
    ZetaAlpha back;
    // Starting at -1 shows that the load sets the count rather than adding to it: adding nothing
    // would leave -1, not 0.
    int issues = -1;
    EXPECT_EQ(CaptureLog([&] { LoadFromJsonString(&back, ZetaAlphaInfo(), text, kReportBoth, issues); }), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back.zeta, -5);
    EXPECT_EQ(back.alpha, 7);
    EXPECT_EQ(back.maybe, 3);
}

struct Twenty {
    int v[20] = {};
};

// A JSON object of all the fields but with `wrong` keys renamed, each field i holding i + 1.
std::string TwentyJson(const std::vector<std::string>& names, int wrong) {
    std::string json = "{";
    // Renaming appends an x to the first keys only. With wrong = 2 the text starts with "f0x":1
    // and the long name plus x with 2, and "f2":3 is the first key that matches a field.
    for (int i = 0; i < 20; ++i)
        json += (i ? ",\"" : "\"") + names[size_t(i)] + (i < wrong ? "x" : "") + "\":" + std::to_string(i + 1);
    return json + "}";
}

// Small objects are scanned for a field's key and large ones looked up: both find every key,
// long names included, and miss the absent ones.
TEST(TyplexStructJson, FieldsAreFoundInSmallAndLargeObjects) {
    // Static storage keeps the characters behind c_str() valid for as long as the description may
    // refer to them. Field 1 gets the long name in place of "f1".
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 20; ++i) n.push_back(i == 1 ? "aLongerNameThanTheInlineText" : "f" + std::to_string(i));
        return n;
    }();
    StructTypeInfo* info = Make<Twenty>("typlex_test::Twenty");
    // The elements of one array serve as separate fields, each sizeof(int) after the last, so
    // field 3 lies 12 bytes in when an int takes 4.
    for (int i = 0; i < 20; ++i)
        AddField(*info, names[size_t(i)].c_str(), offsetof(Twenty, v) + size_t(i) * sizeof(int), Int32Info());
    const struct {
        std::string json;
        // The range is half open. The first document has two keys in reverse order and fills
        // fields 0 and 1; in the last one those two are renamed, so 2 to 19 are read and the two
        // strange keys are counted.
        int from, to;  // the fields read; the others keep 0
        int issues;
    } cases[] = {
        {R"({"aLongerNameThanTheInlineText":2,"f0":1})", 0, 2, 0},
        {TwentyJson(names, 0), 0, 20, 0},
        {TwentyJson(names, 2), 2, 20, 2},
    };
    for (const auto& c : cases) {
        Twenty value;
        int issues = -1;
        // The log is caught only to keep it out of the test output; this test looks at the count
        // and the values.
        CaptureLog([&] { LoadFromJsonString(&value, *info, c.json, kReportUnknown, issues); });
        EXPECT_EQ(issues, c.issues) << c.json;
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(value.v[i], i >= c.from && i < c.to ? i + 1 : 0) << c.json << " field " << names[size_t(i)];
    }
}

TEST(TyplexStructJson, MissingFieldsAreReportedOnlyWhenAskedAndNeverForOptionals) {
    // The document holds zeta alone, so alpha and the optional are both absent, yet the strictest
    // row expects a single message, the one for alpha.
    const struct {
        DeserializeFlags flags;
        const char* output;
        int issues;
    } cases[] = {
        {DeserializeFlags::None, "", 0},
        {kReportUnknown, "", 0},
        {kReportMissing, "[Typlex] Missing json field 'alpha' in typlex_test::ZetaAlpha object\n", 1},
    };
    for (const auto& c : cases) {
        // Starting values that differ from the struct's defaults show that a missing field keeps
        // what the object had: alpha stays 9 and does not go back to 2.
        ZetaAlpha value{8, 9, std::nullopt};
        int issues = -1;
        EXPECT_EQ(CaptureLog([&] { LoadFromJsonString(&value, ZetaAlphaInfo(), R"({"zeta":3})", c.flags, issues); }),
                  c.output);
        EXPECT_EQ(issues, c.issues);
        EXPECT_EQ(value.zeta, 3);
        EXPECT_EQ(value.alpha, 9);
    }
}

TEST(TyplexStructJson, UnknownKeysAreReportedUnlessTheStructIgnoresThem) {
    const std::string unknown =
        "[Typlex] JSON data for object [typlex_test::ZetaAlpha] contains unknown field name [typo]. It may be a typo or "
        "it may be a field that was removed from the code. Please correct the JSON file or resave it. When resaved, "
        "any unsupported fields will be lost.\n";
    // Only the flag for unknown keys makes a difference here. Asking for both reports gives the
    // same single issue, since the one field that is absent is an optional.
    const struct {
        DeserializeFlags flags;
        std::string output;
        int issues;
    } cases[] = {{DeserializeFlags::None, "", 0}, {kReportMissing, "", 0}, {kReportUnknown, unknown, 1}, {kReportBoth, unknown, 1}};
    for (const auto& c : cases) {
        ZetaAlpha value;
        int issues = -1;
        EXPECT_EQ(CaptureLog([&] {
                      LoadFromJsonString(&value, ZetaAlphaInfo(), R"({"alpha":1,"typo":2,"zeta":3})", c.flags, issues);
                  }),
                  c.output);
        EXPECT_EQ(issues, c.issues);
    }

    StructTypeInfo* tolerant = Make<ZetaAlpha>("typlex_test::Tolerant");
    // Added before the first field, so it belongs to the struct and covers every unknown key in
    // it.
    AddAttribute(*tolerant, new Typlex::Attribute_IgnoreExtraneousFields());
    Field(*tolerant, "alpha", &ZetaAlpha::alpha, Int32Info());
    ZetaAlpha value;
    int issues = -1;
    EXPECT_EQ(CaptureLog([&] { LoadFromJsonString(&value, *tolerant, R"({"alpha":1,"typo":2})", kReportBoth, issues); }), "");
    EXPECT_EQ(issues, 0);
}

TEST(TyplexStructJson, DoNotSerializeFieldsAreNeitherWrittenNorReadButTheirKeysAreReported) {
    StructTypeInfo* info = Make<ZetaAlpha>("typlex_test::Hidden");
    Field(*info, "zeta", &ZetaAlpha::zeta, Int32Info());
    // Added right after zeta, so it hides zeta alone; placed after alpha it would hide alpha
    // instead.
    AddAttribute(*info, new Typlex::Attribute_DoNotSerialize());
    Field(*info, "alpha", &ZetaAlpha::alpha, Int32Info());
    ZetaAlpha value{1, 2, {}};
    EXPECT_EQ(SaveToJsonString(&value, *info, false), R"({"alpha":2})");
    int issues = -1;
    // The hidden key gets a message of its own, different from that for an unknown name. Its value
    // 6 is not taken, so zeta stays 1 while alpha is read as usual.
    const std::string output = CaptureLog([&] { LoadFromJsonString(&value, *info, R"({"alpha":5,"zeta":6})", kReportBoth, issues); });
    EXPECT_EQ(output,
              "[Typlex] JSON data for object [typlex_test::Hidden] contains field [zeta], which is marked as 'do not "
              "serialize'. Please correct the JSON file or resave it. When resaved, any unsupported fields will be "
              "lost.\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(value.zeta, 1);
    EXPECT_EQ(value.alpha, 5);
}

struct Renamed {
    int fresh = 0;
};

TEST(TyplexStructJson, EarlierFieldNamesAreReadButCountAsUnknownKeys) {
    StructTypeInfo* info = Make<Renamed>("typlex_test::Renamed");
    // The key in the JSON need not match the name of the C++ member: "new" fills fresh.
    Field(*info, "new", &Renamed::fresh, Int32Info());
    AddAttribute(*info, new Typlex::Attribute_PreviouslyKnownAs("old"));

    Renamed value;
    int issues = -1;
    // The earlier name satisfies the field, so with reports of missing fields on there is still
    // nothing to say.
    EXPECT_EQ(CaptureLog([&] { LoadFromJsonString(&value, *info, R"({"old":4})", kReportMissing, issues); }), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(value.fresh, 4);

    // With both keys present the current name wins: 5 is taken and the 6 under the earlier name is
    // passed over.
    LoadFromJsonString(&value, *info, R"({"new":5,"old":6})", kReportMissing, issues);
    EXPECT_EQ(value.fresh, 5);

    const std::string output =
        CaptureLog([&] { LoadFromJsonString(&value, *info, R"({"old":7,"other":1})", kReportUnknown, issues); });
    EXPECT_EQ(value.fresh, 7);
    // Reading a value under the earlier name does not make that key a known one, so "old" counts
    // beside "other" although its 7 was used.
    EXPECT_EQ(issues, 2);
    EXPECT_NE(output.find("contains unknown field name [old]"), std::string::npos);
    EXPECT_NE(output.find("contains unknown field name [other]"), std::string::npos);
}

TEST(TyplexStructJson, MistypedFieldIsReportedAndTheOthersStillRead) {
    ZetaAlpha value{1, 2, {}};
    int issues = -1;
    // A string and a fraction both fail as integers. The messages name zeta before alpha, the
    // order of declaration, although the document has alpha first, and the optional behind them is
    // still read.
    const std::string output =
        CaptureLog([&] { LoadFromJsonString(&value, ZetaAlphaInfo(), R"({"alpha":"x","zeta":1.5,"maybe":3})", kReportBoth, issues); });
    EXPECT_EQ(output,
              "[Typlex] Failure while getting json field 'zeta': '\"type mismatch! call is<type>() before get<type>()\" "
              "&& is<int64_t>()'. Is the field type correct? Is there an extra comma in the json?\n"
              "[Typlex] Failure while getting json field 'alpha': '\"type mismatch! call is<type>() before "
              "get<type>()\" && is<int64_t>()'. Is the field type correct? Is there an extra comma in the json?\n");
    EXPECT_EQ(issues, 2);
    // A failed field keeps its former value; it is neither zeroed nor set to a truncated 1.5. The
    // starting 1 of zeta is what truncation would give too, so alpha shows it more clearly.
    EXPECT_EQ(value.zeta, 1);
    EXPECT_EQ(value.alpha, 2);
    EXPECT_EQ(value.maybe, 3);
}

TEST(TyplexStructJson, NonObjectDocumentIsAFailureOfTheType) {
    ZetaAlpha value{1, 2, {}};
    int issues = -1;
    // The text is valid JSON but an array, so the failure belongs to the whole type: one issue, no
    // field named and no field touched.
    EXPECT_EQ(CaptureLog([&] { LoadFromJsonString(&value, ZetaAlphaInfo(), "[1]", kReportBoth, issues); }),
              "[Typlex] Failure while deserializing type 'typlex_test::ZetaAlpha': \"type mismatch! call is<type>() "
              "before get<type>()\" && is<object>()\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(value.zeta, 1);
}

// The defaults here and in Outer are not zero, so leaving out defaults can be told from leaving
// out zeros. The 0.5 is exact in a float and prints without stray digits.
struct Inner {
    int x = 1;
    int y = 2;
};
struct Outer {
    Inner inner;
    float scale = 0.5f;
    int count = 3;
};

// Carries no attributes, so whatever is left out inside an Inner is due to the struct or field
// that holds it.
const StructTypeInfo& InnerInfo() {
    static const StructTypeInfo* s_info = [] {
        StructTypeInfo* info = Make<Inner>("typlex_test::Inner");
        Field(*info, "x", &Inner::x, Int32Info());
        Field(*info, "y", &Inner::y, Int32Info());
        return info;
    }();
    return *s_info;
}

TEST(TyplexStructJson, StructWideDefaultOmissionPrunesRecursively) {
    StructTypeInfo* info = Make<Outer>("typlex_test::OuterDefaults");
    AddAttribute(*info, new Typlex::Attribute_DoNotSerializeDefaults(false));  // struct-wide: always recursive
    Field(*info, "inner", &Outer::inner, InnerInfo());
    Field(*info, "scale", &Outer::scale, FloatInfo());
    Field(*info, "count", &Outer::count, Int32Info());
    Outer value;
    EXPECT_EQ(SaveToJsonString(&value, *info, false), "{}");
    // Only what differs from the defaults stays, at both levels: inner keeps y but drops x, count
    // is written and scale is not. Before these changes inner dropped out whole and left no empty
    // object behind.
    value.inner.y = 9;
    value.count = 4;
    EXPECT_EQ(SaveToJsonString(&value, *info, false), R"({"count":4,"inner":{"y":9}})");
}

TEST(TyplexStructJson, FieldDefaultOmissionPrunesNestedValuesOnlyWhenRecursive) {
    for (bool recursive : {true, false}) {
        StructTypeInfo* info = Make<Outer>(recursive ? "typlex_test::OuterRecursive" : "typlex_test::OuterFlat");
        Field(*info, "inner", &Outer::inner, InnerInfo());
        // Belongs to the field inner alone, so scale and count are written even while they hold
        // their defaults.
        AddAttribute(*info, new Typlex::Attribute_DoNotSerializeDefaults(recursive));
        Field(*info, "scale", &Outer::scale, FloatInfo());
        Field(*info, "count", &Outer::count, Int32Info());
        Outer value;
        // An inner that equals its default as a whole is left out whether or not the attribute is
        // recursive.
        EXPECT_EQ(SaveToJsonString(&value, *info, false), R"({"count":3,"scale":0.5})");
        value.inner.x = 7;
        // Once x is 7 the two part ways: the recursive form also drops the unchanged y inside,
        // while the flat one decides on inner as a whole and writes both members.
        EXPECT_EQ(SaveToJsonString(&value, *info, false),
                  recursive ? R"({"count":3,"inner":{"x":7},"scale":0.5})" : R"({"count":3,"inner":{"x":7,"y":2},"scale":0.5})");
    }
}

struct Document {
    std::string text;
};

TEST(TyplexStructJson, JsonStringFieldsCarryArraysAndObjectsAsJson) {
    static const TestStringInfo stringInfo;
    StructTypeInfo* info = Make<Document>("typlex_test::Document");
    Field(*info, "text", &Document::text, stringInfo);
    AddAttribute(*info, new Typlex::Attribute_JsonString());
    // Only text that parses as an array or an object goes out as JSON. "3" would parse as a number
    // but stays a string, and the broken "[1," is written as a string and does not fail.
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"[1,2]", R"({"text":[1,2]})"},
        {R"({"b":1})", R"({"text":{"b":1}})"},
        {"abc", R"({"text":"abc"})"},
        {"3", R"({"text":"3"})"},
        {"[1,", R"({"text":"[1,"})"},
    };
    for (const auto& c : cases) {
        Document value{c.text};
        EXPECT_EQ(SaveToJsonString(&value, *info, false), c.json) << c.text;
    }
    Document value;
    int issues = -1;
    // The array is stored as freshly written text, so the spacing of the document is lost: [1, 2]
    // comes back as [1,2].
    LoadFromJsonString(&value, *info, R"({"text":[1, 2]})", kReportBoth, issues);
    EXPECT_EQ(value.text, "[1,2]");
    LoadFromJsonString(&value, *info, R"({"text":{"k" : true}})", kReportBoth, issues);
    EXPECT_EQ(value.text, R"({"k":true})");
    // An ordinary JSON string is stored as its characters, without quotes.
    LoadFromJsonString(&value, *info, R"({"text":"plain"})", kReportBoth, issues);
    EXPECT_EQ(value.text, "plain");
    EXPECT_EQ(issues, 0);
}

struct Sixty {
    int v[60] = {};
};

// Fields f0 to f58 (f59 when `withLast`): f1 also read under "old1" and "older1", f2 never read.
StructTypeInfo* SixtyInfo(const char* name, bool withLast) {
    // One static list serves every description made here and keeps the names' characters in place
    // while AddField is given pointers to them.
    static std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 60; ++i) n.push_back("f" + std::to_string(i));
        return n;
    }();
    StructTypeInfo* info = Make<Sixty>(name);
    for (int i = 0; i < (withLast ? 60 : 59); ++i) {
        AddField(*info, names[size_t(i)].c_str(), offsetof(Sixty, v) + size_t(i) * sizeof(int), Int32Info());
        if (i == 1) {
            // The constructor takes one earlier name and further ones are appended to the list.
            // The attribute has to be added before f2 is, or it would go to the wrong field.
            auto* earlier = new Typlex::Attribute_PreviouslyKnownAs("old1");
            earlier->previousNames.push_back("older1");
            AddAttribute(*info, earlier);
        }
        if (i == 2) AddAttribute(*info, new Typlex::Attribute_DoNotSerialize());
    }
    return info;
}

// A declaration read before its end, the same one ended, and one given a field after its end
// read alike: the keys a read takes, its messages and its count do not depend on when the
// struct's fields were resolved for reading.
TEST(TyplexStructJson, OpenEndedAndExtendedDeclarationsReadAlike) {
    // This one is never passed to FinalizeStruct, so it has to be readable while still open, and
    // it is the reference for the other two.
    StructTypeInfo* open = SixtyInfo("typlex_test::SixtyOpen", true);
    StructTypeInfo* ended = SixtyInfo("typlex_test::SixtyEnded", true);
    Typlex::FinalizeStruct(*ended);
    StructTypeInfo* extended = SixtyInfo("typlex_test::SixtyExtended", false);
    Typlex::FinalizeStruct(*extended);
    // Added after the struct was closed: f59 must still be found by its key and reported when
    // absent, as if it had been there from the start.
    AddField(*extended, "f59", offsetof(Sixty, v) + 59 * sizeof(int), Int32Info());
    // The second row gives f1 under its current and both earlier names, and the current one wins
    // with 5. In the last row 58 of the 60 fields are missing: f0 is present, and f2 is not
    // expected because it is never read.
    const struct {
        const char* json;
        DeserializeFlags flags;
        std::vector<std::pair<int, int>> read;  // (field, value); the others keep 0
        int issues;
        const char* output;  // a part of the messages, empty for none
    } cases[] = {
        {R"({"f0":1,"f59":60,"old1":2,"zz":1})", kReportUnknown, {{0, 1}, {1, 2}, {59, 60}}, 2,
         "unknown field name [old1]"},
        {R"({"f1":5,"old1":2,"older1":3})", DeserializeFlags::None, {{1, 5}}, 0, ""},
        {R"({"older1":3,"zz":1})", DeserializeFlags::None, {{1, 3}}, 0, ""},
        {R"({"f2":9})", kReportUnknown, {}, 1, "contains field [f2], which is marked as 'do not serialize'"},
        {R"({"f3":"x","f4":4})", kReportUnknown, {{4, 4}}, 1, "Failure while getting json field 'f3'"},
        {R"({"f0":1})", kReportMissing, {{0, 1}}, 58, "Missing json field 'f59' in"},
    };
    for (const auto& c : cases) {
        std::string outputs[3];
        const StructTypeInfo* infos[] = {open, ended, extended};
        for (int k = 0; k < 3; ++k) {
            Sixty value;
            int issues = -1;
            outputs[k] = CaptureLog([&] { LoadFromJsonString(&value, *infos[k], c.json, c.flags, issues); });
            EXPECT_EQ(issues, c.issues) << c.json << " declaration " << k;
            EXPECT_NE(outputs[k].find(c.output), std::string::npos) << c.json << " declaration " << k;
            // Searching for an empty text succeeds in any output, so rows that expect silence need
            // this comparison of their own.
            if (!*c.output) { EXPECT_EQ(outputs[k], "") << c.json << " declaration " << k; }
            Sixty expected;
            for (const auto& [field, v] : c.read) expected.v[field] = v;
            for (int i = 0; i < 60; ++i)
                EXPECT_EQ(value.v[i], expected.v[i]) << c.json << " declaration " << k << " f" << i;
        }
        // the messages name the struct: compare them with the names made equal
        const auto unnamed = [](std::string text, const char* name) {
            // Replaces every occurrence of the name, however many messages there are. The loop
            // ends because the S put in does not contain the name searched for.
            for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, strlen(name), "S");
            return text;
        };
        EXPECT_EQ(unnamed(outputs[1], "typlex_test::SixtyEnded"), unnamed(outputs[0], "typlex_test::SixtyOpen"))
            << c.json;
        EXPECT_EQ(unnamed(outputs[2], "typlex_test::SixtyExtended"), unnamed(outputs[0], "typlex_test::SixtyOpen"))
            << c.json;
    }
}

struct LeftShared {
    int shared = 0;
};
// The pad moves shared to the second int, so that both bases can be placed at offset 0 of
// BothShared and still fill different members: left through LeftShared, right through this one.
struct RightShared {
    int pad = 0;
    int shared = 0;
};
// Does not inherit in C++; the two bases exist only in the descriptions, which are laid over its
// two ints.
struct BothShared {
    int left = 0;
    int right = 0;
};

// Two bases may each bring a field of one name: both read the one key, and neither is unknown.
TEST(TyplexStructJson, FieldsOfOneNameFromTwoBasesBothReadTheKey) {
    StructTypeInfo* left = Make<LeftShared>("typlex_test::LeftShared");
    Field(*left, "shared", &LeftShared::shared, Int32Info());
    Typlex::FinalizeStruct(*left);
    StructTypeInfo* right = Make<RightShared>("typlex_test::RightShared");
    Field(*right, "shared", &RightShared::shared, Int32Info());
    Typlex::FinalizeStruct(*right);
    // Runs once open and once closed, since a lookup by name prepared at the end must not let one
    // of the two fields hide the other.
    for (bool end : {false, true}) {
        StructTypeInfo* both = Make<BothShared>(end ? "typlex_test::BothEnded" : "typlex_test::BothOpen");
        Typlex::detail::AddBaseClass(*both, *left, 0);
        Typlex::detail::AddBaseClass(*both, *right, 0);
        if (end) Typlex::FinalizeStruct(*both);
        BothShared value;
        int issues = -1;
        EXPECT_EQ(CaptureLog([&] { LoadFromJsonString(&value, *both, R"({"shared":7})", kReportBoth, issues); }), "");
        EXPECT_EQ(issues, 0);
        EXPECT_EQ(value.left, 7) << end;
        EXPECT_EQ(value.right, 7) << end;
    }
}

}  // namespace struct_json_test
