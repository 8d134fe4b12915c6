/*
 * Checks the reflection data of the controller target components: names, type ids, attributes,
 * default JSON, inheritance, round trips and copying. Most objects are created, cloned and deleted
 * through their type info, the way code that knows only the reflected type would handle them, and
 * are then inspected through a cast to the real type. Names, enum values and field order are
 * compared literally, so renaming or reordering anything in these types needs a matching change
 * here.
 */
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/linear_algebra/matrix_reflection.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_attributes.h>

#include <typlex/struct_type_info.h>

#include "support/counting_allocator.h"
#include "support/record_checks.h"

#include <memory>
#include <type_traits>

namespace controller_target_test {

using tavik::CControllerTarget;
using tavik::CControllerTargetVelocity;
using tavik::ControllerTarget;
using tavik::CTargetOwners;
using tavik::TargetOwner;
using tavik::TimeStep;
using tavik::test::CopyCheck;
using tavik::test::ExpectRoundTrips;
using tavik::test::kReportBoth;
using tavik::test::ReadJson;
using tavik::test::ToBytes;
using tavik::test::ToJson;
namespace attribute = tavik::attribute;

// registry storages move components; the type infos of these have no copy operation
static_assert(std::is_move_constructible_v<CControllerTarget<TimeStep::Current>> &&
              !std::is_copy_constructible_v<CControllerTarget<TimeStep::Current>>);
// The run-time counterpart is in the component table below, where Clone must return null for these
// types.
static_assert(std::is_move_assignable_v<CControllerTargetVelocity> &&
              !std::is_copy_constructible_v<CControllerTargetVelocity>);

// The cast is not checked at run time, so pass only the type info of a struct or class, never that
// of an enum or primitive.
const Typlex::StructTypeInfo& StructOf(const Typlex::TypeInfo* info) {
    return static_cast<const Typlex::StructTypeInfo&>(*info);
}

// Gives the target a pose of `n` values and `n` link frames, all away from their defaults.
void FillTarget(ControllerTarget& target, int n) {
    // Both members are resized before the loop writes through data() and the index operator. With
    // n = 3 the pose becomes 0.5, 1, 1.5 and the frames sit at x = 0, 1, 2.
    target._jointPose.Resize(n, 1);
    target._linkTransformsCom.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        target._jointPose.data()[i] = 0.5f * float(i + 1);
        target._linkTransformsCom[size_t(i)].translation = {float(i), 1, -1};
    }
}

TEST(TargetOwnerReflection, ItemsAndDefault) {
    const auto& info = static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<TargetOwner>::GetTypeInfo());
    EXPECT_STREQ(info.nameWithNamespace, "tavik::TargetOwner");
    EXPECT_EQ(info.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    const char* const names[] = {"ControllerInit",  "PoseFromJoints",           "PoseFromLinks",
                                 "JointVelocities", "ResetTargetPose",          "ResetTargetLinkTransforms",
                                 "TargetPose",      "TargetLinkTransforms",     "TargetVelocity"};
    ASSERT_EQ(info.items.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(info.items[i].name, names[i]);
        // The values must run from 0 to 8 in the order of the names, so a new owner inserted in
        // the middle would shift the later ones and fail here.
        EXPECT_EQ(info.items[i].value, i);
    }
    // A new owner starts as the item with value 0, and JSON writes it by name rather than by
    // number.
    void* owner = info.New();
    EXPECT_EQ(ToJson(info, owner), "\"ControllerInit\"");
    info.Delete(owner);
}

// What is expected of one component. The copyable flag means that Clone returns an object, and the
// JSON text fixes the names and order of the fields along with their default values.
struct ComponentRow {
    const Typlex::TypeInfo* info;
    const char* name;
    bool copyable;
    bool hasOldTarget;
    const char* defaultJson;
};

TEST(ControllerTargetReflection, ComponentsNamesAttributesAndDefaults) {
    const ComponentRow rows[] = {
        {ControllerTarget::GetTypeInfo(), "tavik::ControllerTarget", true, false,
         R"({"_jointPose":[],"_linkTransformsCom":[]})"},
        {CControllerTarget<TimeStep::Current>::GetTypeInfo(), "tavik::CControllerTarget<tavik::TimeStep::Current>",
         false, false, R"({"_jointPose":[],"_linkTransformsCom":[]})"},
        {CControllerTarget<TimeStep::Previous>::GetTypeInfo(), "tavik::CControllerTarget<tavik::TimeStep::Previous>",
         false, true, R"({"_jointPose":[],"_linkTransformsCom":[]})"},
        {CControllerTargetVelocity::GetTypeInfo(), "tavik::CControllerTargetVelocity", false, false,
         R"({"use":false,"value":[]})"},
        {CTargetOwners::GetTypeInfo(), "tavik::CTargetOwners", true, false,
         R"({"newPoseOwner":"ControllerInit","newPoseStep":0,"oldPoseOwner":"ControllerInit","oldPoseStep":0,"velOwner":"ControllerInit","velStep":0})"},
    };
    for (const ComponentRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Typlex::TypeInfo& info = *row.info;
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        // The id is computed from the qualified name, so renaming a type or its namespace also
        // changes its id.
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        // Every row except the plain ControllerTarget must be marked for capture; that type is the
        // base of the target components and not a component itself.
        EXPECT_EQ(info.HasAttribute(attribute::CaptureState::GetTypeId()), info.typeId != ControllerTarget::GetTypeInfo()->typeId);
        EXPECT_EQ(info.HasAttribute(attribute::HasOldTarget::GetTypeId()), row.hasOldTarget);
        EXPECT_FALSE(info.HasAttribute(attribute::HasAdjoint::GetTypeId()));
        void* component = info.New();
        EXPECT_EQ(ToJson(info, component), row.defaultJson);
        void* copy = info.Clone(component);
        EXPECT_EQ(copy != nullptr, row.copyable);
        // For the rows that cannot be copied this pointer is null, so the test relies on Delete
        // accepting null.
        info.Delete(copy);
        info.Delete(component);
    }
}

TEST(ControllerTargetReflection, TargetComponentsInheritTheTargetsFields) {
    const Typlex::StructTypeInfo& base = StructOf(ControllerTarget::GetTypeInfo());
    ASSERT_EQ(base.fields.size(), 2u);
    EXPECT_STREQ(base.fields[0]->name, "_jointPose");
    EXPECT_STREQ(base.fields[1]->name, "_linkTransformsCom");
    EXPECT_STREQ(base.fields[1]->innerType->nameWithNamespace, "tavik::DynamicArray<tavik::TransformRT>");
    for (const Typlex::TypeInfo* derived :
         {CControllerTarget<TimeStep::Current>::GetTypeInfo(), CControllerTarget<TimeStep::Previous>::GetTypeInfo()}) {
        const Typlex::StructTypeInfo& info = StructOf(derived);
        ASSERT_EQ(info.baseClasses.size(), 1u);
        // Pointers are compared, not names: the derived type has to refer to the very same type
        // info object that the base returns.
        EXPECT_EQ(info.baseClasses[0], &base);
        // The derived components add no fields of their own, and they list the same field objects
        // as the base.
        EXPECT_EQ(info.fields, base.fields);
        // The pose and the link frames own dynamic storage, so copying the raw bytes would leave
        // two objects pointing to one buffer.
        EXPECT_FALSE(info.IsMemCopySafe());
    }
}

TEST(ControllerTargetReflection, RoundTripsOfFilledComponents) {
    auto* target = static_cast<CControllerTarget<TimeStep::Previous>*>(
        CControllerTarget<TimeStep::Previous>::GetTypeInfo()->New());
    FillTarget(*target, 3);
    // This component can only be moved, so the copy check has to depend on whether the type offers
    // one. CTargetOwners further down is copyable and uses the default options.
    ExpectRoundTrips(*CControllerTarget<TimeStep::Previous>::GetTypeInfo(), target, {.copy = CopyCheck::IfOffered});
    CControllerTarget<TimeStep::Previous>::GetTypeInfo()->Delete(target);

    CControllerTargetVelocity velocity;
    velocity.use = true;
    velocity.value.Resize(2, 1);
    // Both -1 and 0.25 are exact in binary, so the JSON text below is exact too.
    velocity.value.data()[0] = -1;
    velocity.value.data()[1] = 0.25f;
    EXPECT_EQ(ToJson(*CControllerTargetVelocity::GetTypeInfo(), &velocity), R"({"use":true,"value":[-1,0.25]})");
    ExpectRoundTrips(*CControllerTargetVelocity::GetTypeInfo(), &velocity, {.copy = CopyCheck::IfOffered});

    auto* owners = static_cast<CTargetOwners*>(CTargetOwners::GetTypeInfo()->New());
    owners->newPoseOwner = TargetOwner::TargetPose;
    owners->oldPoseOwner = TargetOwner::ResetTargetLinkTransforms;
    owners->velOwner = TargetOwner::TargetVelocity;
    owners->newPoseStep = 4;
    owners->oldPoseStep = 3;
    // The step needs more than 32 bits: cut down to 32, 2 to the power of 40 would come back as 0.
    owners->velStep = 1ull << 40;
    ExpectRoundTrips(*CTargetOwners::GetTypeInfo(), owners);
    CTargetOwners::GetTypeInfo()->Delete(owners);
}

TEST(ControllerTargetReflection, OwnersAreOneRawBlockAndDefaultsReadBack) {
    const Typlex::TypeInfo& info = *CTargetOwners::GetTypeInfo();
    EXPECT_TRUE(info.IsMemCopySafe());
    // Three owners of 4 bytes and three steps of 8 bytes make 36 bytes, which alignment to 8
    // rounds up to 40. The serialised form has the same length, so the padding is written along
    // with the values.
    EXPECT_EQ(info.sizeInBytes, 40u);
    auto* owners = static_cast<CTargetOwners*>(info.New());
    EXPECT_EQ(ToBytes(info, owners).size(), 40u);
    CTargetOwners back;
    // Starts from values that differ from the defaults, so the checks below pass only if the JSON
    // spells out default values and reading it overwrites what was there.
    back.newPoseOwner = back.oldPoseOwner = back.velOwner = TargetOwner::PoseFromLinks;
    back.velStep = 9;
    EXPECT_EQ(ReadJson(info, &back, ToJson(info, owners), kReportBoth), 0);
    EXPECT_EQ(back.newPoseOwner, TargetOwner::ControllerInit);
    EXPECT_EQ(back.oldPoseOwner, TargetOwner::ControllerInit);
    EXPECT_EQ(back.velOwner, TargetOwner::ControllerInit);
    EXPECT_EQ(back.velStep, 0u);
    info.Delete(owners);
}

TEST(ControllerTargetReflection, ACopiedTargetIsIndependentAndOnTheSourcesAllocators) {
    // Declared before the target so that it is destroyed after it; the target's members return
    // their memory to this allocator.
    tavik::test::CountingAllocator allocator;
    ControllerTarget target;
    // assignment would keep the default allocator: build the members on the counting one
    std::destroy_at(&target._jointPose);
    // The member is rebuilt in the same storage straight after being destroyed. In between there
    // is no live object there, and the target's destructor needs one.
    std::construct_at(&target._jointPose, ControllerTarget::PoseVector(), &allocator);
    std::destroy_at(&target._linkTransformsCom);
    std::construct_at(&target._linkTransformsCom, &allocator);
    FillTarget(target, 2);
    // Drops the allocations made while filling the target, so that only those of the clone are
    // counted.
    allocator.ClearCalls();

    auto* copy = static_cast<ControllerTarget*>(ControllerTarget::GetTypeInfo()->Clone(&target));
    ASSERT_NE(copy, nullptr);
    // exactly the element counts: 2 floats and 2 transforms
    ASSERT_EQ(allocator.Calls().size(), 2u);
    // The pose is copied first and the link frames second, so the order of the calls matters as
    // well as their sizes.
    EXPECT_EQ(allocator.Calls()[0].bytes, 2 * sizeof(float));
    EXPECT_EQ(allocator.Calls()[1].bytes, 2 * sizeof(tavik::TransformRT));
    EXPECT_EQ(copy->_jointPose.GetAllocator(), &allocator);
    // Changes the source after cloning. A copy that shared its buffers would now show 100 instead
    // of the 0.5 and 0 that FillTarget wrote.
    target._jointPose.data()[0] = 100;
    target._linkTransformsCom[0].translation[0] = 100;
    EXPECT_EQ(copy->_jointPose.data()[0], 0.5f);
    EXPECT_EQ(copy->_linkTransformsCom[0].translation[0], 0.0f);
    // The copy's memory comes from the local allocator, so it has to be released before the test
    // ends.
    ControllerTarget::GetTypeInfo()->Delete(copy);
}

}  // namespace controller_target_test
