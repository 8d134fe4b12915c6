/*
 * Checks how names are put together for template types and enum values. AppendTemplateArgStr
 * builds a comma-separated argument list and MakeTemplateTypeName wraps it in angle brackets after
 * the template's name. The enum blocks register names that differ from the C++ ones, so the
 * results show that the registered text is used.
 */
#include <typlex/declare.h>
#include <typlex/type_name.h>

#include "support/typlex_io.h"

#include <cstring>
#include <string>

namespace typlex_test_names {
// Now repeats the value of Current, and Previous is negative, to cover shared values and sign
// extension.
enum class TimeStep : int32_t { Current = 1, StageStart = 0, Previous = -1, Now = 1 };
// Unlisted has no TX_EnumItem line below, so its value has no known name.
enum class Layer : int32_t { Default = 0, Skinned = 1, Unlisted = 5 };
}  // namespace typlex_test_names

TX_BeginEnum(typlex_test_names::TimeStep, "tavik::TimeStep")
    TX_EnumItem(Current)
    TX_EnumItem(StageStart)
    TX_EnumItem(Previous)
    TX_EnumItem(Now)
TX_EndEnum

TX_BeginEnum(typlex_test_names::Layer, "tavik::DisplacementLayer")
    TX_EnumItem(Default)
    TX_EnumItem(Skinned)
TX_EndEnum

namespace type_name_test {

using namespace Typlex::detail;
using tavik::test::ExpectThrowText;
using typlex_test_names::Layer;
using typlex_test_names::TimeStep;

TEST(TyplexTypeName, MakeTypeNameJoinsUpTo255Characters) {
    EXPECT_STREQ(MakeTypeName("a", "<", "b", ",", "c", ">"), "a<b,c>");
    const std::string half(127, 'x');
    const std::string rest(128, 'y');
    // 127 and 128 characters make exactly 255, the longest name allowed. The next line adds one
    // more and fails.
    EXPECT_EQ(std::strlen(MakeTypeName(half.c_str(), rest.c_str(), "", "", "", "")), 255u);
    ExpectThrowText([&] { MakeTypeName(half.c_str(), rest.c_str(), "z", "", "", ""); }, "Type name is too long");
    // An empty result is refused with the same message as one that is too long.
    ExpectThrowText([] { MakeTypeName("", "", "", "", "", ""); }, "Type name is too long");
}

TEST(TyplexTypeName, TemplateNames) {
    // One trailing comma is dropped, so a list from AppendTemplateArgStr can be passed on as it
    // is. The result equals the one without the comma.
    EXPECT_STREQ(MakeTemplateTypeName("tavik::CRigidVel", "tavik::TimeStep::Current,"),
                 "tavik::CRigidVel<tavik::TimeStep::Current>");
    EXPECT_STREQ(MakeTemplateTypeName("tavik::CRigidVel", "tavik::TimeStep::Current"),
                 "tavik::CRigidVel<tavik::TimeStep::Current>");
    // A lone comma leaves an empty argument list, whereas an empty string is an error.
    EXPECT_STREQ(MakeTemplateTypeName("tavik::CRigidVel", ","), "tavik::CRigidVel<>");
    ExpectThrowText([] { MakeTemplateTypeName("", "a"); }, "Missing type name");
    ExpectThrowText([] { MakeTemplateTypeName(nullptr, "a"); }, "Missing type name");
    ExpectThrowText([] { MakeTemplateTypeName("a", ""); }, "Missing template argument list");
    ExpectThrowText([] { MakeTemplateTypeName("a", nullptr); }, "Missing template argument list");
    // Two characters of name, two brackets and 252 of arguments make 256, one above the limit.
    const std::string longArgs(252, 'x');
    ExpectThrowText([&] { MakeTemplateTypeName("ab", longArgs.c_str()); }, "Type name is too long");
}

TEST(TyplexTypeName, EnumValuesQualifiedOrByNamespace) {
    const auto& info = static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<TimeStep>::GetTypeInfo());
    std::string text = "x,";
    // The value is passed as 64 bits, so -1 has all bits set. The name is appended, and the text
    // already there stays in front.
    EXPECT_STREQ(AppendTemplateArgStr_EnumValue(info, uint64_t(-1), true, text), "x,tavik::TimeStep::Previous");
    text.clear();
    // Without qualification the enum's own name is left out and just its namespace remains.
    AppendTemplateArgStr_EnumValue(info, uint64_t(-1), false, text);
    EXPECT_EQ(text, "tavik::Previous");
    // two items with one value: the first declared names it
    text.clear();
    AppendTemplateArgStr_EnumValue(info, 1, true, text);
    EXPECT_EQ(text, "tavik::TimeStep::Current");
    ExpectThrowText([&] { AppendTemplateArgStr_EnumValue(info, 9, true, text); },
                    "Attempting to use TX_BeginClassTemplate or TX_BeginStructTemplate with a non-type template "
                    "parameter, which is not known to Typlex. Please add an TX_BeginEnum/TX_EndEnum block and make sure "
                    "you have an TX_EnumItem line for every relevant item.");
    // A failed lookup leaves the text as it was.
    EXPECT_EQ(text, "tavik::TimeStep::Current");
}

TEST(TyplexTypeName, ArgumentListsOfTypesAndEnumValues) {
    std::string text;
    // Each argument ends with a comma, including the last one. Types use their registered names,
    // so int becomes int32.
    AppendTemplateArgStr<float, Typlex::TemplateValue<Layer::Skinned>, int, Typlex::TemplateValue<TimeStep::Current>>(text);
    EXPECT_EQ(text, "float,tavik::DisplacementLayer::Skinned,int32,tavik::TimeStep::Current,");
    EXPECT_STREQ(MakeTemplateTypeName("tavik::CTimeSlice", text.c_str()),
                 "tavik::CTimeSlice<float,tavik::DisplacementLayer::Skinned,int32,tavik::TimeStep::Current>");
    std::string unknown;
    EXPECT_THROW(AppendTemplateArgStr<Typlex::TemplateValue<Layer::Unlisted>>(unknown), std::runtime_error);
}

}  // namespace type_name_test
