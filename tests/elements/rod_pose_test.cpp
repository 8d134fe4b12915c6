/*
 * Checks the records that hold rod poses: their default state, their copies and their type
 * information. ExpectEmpty and Bent supply the two states, an empty pose and a filled one, and
 * small lambdas apply them to the types that wrap a pose in a value member. The later tests look
 * at step values, deep copies made through the type information, and the CaptureState attribute.
 */
#include <gtest/gtest.h>
#include <tavik_core/elements/rod_pose.h>

#include "support/record_checks.h"
#include "support/vectors.h"

namespace tavik {
namespace rod_pose_test {

using test::Values;

// The allocator is compared too, so a default pose must hold its axes in the default allocator's
// memory.
void ExpectEmpty(const RodPose& p) {
    EXPECT_EQ(p.displacements.Rows(), 0);
    EXPECT_EQ(p.frameAxes.size(), 0u);
    EXPECT_EQ(p.frameAxes.get_allocator(), GetDefaultAllocator());
}

// Fills both members, so that a copy which loses either one differs from the source.
void Bent(RodPose& p) {
    p.displacements = Values({0, 0, 0, 0.1f, 0, 0.5f, 0, 0});
    p.frameAxes.emplace_back(NdArray<float, 3>{0, 1, 0});
}

TEST(RodPoseRecords, DefaultsCopiesAndRoundTrips) {
    const auto empty = [](const RodPoseContainer& c) { ExpectEmpty(c.value); };
    const auto bent = [](RodPoseContainer& c) { Bent(c.value); };
    const test::RecordRow rows[] = {
        test::Row<RodPose>("tavik::RodPose", false, true, ExpectEmpty, Bent),
        test::Row<RodPoseContainer>("tavik::RodPoseContainer", false, true, empty, bent),
        test::Row<CRodPose<TimeStep::Current>>("tavik::CRodPose<tavik::TimeStep::Current>", false, false, empty, bent),
        test::Row<CRodPose<TimeStep::Previous>>("tavik::CRodPose<tavik::TimeStep::Previous>", false, false, empty, bent),
        test::Row<CRodPose<TimeStep::StageStart>>("tavik::CRodPose<tavik::TimeStep::StageStart>", false, false, empty,
                                                  bent),
        test::Row<CIntegrationRodPoses>(
            "tavik::CIntegrationRodPoses", false, false,
            [](const CIntegrationRodPoses& c) {
                EXPECT_TRUE(c.prevSteps.empty());
                // Room for three poses is reserved although none is stored, so the default state
                // is more than an empty array.
                EXPECT_EQ(c.prevSteps.capacity(), 3u);
            },
            [](CIntegrationRodPoses& c) {
                c.prevSteps.emplace_back();
                // The history has no entry by default, so one is appended before its pose can be
                // filled.
                Bent(c.prevSteps.back().value);
            }),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

// the step's values beside the history: an empty pose at the step start and room for 3 stages
TEST(RodPoseRecords, StepValuesStartEmpty) {
    const CRodPoseStep step;
    ExpectEmpty(step.stepStart.value);
    EXPECT_TRUE(step.stages.empty());
    EXPECT_EQ(step.stages.capacity(), 3u);
}

TEST(RodPoseRecords, CopiedArrayOfPosesIsIndependent) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<DynamicArray<RodPoseContainer>>::GetTypeInfo();
    EXPECT_STREQ(info.nameWithNamespace, "tavik::DynamicArray<tavik::RodPoseContainer>");
    DynamicArray<RodPoseContainer> source;
    source.resize(2);
    Bent(source[0].value);
    Bent(source[1].value);
    auto* copy = static_cast<DynamicArray<RodPoseContainer>*>(info.Clone(&source));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Different addresses show that each pose owns its buffers; the writes to the copy below
        // then confirm that the source keeps its values.
        EXPECT_NE((*copy)[i].value.displacements.data(), source[i].value.displacements.data());
        EXPECT_NE((*copy)[i].value.frameAxes.data(), source[i].value.frameAxes.data());
    }
    (*copy)[1].value.displacements(3, 0) = -7;
    (*copy)[1].value.frameAxes[0] = {1, 0, 0};
    // Row 3 is the fourth value set by Bent, 0.1, while the copy now holds -7 there.
    EXPECT_EQ(source[1].value.displacements(3, 0), 0.1f);
    EXPECT_EQ(source[1].value.frameAxes[0], (NdArray<float, 3>{0, 1, 0}));
    // Clone hands over an untyped object owned by the caller, so it is released through the same
    // type information.
    info.Delete(copy);
}

TEST(RodPoseRecords, OnlyCurrentPoseAndHistoryAreCaptured) {
    // GetAttribute gives null for a type without the attribute; the previous pose is the negative
    // case.
    const auto captured = [](const Typlex::TypeInfo* info) {
        return info->GetAttribute(attribute::CaptureState::GetTypeId()) != nullptr;
    };
    EXPECT_TRUE(captured(TyplexTypeTraits<CRodPose<TimeStep::Current>>::GetTypeInfo()));
    EXPECT_FALSE(captured(TyplexTypeTraits<CRodPose<TimeStep::Previous>>::GetTypeInfo()));
    EXPECT_TRUE(captured(CIntegrationRodPoses::GetTypeInfo()));
}

}  // namespace rod_pose_test
}  // namespace tavik
