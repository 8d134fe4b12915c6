/*
 * Checks the reflected form of the state enums and of TransformRT: names, items, type id, size,
 * and how values pass through JSON and bytes. One table lists each enum with its expected items,
 * and a single loop compares the type info with it and sends every item through both formats and
 * back. Smaller tests then cover what the table leaves open, such as the value of a new TimeStep,
 * lower-case names and the identity transform. The record helpers from the support header do the
 * reading and writing.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/state_reflection.h>
#include <tavik_core/utils/vector_component.h>
#include <typlex/city_hash.h>
#include <typlex/enum_type_info.h>

#include "support/record_checks.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace state_reflection_test {

using Items = std::vector<std::pair<std::string, int64_t>>;

// One expected enum. The item values are signed 64-bit so that the table can hold -1 for Previous,
// and the order of items counts, since they are compared index by index.
struct EnumCase {
    const Typlex::TypeInfo* info;
    const char* fullName;
    const char* shortName;
    Items items;
};

// The downcast is not checked at run time, so the caller must pass the type info of an enum.
const Typlex::EnumTypeInfo& AsEnum(const Typlex::TypeInfo* info) { return static_cast<const Typlex::EnumTypeInfo&>(*info); }

TEST(StateEnumReflection, NamesItemsAndValuesAsDeclared) {
    const EnumCase cases[] = {
        {TyplexTypeTraits<TimeStep>::GetTypeInfo(), "tavik::TimeStep", "TimeStep",
         {{"Current", 1}, {"StageStart", 0}, {"Previous", -1}}},
        {TyplexTypeTraits<ActorType>::GetTypeInfo(), "tavik::ActorType", "ActorType",
         {{"None", 0}, {"Rigid", 1}, {"Soft", 2}, {"Articulated", 3}, {"Shell", 4}, {"Rod", 5}}},
        {TyplexTypeTraits<ConstraintType>::GetTypeInfo(), "tavik::ConstraintType", "ConstraintType",
         {{"None", 0},
          {"ArticulatedSingleDofRange", 1},
          {"Articulated3dRotationRange", 2},
          {"ArticulatedSingleDofTarget", 3},
          {"Articulated3dRotationTarget", 4},
          {"JointRotationRange", 5},
          {"JointRotationTracking", 6},
          {"RigidPivotPosition", 7},
          {"RigidPivotToRigidTarget", 8},
          {"RigidPivotRotation", 9},
          {"RigidPrismaticJoint", 10},
          {"RigidSphericalJoint", 11},
          {"DeformableNodePosition", 12},
          {"DeformableNodeToRigid", 13},
          {"DeformableNodeToDeformableNode", 14},
          {"RodElementRotationToRigid", 15}}},
        {TyplexTypeTraits<ConvergenceStatus>::GetTypeInfo(), "tavik::ConvergenceStatus", "ConvergenceStatus",
         {{"None", 0}, {"Converged", 1}, {"Stopped", 2}, {"Diverged", 3}, {"NotConverged", 4}}},
        {TyplexTypeTraits<DisplacementLayer>::GetTypeInfo(), "tavik::DisplacementLayer", "DisplacementLayer",
         {{"Default", 0}, {"Skinned", 1}}},
        {TyplexTypeTraits<MatrixSemantics>::GetTypeInfo(), "tavik::MatrixSemantics", "MatrixSemantics",
         {{"DisplacementVector", 0},
          {"PositionVector", 1},
          {"TangentSpaceVector", 2},
          {"CotangentSpaceVector", 3},
          {"NormalVector", 4},
          {"ReducedCoordinatesVector", 5},
          {"ReducedTangentSpaceVector", 6},
          {"ReducedCotangentSpaceVector", 7},
          {"ReducedModelJacobian", 8}}},
        {TyplexTypeTraits<krylov::Direction>::GetTypeInfo(), "tavik::krylov::Direction", "Direction",
         {{"RowMajor", 0}, {"ColMajor", 1}}},
        {TyplexTypeTraits<krylov::Ownership>::GetTypeInfo(), "tavik::krylov::Ownership", "Ownership",
         {{"Owner", 0}, {"View", 1}, {"Cuda", 2}, {"CudaView", 3}}},
    };
    for (const EnumCase& c : cases) {
        SCOPED_TRACE(c.fullName);
        const Typlex::EnumTypeInfo& info = AsEnum(c.info);
        EXPECT_EQ(info.coreType, Typlex::CT_enum);
        EXPECT_STREQ(info.nameWithNamespace, c.fullName);
        EXPECT_STREQ(info.name, c.shortName);
        // The id is the hash of the full name without its terminating null, so renaming an enum or
        // its namespace changes the id.
        EXPECT_EQ(info.typeId, Typlex::CityHash64(c.fullName, std::strlen(c.fullName)));
        EXPECT_EQ(info.sizeInBytes, 4u);
        // Stops on a different length, because the loop below indexes both lists by the same i.
        ASSERT_EQ(info.items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_STREQ(info.items[i].name, c.items[i].first.c_str());
            // The type info stores the value unsigned: -1 for Previous becomes 0xFFFFFFFFFFFFFFFF
            // here, which a merely zero-extended 32-bit value would not match.
            EXPECT_EQ(info.items[i].value, uint64_t(c.items[i].second));
            // each item travels as its name in JSON and as 4 little-endian bytes
            const int32_t value = int32_t(c.items[i].second);
            EXPECT_EQ(tavik::test::ToJson(info, &value), "\"" + c.items[i].first + "\"");
            // 99 is no item of these enums, so a read that leaves the target alone shows up in the
            // comparison.
            int32_t fromJson = 99;
            EXPECT_EQ(tavik::test::ReadJson(info, &fromJson, "\"" + c.items[i].first + "\""), 0);
            EXPECT_EQ(fromJson, value);
            const tavik::test::Bytes bytes = tavik::test::ToBytes(info, &value);
            // Lowest byte first: 15 gives 0f 00 00 00, and -1 gives ff ff ff ff because the right
            // shift carries the sign down.
            EXPECT_EQ(bytes, tavik::test::Bytes({uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}));
            int32_t fromBytes = 99;
            EXPECT_TRUE(tavik::test::ReadBytes(info, &fromBytes, bytes));
            EXPECT_EQ(fromBytes, value);
        }
        // construct writes 0, whichever item is listed first
        void* value = info.New();
        // Starts at a value other than 0, so the check proves that the bytes came from the new
        // object. Copying 4 bytes avoids naming the enum type, which is unknown in this loop.
        int32_t stored = -7;
        std::memcpy(&stored, value, 4);
        EXPECT_EQ(stored, 0);
        info.Delete(value);
    }
}

TEST(StateEnumReflection, NewTimeStepIsStageStart) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<TimeStep>::GetTypeInfo();
    auto* value = static_cast<TimeStep*>(info.New());
    // StageStart has the value 0 although Current is listed first, so a zeroed object means
    // StageStart.
    EXPECT_EQ(*value, TimeStep::StageStart);
    EXPECT_EQ(tavik::test::ToJson(info, value), "\"StageStart\"");
    info.Delete(value);
}

// a negative item matches the sign-extending read of the 32-bit value
TEST(StateEnumReflection, PreviousTravelsAsMinusOne) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<TimeStep>::GetTypeInfo();
    TimeStep step = TimeStep::Current;
    EXPECT_EQ(tavik::test::ReadJson(info, &step, "\"Previous\""), 0);
    EXPECT_EQ(step, TimeStep::Previous);
    EXPECT_EQ(tavik::test::ToJson(info, &step), "\"Previous\"");
    EXPECT_EQ(tavik::test::ToBytes(info, &step), tavik::test::Hex("ff ff ff ff"));

    TimeStep read = TimeStep::Current;
    EXPECT_TRUE(tavik::test::ReadBytes(info, &read, tavik::test::Hex("ff ff ff ff")));
    EXPECT_EQ(read, TimeStep::Previous);
}

TEST(StateEnumReflection, ItemNamesAreReadCaseBlind) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<ActorType>::GetTypeInfo();
    ActorType type = ActorType::None;
    EXPECT_EQ(tavik::test::ReadJson(info, &type, "\"articulated\""), 0);
    EXPECT_EQ(type, ActorType::Articulated);
}

TEST(TransformRTReflection, IdentityByDefaultAndRoundTrips) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<TransformRT>::GetTypeInfo();
    // The sample rotation has four components of size 0.5, whose squares add up to 1, so it is a
    // unit quaternion that differs from the identity in every component.
    test::CheckRecord(test::Row<TransformRT>(
        "tavik::TransformRT", true, true, [](const TransformRT& t) { EXPECT_EQ(t, TransformRT{}); },
        [](TransformRT& t) { t = {{0.5f, -0.5f, 0.5f, 0.5f}, {1, 2, 3}}; }));
    TransformRT identity;
    EXPECT_EQ(tavik::test::ToJson(info, &identity), "{\"rotation\":[0,0,0,1],\"translation\":[0,0,0]}");
}

}  // namespace state_reflection_test
}  // namespace tavik
