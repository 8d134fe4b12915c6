/*
 * Checks the constraint description records, which name their actors by text where the parameter
 * structs hold handles. One table supplies, for each kind, the type information, the base, the
 * expected keys and a filled sample, and two tests walk through it. The other tests take single
 * records, or the struct of lists that gathers all kinds, and look at exact JSON, reported issues
 * and copies. Keys are expected in field order: the shared gains, the kind's own parameters, then
 * the actor names.
 */
#include <tavik/prefab_constraints.h>
#include <typlex/struct_type_info.h>

#include <string>
#include <vector>

#include "support/record_checks.h"

namespace tavik::prefab::test {

using namespace tavik::test;
namespace prefab_constraints_reflection_test {

// every key of ConstraintParams, which each kind's record begins with
const std::vector<std::string> kGains = {"stiffness", "damping", "saturation"};

// Puts the shared gains in front of `own`, so a table row only has to list what follows them.
std::vector<std::string> Keys(std::vector<std::string> own) {
    std::vector<std::string> keys = kGains;
    keys.insert(keys.end(), own.begin(), own.end());
    return keys;
}

// The cast is unchecked, so `type` must describe a struct. The names keep the order of its fields.
std::vector<std::string> FieldKeys(const Typlex::TypeInfo& type) {
    std::vector<std::string> keys;
    for (const Typlex::FieldTypeInfo* field : static_cast<const Typlex::StructTypeInfo&>(type).fields)
        keys.push_back(field->name);
    return keys;
}

// Non-default gains and names, so that the round trips carry something.
template <typename T>
T Sample() {
    T record;
    record.stiffness = 250.0f;
    record.damping = 0.5f;
    record.saturation = 12.0f;
    // The branch is picked at compile time by the members T has, and the others are discarded, so
    // a record without `actorA` still compiles. For example,
    // `DeformableNodeToRigidConstraintPrefab` has `rigidActor` and takes the second branch, while
    // records with a single actor fall through to the last.
    if constexpr (requires { record.actorA; }) {
        record.actorA = DynamicString("upperArm");
        record.actorB = DynamicString("forearm");
    } else if constexpr (requires { record.rigidActor; }) {
        record.rigidActor = DynamicString("plate");
        record.deformableActor = DynamicString("cloth");
    } else {
        record.actor = DynamicString("robot");
    }
    return record;
}

// One table entry. `sample` is untyped but was made as the concrete record, and the shared pointer
// remembers how to destroy it, so rows can be copied freely.
struct RecordRow {
    const Typlex::TypeInfo* type;
    const Typlex::TypeInfo* base;
    const char* name;
    std::vector<std::string> keys;
    std::shared_ptr<void> sample;
};

// T is the record with names and B the parameter struct it derives from. `own` holds the keys
// after the gains, in field order.
template <typename T, typename B>
RecordRow Row(const char* name, std::vector<std::string> own) {
    return {T::GetTypeInfo(), B::GetTypeInfo(), name, Keys(std::move(own)), std::make_shared<T>(Sample<T>())};
}

// Builds new rows and samples on each call, so tests cannot affect one another through them. A
// kind is covered by the table-driven tests only if it has a row here, and its actor names must
// come last in the row.
std::vector<RecordRow> Records() {
    return {
        Row<RigidSphericalJointConstraintPrefab, RigidSphericalJointConstraintParams>(
            "tavik::prefab::RigidSphericalJointConstraintPrefab", {"localPosA", "localPosB", "actorA", "actorB"}),
        Row<RigidPrismaticJointConstraintPrefab, RigidPrismaticJointConstraintParams>(
            "tavik::prefab::RigidPrismaticJointConstraintPrefab", {"freeAxis", "max", "min", "actorA", "actorB"}),
        Row<DeformableNodeToDeformableNodeConstraintPrefab, DeformableNodeToDeformableNodeConstraintParams>(
            "tavik::prefab::DeformableNodeToDeformableNodeConstraintPrefab",
            {"nodeIndexA", "nodeIndexB", "findClosest", "actorA", "actorB"}),
        Row<DeformableNodeToRigidConstraintPrefab, DeformableNodeToRigidConstraintParams>(
            "tavik::prefab::DeformableNodeToRigidConstraintPrefab",
            {"rigidLocalPos", "deformableNodeIndex", "findClosest", "fixToDeformablePos", "rigidActor",
             "deformableActor"}),
        Row<JointRotationRangeConstraintPrefab, JointRotationRangeConstraintParams>(
            "tavik::prefab::JointRotationRangeConstraintPrefab",
            {"refFrameRotVec", "angleRangeX", "angleRangeY", "angleRangeZ", "rangeAroundRest", "actorA", "actorB"}),
        Row<RigidPivotPositionConstraintPrefab, RigidPivotPositionConstraintParams>(
            "tavik::prefab::RigidPivotPositionConstraintPrefab", {"targetPosition", "localPosition", "actor"}),
        Row<RigidPivotToRigidTargetConstraintPrefab, RigidPivotToRigidTargetConstraintParams>(
            "tavik::prefab::RigidPivotToRigidTargetConstraintPrefab", {"targetTransform", "localPosition", "actor"}),
        Row<RigidPivotRotationConstraintPrefab, RigidPivotRotationConstraintParams>(
            "tavik::prefab::RigidPivotRotationConstraintPrefab", {"targetRotation", "localRotation", "actor"}),
        Row<DeformableNodePositionConstraintPrefab, DeformableNodePositionConstraintParams>(
            "tavik::prefab::DeformableNodePositionConstraintPrefab", {"nodeIndex", "position", "actor"}),
        Row<JointRotationTrackingConstraintPrefab, JointRotationTrackingConstraintParams>(
            "tavik::prefab::JointRotationTrackingConstraintPrefab", {"refFrameRotVec", "actorA", "actorB"}),
        Row<ArticulatedSingleDofTargetConstraintPrefab, ArticulatedSingleDofTargetConstraintParams>(
            "tavik::prefab::ArticulatedSingleDofTargetConstraintPrefab",
            {"jointIndex", "dofIndex", "targetValue", "actor"}),
        Row<Articulated3dRotationTargetConstraintPrefab, Articulated3dRotationTargetConstraintParams>(
            "tavik::prefab::Articulated3dRotationTargetConstraintPrefab", {"jointIndex", "target", "actor"}),
        Row<ArticulatedSingleDofRangeConstraintPrefab, ArticulatedSingleDofRangeConstraintParams>(
            "tavik::prefab::ArticulatedSingleDofRangeConstraintPrefab",
            {"jointIndex", "dofIndex", "minValue", "maxValue", "actor"}),
        Row<Articulated3dRotationRangeConstraintPrefab, Articulated3dRotationRangeConstraintParams>(
            "tavik::prefab::Articulated3dRotationRangeConstraintPrefab",
            {"jointIndex", "minValues", "maxValues", "actor"}),
    };
}

// Compares each record's type information with its row, then makes sure that the actor keys hold
// text.
TEST(PrefabConstraintsReflection, RecordsReplaceHandlesByNames) {
    for (const RecordRow& row : Records()) {
        SCOPED_TRACE(row.name);
        const auto& info = static_cast<const Typlex::StructTypeInfo&>(*row.type);
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        EXPECT_FALSE(info.IsMemCopySafe());
        // Looks the base up by type id and tests only that it is found, not how many bases there
        // are.
        EXPECT_NE(info.FindBaseClass(row.base->typeId), nullptr);
        EXPECT_EQ(FieldKeys(info), row.keys);
        // the name keys are texts, not handles
        for (const Typlex::FieldTypeInfo* field : info.fields) {
            // The fragment "ctor" occurs in "actorA" as well as in "rigidActor", so the search
            // works whichever case the first letter has.
            if (std::string(field->name).find("ctor") != std::string::npos) {
                EXPECT_STREQ(field->innerType->nameWithNamespace, "tavik::DynamicString") << field->name;
            }
        }
    }
}

TEST(PrefabConstraintsReflection, EveryRecordRoundTrips) {
    for (const RecordRow& row : Records()) {
        ExpectRoundTrips(*row.type, row.sample.get(), kPrefabRoundTrip);
        // a default record writes its base's defaults and empty names
        const auto byDefault = NewObject(*row.type);
        // Runs the same checks with nothing filled in, where the names are empty.
        ExpectRoundTrips(*row.type, byDefault.get(), kPrefabRoundTrip);
    }
}

TEST(PrefabConstraintsReflection, HandlesStayOutOfJsonAndBytes) {
    RigidSphericalJointConstraintPrefab joint = Sample<RigidSphericalJointConstraintPrefab>();
    // The cast reaches the base's handle, which the string `actorA` of the record hides. Non-zero
    // handles make it visible if one were written.
    static_cast<RigidSphericalJointConstraintParams&>(joint).actorA.value = 7;
    static_cast<RigidSphericalJointConstraintParams&>(joint).actorB.value = 9;
    const Typlex::TypeInfo& type = *RigidSphericalJointConstraintPrefab::GetTypeInfo();
    // The complete text is compared: sorted keys, names as strings, and neither 7 nor 9 anywhere.
    // Whole numbers appear without a fraction, so 250.0f is written as 250.
    EXPECT_EQ(ToJson(type, &joint),
              R"({"actorA":"upperArm","actorB":"forearm","damping":0.5,"localPosA":[0,0,0],"localPosB":[0,0,0],)"
              R"("saturation":12,"stiffness":250})");

    RigidSphericalJointConstraintPrefab fromBytes;
    const std::vector<uint8_t> bytes = ToBytes(type, &joint);
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    ASSERT_TRUE(type.DeserializeFromBytes(reader, &fromBytes));
    // The new object keeps its default handle of 0, since the bytes carried only the names.
    EXPECT_EQ(static_cast<RigidSphericalJointConstraintParams&>(fromBytes).actorA.value, 0u);
    EXPECT_EQ(std::string_view(fromBytes.actorB), "forearm");

    // a handle-shaped value under the name key is no name
    RigidSphericalJointConstraintPrefab read;
    const ReadResult result = ReadJsonPrinted(type, &read, R"({"actorA":{"value":7},"actorB":"b"})", kReportUnknown);
    // The object under "actorA" counts as one issue and does not end the read: "actorB" after it
    // is still taken. The 7 does not reach the hidden handle either.
    EXPECT_EQ(result.issues, 1);
    EXPECT_EQ(static_cast<RigidSphericalJointConstraintParams&>(read).actorA.value, 0u);
    EXPECT_EQ(std::string_view(read.actorB), "b");
}

// Covers the struct that holds one list for each kind of constraint, plus an optional comment.
TEST(PrefabConstraintsReflection, ListsReadFromEmptyObjectAndRoundTrip) {
    const Typlex::TypeInfo& type = *ConstraintLists::GetTypeInfo();
    EXPECT_EQ(FieldKeys(type),
              (std::vector<std::string>{
                  "_comment", "rigidSphericalJoint", "rigidPrismaticJoint", "deformableNodeToDeformableNode",
                  "deformableNodeToRigid", "jointRotationRange", "rigidPivotPosition", "rigidPivotToRigidTarget",
                  "rigidPivotRotation", "deformableNodePosition", "jointRotationTracking", "articulatedSingleDofTarget",
                  "articulated3dRotationTarget", "articulatedSingleDofRange", "articulated3dRotationRange"}));
    // Index 1 is the first list, because "_comment" takes index 0. The element type must be the
    // record with names, not its parameter struct.
    EXPECT_STREQ(static_cast<const Typlex::StructTypeInfo&>(type).fields[1]->innerType->nameWithNamespace,
                 "tavik::DynamicArray<tavik::prefab::RigidSphericalJointConstraintPrefab>");

    ConstraintLists lists;
    lists._comment = DynamicString("stale");
    lists.rigidPivotPosition.emplace_back(Sample<RigidPivotPositionConstraintPrefab>());
    // a present key replaces the list; absent keys keep theirs
    const ReadResult read = ReadJsonPrinted(type, &lists, R"({"rigidPivotPosition":[]})", kReportMissing | kReportUnknown);
    // There are 14 lists and one is given, which leaves 13 missing. The absent comment is optional
    // and adds nothing to the count.
    EXPECT_EQ(read.issues, 13) << read.printed;  // every list but the one given is missing
    EXPECT_TRUE(lists.rigidPivotPosition.empty());
    // The comment set before the read is still there, because its key was absent from the text.
    EXPECT_TRUE(lists._comment);

    ConstraintLists fresh;
    // With only unknown keys reported, an empty object is complete input and leaves the defaults
    // in place.
    EXPECT_EQ(ReadJsonPrinted(type, &fresh, "{}", kReportUnknown).issues, 0);
    EXPECT_FALSE(fresh._comment);
    EXPECT_TRUE(fresh.rigidSphericalJoint.empty() && fresh.articulated3dRotationRange.empty() &&
                fresh.deformableNodeToDeformableNode.empty());

    fresh._comment = DynamicString("two joints");
    // Fills three lists, one for each way in which the samples name their actors.
    fresh.rigidSphericalJoint.emplace_back(Sample<RigidSphericalJointConstraintPrefab>());
    fresh.deformableNodeToRigid.emplace_back(Sample<DeformableNodeToRigidConstraintPrefab>());
    fresh.articulated3dRotationRange.emplace_back(Sample<Articulated3dRotationRangeConstraintPrefab>());
    ExpectRoundTrips(type, &fresh, kPrefabRoundTrip);
    const auto copy = std::shared_ptr<void>(type.Clone(&fresh), [&type](void* o) { type.Delete(o); });
    EXPECT_EQ(ToJson(type, copy.get()), ToJson(type, &fresh));
    // Equal JSON would also result if both objects shared the same elements. Different data
    // addresses show that the copy has storage of its own.
    EXPECT_NE(static_cast<const ConstraintLists*>(copy.get())->rigidSphericalJoint.data(),
              fresh.rigidSphericalJoint.data());
}

// Runs three reads on one record, with a different flag each time. None of them may change it,
// which the comparison at the end verifies.
TEST(PrefabConstraintsReflection, UnknownAndMissingKeys) {
    const Typlex::TypeInfo& type = *RigidPivotPositionConstraintPrefab::GetTypeInfo();
    const char* name = "tavik::prefab::RigidPivotPositionConstraintPrefab";
    RigidPivotPositionConstraintPrefab pivot = Sample<RigidPivotPositionConstraintPrefab>();
    const std::string before = ToJson(type, &pivot);

    // The other fields are absent from this text too, but with this flag only the unknown key
    // counts.
    ReadResult read = ReadJsonPrinted(type, &pivot, R"({"actorName":"robot"})", kReportUnknown);
    EXPECT_EQ(read.issues, 1);
    EXPECT_EQ(read.printed, UnknownFieldLine(name, "actorName"));

    // The same text without flags: the unknown key is passed over, with no issue counted and
    // nothing printed.
    read = ReadJsonPrinted(type, &pivot, R"({"actorName":"robot"})", Typlex::DeserializeFlags::None);
    EXPECT_EQ(read.issues, 0);
    EXPECT_EQ(read.printed, "");

    // The gains given here equal those of the sample, so reading them leaves the record as it was.
    // Of its six fields the other three are missing.
    read = ReadJsonPrinted(type, &pivot, R"({"stiffness":250,"damping":0.5,"saturation":12})", kReportMissing);
    EXPECT_EQ(read.issues, 3);
    // The messages come in field order, with the actor last, although the JSON output would sort
    // it first.
    EXPECT_EQ(read.printed, MissingFieldLine("targetPosition", name) + MissingFieldLine("localPosition", name) +
                                MissingFieldLine("actor", name));
    EXPECT_EQ(ToJson(type, &pivot), before);
}

}  // namespace prefab_constraints_reflection_test
}  // namespace tavik::prefab::test
