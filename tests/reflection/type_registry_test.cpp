/*
 * Checks how type names become ids and short names, and what happens when two native types claim
 * one name. MakeStructImpl registers types, and entries stay for the rest of the run, so the tests
 * use names of their own. CaptureLog collects the messages, which makes an empty string the sign
 * that nothing was reported.
 */
#include <typlex/city_hash.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_registry.h>

#include "support/typlex_io.h"

#include <cinttypes>
#include <cstring>

namespace type_registry_test {

using tavik::test::CaptureLog;
using tavik::test::ExpectThrowText;

TEST(TyplexTypeId, IdIsCityHashOfTheFullName) {
    // The length of 15 covers the characters without the terminating null.
    EXPECT_EQ(Typlex::ComputeTypeId("tavik::TimeStep"), Typlex::CityHash64("tavik::TimeStep", 15));
    EXPECT_EQ(Typlex::ComputeTypeId(""), Typlex::CityHash64("", 0));
    // Upper and lower case count: the names differ in a single letter.
    EXPECT_NE(Typlex::ComputeTypeId("tavik::TimeStep"), Typlex::ComputeTypeId("tavik::Timestep"));
}

TEST(TyplexTypeId, CalcHash64NeedsOneByte) {
    const char byte = 'x';
    EXPECT_EQ(Typlex::CalcHash64(&byte, 1), Typlex::CityHash64("x", 1));
    ExpectThrowText([&] { Typlex::CalcHash64(&byte, 0); }, "Requires at least one byte");
}

// Two separate types with equal layout, so only their typeid tells them apart.
struct ClashFirst {};
struct ClashSecond {};

TEST(TyplexTypeId, ClashOfTwoNativeTypesIsPrintedOnceForTheSecond) {
    const char* name = "typlex_test::Clashing";
    const std::string first = CaptureLog([&] {
        Typlex::detail::MakeStructImpl(name, typeid(ClashFirst), 1, 1, false);
        // Declaring the same native type again under its name is not a clash and logs nothing.
        Typlex::detail::MakeStructImpl(name, typeid(ClashFirst), 1, 1, false);
    });
    EXPECT_EQ(first, "");
    Typlex::StructTypeInfo* second = nullptr;
    const std::string report =
        CaptureLog([&] { second = Typlex::detail::MakeStructImpl(name, typeid(ClashSecond), 1, 1, false); });
    char expected[512];
    // Built at run time because typeid names depend on the compiler. The message names the type
    // that was there first, not the newcomer.
    std::snprintf(expected, sizeof(expected),
                  "[Typlex] Attempting to declare type \"typlex_test::Clashing\" with TypeId %" PRIu64
                  ", but type \"%s\" is already declared with the same TypeId. If either of these names are in an "
                  "anonymous namespace, then please give the namespace a name in order to disambiguate.\n",
                  Typlex::ComputeTypeId(name), typeid(ClashFirst).name());
    EXPECT_EQ(report, expected);
    ASSERT_NE(second, nullptr);
    // The second type still gets a usable info, with the same id as the first.
    EXPECT_EQ(second->typeId, Typlex::ComputeTypeId(name));
    // the registry keeps the first entry: a third declaration of the second type clashes again
    EXPECT_NE(CaptureLog([&] { Typlex::detail::MakeStructImpl(name, typeid(ClashSecond), 1, 1, false); }), "");
}

// the clash is logged after the registry's lock is released, so a callback may declare types
TEST(TyplexTypeId, ALogCallbackMayDeclareTypesWhileAClashIsReported) {
    const char* name = "typlex_test::ClashingWhileLogging";
    // Registers the first type before the callback is set, so only the clash below can trigger it.
    Typlex::detail::MakeStructImpl(name, typeid(ClashFirst), 1, 1, false);
    int calls = 0;
    tavik::SetLogCallback([&calls](tavik::LogChannel, const char*, const char*, int) {
        ++calls;
        // Takes the registry's lock again from inside the callback. This declaration does not
        // clash, so the callback is not entered a second time and calls stays at 1.
        Typlex::detail::MakeStructImpl("typlex_test::DeclaredWhileLogging", typeid(ClashFirst), 1, 1, false);
    });
    Typlex::detail::MakeStructImpl(name, typeid(ClashSecond), 1, 1, false);
    // The callback refers to the local counter and has to be removed before the test returns.
    tavik::SetLogCallback(nullptr);
    EXPECT_EQ(calls, 1);
}

// Clashes are found by id, and two names give two ids, even for one native type.
TEST(TyplexTypeId, OneNativeTypeUnderTwoNamesIsNotReported) {
    EXPECT_EQ(CaptureLog([] {
                  Typlex::detail::MakeStructImpl("typlex_test::NameOne", typeid(ClashFirst), 1, 1, false);
                  Typlex::detail::MakeStructImpl("typlex_test::NameTwo", typeid(ClashFirst), 1, 1, false);
              }),
              "");
}

TEST(TyplexShortName, QualifiersAreRemovedEverywhere) {
    // Qualifiers go inside template arguments as well as in front. An enum value loses its enum
    // too, so tavik::TimeStep::Current becomes Current, while numbers such as the 3 in
    // NdArray<float,3> stay.
    const struct {
        const char* full;
        const char* shortName;
    } cases[] = {
        {"tavik::TimeStep", "TimeStep"},
        {"bool", "bool"},
        {"tavik::prefab::ScenePrefab", "ScenePrefab"},
        {"tavik::CArticulatedJointVels<tavik::TimeStep::Current>", "CArticulatedJointVels<Current>"},
        {"tavik::CTimeSlice<float,tavik::DisplacementVectorMetadata<tavik::DisplacementLayer::Skinned>,tavik::"
         "TimeStep::Current>",
         "CTimeSlice<float,DisplacementVectorMetadata<Skinned>,Current>"},
        {"std::optional<tavik::NdArray<float,3>>", "optional<NdArray<float,3>>"},
        {"tavik::NdArray<float,4>", "NdArray<float,4>"},
    };
    // Prints the full name on failure, since the cases share this line.
    for (const auto& c : cases) EXPECT_STREQ(Typlex::detail::MakeShortName(c.full), c.shortName) << c.full;
}

TEST(TyplexShortName, TemplateNamesPast255CharactersAreRefused) {
    // Two characters in front, 252 in the middle and a closing bracket make 255. There are no
    // qualifiers to remove, so the short name is just as long, and one more character is refused.
    const std::string ok = "a<" + std::string(252, 'b') + ">";
    EXPECT_EQ(std::strlen(Typlex::detail::MakeShortName(ok.c_str())), 255u);
    const std::string tooLong = "a<" + std::string(253, 'b') + ">";
    ExpectThrowText([&] { Typlex::detail::MakeShortName(tooLong.c_str()); }, "Type name is too long");
}

}  // namespace type_registry_test
