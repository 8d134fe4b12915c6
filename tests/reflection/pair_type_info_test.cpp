/*
 * Checks how reflection handles std::pair: names and layout, raw-copy rules, the JSON object with
 * "key" and "value", the packed byte form, copying and validation. Most tests take an int32 and
 * float pair, which has no padding, while int32 with double brings in a gap. InfoOf supplies the
 * type info, and the values are passed to it by address. Both read forms work on an existing pair,
 * so the tests prefill it to see which members a partial or failed read leaves alone.
 */
#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/optional_type_info.h>
#include <typlex/pair_type_info.h>
#include <typlex/stream.h>

#include "support/typlex_io.h"

#include <string>
#include <utility>
#include <vector>

namespace pair_type_info_test {

using Typlex::DeserializeFlags;
using Typlex::PairTypeInfo;
using Typlex::detail::LoadFromJsonString;
using Typlex::detail::SaveToJsonString;
using tavik::test::CaptureLog;
using tavik::test::Bytes;
using tavik::test::Mismatch;
using tavik::test::ReadBytes;
using tavik::test::SchemaEntry;
using tavik::test::ToBytes;
using IntFloat = std::pair<int32_t, float>;

template <typename T, typename U>
const PairTypeInfo& InfoOf() {
    // The downcast has no runtime check and relies on the traits of a std::pair yielding a
    // PairTypeInfo.
    return static_cast<const PairTypeInfo&>(*TyplexTypeTraits<std::pair<T, U>>::GetTypeInfo());
}

TEST(TyplexPair, MadeFromBothMemberTypesWithTheirOffsets) {
    const PairTypeInfo& info = InfoOf<int32_t, double>();
    EXPECT_EQ(info.coreType, Typlex::CT_other);
    EXPECT_STREQ(info.nameWithNamespace, "std::pair<int32,double>");
    EXPECT_STREQ(info.name, "pair<int32,double>");
    EXPECT_EQ(info.typeId, Typlex::ComputeTypeId("std::pair<int32,double>"));
    EXPECT_EQ(info.typeT, TyplexTypeTraits<int32_t>::GetTypeInfo());
    EXPECT_EQ(info.typeU, TyplexTypeTraits<double>::GetTypeInfo());
    EXPECT_EQ(info.offsetT, 0u);
    // A double is aligned to 8 bytes here, so the int32 fills bytes 0 to 3, bytes 4 to 7 are a
    // gap, and the whole pair takes 16.
    EXPECT_EQ(info.offsetU, 8u);
    EXPECT_EQ(info.sizeInBytes, 16u);
    EXPECT_EQ(info.alignment, 8u);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument. The same is done wherever InfoOf with two types stands directly in a
    // macro.
    EXPECT_STREQ((InfoOf<std::optional<int32_t>, bool>().name), "pair<optional<int32>,bool>");
}

TEST(TyplexPair, SchemaEntryNamesBothMembersAndTheirOffsets) {
    const picojson::object entry = SchemaEntry(InfoOf<int32_t, double>());
    EXPECT_EQ(entry.at("typeT").to_str(), "int32");
    EXPECT_EQ(entry.at("typeU").to_str(), "double");
    // Offsets are stored as JSON numbers, so they are compared through their serialized text.
    EXPECT_EQ(entry.at("offsetT").serialize(), "0");
    EXPECT_EQ(entry.at("offsetU").serialize(), "8");
    EXPECT_EQ(entry.at("coreType").to_str(), "CT_other");
}

TEST(TyplexPair, MemcpySafeOnlyWithoutGapsAndWithMemcpySafeMembers) {
    // The two members take 4 + 4 = 8 bytes, the full size of the pair, so no byte is left
    // undefined by a raw copy.
    EXPECT_TRUE((InfoOf<int32_t, float>().IsMemCopySafe()));
    EXPECT_TRUE((InfoOf<uint8_t, uint8_t>().IsMemCopySafe()));
    EXPECT_FALSE((InfoOf<int32_t, double>().IsMemCopySafe()));  // four bytes of gap
    EXPECT_FALSE((InfoOf<double, int32_t>().IsMemCopySafe()));  // four bytes of tail padding
    // There is no gap in this pair: the optional member alone rules out a raw copy.
    EXPECT_FALSE((InfoOf<int32_t, std::optional<int32_t>>().IsMemCopySafe()));
}

TEST(TyplexPair, JsonIsAKeyValueObjectAndRoundTrips) {
    const IntFloat pair{1, 0.5f};
    const std::string json = SaveToJsonString(&pair, InfoOf<int32_t, float>(), false);
    EXPECT_EQ(json, R"({"key":1,"value":0.5})");
    // Both members differ from the expected result, so equality at the end proves that each one
    // was read.
    IntFloat back{7, 7};
    int issues = -1;
    LoadFromJsonString(&back, InfoOf<int32_t, float>(), json, DeserializeFlags::ReportMissingFields, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back, pair);
}

TEST(TyplexPair, MissingMembersKeepTheirValuesAndAreReportedOnlyWhenAsked) {
    // The pair starts as {3, 2.5} in each case, so a 3 or 2.5 in the result means that member was
    // not touched. Missing members count as issues only with the flag, one per member. JSON of the
    // wrong kind, such as an array, is logged and counted even without it, and changes neither
    // member.
    const struct {
        const char* json;
        DeserializeFlags flags;
        IntFloat after;
        std::string output;
        int issues;
    } cases[] = {
        {R"({"key":4})", DeserializeFlags::None, {4, 2.5f}, "", 0},
        {R"({"value":1})", DeserializeFlags::ReportMissingFields, {3, 1.0f},
         "[Typlex] Missing json field 'key' in std::pair<int32,float> object\n", 1},
        {"{}", DeserializeFlags::ReportMissingFields, {3, 2.5f},
         "[Typlex] Missing json field 'key' in std::pair<int32,float> object\n"
         "[Typlex] Missing json field 'value' in std::pair<int32,float> object\n",
         2},
        {"[1,2]", DeserializeFlags::None, {3, 2.5f},
         "[Typlex] Failure while deserializing type 'std::pair<int32,float>': " + Mismatch("is<object>()\n"),
         1},
    };
    for (const auto& c : cases) {
        IntFloat pair{3, 2.5f};
        int issues = -1;
        // The load runs inside the capture, so the log text, the issue count and the resulting
        // pair all come from the same call.
        const std::string output =
            CaptureLog([&] { LoadFromJsonString(&pair, InfoOf<int32_t, float>(), c.json, c.flags, issues); });
        EXPECT_EQ(output, c.output) << c.json;
        EXPECT_EQ(issues, c.issues) << c.json;
        EXPECT_EQ(pair, c.after) << c.json;
    }
}

TEST(TyplexPair, ByteFormIsTheFirstMemberThenTheSecond) {
    const IntFloat pair{1, 0.5f};
    const Bytes bytes = ToBytes(InfoOf<int32_t, float>(), &pair);
    // The int32 1 is stored lowest byte first, followed by 0.5, whose bits are 0x3F000000.
    EXPECT_EQ(bytes, (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F}));
    IntFloat back{};
    EXPECT_TRUE(ReadBytes(InfoOf<int32_t, float>(), &back, bytes));
    EXPECT_EQ(back, pair);

    // no padding is written for the gap of int32 and double
    const std::pair<int32_t, double> gapped{-1, 2.0};
    // Four bytes of -1 and eight of 2.0 make 12, although the pair takes 16 in memory. Writing the
    // members one by one keeps the gap's undefined bytes out of the output.
    EXPECT_EQ(ToBytes(InfoOf<int32_t, double>(), &gapped),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}));
}

TEST(TyplexPair, ShortInputSetsTheFirstMemberAndStops) {
    IntFloat pair{3, 2.5f};
    // The first four bytes give 9, and the single byte left is too short for a float. The read
    // returns false but does not undo the first member, so a caller must expect a half-updated
    // pair after a failure.
    EXPECT_FALSE(ReadBytes(InfoOf<int32_t, float>(), &pair, {0x09, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(pair, (IntFloat{9, 2.5f}));
}

TEST(TyplexPair, CopyAndValidationTakeBothMembers) {
    const IntFloat source{5, 0.25f};
    IntFloat target{};
    InfoOf<int32_t, float>().Set(&source, &target);
    EXPECT_EQ(target, source);

    const Typlex::Attribute_IntRange ints(0, 10);
    const Typlex::Attribute_FloatRange floats(0, 1);
    // Both ranges go to both members, and each member consults the one of its own kind. The 5 is
    // valid although it lies outside 0 to 1, and 1.5 is refused although it lies within 0 to 10.
    const Typlex::AttributeList list{{Typlex::Attribute_IntRange::GetTypeId(), &ints},
                                     {Typlex::Attribute_FloatRange::GetTypeId(), &floats}};
    const struct {
        IntFloat pair;
        bool valid;
    } cases[] = {{{5, 0.5f}, true}, {{11, 0.5f}, false}, {{5, 1.5f}, false}};
    for (const auto& c : cases) EXPECT_EQ((InfoOf<int32_t, float>().IsValidInner(&c.pair, list)), c.valid);
}

}  // namespace pair_type_info_test
