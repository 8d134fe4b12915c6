/*
 * Pins down what the reflection library sees of CoordinateSpaceAxes and CoordinateSpace: names,
 * numbers, display names, schema, JSON text and bytes. The enum packs one direction code per axis
 * into a 16-bit number, and the tests work it out again from the three letters of an item's name.
 * AxesInfo gives the enum's type info to the enum tests and to the struct test that checks the
 * type of the axes field. Objects come from New or Clone of a type info and go back through its
 * Delete.
 */
#include <tavik_core/utils/coordinate_space_reflection.h>

#include <typlex/attribute.h>
#include <typlex/enum_type_info.h>
#include <typlex/json_value.h>
#include <typlex/struct_type_info.h>

#include "support/record_checks.h"

#include <cstring>
#include <set>
#include <string>

namespace coordinate_space_reflection_test {

using tavik::CoordinateSpace;
using tavik::CoordinateSpaceAxes;
using tavik::test::ExpectRoundTrips;
using tavik::test::kReportBoth;
using tavik::test::ReadJson;
using tavik::test::ToBytes;
using tavik::test::ToJson;

// The cast is unchecked: it relies on the traits returning an enum's type info for this type.
const Typlex::EnumTypeInfo& AxesInfo() {
    return static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<CoordinateSpaceAxes>::GetTypeInfo());
}

// Null when the item has no display name. Otherwise the text belongs to the attribute, so the
// pointer must not outlive it.
const char* DisplayNameOf(const Typlex::EnumItem& item) {
    const auto* name = Typlex::FindAttributeOf<Typlex::Attribute_DisplayName>(item.attributes);
    return name ? name->displayName.c_str() : nullptr;
}

// direction letters in code order: right 0, left 1, up 2, down 3, forward 4, backward 5
constexpr const char kLetters[] = "RLUDFB";
// Same order as kLetters, so one code indexes both. Opposites sit side by side, which makes code /
// 2 the line: up 2 and down 3 both give 1.
const char* const kWords[] = {"right", "left", "up", "down", "forward", "backward"};

// The distance from the start of kLetters is the code, so 'U' gives 2. The letter must be one of
// the six, since strchr returns null for others and the subtraction would then mean nothing.
int CodeOf(char letter) { return int(std::strchr(kLetters, letter) - kLetters); }

TEST(CoordinateSpaceAxesReflection, ItemsAreTheFortyEightAxisAssignmentsInDeclaredOrder) {
    // Six directions for X, four for Y off that line and two for Z make 6 * 4 * 2 = 48. The list
    // fixes the order of the items as well as their names, and the schema test below picks an item
    // by its position.
    const char* const kOrder[] = {
        "RUF", "RUB", "RDF", "RDB", "LUF", "LUB", "LDF", "LDB", "RFU", "RFD", "RBU", "RBD", "LFU", "LFD", "LBU", "LBD",
        "URF", "URB", "ULF", "ULB", "DRF", "DRB", "DLF", "DLB", "UFR", "UFL", "UBR", "UBL", "DFR", "DFL", "DBR", "DBL",
        "FRU", "FRD", "FLU", "FLD", "BRU", "BRD", "BLU", "BLD", "FUR", "FUL", "FDR", "FDL", "BUR", "BUL", "BDR", "BDL"};
    const Typlex::EnumTypeInfo& info = AxesInfo();
    EXPECT_STREQ(info.nameWithNamespace, "tavik::CoordinateSpaceAxes");
    EXPECT_STREQ(info.name, "CoordinateSpaceAxes");
    EXPECT_EQ(info.typeId, Typlex::ComputeTypeId("tavik::CoordinateSpaceAxes"));
    EXPECT_EQ(info.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_uint16));
    EXPECT_EQ(info.sizeInBytes, 2u);
    ASSERT_EQ(info.items.size(), 48u);
    std::set<uint64_t> values;
    for (size_t i = 0; i < 48; ++i) {
        const Typlex::EnumItem& item = info.items[i];
        SCOPED_TRACE(kOrder[i]);
        EXPECT_STREQ(item.name, kOrder[i]);
        const int x = CodeOf(item.name[0]), y = CodeOf(item.name[1]), z = CodeOf(item.name[2]);
        // Each axis has three bits, enough for codes 0 to 5 without overlap: FLU is 4 + 8 * 1 + 64
        // * 2 = 140.
        EXPECT_EQ(item.value, uint64_t(x + 8 * y + 64 * z));
        // three different lines: right-left, up-down, forward-backward
        EXPECT_EQ(std::set<int>({x / 2, y / 2, z / 2}).size(), 3u);
        values.insert(item.value);
        // the plain display name, before any suffix
        const std::string plain =
            std::string("X-") + kWords[x] + ", Y-" + kWords[y] + ", Z-" + kWords[z];
        const char* display = DisplayNameOf(item);
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(std::string(display).substr(0, plain.size()), plain);
        EXPECT_EQ(item.attributes.size(), 1u);
    }
    // A set drops duplicates, so 48 entries mean that no two items share a value.
    EXPECT_EQ(values.size(), 48u);
}

TEST(CoordinateSpaceAxesReflection, ValuesAndDisplayNamesOfTheDocumentedItems) {
    struct Row {
        CoordinateSpaceAxes axes;
        const char* name;
        uint64_t value;
        const char* displayName;
    };
    // The numbers are written out and not computed, so a changed packing fails here even if the
    // formula in the test above changed with it. RUF is 0 + 8 * 2 + 64 * 4 = 272, BDL is 5 + 8 * 3
    // + 64 * 1 = 93.
    const Row rows[] = {
        {CoordinateSpaceAxes::RUF, "RUF", 272, "X-right, Y-up, Z-forward (Unity)"},
        {CoordinateSpaceAxes::RUB, "RUB", 336, "X-right, Y-up, Z-backward (OpenGL, Filament)"},
        {CoordinateSpaceAxes::FRU, "FRU", 132, "X-forward, Y-right, Z-up (Unreal)"},
        {CoordinateSpaceAxes::FLU, "FLU", 140, "X-forward, Y-left, Z-up (Default)"},
        {CoordinateSpaceAxes::RDF, "RDF", 280, "X-right, Y-down, Z-forward"},
        {CoordinateSpaceAxes::UFR, "UFR", 34, "X-up, Y-forward, Z-right"},
        {CoordinateSpaceAxes::LDB, "LDB", 345, "X-left, Y-down, Z-backward"},
        {CoordinateSpaceAxes::BDL, "BDL", 93, "X-backward, Y-down, Z-left"},
    };
    const Typlex::EnumTypeInfo& info = AxesInfo();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(uint64_t(row.axes), row.value);
        const Typlex::EnumItem* item = info.FindItemByValue(row.value);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->name, row.name);
        EXPECT_STREQ(DisplayNameOf(*item), row.displayName);
    }
    // only the four documented items carry a suffix
    int suffixed = 0;
    // The comparison adds 0 or 1 per item. strchr cannot take null, so this line needs a display
    // name on every item.
    for (const Typlex::EnumItem& item : info.items) suffixed += std::strchr(DisplayNameOf(item), '(') != nullptr;
    EXPECT_EQ(suffixed, 4);
}

// 0 names no assignment: a new value is the default space's FLU, which reads back from its JSON
// and bytes; a value without an item is written as its number, which no reader takes.
TEST(CoordinateSpaceAxesReflection, NewValueIsTheDefaultSpacesAndUnnamedValuesAreRefused) {
    const Typlex::EnumTypeInfo& info = AxesInfo();
    // 0 would point all three axes to the right, which is no assignment, so memory that is merely
    // zeroed is not a valid value.
    EXPECT_EQ(info.FindItemByValue(0), nullptr);
    void* axes = info.New();
    EXPECT_EQ(info.GetValue(axes), 140u);
    EXPECT_EQ(ToJson(info, axes), "\"FLU\"");
    ExpectRoundTrips(info, axes);
    info.SetValue(axes, 93);
    EXPECT_EQ(ToJson(info, axes), "\"BDL\"");
    info.SetValue(axes, 0);
    EXPECT_EQ(ToJson(info, axes), "0");
    // Back to a named value, so that the check at the end of each round can show that a refused
    // text leaves the old value in place.
    info.SetValue(axes, 140);
    // 1 decodes to left, right, right, which uses one line three times; 511 has 7 in each field,
    // beyond the last code. The quoted "0" is treated as a number too, which is why the expected
    // message drops the quotes.
    for (const char* text : {"0", "1", "511", "\"0\""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tavik::test::CaptureLog([&] { EXPECT_EQ(ReadJson(info, axes, text, kReportBoth), 1); }),
                  std::string("[Typlex] Failure while deserializing type 'tavik::CoordinateSpaceAxes': Number ") +
                      (text[0] == '"' ? "0" : text) + " names no item of tavik::CoordinateSpaceAxes\n");
        EXPECT_EQ(info.GetValue(axes), 140u);
    }
    info.Delete(axes);
}

TEST(CoordinateSpaceAxesReflection, SchemaListsEveryItemWithItsDisplayName) {
    picojson::value schema;
    AxesInfo().SerializeTypeInfo(schema);
    const picojson::value& entry = schema.get("tavik::CoordinateSpaceAxes");
    const picojson::array& items = entry.get("items").get<picojson::array>();
    ASSERT_EQ(items.size(), 48u);
    // The schema keeps the declared order: FRU is item 32, FRD 33 and FLU 34.
    const picojson::value& flu = items[34];
    EXPECT_EQ(flu.get("name").to_str(), "FLU");
    EXPECT_EQ(flu.get("attributes").serialize(),
              R"j({"Typlex::Attribute_DisplayName":{"displayName":"X-forward, Y-left, Z-up (Default)"}})j");
    for (const picojson::value& item : items)
        EXPECT_TRUE(item.get("attributes").get("Typlex::Attribute_DisplayName").get("displayName").is<std::string>())
            << item.serialize();
}

TEST(CoordinateSpaceReflection, DefaultIsForwardLeftUpInMeters) {
    const Typlex::TypeInfo& info = *CoordinateSpace::GetTypeInfo();
    EXPECT_STREQ(info.nameWithNamespace, "tavik::CoordinateSpace");
    EXPECT_TRUE(info.IsMemCopySafe());
    EXPECT_EQ(info.sizeInBytes, 16u);
    const auto& fields = static_cast<const Typlex::StructTypeInfo&>(info).fields;
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_STREQ(fields[0]->name, "axes");
    // This compares pointers: the field must refer to the very type info object that AxesInfo
    // returns, not to an equal one.
    EXPECT_EQ(fields[0]->innerType, &AxesInfo());
    EXPECT_STREQ(fields[1]->name, "unitsPerMeter");

    auto* space = static_cast<CoordinateSpace*>(info.New());
    EXPECT_EQ(space->axes, CoordinateSpaceAxes::FLU);
    EXPECT_EQ(space->unitsPerMeter, 1.0);
    EXPECT_EQ(ToJson(info, space), R"({"axes":"FLU","unitsPerMeter":1})");
    // axes at 0, six padding bytes, the double at 8
    const std::vector<uint8_t> bytes = ToBytes(info, space);
    ASSERT_EQ(bytes.size(), 16u);
    // 140 is 0x008c, written low byte first. The padding bytes after it are left unchecked.
    EXPECT_EQ(bytes[0], 0x8c);
    EXPECT_EQ(bytes[1], 0x00);
    double units;
    // Copying the bytes avoids reading a double through a byte pointer, which the aliasing rules
    // forbid and which may be misaligned.
    std::memcpy(&units, bytes.data() + 8, 8);
    EXPECT_EQ(units, 1.0);
    info.Delete(space);
}

TEST(CoordinateSpaceReflection, ReadsItemNamesCaseBlindAndReportsBadFields) {
    const Typlex::TypeInfo& info = *CoordinateSpace::GetTypeInfo();
    auto* space = static_cast<CoordinateSpace*>(info.New());
    EXPECT_EQ(ReadJson(info, space, R"({"axes":"rub","unitsPerMeter":100})", kReportBoth), 0);
    EXPECT_EQ(space->axes, CoordinateSpaceAxes::RUB);
    EXPECT_EQ(space->unitsPerMeter, 100.0);

    // A missing and an unknown field make two errors, yet the read carries on: axes takes LDB, and
    // unitsPerMeter keeps the 100 from the read before.
    EXPECT_EQ(tavik::test::CaptureLog(
                  [&] { EXPECT_EQ(ReadJson(info, space, R"({"axes":"LDB","scale":2})", kReportBoth), 2); }),
              "[Typlex] Missing json field 'unitsPerMeter' in tavik::CoordinateSpace object\n"
              "[Typlex] JSON data for object [tavik::CoordinateSpace] contains unknown field name [scale]. It may be "
              "a typo or it may be a field that was removed from the code. Please correct the JSON file or resave "
              "it. When resaved, any unsupported fields will be lost.\n");
    EXPECT_EQ(space->axes, CoordinateSpaceAxes::LDB);
    EXPECT_EQ(space->unitsPerMeter, 100.0);
    info.Delete(space);
}

TEST(CoordinateSpaceReflection, RoundTripsThroughJsonAndBytes) {
    const Typlex::TypeInfo& info = *CoordinateSpace::GetTypeInfo();
    for (CoordinateSpaceAxes axes : {CoordinateSpaceAxes::FLU, CoordinateSpaceAxes::RUB, CoordinateSpaceAxes::BDL}) {
        auto* space = static_cast<CoordinateSpace*>(info.New());
        space->axes = axes;
        // 0.01 has no exact binary form, which makes it a harder case for the JSON text than 1 or
        // 100.
        space->unitsPerMeter = 0.01;
        ExpectRoundTrips(info, space);
        // The clone is an object of its own and needs its own Delete. Comparing field by field
        // leaves the padding out.
        auto* copy = static_cast<CoordinateSpace*>(info.Clone(space));
        EXPECT_EQ(copy->axes, axes);
        EXPECT_EQ(copy->unitsPerMeter, 0.01);
        info.Delete(copy);
        info.Delete(space);
    }
}

}  // namespace coordinate_space_reflection_test
