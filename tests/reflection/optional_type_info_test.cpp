/*
 * Checks how reflection handles std::optional: composed type names, value slots, JSON and byte
 * forms, copying, validation and default omission. Three small structs are registered by macro
 * outside the namespaces, and the tests then reach their type info through InfoOf for optionals
 * and TypeOf for other types. Values go to the library as untyped addresses, so the info used must
 * always match the object behind the pointer. The one piece of mutable state the tests share is a
 * change counter, which has to be reset before it is read.
 */
#include <typlex/attribute.h>
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/optional_type_info.h>
#include <typlex/stream.h>
#include <typlex/vector_type_info.h>

#include "support/typlex_io.h"

#include <optional>
#include <string>
#include <vector>

namespace optional_test {

// Raised by the OnChanged callback registered for Point. Nothing sets it back on its own, so a
// test that counts calls must zero it first.
inline int g_pointChanges = 0;

// Both members start at 0, which decides what default omission drops from a held point when the
// enclosing default holds none.
struct Point {
    float x = 0;
    float y = 0;
};
// Mixes a plain field with two optionals. The byte test depends on the order count, limit, anchor,
// so reordering the registrations changes its expected bytes.
struct Holder {
    int32_t count = 1;
    std::optional<int32_t> limit;
    std::optional<Point> anchor;
};
// the default holds an anchor that differs from a default point
struct Preset {
    std::optional<Point> anchor = Point{5, 6};
    // Empty by default, so a held value here has no default counterpart to be compared with,
    // unlike anchor.
    std::optional<Point> spare;
};

}  // namespace optional_test

TX_BeginStruct(optional_test::Point, "optional_test::Point", false)
    TX_Attribute(Typlex::Attribute_OnChanged([] { ++optional_test::g_pointChanges; }))
    TX_Field(x)
    TX_Field(y)
TX_EndStruct

TX_BeginStruct(optional_test::Holder, "optional_test::Holder", false)
    TX_Field(count)
    TX_Field(limit)
    TX_Field(anchor)
TX_EndStruct

TX_BeginStruct(optional_test::Preset, "optional_test::Preset", false)
    TX_Attribute(Typlex::Attribute_DoNotSerializeDefaults())
    TX_Field(anchor)
    TX_Field(spare)
TX_EndStruct

namespace optional_type_info_test {

using optional_test::Holder;
using optional_test::Point;
using optional_test::Preset;
using Typlex::DeserializeFlags;
using Typlex::OptionalTypeInfo;
using Typlex::detail::LoadFromJsonString;
using Typlex::detail::SaveToJsonString;
using tavik::test::CaptureLog;
using tavik::test::ExpectThrowText;
using tavik::test::Bytes;
using tavik::test::ReadBytes;
using tavik::test::SchemaEntry;
using tavik::test::ToBytes;

template <typename T>
const OptionalTypeInfo& InfoOf() {
    // The downcast is unchecked. It holds because the traits of a std::optional yield an
    // OptionalTypeInfo, which the first test confirms through coreType.
    return static_cast<const OptionalTypeInfo&>(*TyplexTypeTraits<std::optional<T>>::GetTypeInfo());
}

template <typename T>
const Typlex::TypeInfo& TypeOf() {
    return *TyplexTypeTraits<T>::GetTypeInfo();
}

TEST(TyplexOptional, MadeFromTheInnerTypeWithComposedNames) {
    const OptionalTypeInfo& info = InfoOf<float>();
    EXPECT_EQ(info.coreType, Typlex::CT_optional);
    EXPECT_STREQ(info.nameWithNamespace, "std::optional<float>");
    EXPECT_STREQ(info.name, "optional<float>");
    EXPECT_EQ(info.typeId, Typlex::ComputeTypeId("std::optional<float>"));
    // Compares addresses, not names: the optional refers to the same inner type object that a
    // direct lookup of float returns.
    EXPECT_EQ(info.innerType, &TypeOf<float>());
    EXPECT_EQ(info.sizeInBytes, sizeof(std::optional<float>));
    EXPECT_EQ(info.alignment, alignof(std::optional<float>));
    // Raw copying is ruled out even for a float, whose own type info does allow it.
    EXPECT_FALSE(info.IsMemCopySafe());
    // A second lookup must give the same object, so type infos can be compared by address.
    EXPECT_EQ(&info, &InfoOf<float>());
    EXPECT_STREQ(InfoOf<Point>().nameWithNamespace, "std::optional<optional_test::Point>");
    // The short name drops the namespace of the inner type as well as the outer std.
    EXPECT_STREQ(InfoOf<Point>().name, "optional<Point>");
}

TEST(TyplexOptional, SchemaEntryNamesTheInnerType) {
    const picojson::object entry = SchemaEntry(InfoOf<Point>());
    EXPECT_EQ(entry.at("innerType").to_str(), "optional_test::Point");
    EXPECT_EQ(entry.at("coreType").to_str(), "CT_optional");
}

TEST(TyplexOptional, SlotsReachTheNativeOptional) {
    const OptionalTypeInfo& info = InfoOf<int32_t>();
    std::optional<int32_t> value;
    // An empty optional has no value to point at, so the result is null rather than the address of
    // unused storage.
    EXPECT_EQ(info.GetOptionalValue(static_cast<const void*>(&value)), nullptr);
    // On an empty optional this creates a zero value and returns its address inside the optional,
    // so the caller can write straight into it.
    void* ensured = info.EnsureOptionalValue(&value);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(ensured, &*value);
    EXPECT_EQ(*value, 0);
    const int32_t seven = 7;
    info.SetOptionalValue(&seven, &value);
    EXPECT_EQ(value, 7);
    // A null source means "no value" and empties the destination.
    info.SetOptionalValue(nullptr, &value);
    EXPECT_FALSE(value.has_value());
}

TEST(TyplexOptional, LifetimeOperationsComeFromTheNativeType) {
    const OptionalTypeInfo& info = InfoOf<int32_t>();
    void* made = info.New();
    EXPECT_FALSE(static_cast<std::optional<int32_t>*>(made)->has_value());
    const std::optional<int32_t> source = 9;
    void* copy = info.Clone(&source);
    EXPECT_EQ(*static_cast<std::optional<int32_t>*>(copy), 9);
    // New and Clone return separate objects that the caller must hand back to Delete of the same
    // type info.
    info.Delete(made);
    info.Delete(copy);
}

TEST(TyplexOptional, JsonIsTheValueItselfOrNull) {
    std::optional<float> value = 2.5f;
    EXPECT_EQ(SaveToJsonString(&value, InfoOf<float>(), false), "2.5");
    value.reset();
    // A top-level empty optional has to produce some value, so it becomes null. As a struct field
    // it is left out instead, as the Holder test shows.
    EXPECT_EQ(SaveToJsonString(&value, InfoOf<float>(), false), "null");
    std::optional<Point> point = Point{1, 2};
    EXPECT_EQ(SaveToJsonString(&point, InfoOf<Point>(), false), R"({"x":1,"y":2})");

    // inside an array an empty optional keeps its place as null
    std::vector<std::optional<float>> values{2.5f, std::nullopt};
    const Typlex::TypeInfo& vectorInfo = TypeOf<std::vector<std::optional<float>>>();
    EXPECT_EQ(SaveToJsonString(&values, vectorInfo, false), "[2.5,null]");
    // Starts with one held element, so the load must both empty the old 1 and grow the vector to
    // two elements.
    std::vector<std::optional<float>> back{1.0f};
    // Starting at -1 proves that the load itself set the count: an untouched variable could not
    // pass as 0.
    int issues = -1;
    LoadFromJsonString(&back, vectorInfo, "[null,-1]", DeserializeFlags::None, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back, (std::vector<std::optional<float>>{std::nullopt, -1.0f}));
}

TEST(TyplexOptional, ReadingJsonSetsOrEmpties) {
    // Covers filled to empty, empty to filled, filled to another value, and empty to empty, where
    // null must change nothing.
    const struct {
        std::optional<int32_t> before;
        const char* json;
        std::optional<int32_t> after;
    } cases[] = {
        {5, "null", std::nullopt},
        {std::nullopt, "3", 3},
        {5, "-8", -8},
        {std::nullopt, "null", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<int32_t> value = c.before;
        int issues = -1;
        const auto load = [&] {
            LoadFromJsonString(&value, InfoOf<int32_t>(), c.json, DeserializeFlags::None, issues);
        };
        // The load runs inside CaptureLog, so null must be accepted silently as well as without a
        // counted issue.
        EXPECT_EQ(CaptureLog(load), "");
        EXPECT_EQ(issues, 0) << c.json;
        EXPECT_EQ(value, c.after) << c.json;
    }
}

TEST(TyplexOptional, ReadingIntoAHeldValueKeepsMembersTheJsonLacks) {
    std::optional<Point> value = Point{1, 2};
    int issues = -1;
    // The JSON is read into the point already held. Replacing it with a fresh Point would turn x
    // from 1 into 0.
    LoadFromJsonString(&value, InfoOf<Point>(), R"({"y":9})", DeserializeFlags::None, issues);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->x, 1);
    EXPECT_EQ(value->y, 9);
}

TEST(TyplexOptional, StructFieldsOmitEmptyOptionalsAndNeverReportThemMissing) {
    Holder holder;
    EXPECT_EQ(SaveToJsonString(&holder, TypeOf<Holder>(), false), R"({"count":1})");
    holder.limit = 4;
    holder.anchor = Point{0.5f, 0};
    // Keys come out in alphabetical order, not in registration order, because picojson keeps an
    // object in a sorted map. The y of 0 is still written, since neither struct asks for default
    // omission.
    EXPECT_EQ(SaveToJsonString(&holder, TypeOf<Holder>(), false), R"({"anchor":{"x":0.5,"y":0},"count":1,"limit":4})");

    // the JSON lacks both optional keys: they keep their values and are not reported
    int issues = -1;
    const std::string output = CaptureLog([&] {
        // count is present in the JSON, so limit and anchor are the only fields the flag could
        // report.
        LoadFromJsonString(&holder, TypeOf<Holder>(), R"({"count":3})", DeserializeFlags::ReportMissingFields, issues);
    });
    EXPECT_EQ(output, "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(holder.count, 3);
    EXPECT_EQ(holder.limit, 4);
    ASSERT_TRUE(holder.anchor.has_value());
    EXPECT_EQ(holder.anchor->x, 0.5f);
}

TEST(TyplexOptional, ByteFormIsAPresenceByteThenTheValue) {
    std::optional<bool> flag;
    EXPECT_EQ(ToBytes(InfoOf<bool>(), &flag), (Bytes{0x00}));
    flag = true;
    EXPECT_EQ(ToBytes(InfoOf<bool>(), &flag), (Bytes{0x01, 0x01}));
    std::optional<int32_t> number = 0x01020304;
    // The presence byte comes first, then the int32 with its lowest byte first: 0x01020304 is
    // stored as 04 03 02 01.
    EXPECT_EQ(ToBytes(InfoOf<int32_t>(), &number), (Bytes{0x01, 0x04, 0x03, 0x02, 0x01}));

    // An empty input fails and keeps the old 9, whereas a single 0 byte succeeds and empties the
    // optional.
    const struct {
        Bytes bytes;
        std::optional<int32_t> before;
        bool result;
        std::optional<int32_t> after;
    } cases[] = {
        {{0x01, 0x04, 0x03, 0x02, 0x01}, std::nullopt, true, 0x01020304},
        {{0x07, 0x05, 0x00, 0x00, 0x00}, std::nullopt, true, 5},  // any presence byte but 0 is present
        {{0x00}, 9, true, std::nullopt},
        {{}, 9, false, 9},                     // no presence byte: unchanged
        {{}, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<int32_t> value = c.before;
        EXPECT_EQ(ReadBytes(InfoOf<int32_t>(), &value, c.bytes), c.result);
        EXPECT_EQ(value, c.after);
    }
}

TEST(TyplexOptional, ByteRoundTripOfAStructWithOptionals) {
    Holder holder;
    holder.count = -2;
    holder.anchor = Point{3, 4};
    const Bytes bytes = ToBytes(TypeOf<Holder>(), &holder);
    // The fields follow each other without names or padding: FE FF FF FF is -2, 00 is the empty
    // limit, 01 marks the anchor present, then 00 00 40 40 is 3.0 and 00 00 80 40 is 4.0.
    EXPECT_EQ(bytes, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40}));
    Holder back;
    // Holds a value beforehand to show that the 0 presence byte clears it. In JSON a missing key
    // would have kept the 6.
    back.limit = 6;
    EXPECT_TRUE(ReadBytes(TypeOf<Holder>(), &back, bytes));
    EXPECT_EQ(back.count, -2);
    EXPECT_FALSE(back.limit.has_value());
    ASSERT_TRUE(back.anchor.has_value());
    EXPECT_EQ(back.anchor->y, 4);
}

TEST(TyplexOptional, CopyingAnEmptyOptionalEmptiesTheDestination) {
    const OptionalTypeInfo& info = InfoOf<int32_t>();
    const std::optional<int32_t> empty;
    std::optional<int32_t> held = 3;
    info.Set(&empty, &held);
    EXPECT_FALSE(held.has_value());
    const std::optional<int32_t> four = 4;
    info.Set(&four, &held);
    EXPECT_EQ(held, 4);
}

TEST(TyplexOptional, AssigningAValueRunsTheInnerTypesChangeCallback) {
    const std::optional<Point> source = Point{1, 1};
    std::optional<Point> target;
    // The counter may already be raised by earlier tests in the same process, so the count starts
    // here.
    optional_test::g_pointChanges = 0;
    InfoOf<Point>().SetInner(&source, &target);
    EXPECT_EQ(optional_test::g_pointChanges, 1);
    const std::optional<Point> empty;
    // Emptying the target leaves no Point to notify, so the counter stays at 1.
    InfoOf<Point>().SetInner(&empty, &target);
    EXPECT_EQ(optional_test::g_pointChanges, 1);
}

TEST(TyplexOptional, ValidationAppliesTheAttributesToTheHeldValue) {
    const Typlex::Attribute_FloatRange range(0, 1);
    // The list refers to range by address. Being declared first, range outlives it.
    const Typlex::AttributeList list{{Typlex::Attribute_FloatRange::GetTypeId(), &range}};
    const struct {
        std::optional<float> value;
        bool valid;
    } cases[] = {{std::nullopt, true}, {0.5f, true}, {2.0f, false}};
    // The bounds apply to the float inside: 0.5 lies within 0 to 1 and 2.0 does not, while an
    // empty optional has nothing to check and passes.
    for (const auto& c : cases) EXPECT_EQ(InfoOf<float>().IsValidInner(&c.value, list), c.valid);
}

// reading starts from a default object: what default omission leaves out must come back as it was
TEST(TyplexOptional, DefaultOmissionRoundTripsAgainstTheDefaultsHeldValue) {
    // Members are compared with the point that the default Preset holds. For {0, 6} against {5, 6}
    // only x differs, so x is written even though 0 is Point's own default; dropping it would read
    // back as 5. spare has no default value, so {0, 3} is compared with a plain Point and only y
    // is written.
    const struct {
        std::optional<Point> anchor;
        std::optional<Point> spare;
        const char* json;
    } cases[] = {
        {Point{5, 6}, std::nullopt, "{}"},
        {Point{0, 6}, std::nullopt, R"({"anchor":{"x":0}})"},
        {Point{5, 6}, Point{0, 3}, R"({"spare":{"y":3}})"},
        {std::nullopt, std::nullopt, "{}"},  // the empty anchor is left out: an optional's known limit
    };
    for (const auto& c : cases) {
        Preset preset;
        preset.anchor = c.anchor;
        preset.spare = c.spare;
        const std::string json = SaveToJsonString(&preset, TypeOf<Preset>(), false);
        EXPECT_EQ(json, c.json);
        // An emptied anchor is saved as "{}", and reading that into a new Preset gives {5, 6}
        // again, so this case checks the text only.
        if (!c.anchor) continue;
        Preset back;
        int issues = -1;
        LoadFromJsonString(&back, TypeOf<Preset>(), json, DeserializeFlags::None, issues);
        ASSERT_TRUE(back.anchor.has_value());
        EXPECT_EQ(back.anchor->x, c.anchor->x) << json;
        EXPECT_EQ(back.anchor->y, c.anchor->y) << json;
        ASSERT_EQ(back.spare.has_value(), c.spare.has_value());
        if (c.spare) {
            EXPECT_EQ(back.spare->y, c.spare->y);
        }
    }
}

TEST(TyplexOptional, NamesOfTwoHundredFiftySixCharactersAreRefused) {
    const std::string longName = "optional_test::" + std::string(228, 'L');  // 243 characters
    // Made outside the expected throw: the inner name is accepted on its own, and the refusal has
    // to come from wrapping it.
    Typlex::StructTypeInfo* inner = Typlex::detail::MakeStructImpl(
        (new std::string(longName))->c_str(), typeid(Point), sizeof(Point), alignof(Point), false);
    ExpectThrowText(
        [&] {
            Typlex::detail::MakeOptionalTypeInfo(typeid(std::optional<Point>), *inner, 8, 4, nullptr, nullptr,
                                                 nullptr);
        },
        "Type name is too long");
}

}  // namespace optional_type_info_test
