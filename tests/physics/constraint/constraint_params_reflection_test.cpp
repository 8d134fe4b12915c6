/*
 * Checks the reflection data, defaults and serialization of the constraint parameter records
 * against hand-written expectations. A table pairs each derived record's full name and field list
 * with a filled-in sample, and type-erased callbacks let one loop run the same checks over
 * different C++ types. Two tests walk that table. The others compare exact default JSON and
 * default values, or read small JSON texts and look at both the printed messages and the fields
 * left behind. Nothing is shared between tests: the table is rebuilt on each call.
 */
#include <tavik/constraint_params.h>

#include "support/record_checks.h"

#include <typlex/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavik {
namespace constraint_params_reflection_test {

using test::ExpectedField;
using test::kReportBoth;
using test::kReportMissing;
using test::kReportUnknown;
using test::ReadJsonPrinted;
using test::ToJson;
using Typlex::DeserializeFlags;

// Type names are matched as text, so the spelling counts, including the missing space after the
// comma.
constexpr const char* kVec3 = "tavik::NdArray<float,3>";
constexpr const char* kVec2 = "tavik::NdArray<float,2>";
constexpr const char* kActor = "tavik::ActorHandle";

// the shared gains come first in every record
std::vector<ExpectedField> WithBase(std::vector<ExpectedField> own) {
    // A record's own fields follow the three gains, so the spherical joint's four fields make a
    // list of seven. Changing the gains' order or types means changing this list and the separate
    // one in the test of the base record.
    std::vector<ExpectedField> fields = {{"stiffness", "float"}, {"damping", "float"}, {"saturation", "float"}};
    fields.insert(fields.end(), own.begin(), own.end());
    return fields;
}

// Builds a handle from a raw number without creating an actor; the records here are only compared
// and serialized, so the number need not refer to anything.
ActorHandle Actor(uint64_t value) {
    ActorHandle handle;
    handle.value = value;
    return handle;
}

// A sample of T with every field away from its default, the shared gains included.
template <typename T>
T WithGains(T value) {
    // 2500, 0.75 and 40 differ from the defaults 1000000, 0 and -1, so a gain dropped on the way
    // through a round trip shows up as a difference. All three are exact in binary floating point.
    value.stiffness = 2500;
    value.damping = 0.75f;
    value.saturation = 40;
    return value;
}

// One record kind: its declaration checks and its round trips.
struct RecordCase {
    // Not owned: it must outlive the case, which holds because the table passes string literals.
    // It also labels failures and picks out the prismatic joint in the copy-safety check.
    const char* fullName;
    // Runs the declaration checks on every call and hands back the type info, so a caller can go
    // on to inspect base classes and copy safety.
    std::function<const Typlex::StructTypeInfo&()> checkInfo;
    std::function<void()> checkRoundTrips;
    std::function<void()> checkNewIsDefault;
};

// Erases T: the returned struct has the same type for every record, while its callbacks keep T in
// their bodies. The field list takes the record's own fields only, since the gains are put in
// front when the check runs.
template <typename T>
RecordCase Case(const char* fullName, std::vector<ExpectedField> own, T sample) {
    // The lambdas run after this function has returned, so they capture the name, list and sample
    // by value. std::cref matters in the first one: a lambda without a declared return type would
    // drop the reference and return a copy, leaving the std::function's reference result bound to
    // a dead temporary. The gains are set on a copy of the sample at call time.
    return {fullName,
            [fullName, own] { return std::cref(test::ExpectStructInfo<T>(fullName, WithBase(own))); },
            [sample] { test::ExpectRoundTripsEqual(WithGains(sample)); },
            [] { test::ExpectNewIsDefault<T>(); }};
}

// Builds one sample per record, then the table. A new record needs both a sample with values off
// its defaults and an entry with its fields in declaration order. Fields of the same type within a
// record get different values, such as actors 5 and 6, so that swapping two of them cannot go
// unnoticed.
std::vector<RecordCase> Records() {
    RigidSphericalJointConstraintParams spherical;
    spherical.localPosA = {1, 2, 3};
    spherical.localPosB = {-1, 0.5f, 4};
    // 0x100000007 is 2^32 + 7, so cutting the handle to 32 bits would turn it into 7.
    spherical.actorA = Actor(0x100000007ull);
    // The largest 64-bit value: it does not fit a signed 64-bit integer, and passing it through a
    // double would round it up to 2^64.
    spherical.actorB = Actor(0xffffffffffffffffull);

    RigidPrismaticJointConstraintParams prismatic;
    prismatic.freeAxis = {0, 1, 0};
    prismatic.actorA = Actor(5);
    prismatic.actorB = Actor(6);
    // Both limits are set so the round trip covers optionals that hold a value; the empty state is
    // covered by the default JSON test.
    prismatic.max = 0.5f;
    prismatic.min = -0.25f;

    DeformableNodeToDeformableNodeConstraintParams nodeToNode;
    nodeToNode.nodeIndexA = 3;
    nodeToNode.nodeIndexB = 40;
    nodeToNode.actorA = Actor(1);
    nodeToNode.actorB = Actor(2);
    nodeToNode.findClosest = true;

    DeformableNodeToRigidConstraintParams nodeToRigid;
    // None of these three has an exact binary form, so the JSON text has to carry enough digits to
    // give back the same float.
    nodeToRigid.rigidLocalPos = {0.1f, 0.2f, 0.3f};
    nodeToRigid.deformableNodeIndex = 12;
    nodeToRigid.rigidActor = Actor(9);
    nodeToRigid.deformableActor = Actor(10);
    nodeToRigid.findClosest = true;
    // False here because this flag defaults to true, unlike findClosest, which defaults to false
    // and is set to true above.
    nodeToRigid.fixToDeformablePos = false;

    JointRotationRangeConstraintParams rotationRange;
    rotationRange.refFrameRotVec = {0, 0, 1.5f};
    // The three ranges differ from one another and from the default of minus to plus 2π, so mixing
    // up the axes is visible.
    rotationRange.angleRangeX = {-1, 1};
    rotationRange.angleRangeY = {-0.5f, 2};
    rotationRange.angleRangeZ = {0, 0.25f};
    rotationRange.actorA = Actor(3);
    rotationRange.actorB = Actor(4);
    // The default is true, so false is the value that proves the flag is carried.
    rotationRange.rangeAroundRest = false;

    RigidPivotPositionConstraintParams pivotPosition;
    pivotPosition.targetPosition = {4, 5, 6};
    pivotPosition.localPosition = {-1, -2, -3};
    pivotPosition.actor = Actor(11);

    RigidPivotToRigidTargetConstraintParams pivotTarget;
    // The scalar part comes last, as in the identity {0, 0, 0, 1}. The length is one: 0.36 + 0.64
    // = 1.
    pivotTarget.targetTransform.rotation = {0, 0.6f, 0, 0.8f};
    pivotTarget.targetTransform.translation = {1, 2, 3};
    pivotTarget.localPosition = {0, 0, 1};
    pivotTarget.actor = Actor(12);

    RigidPivotRotationConstraintParams pivotRotation;
    pivotRotation.targetRotation = {0.5f, 0, 0};
    pivotRotation.localRotation = {0, 0, -0.5f};
    pivotRotation.actor = Actor(13);

    DeformableNodePositionConstraintParams nodePosition;
    nodePosition.nodeIndex = 7;
    nodePosition.position = {1, 1, 1};
    nodePosition.actor = Actor(14);

    JointRotationTrackingConstraintParams tracking;
    tracking.refFrameRotVec = {0, 1, 0};
    tracking.actorA = Actor(15);
    tracking.actorB = Actor(16);

    ArticulatedSingleDofTargetConstraintParams dofTarget;
    dofTarget.actor = Actor(17);
    // Joint and DoF indices default to 0, so the samples use other numbers, and different ones for
    // the two fields.
    dofTarget.jointIndex = 2;
    dofTarget.dofIndex = 1;
    dofTarget.targetValue = 0.3f;

    Articulated3dRotationTargetConstraintParams rotationTarget;
    rotationTarget.actor = Actor(18);
    rotationTarget.jointIndex = 4;
    rotationTarget.target = {0.6f, 0, 0, 0.8f};

    ArticulatedSingleDofRangeConstraintParams dofRange;
    dofRange.actor = Actor(19);
    dofRange.jointIndex = 1;
    dofRange.dofIndex = 2;
    dofRange.minValue = -0.5f;
    dofRange.maxValue = 0.5f;

    Articulated3dRotationRangeConstraintParams rotation3dRange;
    rotation3dRange.actor = Actor(20);
    rotation3dRange.jointIndex = 3;
    rotation3dRange.minValues = {-1, -2, -3};
    rotation3dRange.maxValues = {1, 2, 3};

    // Each field entry gives name, type and, where the field declares one, a unit. Entries with no
    // third string are fields without a unit, such as handles, indices, flags and the free axis.
    return {
        Case("tavik::RigidSphericalJointConstraintParams",
             {{"localPosA", kVec3, "m"}, {"localPosB", kVec3, "m"}, {"actorA", kActor}, {"actorB", kActor}}, spherical),
        Case("tavik::RigidPrismaticJointConstraintParams",
             {{"freeAxis", kVec3},
              {"actorA", kActor},
              {"actorB", kActor},
              {"max", "std::optional<float>", "m"},
              {"min", "std::optional<float>", "m"}},
             prismatic),
        Case("tavik::DeformableNodeToDeformableNodeConstraintParams",
             {{"nodeIndexA", "int32"},
              {"nodeIndexB", "int32"},
              {"actorA", kActor},
              {"actorB", kActor},
              {"findClosest", "bool"}},
             nodeToNode),
        Case("tavik::DeformableNodeToRigidConstraintParams",
             {{"rigidLocalPos", kVec3, "m"},
              {"deformableNodeIndex", "int32"},
              {"rigidActor", kActor},
              {"deformableActor", kActor},
              {"findClosest", "bool"},
              {"fixToDeformablePos", "bool"}},
             nodeToRigid),
        Case("tavik::JointRotationRangeConstraintParams",
             {{"refFrameRotVec", kVec3, "rad"},
              {"angleRangeX", kVec2, "rad"},
              {"angleRangeY", kVec2, "rad"},
              {"angleRangeZ", kVec2, "rad"},
              {"actorA", kActor},
              {"actorB", kActor},
              {"rangeAroundRest", "bool"}},
             rotationRange),
        Case("tavik::RigidPivotPositionConstraintParams",
             {{"targetPosition", kVec3, "m"}, {"localPosition", kVec3, "m"}, {"actor", kActor}}, pivotPosition),
        Case("tavik::RigidPivotToRigidTargetConstraintParams",
             {{"targetTransform", "tavik::TransformRT"}, {"localPosition", kVec3, "m"}, {"actor", kActor}},
             pivotTarget),
        Case("tavik::RigidPivotRotationConstraintParams",
             {{"targetRotation", kVec3, "rad"}, {"localRotation", kVec3, "rad"}, {"actor", kActor}}, pivotRotation),
        Case("tavik::DeformableNodePositionConstraintParams",
             {{"nodeIndex", "int32"}, {"position", kVec3, "m"}, {"actor", kActor}}, nodePosition),
        Case("tavik::JointRotationTrackingConstraintParams",
             {{"refFrameRotVec", kVec3, "rad"}, {"actorA", kActor}, {"actorB", kActor}}, tracking),
        Case("tavik::ArticulatedSingleDofTargetConstraintParams",
             {{"actor", kActor}, {"jointIndex", "int32"}, {"dofIndex", "int32"}, {"targetValue", "float"}}, dofTarget),
        Case("tavik::Articulated3dRotationTargetConstraintParams",
             {{"actor", kActor}, {"jointIndex", "int32"}, {"target", "tavik::Quaternion"}}, rotationTarget),
        Case("tavik::ArticulatedSingleDofRangeConstraintParams",
             {{"actor", kActor},
              {"jointIndex", "int32"},
              {"dofIndex", "int32"},
              {"minValue", "float"},
              {"maxValue", "float"}},
             dofRange),
        Case("tavik::Articulated3dRotationRangeConstraintParams",
             {{"actor", kActor}, {"jointIndex", "int32"}, {"minValues", kVec3, "rad"}, {"maxValues", kVec3, "rad"}},
             rotation3dRange),
    };
}

TEST(ConstraintParamsReflection, TheSharedGainsAreTheirOwnRecord) {
    const Typlex::StructTypeInfo& base = test::ExpectStructInfo<ConstraintParams>(
        "tavik::ConstraintParams", {{"stiffness", "float"}, {"damping", "float"}, {"saturation", "float"}});
    EXPECT_TRUE(base.isMemCopySafe);
    EXPECT_TRUE(base.baseClasses.empty());
    const ConstraintParams gains;
    // Exact comparison is sound here: one million is below 2^24, so a float holds it without
    // rounding.
    EXPECT_EQ(gains.stiffness, 1000000.0f);
    EXPECT_EQ(gains.damping, 0.0f);
    EXPECT_EQ(gains.saturation, -1.0f);
    test::ExpectNewIsDefault<ConstraintParams>();
    test::ExpectRoundTripsEqual(WithGains(ConstraintParams()));
}

TEST(ConstraintParamsReflection, EveryRecordDerivesTheGainsAndDeclaresItsFieldsInOrder) {
    // The base is compared by address below, so each record must point at this very type info and
    // not at an equal copy.
    const Typlex::TypeInfo* base = ConstraintParams::GetTypeInfo();
    for (const RecordCase& record : Records()) {
        SCOPED_TRACE(record.fullName);
        const Typlex::StructTypeInfo& info = record.checkInfo();
        // Has to be an ASSERT because element 0 is read next. A failure ends the whole test, so
        // later records are then not checked.
        ASSERT_EQ(info.baseClasses.size(), 1u);
        EXPECT_EQ(info.baseClasses[0], base);
        // every field is a plain value, except the prismatic joint's optional limits
        EXPECT_EQ(info.isMemCopySafe, std::string(record.fullName) != "tavik::RigidPrismaticJointConstraintParams");
        record.checkNewIsDefault();
    }
}

TEST(ConstraintParamsReflection, EveryRecordRoundTripsThroughJsonAndBytes) {
    for (const RecordCase& record : Records()) record.checkRoundTrips();
}

TEST(ConstraintParamsReflection, DefaultJsonHoldsTheGainsBesideTheRecordsOwnFields) {
    // Keys come out in alphabetical order, not declaration order, which is why damping sits
    // between actorB and localPosA although the gains are declared first.
    EXPECT_EQ(ToJson(RigidSphericalJointConstraintParams()),
              R"({"actorA":{"value":0},"actorB":{"value":0},"damping":0,"localPosA":[0,0,0],"localPosB":[0,0,0],)"
              R"("saturation":-1,"stiffness":1000000})");
    // the float nearest 2π, widened
    EXPECT_EQ(ToJson(JointRotationRangeConstraintParams()),
              R"({"actorA":{"value":0},"actorB":{"value":0},"angleRangeX":[-6.2831854820251465,6.2831854820251465],)"
              R"("angleRangeY":[-6.2831854820251465,6.2831854820251465],)"
              R"("angleRangeZ":[-6.2831854820251465,6.2831854820251465],"damping":0,"rangeAroundRest":true,)"
              R"("refFrameRotVec":[0,0,0],"saturation":-1,"stiffness":1000000})");
    EXPECT_EQ(ToJson(RigidPivotToRigidTargetConstraintParams()),
              R"({"actor":{"value":0},"damping":0,"localPosition":[0,0,0],"saturation":-1,"stiffness":1000000,)"
              R"("targetTransform":{"rotation":[0,0,0,1],"translation":[0,0,0]}})");
    // empty limits are left out
    EXPECT_EQ(ToJson(RigidPrismaticJointConstraintParams()),
              R"({"actorA":{"value":0},"actorB":{"value":0},"damping":0,"freeAxis":[0,0,0],"saturation":-1,)"
              R"("stiffness":1000000})");
}

TEST(ConstraintParamsReflection, DefaultsFollowTheDocumentedValues) {
    const JointRotationRangeConstraintParams range;
    const NdArray<float, 2> twoPi{-6.2831855f, 6.2831855f};
    // Ties the literal to 2π: the double product narrowed to float must be the same value as the
    // decimal constant used for the ranges.
    EXPECT_EQ(twoPi[1], float(2 * 3.14159265358979323846));
    EXPECT_EQ(range.angleRangeX, twoPi);
    EXPECT_EQ(range.angleRangeY, twoPi);
    EXPECT_EQ(range.angleRangeZ, twoPi);
    EXPECT_TRUE(range.rangeAroundRest);

    const DeformableNodeToRigidConstraintParams nodeToRigid;
    EXPECT_TRUE(nodeToRigid.fixToDeformablePos);
    EXPECT_FALSE(nodeToRigid.findClosest);
    EXPECT_EQ(nodeToRigid.deformableNodeIndex, -1);
    EXPECT_EQ(nodeToRigid.rigidActor.value, 0u);

    const DeformableNodeToDeformableNodeConstraintParams nodeToNode;
    EXPECT_EQ(nodeToNode.nodeIndexA, -1);
    EXPECT_EQ(nodeToNode.nodeIndexB, -1);
    EXPECT_EQ(DeformableNodePositionConstraintParams().nodeIndex, -1);

    EXPECT_EQ(ArticulatedSingleDofTargetConstraintParams().jointIndex, 0);
    EXPECT_EQ(ArticulatedSingleDofRangeConstraintParams().dofIndex, 0);
    const Articulated3dRotationTargetConstraintParams rotationTarget;
    // The extra parentheses keep the macro from splitting the braced initializer at its commas.
    EXPECT_EQ(rotationTarget.target, (Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(RigidPivotToRigidTargetConstraintParams().targetTransform, TransformRT());

    const RigidPrismaticJointConstraintParams prismatic;
    EXPECT_FALSE(prismatic.max.has_value());
    EXPECT_FALSE(prismatic.min.has_value());
}

TEST(ConstraintParamsReflection, APrismaticJointWithOnlyMinLeavesMaxEmpty) {
    RigidPrismaticJointConstraintParams prismatic;
    // Only min is given. The expected messages follow declaration order, gains first, unlike the
    // alphabetical order of written JSON.
    const test::ReadResult read = ReadJsonPrinted(prismatic, R"({"min":-0.5})", kReportMissing);
    EXPECT_EQ(read.printed,
              "[Typlex] Missing json field 'stiffness' in tavik::RigidPrismaticJointConstraintParams object\n"
              "[Typlex] Missing json field 'damping' in tavik::RigidPrismaticJointConstraintParams object\n"
              "[Typlex] Missing json field 'saturation' in tavik::RigidPrismaticJointConstraintParams object\n"
              "[Typlex] Missing json field 'freeAxis' in tavik::RigidPrismaticJointConstraintParams object\n"
              "[Typlex] Missing json field 'actorA' in tavik::RigidPrismaticJointConstraintParams object\n"
              "[Typlex] Missing json field 'actorB' in tavik::RigidPrismaticJointConstraintParams object\n");
    // Three gains, freeAxis and two actors make six. The absent max is not counted, because a
    // missing optional is not reported.
    EXPECT_EQ(read.issues, 6);
    EXPECT_EQ(prismatic.min, -0.5f);
    EXPECT_FALSE(prismatic.max.has_value());
    // A missing key leaves the field as it was, here at its default.
    EXPECT_EQ(prismatic.stiffness, 1000000.0f);

    // a limit read as null becomes empty again
    prismatic.max = 2.0f;
    // The object from the first read is reused with max set to 2, so the reset is visible. An
    // explicit null clears the limit, while min, absent from this text, keeps -0.5 from before.
    EXPECT_EQ(ReadJsonPrinted(prismatic, R"({"max":null})", DeserializeFlags::None).issues, 0);
    EXPECT_FALSE(prismatic.max.has_value());
    EXPECT_EQ(prismatic.min, -0.5f);
}

TEST(ConstraintParamsReflection, UnknownKeysAndWrongValuesAreReportedWithoutTouchingOtherFields) {
    const std::string unknown =
        "[Typlex] JSON data for object [tavik::RigidPivotPositionConstraintParams] contains unknown field name "
        "[targetPos]. It may be a typo or it may be a field that was removed from the code. Please correct the JSON "
        "file or resave it. When resaved, any unsupported fields will be lost.\n";
    // Mixes two valid keys with a misspelled one, so the same text shows both that the good values
    // are applied and that the odd key is skipped.
    const char* text = R"({"actor":{"value":8},"targetPos":[1,2,3],"stiffness":50})";
    const struct {
        DeserializeFlags flags;
        std::string printed;
        int issues;
    } cases[] = {{DeserializeFlags::None, "", 0}, {kReportUnknown, unknown, 1}};
    // Each flag setting reads into a fresh object, so the second pass cannot succeed on values
    // left by the first. The flag changes only the message and the count; the resulting fields are
    // the same.
    for (const auto& c : cases) {
        RigidPivotPositionConstraintParams pivot;
        // Non-default on purpose: if the misspelled key were matched to this field, the result
        // would be {1, 2, 3} instead of {7, 7, 7}.
        pivot.targetPosition = {7, 7, 7};
        const test::ReadResult read = ReadJsonPrinted(pivot, text, c.flags);
        EXPECT_EQ(read.printed, c.printed);
        EXPECT_EQ(read.issues, c.issues);
        EXPECT_EQ(pivot.actor.value, 8u);
        EXPECT_EQ(pivot.stiffness, 50.0f);
        EXPECT_EQ(pivot.targetPosition, (NdArray<float, 3>{7, 7, 7}));
    }

    // a point of the wrong length is refused and the field keeps its value
    DeformableNodePositionConstraintParams node;
    node.position = {1, 2, 3};
    // The size error is reported once and does not stop the read: nodeIndex still becomes 4.
    const test::ReadResult read = ReadJsonPrinted(node, R"({"nodeIndex":4,"position":[5,6]})", kReportUnknown);
    EXPECT_EQ(read.printed, "[Typlex] Array is the wrong size (got:2, expected:3)\n");
    EXPECT_EQ(read.issues, 1);
    EXPECT_EQ(node.nodeIndex, 4);
    // The short array is refused as a whole; copying the elements that were there would have left
    // {5, 6, 3}.
    EXPECT_EQ(node.position, (NdArray<float, 3>{1, 2, 3}));
}

}  // namespace constraint_params_reflection_test
}  // namespace tavik
