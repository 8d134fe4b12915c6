/*
 * Exercises run-time descriptions of enumerations: how they are built, looked up, written to and
 * read from JSON, and carried as raw bytes. StepInfo, MaterialInfo and ItemsInfo build a
 * description on first use and keep it in a static pointer that the tests share. JSON tests go
 * through Write and Read, so that text, value, issue count and log can be compared together. Later
 * tests compare byte plans with the enumeration's own lookup, for single values and for records
 * with differing layouts. Building has an order: make the description, add an item, then add that
 * item's attributes before the next item.
 */
#include <typlex/attribute.h>
#include <typlex/byte_plan.h>
#include <typlex/enum_type_info.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/primitive_type_info.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_traits.h>

#include "support/typlex_io.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace enum_type_info_test {

using Typlex::DeserializeFlags;
using Typlex::EnumTypeInfo;
using tavik::test::CaptureLog;
using tavik::test::ExpectThrowText;

enum class Step : int32_t { Current = 1, StageStart = 0, Previous = -1 };
enum class Material : uint8_t { Arap = 0, NeoHookean = 1, ActiveNeoHookean = 2 };

// The lambda runs once, at the first call. Nothing deletes the description, so struct descriptions
// built from the returned reference can go on using it for the rest of the run.
const EnumTypeInfo& StepInfo() {
    static const EnumTypeInfo* s_info = [] {
        EnumTypeInfo* info = Typlex::detail::MakeEnum("typlex_test::Step", typeid(Step),
                                                      *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
        Typlex::InitTypeInfoFunctionPointers<Step>(*info);
        Typlex::detail::AddEnumItem(*info, "Current", 1);
        Typlex::detail::AddEnumItem(*info, "StageStart", 0);
        // Item values are passed as uint64_t whatever the underlying type. For -1 that is 64 one
        // bits, the same sign-extended form that GetValue returns for a stored Step::Previous, so
        // a lookup by value can match.
        Typlex::detail::AddEnumItem(*info, "Previous", uint64_t(-1));
        return info;
    }();
    return *s_info;
}

const EnumTypeInfo& MaterialInfo() {
    static const EnumTypeInfo* s_info = [] {
        EnumTypeInfo* info = Typlex::detail::MakeEnum("typlex_test::Material", typeid(Material),
                                                      *Typlex::GetPrimitiveInfo(Typlex::CT_uint8));
        Typlex::InitTypeInfoFunctionPointers<Material>(*info);
        Typlex::detail::AddEnumItem(*info, "Arap", 0);
        Typlex::detail::AddEnumItem(*info, "NeoHookean", 1);
        // An attribute goes to the item added last, so this line has to stay between NeoHookean
        // and ActiveNeoHookean. Below the next AddEnumItem, the old name would be attached to
        // value 2.
        Typlex::detail::AddAttribute(*info, new Typlex::Attribute_PreviouslyKnownAs("StableNeoHookean"));
        Typlex::detail::AddEnumItem(*info, "ActiveNeoHookean", 2);
        Typlex::detail::AddAttribute(*info, new Typlex::Attribute_PreviouslyKnownAs("ActiveStableNeoHookean"));
        return info;
    }();
    return *s_info;
}

std::string Write(const EnumTypeInfo& info, const void* value) {
    picojson::value json;
    info.Serialize(value, json);
    return json.serialize();
}

// Reads the JSON `text` into `value`; returns what was printed.
template <typename E>
std::string Read(const EnumTypeInfo& info, const char* text, E& value, int& issues) {
    picojson::value json;
    EXPECT_EQ(picojson::parse(json, text), "");
    // Deserialize sets issues and does not add to it: callers start at -1 and then expect exactly
    // 0 or 1.
    return CaptureLog([&] { info.Deserialize(json, &value, DeserializeFlags::None, issues); });
}

// The short name drops the namespace, while the type id is computed from the full name. The size
// comes from the primitive given to MakeEnum: 4 bytes for int32, 1 for uint8.
TEST(TyplexEnum, MadeEnumTakesTheUnderlyingLayout) {
    const EnumTypeInfo& info = StepInfo();
    EXPECT_EQ(info.coreType, Typlex::CT_enum);
    EXPECT_STREQ(info.name, "Step");
    EXPECT_EQ(info.typeId, Typlex::ComputeTypeId("typlex_test::Step"));
    EXPECT_EQ(info.sizeInBytes, 4u);
    EXPECT_EQ(info.alignment, 4u);
    EXPECT_EQ(&info.GetTypeIndex(), &typeid(Step));
    EXPECT_EQ(MaterialInfo().sizeInBytes, 1u);
}

// Step(7) and Step(-9) are valid values because the underlying type is fixed, yet no item has
// them. They are written as bare JSON numbers with their sign, while items become quoted names.
TEST(TyplexEnum, ValuesAreWrittenAsItemNamesOrAsIntegers) {
    const struct {
        Step value;
        const char* json;
    } cases[] = {{Step::Previous, "\"Previous\""}, {Step::Current, "\"Current\""}, {Step(7), "7"}, {Step(-9), "-9"}};
    for (const auto& c : cases) EXPECT_EQ(Write(StepInfo(), &c.value), c.json);
}

TEST(TyplexEnum, ReadingNamesExactlyCaseBlindAndByEarlierNames) {
    const struct {
        const char* json;
        int value;
    } cases[] = {
        {"\"Previous\"", -1}, {"\"previous\"", -1}, {"\"PREVIOUS\"", -1}, {"\"stagestart\"", 0},
        {"1", 1}, {"-1", -1}, {"\"0\"", 0},  // integers, also as digits, that name items
    };
    for (const auto& c : cases) {
        Step value = Step::Current;
        int issues = -1;
        EXPECT_EQ(Read(StepInfo(), c.json, value, issues), "") << c.json;
        EXPECT_EQ(issues, 0) << c.json;
        EXPECT_EQ(int(value), c.value) << c.json;
    }
    const struct {
        const char* json;
        Material value;
    } materials[] = {
        {"\"StableNeoHookean\"", Material::NeoHookean},
        {"\"neohookean\"", Material::NeoHookean},
        {"\"ActiveStableNeoHookean\"", Material::ActiveNeoHookean},
        {"\"arap\"", Material::Arap},
    };
    for (const auto& c : materials) {
        // The starting value must differ from the expected one, or a read that changes nothing
        // would pass. Only the ActiveNeoHookean cases need Arap instead.
        Material value = Material::ActiveNeoHookean;
        if (c.value == Material::ActiveNeoHookean) value = Material::Arap;
        int issues = -1;
        EXPECT_EQ(Read(MaterialInfo(), c.json, value, issues), "") << c.json;
        EXPECT_EQ(value, c.value) << c.json;
    }
}

// An unknown name counts as one issue. The default in the message is whatever the object held
// before the read, here StageStart. 4x begins with a digit but is not a whole number, so it is
// reported as a name.
TEST(TyplexEnum, UnknownNamesAreReportedAndKeepTheValue) {
    const struct {
        const char* json;
        const char* output;
    } cases[] = {
        {"\"Later\"", "[Typlex] Enum value 'Later' not found, using default\n"},
        {"\"stablenehookean\"", "[Typlex] Enum value 'stablenehookean' not found, using default\n"},
        {"\"4x\"", "[Typlex] Enum value '4x' not found, using default\n"},
    };
    for (const auto& c : cases) {
        Step value = Step::StageStart;
        int issues = -1;
        EXPECT_EQ(Read(StepInfo(), c.json, value, issues), c.output);
        EXPECT_EQ(issues, 1);
        EXPECT_EQ(value, Step::StageStart);
    }
    // earlier names are matched case-sensitively
    Material material = Material::Arap;
    int issues = -1;
    EXPECT_EQ(Read(MaterialInfo(), "\"stableneohookean\"", material, issues),
              "[Typlex] Enum value 'stableneohookean' not found, using default\n");
    EXPECT_EQ(material, Material::Arap);
    // an empty name is not a problem and changes nothing
    Step value = Step::Previous;
    EXPECT_EQ(Read(StepInfo(), "\"\"", value, issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(value, Step::Previous);
}

// An integer, or a string of digits, read into an enumeration with items must name one of them, as
// its byte reader demands: the value is refused, named, and the object keeps what it held.
TEST(TyplexEnum, IntegersThatNameNoItemAreRefused) {
    // The last case is 2^32 + 1. Cut to 32 bits it would become 1, which is Current, so the full
    // number has to be checked against the range of int32 before the items are searched.
    const struct {
        const char* json;
        const char* detail;
    } cases[] = {
        {"7", "Number 7 names no item of typlex_test::Step"},
        {"-9", "Number -9 names no item of typlex_test::Step"},
        {"\"42\"", "Number 42 names no item of typlex_test::Step"},
        {"4294967297", "Number 4294967297 is out of range for int32"},
    };
    for (const auto& c : cases) {
        Step value = Step::Previous;
        int issues = -1;
        EXPECT_EQ(Read(StepInfo(), c.json, value, issues),
                  std::string("[Typlex] Failure while deserializing type 'typlex_test::Step': ") + c.detail + "\n");
        EXPECT_EQ(issues, 1) << c.json;
        EXPECT_EQ(value, Step::Previous) << c.json;
    }
    // -1 is no item of an unsigned enumeration, whose 255 is no item either
    for (const char* json : {"-1", "255", "3"}) {
        // The wording is left open here: some message, one issue and an unchanged value are
        // enough. Starting from NeoHookean (1) makes a wrongly stored 255 or 3 visible.
        Material value = Material::NeoHookean;
        int issues = -1;
        EXPECT_NE(Read(MaterialInfo(), json, value, issues), "") << json;
        EXPECT_EQ(issues, 1) << json;
        EXPECT_EQ(value, Material::NeoHookean) << json;
    }
    // an enumeration without items takes any value its integer holds
    EnumTypeInfo* open = Typlex::detail::MakeEnum("typlex_test::Open", typeid(Material),
                                                  *Typlex::GetPrimitiveInfo(Typlex::CT_uint8));
    Material any = Material::Arap;
    int issues = -1;
    EXPECT_EQ(Read(*open, "77", any, issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(uint8_t(any), 77);
}

// The refusal of bytes that name no item names the value, signed as the enumeration holds it.
TEST(TyplexEnum, TheByteReaderNamesTheValueItRefuses) {
    // The reader gets the four bytes of an int32. The message has to show -7, not
    // 18446744073709551609, which is the same value in the unsigned 64-bit form used for items.
    const int32_t noItem = -7;
    Typlex::SpanStreamReader reader(
        Typlex::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(&noItem), sizeof(noItem)));
    Step value = Step::Current;
    EXPECT_EQ(CaptureLog([&] { EXPECT_FALSE(StepInfo().DeserializeFromBytes(reader, &value)); }),
              "[Typlex] Number -7 names no item of typlex_test::Step\n");
    EXPECT_EQ(value, Step::Current);
    // a byte plan's check of a block names its first such value
    const uint8_t block[] = {0, 2, 9, 1, 7};
    // Five one-byte objects in five bytes. Both 9 at index 2 and 7 at index 4 name no item, but
    // only 9 is logged.
    EXPECT_EQ(CaptureLog([&] { EXPECT_FALSE(Typlex::BytePlan::Of(MaterialInfo()).CheckBytes(block, 5, 5)); }),
              "[Typlex] Number 9 names no item of typlex_test::Material\n");
}

// true is neither a string nor a number. The message carries the text of picojson's own type
// check, which Deserialize turns into a log line and one issue instead of passing the failure on
// to the caller.
TEST(TyplexEnum, NonStringNonIntegerJsonIsAFailure) {
    Step value = Step::Current;
    int issues = -1;
    EXPECT_EQ(Read(StepInfo(), "true", value, issues),
              "[Typlex] Failure while deserializing type 'typlex_test::Step': \"type mismatch! call is<type>() before "
              "get<type>()\" && is<std::string>()\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(value, Step::Current);
}

// Names must be unique without regard to case, but values may repeat. StageStart and Zero both
// have value 0, and a lookup by value returns the one added first.
TEST(TyplexEnum, ItemsAndLookups) {
    EnumTypeInfo* info = Typlex::detail::MakeEnum("typlex_test::Shared", typeid(Step), *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    Typlex::detail::AddEnumItem(*info, "StageStart", 0);
    ExpectThrowText([&] { Typlex::detail::AddEnumItem(*info, "stagestart", 3); },
                    "Attempting to add the same enum value more than once!");
    Typlex::detail::AddEnumItem(*info, "Zero", 0);
    EXPECT_STREQ(info->FindItemByValue(0)->name, "StageStart");
    EXPECT_EQ(info->FindItemByValue(5), nullptr);
    EXPECT_STREQ(Typlex::detail::EnumToStringImpl(*info, 0), "StageStart");
    EXPECT_STREQ(Typlex::detail::EnumToStringImpl(*info, 5), "");
    EXPECT_EQ(info->FindItemByName("zero"), &info->items[1]);
    // An empty name finds nothing until an item with an empty name exists. That item then gets
    // index 2, because the refused stagestart left no entry behind.
    EXPECT_EQ(info->FindItemByName(""), nullptr);
    Typlex::detail::AddEnumItem(*info, "", 9);
    EXPECT_EQ(info->FindItemByName(""), &info->items[2]);
}

TEST(TyplexEnum, AttributesGoToTheEnumThenToTheLastItemWithAliasChecks) {
    EnumTypeInfo* info = Typlex::detail::MakeEnum("typlex_test::Aliased", typeid(Material), *Typlex::GetPrimitiveInfo(Typlex::CT_uint8));
    const auto* own = new Typlex::Attribute_JsonString();
    // No item exists yet, so the attribute goes to the enumeration itself. The same call after
    // Other has been added reaches items[1].
    Typlex::detail::AddAttribute(*info, own);
    EXPECT_EQ(info->GetAttribute(Typlex::Attribute_JsonString::GetTypeId()), own);
    Typlex::detail::AddEnumItem(*info, "Current", 0);
    Typlex::detail::AddEnumItem(*info, "Other", 1);
    const auto* alias = new Typlex::Attribute_PreviouslyKnownAs("OldName");
    Typlex::detail::AddAttribute(*info, alias);
    EXPECT_EQ(info->items[1].GetAttribute(Typlex::Attribute_PreviouslyKnownAs::GetTypeId()), alias);
    EXPECT_EQ(info->FindItemByName("OldName"), &info->items[1]);
    EXPECT_EQ(info->FindItemByName("oldname"), nullptr);
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, nullptr); }, "Attribute must not be null.");

    Typlex::detail::AddEnumItem(*info, "Third", 2);
    // A new alias must not equal an item name in any case, an existing alias, or the name of the
    // item it is meant for: current differs from Current only in case, and Third is the item
    // receiving the alias.
    for (const char* clash : {"Current", "current", "OldName", "Third"})
        ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, new Typlex::Attribute_PreviouslyKnownAs(clash)); },
                        "Enum alias name clashes with an existing item or alias name.");
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, new Typlex::Attribute_PreviouslyKnownAs("")); },
                    "Empty string not allowed for attribute PreviouslyKnownAs.");
    // A refusal must come before the attribute is stored. Otherwise Third would already hold a
    // PreviouslyKnownAs, and the valid Older below would be rejected as a second one.
    EXPECT_TRUE(info->items[2].attributes.empty());
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_PreviouslyKnownAs("Older"));
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, new Typlex::Attribute_PreviouslyKnownAs("Oldest")); },
                    "Adding an attribute of the same type more than once");
    // The clash check works in both directions: a new item may not take a name that an existing
    // item has as its alias.
    ExpectThrowText([&] { Typlex::detail::AddEnumItem(*info, "Older", 3); },
                    "Attempting to add the same enum value more than once!");
}

TEST(TyplexEnum, ValueAccessThroughTheUnderlyingPrimitive) {
    const EnumTypeInfo& info = StepInfo();
    Step value = Step::Previous;
    // GetValue widens with the sign of the underlying int32, so four bytes of 0xFF come back as 64
    // one bits.
    EXPECT_EQ(info.GetValue(&value), uint64_t(-1));
    info.SetValue(&value, 1);
    EXPECT_EQ(value, Step::Current);
    // The low half, 2, is stored although no Step item has that value: unlike the readers,
    // SetValue does not check the items.
    info.SetValue(&value, 0x1'0000'0002);  // narrowed to 32 bits
    EXPECT_EQ(int(value), 2);
    ExpectThrowText([&] { info.ToUInt64(&value); }, "TypeInfo::ToUInt64 not supported for this type");
    ExpectThrowText([&] { info.FromUInt64(1, &value); }, "TypeInfo::FromUInt64 not supported for this type");
    const Step source = Step::Previous;
    info.Set(&source, &value);
    EXPECT_EQ(value, Step::Previous);
    EXPECT_TRUE(info.IsMemCopySafe());
    const Typlex::AttributeList range{{Typlex::Attribute_IntRange::GetTypeId(), new Typlex::Attribute_IntRange(0, 1)}};
    // Both variables hold -1. The range 0 to 1 refuses it, while the empty list in the next check
    // sets no limit, so the limits come from the list passed in.
    EXPECT_FALSE(info.IsValidInner(&value, range));
    EXPECT_TRUE(info.IsValidInner(&source, {}));
}

TEST(TyplexEnum, ByteFormIsTheUnderlyingPrimitive) {
    const Step value = Step::Previous;
    Typlex::VecStreamWriter writer;
    ASSERT_TRUE(StepInfo().SerializeToBytes(&value, writer));
    // In two's complement -1 is four bytes of 0xFF, so the expected bytes are the same in either
    // byte order. No name or type tag is written with them.
    EXPECT_EQ(std::vector<uint8_t>(writer.GetBytes().begin(), writer.GetBytes().end()),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    Step back = Step::Current;
    Typlex::SpanStreamReader reader(writer.GetBytes());
    ASSERT_TRUE(StepInfo().DeserializeFromBytes(reader, &back));
    EXPECT_EQ(back, Step::Previous);
}

// Bytes from outside that name no item are refused as the reader of a value, of a raw block and
// of a byte plan alike, and the objects keep what they held; every item's bytes are taken.
TEST(TyplexEnum, BytesThatNameNoItemAreRefused) {
    const auto read = [](const std::vector<uint8_t>& bytes, Material& into) {
        Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
        return MaterialInfo().DeserializeFromBytes(reader, &into);
    };
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(MaterialInfo());
    for (const uint8_t byte : {0, 1, 2, 3, 32, 255}) {
        SCOPED_TRACE(int(byte));
        const bool names = byte <= 2;
        Material value = Material::NeoHookean;
        EXPECT_EQ(read({byte}, value), names);
        EXPECT_EQ(uint8_t(value), names ? byte : 1);
        EXPECT_EQ(MaterialInfo().IsValidRawCopy(&byte), names);
        // The byte under test sits between two valid ones, so a check of only the first or last
        // element would miss it.
        const std::vector<uint8_t> three{0, byte, 2};
        Material block[3] = {Material::NeoHookean, Material::NeoHookean, Material::NeoHookean};
        Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(three.data(), three.size()));
        EXPECT_EQ(Typlex::ReadRawBlock(reader, MaterialInfo(), block, 3), names);
        // The check has to come before the copy: with byte 3 the middle element must still hold 1.
        EXPECT_EQ(uint8_t(block[1]), names ? byte : 1);
        EXPECT_EQ(plan.CheckBytes(three.data(), three.size(), 3), names);
    }
    EXPECT_TRUE(MaterialInfo().ChecksRawCopies());
}

// Enumerations whose items the byte plans test as a range (with duplicate values), as a bitset and
// as a table, over integers of each width and sign.
enum class Twice : uint8_t {};
// These types declare no enumerators. Their fixed underlying type still allows every value of that
// integer, and ItemsInfo adds the items at run time.
enum class Small : int8_t {};
enum class Sparse : uint16_t {};
enum class Far : int64_t {};
enum class Ends : uint64_t {};

// One description is kept for each E, so the arguments count only in the first call for that type;
// a later call with other values would return the first result. The lambda can capture them by
// reference because it runs before the call ends. values must hold at most five entries, the
// length of kNames.
template <typename E>
const EnumTypeInfo& ItemsInfo(const char* name, Typlex::CoreType underlying, std::vector<uint64_t> values) {
    static const char* const kNames[] = {"i0", "i1", "i2", "i3", "i4"};
    static const EnumTypeInfo* s_info = [&] {
        EnumTypeInfo* info = Typlex::detail::MakeEnum(name, typeid(E), *Typlex::GetPrimitiveInfo(underlying));
        Typlex::InitTypeInfoFunctionPointers<E>(*info);
        for (size_t i = 0; i < values.size(); ++i) Typlex::detail::AddEnumItem(*info, kNames[i], values[i]);
        return info;
    }();
    return *s_info;
}

// Fields of every kind of item set side by side, without padding, so that their plan is one run.
struct Mixed {
    // The offsets are 0, 8, 10, 11, 12 and 16, and 8 + 2 + 1 + 1 + 4 + 8 = 24. The two one-byte
    // fields fill the gap before step, so another order could bring padding back.
    Far far;
    Sparse sparse;
    Small small;
    Twice twice;
    Step step;
    Ends ends;
};
static_assert(sizeof(Mixed) == 24);

// A byte plan takes exactly the enumeration values that the enumeration's own check takes, which
// looks the value up among the items: each field's candidates (items, their neighbours, the
// integers' ends) in one object of a block of valid ones, for the record's and the field's plans.
// The block is long enough that values of 32 bits are checked eight at a time and then one by one.
TEST(TyplexEnum, BytePlansTakeTheValuesThatNameItems) {
    constexpr int64_t kLeast = INT64_MIN;
    constexpr int64_t kMost = INT64_MAX;
    // The order must match offsets and names below, which are read with the same index. 70000 does
    // not fit in uint16: its low 16 bits are 4464, so the candidates include 70000 & 0xffff.
    const EnumTypeInfo* fields[] = {
        &ItemsInfo<Far>("typlex_test::Far", Typlex::CT_int64, {uint64_t(kLeast), 0, uint64_t(kMost)}),
        &ItemsInfo<Sparse>("typlex_test::Sparse", Typlex::CT_uint16, {3, 7, 200, 4000, 70000}),
        &ItemsInfo<Small>("typlex_test::Small", Typlex::CT_int8, {uint64_t(-128), 0, 127}),
        &ItemsInfo<Twice>("typlex_test::Twice", Typlex::CT_uint8, {5, 5, 6}),
        &StepInfo(),
        &ItemsInfo<Ends>("typlex_test::Ends", Typlex::CT_uint64, {0, UINT64_MAX}),
    };
    const uint64_t offsets[] = {offsetof(Mixed, far),  offsetof(Mixed, sparse), offsetof(Mixed, small),
                                offsetof(Mixed, twice), offsetof(Mixed, step),  offsetof(Mixed, ends)};
    Typlex::StructTypeInfo* record =
        Typlex::detail::MakeStructImpl("typlex_test::Mixed", typeid(Mixed), sizeof(Mixed), alignof(Mixed), false);
    Typlex::InitTypeInfoFunctionPointers<Mixed>(*record);
    const char* const names[] = {"far", "sparse", "small", "twice", "step", "ends"};
    for (size_t f = 0; f < 6; ++f) Typlex::detail::AddField(*record, names[f], offsets[f], *fields[f]);
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(*record);
    ASSERT_TRUE(plan.IsComplete());

    // 19 is two groups of eight and three left over. Objects 3 and 18, changed below, fall in the
    // first group and in the leftover part.
    constexpr uint64_t kObjects = 19;
    std::vector<uint8_t> valid(kObjects * sizeof(Mixed));
    // The first item of each field gives a valid record: INT64_MIN, 3, -128, 5, 1 and 0. This
    // baseline must pass, or a later refusal could not be put down to the one changed field.
    for (uint64_t i = 0; i < kObjects; ++i)
        for (size_t f = 0; f < 6; ++f)
            fields[f]->SetValue(valid.data() + i * sizeof(Mixed) + offsets[f], fields[f]->items.front().value);
    ASSERT_TRUE(plan.CheckBytes(valid.data(), valid.size(), kObjects));
    for (size_t f = 0; f < 6; ++f) {
        const EnumTypeInfo& field = *fields[f];
        const uint64_t width = field.sizeInBytes;
        std::vector<uint64_t> candidates = {0, 1, 2, 8, 126, 128, 255, 256, 4001, 65535, 70000 & 0xffff,
                                            uint64_t(kLeast), uint64_t(kMost), UINT64_MAX, 0x8000, 0x80000000};
        // Neighbours are formed in unsigned arithmetic, so 0 - 1 wraps to UINT64_MAX, a defined
        // result.
        for (const Typlex::EnumItem& item : field.items)
            for (const uint64_t near : {item.value - 1, item.value, item.value + 1}) candidates.push_back(near);
        for (const uint64_t candidate : candidates) {
            SCOPED_TRACE(std::string(names[f]) + " " + std::to_string(candidate));
            uint8_t value[8] = {};
            // Copies the first width bytes, which on a little-endian machine are the low ones:
            // candidate 128 becomes byte 0x80 in a one-byte field.
            std::memcpy(value, &candidate, width);
            // The expected answer comes from the stored bytes, not from candidate. In small, byte
            // 0x80 reads back as -128, which is an item, although 128 is not.
            const bool named = field.FindItemByValue(field.GetValue(value)) != nullptr;
            EXPECT_EQ(field.IsValidRawCopy(value), named);
            EXPECT_EQ(Typlex::BytePlan::Of(field).CheckBytes(value, width, 1), named);
            for (const uint64_t object : {uint64_t{3}, kObjects - 1}) {
                // A fresh copy keeps all other values valid, so the plan's answer depends on this
                // one alone.
                std::vector<uint8_t> bytes = valid;
                std::memcpy(bytes.data() + object * sizeof(Mixed) + offsets[f], value, width);
                EXPECT_EQ(plan.CheckBytes(bytes.data(), bytes.size(), kObjects), named) << "in object " << object;
            }
        }
    }
}

// Records of 32-bit words, some of them Step values: the plan checks a block of such records a load of
// contiguous words at a time where the values lie 4, 8, 16 or 32 bytes apart (the words between
// them taken whatever they hold), and as one walk where Steps fill the record side by side.
template <int N, int Tag>
struct Words {
    int32_t words[N];
};

// Tag does not affect the layout. It makes a separate type, and so a separate static record, where
// two cases share N: WordsPlan<2, 0> marks words 0 and 1 as Step, WordsPlan<2, 1> only word 1.
// enumWords is read only while the record is first built, so a pair of template arguments must
// always go with the same list. N may be at most 8, the number of field names.
template <int N, int Tag>
const Typlex::BytePlan& WordsPlan(std::vector<int> enumWords) {
    static const Typlex::StructTypeInfo* s_record = [&] {
        const std::string name = "typlex_test::Words" + std::to_string(N) + "_" + std::to_string(Tag);
        Typlex::StructTypeInfo* record = Typlex::detail::MakeStructImpl(name.c_str(), typeid(Words<N, Tag>),
                                                                        sizeof(Words<N, Tag>), alignof(int32_t), false);
        Typlex::InitTypeInfoFunctionPointers<Words<N, Tag>>(*record);
        static const char* const kNames[] = {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7"};
        for (int w = 0; w < N; ++w) {
            const bool isEnum = std::find(enumWords.begin(), enumWords.end(), w) != enumWords.end();
            // The two branches have different types, so one is cast to the base TypeInfo to give
            // the conditional operator a common type.
            Typlex::detail::AddField(*record, kNames[w], w * sizeof(int32_t),
                                     isEnum ? static_cast<const Typlex::TypeInfo&>(StepInfo())
                                            : *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
        }
        return record;
    }();
    return Typlex::BytePlan::Of(*s_record);
}

TEST(TyplexEnum, BytePlansCheckBlocksOfWordsAsEachValue) {
    struct Case {
        const Typlex::BytePlan* plan;
        int numWords;
        std::vector<int> enumWords;
    };
    const Case cases[] = {
        {&WordsPlan<1, 0>({0}), 1, {0}},           // 4 bytes apart
        {&WordsPlan<2, 0>({0, 1}), 2, {0, 1}},     // side by side, one walk
        {&WordsPlan<2, 1>({1}), 2, {1}},           // 8 apart, not from the first word
        {&WordsPlan<4, 0>({2}), 4, {2}},           // 16 apart
        {&WordsPlan<8, 0>({0}), 8, {0}},           // 32 apart
        {&WordsPlan<3, 0>({0, 1}), 3, {0, 1}},     // side by side short of the record: gathered
        {&WordsPlan<8, 1>({0, 1, 2, 3}), 8, {0, 1, 2, 3}},  // side by side over half the record
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.plan->IsComplete());
        // The counts are odd, so a walk in groups of two, four or eight leaves a remainder: 7
        // stays below eight, and 37 is four eights and five more.
        for (const uint64_t numObjects : {uint64_t{1}, uint64_t{7}, uint64_t{37}}) {
            SCOPED_TRACE(std::to_string(c.numWords) + " words, " + std::to_string(numObjects) + " objects");
            // the other words hold what no Step is, which must not matter
            std::vector<int32_t> valid(numObjects * c.numWords, INT32_MAX);
            for (uint64_t i = 0; i < numObjects; ++i)
                for (const int w : c.enumWords) valid[i * c.numWords + w] = int32_t(Step::Current);
            const auto check = [&](const std::vector<int32_t>& words) {
                return c.plan->CheckBytes(reinterpret_cast<const uint8_t*>(words.data()), words.size() * sizeof(int32_t),
                                          numObjects);
            };
            EXPECT_TRUE(check(valid));
            // Tries the first, middle and last object, which are 0, 18 and 36 of 37. With a single
            // object all three are 0 and the check just repeats.
            for (const uint64_t object : {uint64_t{0}, numObjects / 2, numObjects - 1})
                for (const int w : c.enumWords)
                    for (const int32_t named : {-1, 0, 1}) {
                        std::vector<int32_t> words = valid;
                        words[object * c.numWords + w] = named;
                        EXPECT_TRUE(check(words)) << "object " << object << " word " << w << " value " << named;
                    }
            for (const uint64_t object : {uint64_t{0}, numObjects / 2, numObjects - 1})
                for (const int w : c.enumWords)
                    for (const int32_t unnamed : {2, -2, INT32_MIN, INT32_MAX}) {
                        // 2 and -2 lie directly outside the items -1 to 1, and the ends of int32
                        // could slip through a comparison that overflowed. INT32_MAX must fail
                        // here although the plain words hold it too.
                        std::vector<int32_t> words = valid;
                        words[object * c.numWords + w] = unnamed;
                        EXPECT_FALSE(check(words)) << "object " << object << " word " << w << " value " << unnamed;
                    }
        }
    }
}

// The default Current matters below: it is the value that a failed read of step has to leave in
// place.
struct WithStep {
    Step step = Step::Current;
    int count = 0;
};

TEST(TyplexEnum, FieldOfAStructRoundTripsThroughJsonText) {
    Typlex::StructTypeInfo* info =
        Typlex::detail::MakeStructImpl("typlex_test::WithStep", typeid(WithStep), sizeof(WithStep), alignof(WithStep), false);
    Typlex::InitTypeInfoFunctionPointers<WithStep>(*info);
    Typlex::detail::AddField(*info, "step", offsetof(WithStep, step), StepInfo());
    Typlex::detail::AddField(*info, "count", offsetof(WithStep, count), *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    const WithStep value{Step::Previous, 3};
    const std::string text = Typlex::detail::SaveToJsonString(&value, *info, false);
    // Keys come out in alphabetical order, although step was added before count.
    EXPECT_EQ(text, R"({"count":3,"step":"Previous"})");
    WithStep back;
    int issues = -1;
    // The text holds both fields, so ReportMissingFields has nothing to report and the one issue
    // is the unknown name.
    EXPECT_EQ(CaptureLog([&] {
                  Typlex::detail::LoadFromJsonString(&back, *info, R"({"count":3,"step":"later"})",
                                                     DeserializeFlags::ReportMissingFields, issues);
              }),
              "[Typlex] Enum value 'later' not found, using default\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(back.step, Step::Current);
    // Loads into the same object again: issues goes from 1 back to 0, and Previous replaces
    // Current, so the result cannot be a leftover default.
    Typlex::detail::LoadFromJsonString(&back, *info, text, DeserializeFlags::ReportMissingFields, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back.step, Step::Previous);
}

}  // namespace enum_type_info_test
