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
    const test::RecordRow rows[] = {
        test::Row<IntegrationBundle<TransformRTContainer>>(
            "tavik::IntegrationBundle<tavik::TransformRTContainer>", false, true,
            [](const IntegrationBundle<TransformRTContainer>& b) {
                EXPECT_EQ(b.stepStart.value, TransformRT{});
                EXPECT_EQ(b.prevSteps.size(), 0u);
                EXPECT_EQ(b.prevSteps.capacity(), 3u);
                EXPECT_EQ(b.stages.capacity(), 3u);
            },
            [](IntegrationBundle<TransformRTContainer>& b) {
                b.prevSteps.emplace_back();
                b.prevSteps.back().value.translation = {1, 2, 3};
            }),
        test::Row<IntegrationBundle<Displacements>>(
            "tavik::IntegrationBundle<tavik::VectorComponent<float,tavik::DisplacementVectorMetadata<tavik::"
            "DisplacementLayer::Default>>>",
            false, true,
            [](const IntegrationBundle<Displacements>& b) {
                EXPECT_EQ(b.stepStart.value.Rows(), 0);
                EXPECT_EQ(b.stages.size(), 0u);
                EXPECT_EQ(b.stages.capacity(), 3u);
            },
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

// only the history is serialized; the step-start value and the stages are recomputed by a step
TEST(IntegrationRecords, BundleFormsHoldOnlyTheHistory) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<IntegrationBundle<TransformRTContainer>>::GetTypeInfo();
    IntegrationBundle<TransformRTContainer> bundle;
    bundle.stepStart.value.translation = {9, 9, 9};
    bundle.stages.emplace_back();
    EXPECT_EQ(tavik::test::ToJson(info, &bundle), "{\"prevSteps\":[]}");
}

template <typename T>
void Rebind(DynamicArray<T>& array, Allocator* allocator) {
    std::destroy_at(&array);
    new (&array) DynamicArray<T>(allocator);
}

TEST(IntegrationRecords, BundleCopyHoldsTheHistoryAndExactStagesOnTheSourceAllocator) {
    test::CountingAllocator stages;
    const Typlex::TypeInfo& info = *TyplexTypeTraits<IntegrationBundle<TransformRTContainer>>::GetTypeInfo();
    {
        IntegrationBundle<TransformRTContainer> source;
        // assignment keeps an array's allocator, so the stages are made anew on the test allocator
        Rebind(source.stages, &stages);
        source.prevSteps.emplace_back();
        source.prevSteps.emplace_back();
        source.prevSteps[1].value.translation = {4, 5, 6};
        source.stages.emplace_back();

        auto* copy = static_cast<IntegrationBundle<TransformRTContainer>*>(info.Clone(&source));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->prevSteps.size(), 2u);
        EXPECT_EQ(copy->stages.capacity(), 1u);
        EXPECT_EQ(copy->stages.get_allocator(), &stages);
        EXPECT_EQ(copy->prevSteps[1].value.translation, (NdArray<float, 3>{4, 5, 6}));
        info.Delete(copy);
    }
}

// the vector containers can start with a step-start vector of zeros
TEST(IntegrationRecords, CountConstructorGivesZeros) {
    const IntegrationBundle<Displacements> displacements(5);
    EXPECT_EQ(displacements.stepStart.value.Rows(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(displacements.stepStart.value(i), 0.0f);
    EXPECT_EQ(displacements.prevSteps.capacity(), 3u);
    EXPECT_EQ(displacements.stages.capacity(), 3u);
    const IntegrationBundle<ArticulatedPose> pose(0);
    EXPECT_EQ(pose.stepStart.value.Rows(), 0);
    static_assert(!std::is_constructible_v<IntegrationBundle<TransformRTContainer>, int>);
}

TEST(IntegrationRecords, BundleTypeInfoIsTheReflectedRecord) {
    EXPECT_EQ(IntegrationBundle<TransformRTContainer>::GetTypeInfo(),
              TyplexTypeTraits<IntegrationBundle<TransformRTContainer>>::GetTypeInfo());
    EXPECT_STREQ(IntegrationBundle<TransformRTContainer>::GetTypeInfo()->nameWithNamespace,
                 "tavik::IntegrationBundle<tavik::TransformRTContainer>");
}

// reading a bundle back fills its history and leaves its step start and stages alone
TEST(IntegrationRecords, ReadingABundleFillsOnlyTheHistory) {
    IntegrationBundle<Displacements> source;
    source.prevSteps.emplace_back(Displacements{Values({1, 2})});
    source.prevSteps.emplace_back(Displacements{Values({3, 4})});
    source.stepStart.value = Values({9});
    const Typlex::TypeInfo& info = *IntegrationBundle<Displacements>::GetTypeInfo();

    IntegrationBundle<Displacements> fromJson;
    fromJson.stepStart.value = Values({7, 7, 7});
    fromJson.stages.emplace_back(Displacements{Values({5})});
    EXPECT_EQ(test::ReadJson(info, &fromJson, test::ToJson(info, &source)), 0);
    IntegrationBundle<Displacements> fromBytes;
    fromBytes.stepStart.value = Values({7, 7, 7});
    fromBytes.stages.emplace_back(Displacements{Values({5})});
    EXPECT_TRUE(test::ReadBytes(info, &fromBytes, test::ToBytes(info, &source)));
    for (const IntegrationBundle<Displacements>* read : {&fromJson, &fromBytes}) {
        ASSERT_EQ(read->prevSteps.size(), 2u);
        EXPECT_EQ(read->prevSteps[1].value(0), 3.0f);
        EXPECT_EQ(read->prevSteps[1].value(1), 4.0f);
        EXPECT_EQ(read->stepStart.value.Rows(), 3);
        ASSERT_EQ(read->stages.size(), 1u);
        EXPECT_EQ(read->stages[0].value(0), 5.0f);
    }
}

// the history moves by value while one value lies in the record, the stages by their block
TEST(IntegrationRecords, MoveTakesTheArraysAndLeavesTheirAllocators) {
    test::CountingAllocator allocator;
    {
        IntegrationBundle<TransformRTContainer> source;
        Rebind(source.stages, &allocator);
        source.prevSteps.emplace_back();
        source.prevSteps[0].value.translation = {1, 2, 3};
        source.stages.emplace_back();
        const TransformRTContainer* block = source.stages.data();
        IntegrationBundle<TransformRTContainer> moved(std::move(source));
        ASSERT_EQ(moved.prevSteps.size(), 1u);
        EXPECT_EQ(moved.prevSteps[0].value.translation, (NdArray<float, 3>{1, 2, 3}));
        EXPECT_EQ(moved.stages.data(), block);
        EXPECT_EQ(moved.stages.get_allocator(), &allocator);
        EXPECT_TRUE(source.prevSteps.empty());
        EXPECT_TRUE(source.stages.empty());
        EXPECT_EQ(source.stages.get_allocator(), &allocator);
    }
}

// a multi-step method's history lies in a block of its own, which a move takes along and a copy
// makes anew
TEST(IntegrationRecords, ADeeperHistoryMovesByItsBlock) {
    IntegrationBundle<TransformRTContainer> source;
    for (float x : {1.0f, 2.0f, 3.0f}) source.prevSteps.emplace_back().value.translation = {x, 0, 0};
    const TransformRTContainer* block = source.prevSteps.data();
    const IntegrationBundle<TransformRTContainer> copy(source);
    IntegrationBundle<TransformRTContainer> moved(std::move(source));
    EXPECT_EQ(moved.prevSteps.data(), block);
    EXPECT_TRUE(source.prevSteps.empty());
    ASSERT_EQ(copy.prevSteps.size(), 3u);
    EXPECT_NE(copy.prevSteps.data(), block);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.prevSteps[i].value.translation, (NdArray<float, 3>{float(i + 1), 0, 0}));
        EXPECT_EQ(moved.prevSteps[i].value.translation, copy.prevSteps[i].value.translation);
    }
}

}  // namespace integration_bundle_test
}  // namespace tavik
