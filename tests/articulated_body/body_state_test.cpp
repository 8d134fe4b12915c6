/*
 * Checks the reflected records that hold rigid-body velocities, articulated poses and their
 * integration histories. The first test is a table: each row pairs a type with its expected name,
 * two flags, a function that checks a default object and one that moves an object away from its
 * defaults, and CheckRecord works through the rows. The other tests look at the values kept for a
 * step and at which types carry the CaptureState attribute.
 */
#include <gtest/gtest.h>
#include <tavik_core/articulated_body/body_state.h>

#include "support/record_checks.h"
#include "support/vectors.h"

#include <array>
#include <cstring>

namespace tavik {
namespace body_state_test {

using test::Lanes;
using test::LanesOf;
using test::Values;

// All four lanes are compared, including the one that three-component vectors leave over, so a
// default velocity has to clear whole registers.
void ExpectZeroVelocity(const RigidBodyVel& v) {
    EXPECT_EQ(LanesOf(v.vcom), (Lanes{0, 0, 0, 0}));
    EXPECT_EQ(LanesOf(v.omega), (Lanes{0, 0, 0, 0}));
    EXPECT_EQ(LanesOf(v.vsym[0]), (Lanes{0, 0, 0, 0}));
    EXPECT_EQ(LanesOf(v.vsym[1]), (Lanes{0, 0, 0, 0}));
    EXPECT_FALSE(v.isVSymDirty);
}

// Sets values that a zeroed or partly copied object could not have, the dirty flag among them. The
// fields omega and vsym[0] are left as they were.
void Moving(RigidBodyVel& v) {
    v.vcom = Simd<float, 4>::Set(1, 2, 3, 0);
    v.vsym[1] = Simd<float, 4>::Set(0, 0, 0.5f, 0);
    v.isVSymDirty = true;
}

TEST(BodyStateRecords, DefaultsCopiesAndRoundTrips) {
    // These two take the container type, which lets the CRigidVel rows for all three time steps
    // reuse them.
    const auto zero = [](const RigidBodyVelContainer& c) { ExpectZeroVelocity(c.value); };
    const auto moving = [](RigidBodyVelContainer& c) { Moving(c.value); };
    const auto emptyPose = [](const ArticulatedPose& p) {
        EXPECT_EQ(p.value.Rows(), 0);
        EXPECT_EQ(p.value.GetAllocator(), GetDefaultAllocator());
    };
    const auto pose = [](ArticulatedPose& p) { p.value = Values({0, 0, 0, 1, 0.25f}); };
    // The flags follow the storage. Rows with one fixed-size velocity pass true twice,
    // ArticulatedPose passes false and true, and the components built on poses, arrays or
    // histories pass false twice.
    const test::RecordRow rows[] = {
        test::Row<RigidBodyVel>("tavik::RigidBodyVel", true, true, ExpectZeroVelocity, Moving),
        test::Row<RigidBodyVelContainer>("tavik::RigidBodyVelContainer", true, true, zero, moving),
        test::Row<CRigidVel<TimeStep::Current>>("tavik::CRigidVel<tavik::TimeStep::Current>", true, true, zero, moving),
        test::Row<CRigidVel<TimeStep::Previous>>("tavik::CRigidVel<tavik::TimeStep::Previous>", true, true, zero,
                                                 moving),
        test::Row<CRigidVel<TimeStep::StageStart>>("tavik::CRigidVel<tavik::TimeStep::StageStart>", true, true, zero,
                                                   moving),
        test::Row<ArticulatedPose>("tavik::ArticulatedPose", false, true, emptyPose, pose),
        test::Row<CArticulatedReducedPose<TimeStep::Current>>("tavik::CArticulatedReducedPose<tavik::TimeStep::Current>",
                                                              false, false, emptyPose, pose),
        test::Row<CArticulatedReducedPose<TimeStep::Previous>>(
            "tavik::CArticulatedReducedPose<tavik::TimeStep::Previous>", false, false, emptyPose, pose),
        test::Row<CArticulatedJointVels<TimeStep::Current>>(
            "tavik::CArticulatedJointVels<tavik::TimeStep::Current>", false, false,
            [](const CArticulatedJointVels<TimeStep::Current>& c) { EXPECT_TRUE(c.value.empty()); },
            [](CArticulatedJointVels<TimeStep::Current>& c) {
                // Only the second of two joints is moved, so losing an element or swapping the two
                // would be noticed.
                c.value.resize(2);
                Moving(c.value[1].value);
            }),
        test::Row<CArticulatedJointVels<TimeStep::StageStart>>(
            "tavik::CArticulatedJointVels<tavik::TimeStep::StageStart>", false, false,
            [](const CArticulatedJointVels<TimeStep::StageStart>& c) { EXPECT_TRUE(c.value.empty()); },
            [](CArticulatedJointVels<TimeStep::StageStart>& c) { c.value.resize(1); }),
        test::Row<CIntegrationRigidVels>(
            "tavik::CIntegrationRigidVels", false, false,
            [](const CIntegrationRigidVels& c) {
                EXPECT_TRUE(c.prevSteps.empty());
                // A new history is empty but already has room for exactly three steps, so adding
                // up to three entries needs no reallocation.
                EXPECT_EQ(c.prevSteps.capacity(), 3u);
            },
            [](CIntegrationRigidVels& c) {
                c.prevSteps.emplace_back();
                Moving(c.prevSteps.back().value);
            }),
        test::Row<CIntegrationArticulatedReducedPose>(
            "tavik::CIntegrationArticulatedReducedPose", false, false,
            [](const CIntegrationArticulatedReducedPose& c) {
                EXPECT_TRUE(c.prevSteps.empty());
                EXPECT_EQ(c.prevSteps.capacity(), 3u);
            },
            [](CIntegrationArticulatedReducedPose& c) {
                c.prevSteps.emplace_back();
                c.prevSteps.back().value = Values({1, 2});
            }),
        test::Row<CIntegrationArticulatedJointVels>(
            "tavik::CIntegrationArticulatedJointVels", false, false,
            [](const CIntegrationArticulatedJointVels& c) {
                EXPECT_EQ(c.value.size(), 0u);
                EXPECT_EQ(c.value.get_allocator(), GetDefaultAllocator());
            },
            [](CIntegrationArticulatedJointVels& c) {
                // The two joints get histories of different lengths, one step and none, so each
                // inner length has to be kept separately.
                c.value.resize(2);
                c.value[0].prevSteps.emplace_back();
                Moving(c.value[0].prevSteps.back().value);
            }),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

// the step's values beside the histories: a zero velocity or an empty pose at the step start, no
// stages yet and room for 3 on the default allocator
TEST(BodyStateRecords, StepValuesStartEmpty) {
    // A generic lambda, because the element type of the stages differs between the velocity step
    // and the pose step.
    const auto expectNoStages = [](const auto& stages) {
        EXPECT_TRUE(stages.empty());
        EXPECT_EQ(stages.capacity(), 3u);
        EXPECT_EQ(stages.get_allocator(), GetDefaultAllocator());
    };
    const CRigidVelStep velocities;
    ExpectZeroVelocity(velocities.stepStart.value);
    expectNoStages(velocities.stages);
    const CIntegrationStep<CIntegrationArticulatedReducedPose> pose;
    EXPECT_EQ(pose.stepStart.value.Rows(), 0);
    expectNoStages(pose.stages);
    // The step for joint velocities is checked through its value member, not through stepStart and
    // stages as the two above.
    EXPECT_TRUE(CIntegrationStep<CIntegrationArticulatedJointVels>{}.value.empty());
}

TEST(BodyStateRecords, OnlyCurrentVelocityIsCaptured) {
    // GetAttribute gives a null pointer for a type without the attribute, so the result says
    // whether the type is marked at all.
    const auto captured = [](const Typlex::TypeInfo* info) {
        return info->GetAttribute(attribute::CaptureState::GetTypeId()) != nullptr;
    };
    // Of the CRigidVel components only the current one is marked; the previous and stage-start
    // ones are not. The two integration histories at the end carry the mark as well, so adding or
    // removing the attribute on these types means updating this list.
    EXPECT_TRUE(captured(TyplexTypeTraits<CRigidVel<TimeStep::Current>>::GetTypeInfo()));
    EXPECT_FALSE(captured(TyplexTypeTraits<CRigidVel<TimeStep::Previous>>::GetTypeInfo()));
    EXPECT_FALSE(captured(TyplexTypeTraits<CRigidVel<TimeStep::StageStart>>::GetTypeInfo()));
    EXPECT_TRUE(captured(CIntegrationRigidVels::GetTypeInfo()));
    EXPECT_TRUE(captured(CIntegrationArticulatedJointVels::GetTypeInfo()));
}

}  // namespace body_state_test
}  // namespace tavik
