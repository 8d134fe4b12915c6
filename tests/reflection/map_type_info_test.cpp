/*
 * Checks how Typlex reflects map containers: how the type info is named, and how entries travel
 * through JSON text, bytes, validation and the type-erased entry calls. InfoOf fetches the map's
 * type info, Save and Load wrap the JSON calls around it, and Load also hands back the printed log
 * so that a test can compare messages together with the issue count. Most round trips read into a
 * map that already holds some other entry, which shows whether a read replaces, keeps or mixes
 * contents. The enum and struct declarations come before the tests because the names registered
 * there appear in the expected texts.
 */
#include <typlex/attribute.h>
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/map_type_info.h>
#include <typlex/optional_type_info.h>
#include <typlex/stream.h>
#include <typlex/string_type_info.h>

#include "support/typlex_io.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace map_test {

// No item has the value 7, which the key test relies on to get a key without a name.
enum class Axis : int32_t { X = 0, Y = 1, Z = 2 };

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};
// Holds the map as a field, so that the attribute declared below can act on the entries and on the
// whole map.
struct Atlas {
    std::map<int32_t, Point> points;
};

}  // namespace map_test

// The registrations stand at global scope and spell the types in full. The quoted name is the one
// that turns up inside map names, schema entries and error messages.
TX_BeginEnum(map_test::Axis, "map_test::Axis")
    TX_EnumItem(X)
    TX_EnumItem(Y)
    TX_EnumItem(Z)
TX_EndEnum

TX_BeginStruct(map_test::Point, "map_test::Point", false)
    TX_Field(x)
    TX_Field(y)
TX_EndStruct

TX_BeginStruct(map_test::Atlas, "map_test::Atlas", false)
    TX_Attribute(Typlex::Attribute_DoNotSerializeDefaults())
    TX_Field(points)
TX_EndStruct

namespace map_type_info_test {

using map_test::Atlas;
using map_test::Axis;
using map_test::Point;
using Typlex::DeserializeFlags;
using Typlex::MapTypeInfo;
using Typlex::detail::LoadFromJsonString;
using Typlex::detail::SaveToJsonString;
using tavik::test::Bytes;
using tavik::test::CaptureLog;
using tavik::test::Mismatch;
using tavik::test::ReadBytes;
using tavik::test::SchemaEntry;
using tavik::test::ToBytes;
using IntFloatMap = std::map<int32_t, float>;

// The cast is unchecked: M has to be a map type whose traits return a MapTypeInfo, as any other
// type would compile here too.
template <typename M>
const MapTypeInfo& InfoOf() {
    return static_cast<const MapTypeInfo&>(*TyplexTypeTraits<M>::GetTypeInfo());
}

// The last argument keeps the text free of white space, which the exact comparisons below depend
// on.
template <typename M>
std::string Save(const M& map) {
    return SaveToJsonString(&map, InfoOf<M>(), false);
}

// Reads `json` into `map`; returns what was printed.
template <typename M>
std::string Load(const std::string& json, M& map, int& issues, DeserializeFlags flags = DeserializeFlags::None) {
    // The count comes back through `issues`. Callers start it at -1, so a 0 afterwards shows that
    // the call stored it.
    return CaptureLog([&] { LoadFromJsonString(&map, InfoOf<M>(), json, flags, issues); });
}

// The short name drops the namespace of the container and of both inner types, so std::string
// becomes string. The type id is derived from the full name, so a change to that spelling changes
// the id as well.
TEST(TyplexMap, NamedAfterTheContainerAndBothInnerTypes) {
    const MapTypeInfo& info = InfoOf<IntFloatMap>();
    EXPECT_EQ(info.coreType, Typlex::CT_map);
    EXPECT_STREQ(info.nameWithNamespace, "std::map<int32,float>");
    EXPECT_STREQ(info.name, "map<int32,float>");
    EXPECT_EQ(info.typeId, Typlex::ComputeTypeId("std::map<int32,float>"));
    EXPECT_EQ(info.keyType, TyplexTypeTraits<int32_t>::GetTypeInfo());
    EXPECT_EQ(info.valueType, TyplexTypeTraits<float>::GetTypeInfo());
    EXPECT_EQ(info.sizeInBytes, sizeof(IntFloatMap));
    // A standard map owns its nodes, so copying its bytes would leave two maps with the same
    // nodes.
    EXPECT_FALSE(info.IsMemCopySafe());
    EXPECT_STREQ((InfoOf<std::unordered_map<std::string, Point>>().nameWithNamespace),
                 "std::unordered_map<std::string,map_test::Point>");
    EXPECT_STREQ((InfoOf<std::unordered_map<std::string, Point>>().name), "unordered_map<string,Point>");

    // The caller passes only the container's name; the key and value names are appended in angle
    // brackets.
    const Typlex::TypeInfo* table = Typlex::detail::MakeStdMapTypeInfo<std::map<int16_t, Axis>>("map_test::Table");
    EXPECT_STREQ(table->nameWithNamespace, "map_test::Table<int16,map_test::Axis>");
    EXPECT_STREQ(table->name, "Table<int16,Axis>");
}

TEST(TyplexMap, SchemaEntryNamesKeyAndValueTypes) {
    const picojson::object entry = SchemaEntry(InfoOf<std::map<std::string, Point>>());
    EXPECT_EQ(entry.at("keyType").to_str(), "std::string");
    EXPECT_EQ(entry.at("valueType").to_str(), "map_test::Point");
    EXPECT_EQ(entry.at("coreType").to_str(), "CT_map");
}

// Members are ordered as text, not as numbers: "12" comes before "5" because '1' sorts before '5',
// although the map itself holds 5 first.
TEST(TyplexMap, JsonMembersAreNamedByKeyTextInNameOrder) {
    const IntFloatMap map{{5, 1.0f}, {12, 2.0f}};
    const std::string json = Save(map);
    EXPECT_EQ(json, R"({"12":2,"5":1})");
    // The entry for 7 must be gone after the load, as reading replaces the contents instead of
    // merging into them.
    IntFloatMap back{{7, 7.0f}};
    int issues = -1;
    EXPECT_EQ(Load(json, back, issues, DeserializeFlags::ReportMissingFields), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back, map);
}

// String keys go in as they are, with only the usual JSON escaping, and the empty string is a
// valid key. They are not quoted a second time.
TEST(TyplexMap, StringAndEnumKeysAreTheMemberNamesThemselves) {
    const std::map<std::string, int32_t> words{{"b", 1}, {"a \"quoted\"", 2}, {"", 3}};
    EXPECT_EQ(Save(words), R"({"":3,"a \"quoted\"":2,"b":1})");
    std::map<std::string, int32_t> wordsBack;
    int issues = -1;
    EXPECT_EQ(Load(Save(words), wordsBack, issues), "");
    EXPECT_EQ(wordsBack, words);

    // an enumeration writes its item names, or the number of a value without an item, which no
    // reader takes back
    const std::map<Axis, int32_t> axes{{Axis::X, 1}, {Axis::Z, 3}};
    EXPECT_EQ(Save(axes), R"({"X":1,"Z":3})");
    std::map<Axis, int32_t> axesBack;
    EXPECT_EQ(Load(Save(axes), axesBack, issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(axesBack, axes);
    EXPECT_EQ(Save(std::map<Axis, int32_t>{{Axis(7), 7}}), R"({"7":7})");
    EXPECT_EQ(Load(R"({"7":7})", axesBack, issues),
              "[Typlex] Failure while deserializing type 'std::map<map_test::Axis,int32>': Number 7 names no item of "
              "map_test::Axis\n");
    EXPECT_EQ(issues, 1);
}

// A non-string key is read by parsing the member name as JSON. Both bad names count as two issues:
// one for the text that fails to parse, one for the type mismatch when the integer key is then
// read.
TEST(TyplexMap, KeysThatAreNotJsonAreReportedAndReadingGoesOn) {
    const struct {
        const char* json;
        std::string output;
        int issues;
    } cases[] = {
        {R"({"null":1})",
         "[Typlex] Attempting to parse malformed JSON in map key.\n  JSON: null\n  error: unknown\n\n"
         "[Typlex] Failure while deserializing type 'std::map<int32,float>': " +
             Mismatch("is<int64_t>()\n"),
         2},
        {R"({"abc":1})",
         "[Typlex] Attempting to parse malformed JSON in map key.\n  JSON: abc\n  error: syntax error at line 1 "
         "near: abc\n\n"
         "[Typlex] Failure while deserializing type 'std::map<int32,float>': " +
             Mismatch("is<int64_t>()\n"),
         2},
        {R"({"1":1,"2 ":2})", "", 0},  // white space after a key's number is no text after it
    };
    for (const auto& c : cases) {
        IntFloatMap map{{9, 9.0f}};
        int issues = -1;
        EXPECT_EQ(Load(c.json, map, issues), c.output) << c.json;
        EXPECT_EQ(issues, c.issues) << c.json;
    }
}

// The kind of JSON value is checked before the map is cleared, so a wrong kind costs no entries.
TEST(TyplexMap, JsonOfAnotherTypeLeavesTheEntries) {
    IntFloatMap map{{1, 1.0f}};
    int issues = -1;
    EXPECT_EQ(Load("[1]", map, issues),
              "[Typlex] Failure while deserializing type 'std::map<int32,float>': " + Mismatch("is<object>()\n"));
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(map, (IntFloatMap{{1, 1.0f}}));
}

// Entry 2 names only y, and its x must be 0. A scratch value carried over from entry 1 would give
// {5, 2} instead.
TEST(TyplexMap, EveryEntryIsReadFromADefaultValue) {
    std::map<int32_t, Point> points;
    int issues = -1;
    EXPECT_EQ(Load(R"({"1":{"x":5},"2":{"y":2}})", points, issues), "");
    EXPECT_EQ(points, (std::map<int32_t, Point>{{1, {5, 0}}, {2, {0, 2}}}));
}

// Point {0, 0} equals the default and shrinks to {}, yet its key 3 stays, or loading would lose
// the entry. An empty map equals the field's default, so there the whole field is left out.
TEST(TyplexMap, DefaultOmissionPrunesEachEntryAgainstADefaultValue) {
    Atlas atlas;
    atlas.points = {{1, {5, 0}}, {2, {0, 2}}, {3, {0, 0}}};
    const std::string json = SaveToJsonString(&atlas, *TyplexTypeTraits<Atlas>::GetTypeInfo(), false);
    EXPECT_EQ(json, R"({"points":{"1":{"x":5},"2":{"y":2},"3":{}}})");
    Atlas back;
    int issues = -1;
    LoadFromJsonString(&back, *TyplexTypeTraits<Atlas>::GetTypeInfo(), json, DeserializeFlags::None, issues);
    EXPECT_EQ(back.points, atlas.points);
    EXPECT_EQ(SaveToJsonString(&back, *TyplexTypeTraits<Atlas>::GetTypeInfo(), false), json);
    const Atlas empty;
    EXPECT_EQ(SaveToJsonString(&empty, *TyplexTypeTraits<Atlas>::GetTypeInfo(), false), "{}");
}

// The count takes eight bytes, low byte first, and entries follow in map order without padding: 8
// + 2 * (4 + 4) = 24 bytes here.
TEST(TyplexMap, ByteFormIsTheCountThenKeyAndValuePerEntry) {
    const IntFloatMap map{{5, 1.0f}, {12, 2.0f}};
    const Bytes bytes = ToBytes(InfoOf<IntFloatMap>(), &map);
    EXPECT_EQ(bytes, (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // count
                            0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,  // 5: 1.0
                            0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}));  // 12: 2.0
    IntFloatMap back{{7, 7.0f}};
    EXPECT_TRUE(ReadBytes(InfoOf<IntFloatMap>(), &back, bytes));
    EXPECT_EQ(back, map);

    using Named = std::map<std::string, std::optional<int8_t>>;
    // A string key brings its own eight-byte length. An optional is one flag byte, followed by the
    // value only if there is one, so "c" ends after its 0x00.
    const Named named{{"ab", 3}, {"c", std::nullopt}};
    const Bytes namedBytes = ToBytes(InfoOf<Named>(), &named);
    EXPECT_EQ(namedBytes, (Bytes{0x02, 0, 0, 0, 0, 0, 0, 0,              // count
                                 0x02, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0x01, 0x03,  // "ab": 3
                                 0x01, 0, 0, 0, 0, 0, 0, 0, 'c', 0x00}));          // "c": empty
    Named namedBack;
    EXPECT_TRUE(ReadBytes(InfoOf<Named>(), &namedBack, namedBytes));
    EXPECT_EQ(namedBack, named);
}

// The first case claims two entries, 16 bytes, with only 8 left. The second claims a count whose
// byte size would overflow 64 bits. A count of zero is valid input and empties the map.
TEST(TyplexMap, CountsBeyondTheBytesLeftAreRefusedBeforeClearing) {
    const struct {
        Bytes bytes;
        bool result;
        IntFloatMap after;
    } cases[] = {
        {{0x02, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0x80, 0x3F}, false, {{9, 9.0f}}},  // two entries, one there
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, false, {{9, 9.0f}}},
        {{0x01, 0, 0, 0}, false, {{9, 9.0f}}},  // the count itself runs short
        {{0x00, 0, 0, 0, 0, 0, 0, 0}, true, {}},
    };
    for (const auto& c : cases) {
        IntFloatMap map{{9, 9.0f}};
        EXPECT_EQ(ReadBytes(InfoOf<IntFloatMap>(), &map, c.bytes), c.result);
        EXPECT_EQ(map, c.after);
    }

    // the count fits the bytes left, the second entry's value does not: the map stays as it was
    using Words = std::map<std::string, int32_t>;
    // The second key uses up the last seven bytes, leaving none for its int32. A reader that
    // inserted entries as it went would leave "a" behind in the map.
    Words words{{"z", 0}};
    EXPECT_FALSE(ReadBytes(InfoOf<Words>(), &words,
                           {0x02, 0, 0, 0, 0, 0, 0, 0,                                      // count
                            0x01, 0, 0, 0, 0, 0, 0, 0, 'a', 0x01, 0, 0, 0,                  // "a": 1
                            0x07, 0, 0, 0, 0, 0, 0, 0, 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));  // "bcdefgh": -
    EXPECT_EQ(words, (Words{{"z", 0}}));
}

// One attribute list serves both sides: {11, 2} fails by its key and {3, 20} by its value. The
// bound 10 itself passes, and an empty map has nothing to fail.
TEST(TyplexMap, ValidationChecksKeysAndValuesWithTheSameAttributes) {
    const Typlex::Attribute_IntRange range(0, 10);
    const Typlex::AttributeList list{{Typlex::Attribute_IntRange::GetTypeId(), &range}};
    using IntMap = std::map<int32_t, int32_t>;
    const struct {
        IntMap map;
        bool valid;
    } cases[] = {{{}, true}, {{{1, 2}, {3, 10}}, true}, {{{11, 2}}, false}, {{{1, 2}, {3, 20}}, false}};
    for (const auto& c : cases) EXPECT_EQ(InfoOf<IntMap>().IsValidInner(&c.map, list), c.valid);
}

TEST(TyplexMap, EntryOperationsOfTheStandardMap) {
    const MapTypeInfo& info = InfoOf<IntFloatMap>();
    IntFloatMap map{{1, 1.0f}, {2, 2.0f}, {3, 3.0f}};
    EXPECT_EQ(info.GetNumEntries(&map), 3u);

    std::vector<int32_t> seen;
    // Returning false stops the walk. After key 1 the size is 1 and the walk goes on; after key 2
    // it is 2 and key 3 is not visited.
    info.Enumerate(&map, [&](const void* key, const void*) {
        seen.push_back(*static_cast<const int32_t*>(key));
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));

    const int32_t key = 2;
    const float value = 8.0f;
    // Key 2 is already present, so its value is overwritten and the call still returns true.
    // std::map::insert would keep 2.0.
    EXPECT_TRUE(info.InsertEntry(&map, &key, &value));
    EXPECT_EQ(map.at(2), 8.0f);

    IntFloatMap copy{{4, 4.0f}};
    // The source comes first. The destination's own entry for 4 does not survive the copy.
    info.Set(&map, &copy);
    EXPECT_EQ(copy, map);
    info.ClearEntries(&map);
    EXPECT_TRUE(map.empty());
}

}  // namespace map_type_info_test
