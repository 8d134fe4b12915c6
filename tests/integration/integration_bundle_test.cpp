/*
 * Checks the records that time integration works on: the bundle with its history of previous
 * values, the step values with their start and stages, and two plain component records. A table
 * first sends four types through the shared record checks. The later tests pin down what is
 * specific to the arrays inside: capacity, allocator, block address and the state left behind by a
 * move. Cloning, JSON and byte forms are reached through each bundle's type info, and Rebind puts
 * a stage array on a test allocator before it is filled.
 */
#include <gtest/gtest.h>
#include <world/tavik_common_components.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_bundle.h>

#include "support/counting_allocator.h"
#include "support/record_checks.h"
#include "support/vectors.h"

#include <memory>
#include <new>
#include <type_traits>

namespace tavik {
namespace integration_bundle_test {

using test::Values;

using Displacements = VectorComponent<float, DisplacementVectorMetadata<DisplacementLayer::Default>>;

TEST(IntegrationRecords, DefaultsCopiesAndRoundTrips) {
    // Each row pairs a type and its expected name with one lambda that checks a default-built
    // value and one that fills a value. The fills change the same members that the checks look at,
    // so a filled value can't pass for a default one.
    const test::RecordRow rows[] = {
        test::Row<IntegrationBundle<TransformRTContainer>>(
            "tavik::IntegrationBundle<tavik::TransformRTContainer>", false, true,
            [](const IntegrationBundle<TransformRTContainer>& b) {
                // Empty, but with room for three entries before the array has to grow. BDF3 in the
                // method table of the utilities test has the longest history there, with numSteps
                // 3.
                EXPECT_EQ(b.prevSteps.size(), 0u);
                EXPECT_EQ(b.prevSteps.capacity(), 3u);
            },
            [](IntegrationBundle<TransformRTContainer>& b) {
                b.prevSteps.emplace_back();
                b.prevSteps.back().value.translation = {1, 2, 3};
            }),
        test::Row<IntegrationBundle<Displacements>>(
            "tavik::IntegrationBundle<tavik::VectorComponent<float,tavik::DisplacementVectorMetadata<tavik::"
            "DisplacementLayer::Default>>>",
            false, true,
            [](const IntegrationBundle<Displacements>& b) { EXPECT_EQ(b.prevSteps.size(), 0u); },
            [](IntegrationBundle<Displacements>& b) {
                b.prevSteps.emplace_back();
                b.prevSteps.back().value = Values({0.5f, -1});
            }),
        test::Row<CActorConvergenceWeights>(
            "tavik::CActorConvergenceWeights", false, false,
            [](const CActorConvergenceWeights& c) {
                EXPECT_EQ(c.values.Rows(), 0);
                EXPECT_FALSE(c.isValid);
            },
            [](CActorConvergenceWeights& c) {
                // Both members leave their defaults, so losing either one in a copy would make it
                // differ from its source.
                c.values = Values({1, 2, 3});
                c.isValid = true;
            }),
        test::Row<CExternalForces>(
            "tavik::CExternalForces", false, false,
            [](const CExternalForces& c) {
                EXPECT_TRUE(c.dofs.empty());
                EXPECT_TRUE(c.forces.empty());
            },
            [](CExternalForces& c) {
                c.dofs = {4, 7};
                c.forces = {1.5f, -2};
            }),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

// the bundle is the history alone, in its JSON as in its record
TEST(IntegrationRecords, BundleFormsHoldOnlyTheHistory) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<IntegrationBundle<TransformRTContainer>>::GetTypeInfo();
    IntegrationBundle<TransformRTContainer> bundle;
    // The whole string is compared, so one more reflected member would fail here even if it were
    // empty.
    EXPECT_EQ(tavik::test::ToJson(info, &bundle), "{\"prevSteps\":[]}");
    // This covers what JSON can't show: a member without reflection, or a virtual table pointer,
    // would make the bundle larger than its array.
    static_assert(sizeof(IntegrationBundle<TransformRTContainer>) == sizeof(bundle.prevSteps));
}

// the step's values: the default step start, no stages and room for 3 on the default allocator
TEST(IntegrationRecords, StepValuesStartEmpty) {
    // Generic because the two step value types hold stage arrays of different element types. The
    // allocator is compared by address.
    const auto expectNoStages = [](const auto& stages) {
        EXPECT_TRUE(stages.empty());
        EXPECT_EQ(stages.capacity(), 3u);
        EXPECT_EQ(stages.get_allocator(), GetDefaultAllocator());
    };
    const IntegrationStepValues<TransformRTContainer> poses;
    EXPECT_EQ(poses.stepStart.value, TransformRT{});
    expectNoStages(poses.stages);
    const IntegrationStepValues<Displacements> displacements;
    EXPECT_EQ(displacements.stepStart.value.Rows(), 0);
    expectNoStages(displacements.stages);
}

template <typename T>
void Rebind(DynamicArray<T>& array, Allocator* allocator) {
    // An array takes its allocator at construction, so the old one is destroyed and a new one is
    // built in the same storage. Elements are lost, which is why callers rebind before adding any.
    // References to the array stay good, since type and address don't change. The allocator must
    // outlive the array.
    std::destroy_at(&array);
    new (&array) DynamicArray<T>(allocator);
}

TEST(IntegrationRecords, BundleCopyHoldsTheHistoryAndExactStagesOnTheSourceAllocator) {
    // Declared outside the inner block, so the arrays that use it are destroyed before it is.
    test::CountingAllocator stages;
    const Typlex::TypeInfo& info = *TyplexTypeTraits<IntegrationBundle<TransformRTContainer>>::GetTypeInfo();
    {
        IntegrationBundle<TransformRTContainer> source;
        source.prevSteps.emplace_back();
        source.prevSteps.emplace_back();
        // Only the second entry gets a value, so the check on the copy covers both the position
        // and the content.
        source.prevSteps[1].value.translation = {4, 5, 6};
        // Clone hands back an untyped pointer that the caller owns; the matching Delete below ends
        // its life. The null check is an ASSERT because the lines after it dereference the
        // pointer.
        auto* copy = static_cast<IntegrationBundle<TransformRTContainer>*>(info.Clone(&source));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->prevSteps.size(), 2u);
        // The extra parentheses keep the preprocessor from splitting the macro argument at the
        // commas of the template list and the braces.
        EXPECT_EQ(copy->prevSteps[1].value.translation, (NdArray<float, 3>{4, 5, 6}));
        info.Delete(copy);

        IntegrationStepValues<TransformRTContainer> step;
        // assignment keeps an array's allocator, so the stages are made anew on the test allocator
        Rebind(step.stages, &stages);
        step.stages.emplace_back();
        const IntegrationStepValues<TransformRTContainer> stepCopy(step);
        // One stage gives capacity 1: the copy is sized to its content and doesn't repeat the room
        // for three of a default-built value.
        EXPECT_EQ(stepCopy.stages.capacity(), 1u);
        EXPECT_EQ(stepCopy.stages.get_allocator(), &stages);
    }
}

// the vector containers can start with a step-start vector of zeros
TEST(IntegrationRecords, CountConstructorGivesZeros) {
    const IntegrationStepValues<Displacements> displacements(5);
    EXPECT_EQ(displacements.stepStart.value.Rows(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(displacements.stepStart.value(i), 0.0f);
    EXPECT_EQ(displacements.stages.capacity(), 3u);
    // A count of zero is valid and gives the same empty vector as the default constructor.
    const IntegrationStepValues<ArticulatedPose> pose(0);
    EXPECT_EQ(pose.stepStart.value.Rows(), 0);
    // The trait looks only at the declaration, so the count constructor has to be constrained away
    // for this container. One that merely failed to compile in its body would still count as
    // constructible.
    static_assert(!std::is_constructible_v<IntegrationStepValues<TransformRTContainer>, int>);
}

TEST(IntegrationRecords, BundleTypeInfoIsTheReflectedRecord) {
    // Pointers are compared: both ways of asking must lead to one and the same type info object.
    EXPECT_EQ(IntegrationBundle<TransformRTContainer>::GetTypeInfo(),
              TyplexTypeTraits<IntegrationBundle<TransformRTContainer>>::GetTypeInfo());
    EXPECT_STREQ(IntegrationBundle<TransformRTContainer>::GetTypeInfo()->nameWithNamespace,
                 "tavik::IntegrationBundle<tavik::TransformRTContainer>");
}

// reading a bundle back fills its history
TEST(IntegrationRecords, ReadingABundleFillsTheHistory) {
    IntegrationBundle<Displacements> source;
    source.prevSteps.emplace_back(Displacements{Values({1, 2})});
    source.prevSteps.emplace_back(Displacements{Values({3, 4})});
    const Typlex::TypeInfo& info = *IntegrationBundle<Displacements>::GetTypeInfo();

    IntegrationBundle<Displacements> fromJson;
    EXPECT_EQ(test::ReadJson(info, &fromJson, test::ToJson(info, &source)), 0);
    IntegrationBundle<Displacements> fromBytes;
    // This target starts with an entry of another length. The read must replace it: appending
    // would give three entries, and keeping the old vector would leave 7 in place of 3 and 4.
    fromBytes.prevSteps.emplace_back(Displacements{Values({7, 7, 7})});
    EXPECT_TRUE(test::ReadBytes(info, &fromBytes, test::ToBytes(info, &source)));
    for (const IntegrationBundle<Displacements>* read : {&fromJson, &fromBytes}) {
        ASSERT_EQ(read->prevSteps.size(), 2u);
        EXPECT_EQ(read->prevSteps[1].value(0), 3.0f);
        EXPECT_EQ(read->prevSteps[1].value(1), 4.0f);
    }
}

// the history moves by value while one value lies in the record, the stages by their block
TEST(IntegrationRecords, MoveTakesTheArraysAndLeavesTheirAllocators) {
    test::CountingAllocator allocator;
    {
        IntegrationBundle<TransformRTContainer> source;
        source.prevSteps.emplace_back();
        // With a single entry the test compares the value and not the address, as the entry lies
        // inside the record and can't keep its address in a move.
        source.prevSteps[0].value.translation = {1, 2, 3};
        IntegrationBundle<TransformRTContainer> moved(std::move(source));
        ASSERT_EQ(moved.prevSteps.size(), 1u);
        EXPECT_EQ(moved.prevSteps[0].value.translation, (NdArray<float, 3>{1, 2, 3}));
        EXPECT_TRUE(source.prevSteps.empty());

        IntegrationStepValues<TransformRTContainer> step;
        Rebind(step.stages, &allocator);
        step.stages.emplace_back();
        // Taken before the move, so that equality afterwards proves the block itself changed hands
        // and no stage was copied into a new one.
        const TransformRTContainer* block = step.stages.data();
        IntegrationStepValues<TransformRTContainer> movedStep(std::move(step));
        EXPECT_EQ(movedStep.stages.data(), block);
        EXPECT_EQ(movedStep.stages.get_allocator(), &allocator);
        // Reading the moved-from step is intended: its array must be empty and still bound to the
        // allocator it had.
        EXPECT_TRUE(step.stages.empty());
        EXPECT_EQ(step.stages.get_allocator(), &allocator);
    }
}

// a multi-step method's history lies in a block of its own, which a move takes along and a copy
// makes anew
TEST(IntegrationRecords, ADeeperHistoryMovesByItsBlock) {
    IntegrationBundle<TransformRTContainer> source;
    for (float x : {1.0f, 2.0f, 3.0f}) source.prevSteps.emplace_back().value.translation = {x, 0, 0};
    // Taken after the last entry is added, because growth may move the entries to another block.
    const TransformRTContainer* block = source.prevSteps.data();
    // The copy has to come before the move, which empties the source.
    const IntegrationBundle<TransformRTContainer> copy(source);
    IntegrationBundle<TransformRTContainer> moved(std::move(source));
    EXPECT_EQ(moved.prevSteps.data(), block);
    EXPECT_TRUE(source.prevSteps.empty());
    ASSERT_EQ(copy.prevSteps.size(), 3u);
    EXPECT_NE(copy.prevSteps.data(), block);
    for (size_t i = 0; i < 3; ++i) {
        // Entry i was given x = i + 1, so index 2 must hold {3, 0, 0}. The moved history is then
        // compared with the copy, which ties both to the same values.
        EXPECT_EQ(copy.prevSteps[i].value.translation, (NdArray<float, 3>{float(i + 1), 0, 0}));
        EXPECT_EQ(moved.prevSteps[i].value.translation, copy.prevSteps[i].value.translation);
    }
}

}  // namespace integration_bundle_test
}  // namespace tavik
