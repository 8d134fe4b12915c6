/*
 * Checks the reflection records of the actor enums: their names, item values and order, and how
 * values pass to and from JSON. Info fetches the record of an enum type, and Read parses one JSON
 * text into a value that starts at a chosen item, returning the result with the number of issues.
 * The tests combine the two to cover aliases, names shared between enums, unknown names and values
 * without an item.
 */
#include <world/actor_enums_reflection.h>
#include <tavik_core/materials/soft_material_params_reflection.h>

#include "support/record_checks.h"

#include <string>

namespace actor_enums_reflection_test {

using tavik::ActorBoundaryElementType;
using tavik::ArticulatedJointType;
using tavik::ColliderType;
using tavik::test::ExpectEnum;
using tavik::test::ToJson;

// E must be an enum with a reflection record, because the cast to EnumTypeInfo is not checked at
// run time.
template <typename E>
const Typlex::EnumTypeInfo& Info() {
    return static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<E>::GetTypeInfo());
}

// The value read from the JSON text `json` into a value holding `start`, and the issue count.
template <typename E>
std::pair<E, int> Read(const std::string& json, E start) {
    // Callers pass a start that differs from the expected result when the read should succeed, so
    // a value left untouched cannot pass as one that was read.
    E value = start;
    int issues = 0;
    const std::string printed = tavik::test::CaptureLog(
        [&] { Typlex::detail::LoadFromJsonString(&value, Info<E>(), json, Typlex::DeserializeFlags::None, issues); });
    // Log text and issue count must agree: a clean read prints nothing, and a counted issue leaves
    // a message.
    EXPECT_EQ(printed.empty(), issues == 0) << printed;
    return {value, issues};
}

TEST(ActorEnumsReflection, ItemsValuesAndOrder) {
    ExpectEnum(Info<ColliderType>(), "tavik::ColliderType",
               {{"None", 0},
                {"Auto", 1},
                {"Sphere", 2},
                {"Box", 3},
                {"Mesh", 4},
                {"Plane", 5},
                {"Sdf", 6},
                {"PointCloud", 7}});
    // "Default" repeats the value 1 of "P1Q3" and stands last, so a search by value from the front
    // meets "P1Q3" first.
    ExpectEnum(Info<ActorBoundaryElementType>(), "tavik::ActorBoundaryElementType",
               {{"P1Q1", 0},
                {"P1Q3", 1},
                {"P1Q6", 2},
                {"ExperimentalP1Q7", 3},
                {"ExperimentalP1Q12", 4},
                {"ExperimentalP1Q16", 5},
                {"Default", 1}});
    ExpectEnum(Info<tavik::BoundarySubsamplingStrategy>(), "tavik::BoundarySubsamplingStrategy",
               {{"UniformProbability", 0}, {"AreaProportional", 1}});
    ExpectEnum(
        Info<ArticulatedJointType>(), "tavik::ArticulatedJointType",
        {{"Free", 0}, {"Prismatic", 1}, {"Revolute", 2}, {"Spherical", 3}, {"Hard", 4}, {"Cycle", 5}, {"Invalid", 6}});
}

TEST(ActorEnumsReflection, DefaultIsASecondNameOfP1Q3) {
    EXPECT_EQ(Read(R"("Default")", ActorBoundaryElementType::P1Q1), std::make_pair(ActorBoundaryElementType::P1Q3, 0));
    EXPECT_EQ(Read(R"("P1Q3")", ActorBoundaryElementType::P1Q1), std::make_pair(ActorBoundaryElementType::P1Q3, 0));
    const auto defaultValue = ActorBoundaryElementType::Default;
    // Only the number 1 is stored, so the alias cannot be told apart when writing and comes out as
    // "P1Q3".
    EXPECT_EQ(ToJson(Info<ActorBoundaryElementType>(), &defaultValue), R"("P1Q3")");
    const auto first = ActorBoundaryElementType::P1Q1;
    EXPECT_EQ(ToJson(Info<ActorBoundaryElementType>(), &first), R"("P1Q1")");
    EXPECT_EQ(Info<ActorBoundaryElementType>().FindItemByValue(1)->name, std::string("P1Q3"));
}

TEST(ActorEnumsReflection, NoneResolvesInEachEnumsOwnItems) {
    EXPECT_EQ(Read(R"("None")", ColliderType::Auto), std::make_pair(ColliderType::None, 0));
    // "None" is 1 in this enum but 0 in ColliderType, so resolving the name among another enum's
    // items would give a wrong number.
    EXPECT_EQ(Read(R"("None")", tavik::MaterialPsdStrategy::Projection),
              std::make_pair(tavik::MaterialPsdStrategy::None, 0));
    EXPECT_EQ(int(tavik::MaterialPsdStrategy::None), 1);
}

TEST(ActorEnumsReflection, UnknownNamesAreReportedAndLeaveTheValue) {
    // The capture is done here rather than through Read because the exact message is compared as
    // well.
    std::string printed = tavik::test::CaptureLog([&] {
        auto value = ColliderType::Box;
        int issues = 0;
        Typlex::detail::LoadFromJsonString(&value, Info<ColliderType>(), R"("Capsule")", Typlex::DeserializeFlags::None,
                                           issues);
        EXPECT_EQ(issues, 1);
        EXPECT_EQ(value, ColliderType::Box);
    });
    EXPECT_EQ(printed, "[Typlex] Enum value 'Capsule' not found, using default\n");
    // names are matched case-blind; a value without item is written as its number, which no
    // reader takes back
    EXPECT_EQ(Read(R"("revolute")", ArticulatedJointType::Free), std::make_pair(ArticulatedJointType::Revolute, 0));
    const auto unnamed = ColliderType(42);
    EXPECT_EQ(ToJson(Info<ColliderType>(), &unnamed), "42");
    // The start value Auto comes back with one issue: a rejected number does not overwrite what
    // was there.
    EXPECT_EQ(Read("42", ColliderType::Auto), std::make_pair(ColliderType::Auto, 1));
}

TEST(ActorEnumsReflection, FreshValueIsTheZeroItemWhateverTheRecordDefault) {
    // The new object holds the item with value 0, here Free.
    const tavik::test::ObjectPtr joint = tavik::test::NewObject(Info<ArticulatedJointType>());
    EXPECT_EQ(*static_cast<const ArticulatedJointType*>(joint.get()), ArticulatedJointType::Free);
    // A RigidActorParams starts its collider type at Auto, which is 1, but a lone ColliderType
    // made from its record is None, which is 0.
    const tavik::test::ObjectPtr collider = tavik::test::NewObject(Info<ColliderType>());
    EXPECT_EQ(*static_cast<const ColliderType*>(collider.get()), ColliderType::None);
}

}  // namespace actor_enums_reflection_test
