#include <gtest/gtest.h>
#include <tavik_core/rom/dynamic_sample_mesh_bsh_manager.h>

#include "support/assert_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace dynamic_sample_mesh_bsh_manager_test {

using namespace tavik;
using namespace tavik::rom::hyper;
using experimental::SdfLowerBoundAnchorSelection;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// root (no sample) -> node 1 (sample 0) -> nodes 2 (sample 1), 3 (sample 2); root -> node 4
// (sample 3)
ContactSamplesBsh SmallTree() {
    ContactSamplesBsh bsh(ContactSamplesBsh::NodeData{});
    const int a = bsh.AddNode({0, 0, {}}, 0);
    bsh.AddNode({1, 0, {}}, a);
    bsh.AddNode({2, 0, {}}, a);
    bsh.AddNode({3, 0, {}}, 0);
    return bsh;
}

const std::vector<NdArray<float, 3>> kPositions = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {10, 0, 0}};

std::vector<int> Sorted(Span<const int> values) {
    std::vector<int> v(values.begin(), values.end());
    std::sort(v.begin(), v.end());
    return v;
}

DynamicSampleMeshBshManager Measured(SdfLowerBoundAnchorSelection anchors, std::vector<float> distances) {
    DynamicSampleMeshBshManager manager(SmallTree(), anchors);
    const std::vector<int> all = {0, 1, 2, 3};
    manager.Update(kPositions, all, distances, 0.0, 0.0f, 100.0f);
    return manager;
}

TEST(DynamicSampleMeshBshManager, LowerBoundsFollowTheAnchorSelection) {
    struct Case {
        SdfLowerBoundAnchorSelection anchors;
        float bound;
    };
    // distances 6, 2, 4.5, 1; at node 2's sample (1, 0, 0): its own 2, the ancestor sample 0
    // 6 - 1 = 5, the sibling sample 2 4.5 - sqrt(5)
    for (const Case c : {Case{SdfLowerBoundAnchorSelection::SampleOnly, 2.0f},
                         Case{SdfLowerBoundAnchorSelection::Ancestors, 5.0f},
                         Case{SdfLowerBoundAnchorSelection::SiblingsAndAncestors, 5.0f}}) {
        const DynamicSampleMeshBshManager manager = Measured(c.anchors, {6, 2, 4.5f, 1});
        EXPECT_FLOAT_EQ(manager.EvaluateSdfLowerBound(2, kPositions[1]), c.bound) << int(c.anchors);
    }
    // the sibling is the tightest: 9 - sqrt(5) over the own 0 and the ancestor's 0 - 1
    const DynamicSampleMeshBshManager siblings = Measured(SdfLowerBoundAnchorSelection::SiblingsAndAncestors, {0, 0, 9, 0});
    EXPECT_FLOAT_EQ(siblings.EvaluateSdfLowerBound(2, kPositions[1]), 9.0f - std::sqrt(5.0f));
    // the root has no parent and no sample of its own
    EXPECT_EQ(siblings.EvaluateSdfLowerBound(0, {0, 0, 0}), -std::numeric_limits<float>::infinity());
}

TEST(DynamicSampleMeshBshManager, ActiveSetsAreTheSamplesWithinTheActivationDistance) {
    DynamicSampleMeshBshManager manager = Measured(SdfLowerBoundAnchorSelection::SampleOnly, {0.5f, 5, 0.8f, 20});
    manager.ComputeActiveBoundaryFaces(4, 1.0f);
    EXPECT_EQ(Sorted(manager.GetActiveSamples()), (std::vector<int>{0, 2}));
    EXPECT_EQ(std::vector<float>(manager.GetWeights().begin(), manager.GetWeights().end()), (std::vector<float>{1, 1}));
    // time passes: shrink = 2 s x 3 per s, so every sample but sample 3 comes within reach
    manager.Update(kPositions, Span<const int>(), std::vector<float>(4, 0.0f), 2.0, 3.0f, 100.0f);
    EXPECT_FLOAT_EQ(manager.GetSampleData()[1].shrink, 6.0f);
    manager.ComputeActiveBoundaryFaces(4, 1.0f);
    EXPECT_EQ(Sorted(manager.GetActiveSamples()), (std::vector<int>{0, 1, 2}));
    // thinned to two, each standing for 3 / 2, the same subset every call
    manager.ComputeActiveBoundaryFaces(2, 1.0f);
    const std::vector<int> first = Sorted(manager.GetActiveSamples());
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(std::vector<float>(manager.GetWeights().begin(), manager.GetWeights().end()), (std::vector<float>{1.5f, 1.5f}));
    manager.ComputeActiveBoundaryFaces(2, 1.0f);
    EXPECT_EQ(Sorted(manager.GetActiveSamples()), first);
    manager.ComputeActiveBoundaryFaces(0, 1.0f);
    EXPECT_TRUE(manager.GetActiveSamples().empty());
    EXPECT_TRUE(manager.GetWeights().empty());
}

TEST(DynamicSampleMeshBshManager, AFreshManagerFindsEverySample) {
    DynamicSampleMeshBshManager manager(SmallTree(), SdfLowerBoundAnchorSelection::Ancestors);
    manager.ComputeActiveBoundaryFaces(10, -100.0f);
    EXPECT_EQ(Sorted(manager.GetActiveSamples()), (std::vector<int>{0, 1, 2, 3}));
    // a hierarchy of its root alone, a leaf
    ContactSamplesBsh leaf(ContactSamplesBsh::NodeData{0, 0, {}});
    DynamicSampleMeshBshManager one(std::move(leaf), SdfLowerBoundAnchorSelection::SiblingsAndAncestors);
    one.ComputeActiveBoundaryFaces(1, 0.0f);
    EXPECT_EQ(Sorted(one.GetActiveSamples()), (std::vector<int>{0}));
}

TEST(DynamicSampleMeshBshManager, UnknownDistancesLeaveRecordsAndActiveSetsAlone) {
    DynamicSampleMeshBshManager manager = Measured(SdfLowerBoundAnchorSelection::Ancestors, {0.5f, 5, 0.8f, 20});
    // a NaN or infinite distance keeps the record
    const std::vector<int> updated = {1, 3};
    manager.Update(kPositions, updated, std::vector<float>{0, kNaN, 0, std::numeric_limits<float>::infinity()}, 1.0,
                   0.0f, 100.0f);
    EXPECT_EQ(manager.GetSampleData()[1].signedDistance, 5.0f);
    EXPECT_EQ(manager.GetSampleData()[1].time, 0.0);
    EXPECT_EQ(manager.GetSampleData()[3].signedDistance, 20.0f);
    // sample 1 measured at a position that is not a number: its record bounds nothing, so the
    // close ancestor (sample 0) must not pull it into the active set, while sample 2 and the
    // subtree around it are still found
    std::vector<NdArray<float, 3>> positions = kPositions;
    positions[1] = {kNaN, 0, 0};
    const std::vector<int> one = {1};
    manager.Update(positions, one, std::vector<float>{0, -0.5f, 0, 0}, 1.0, 0.0f, 100.0f);
    manager.ComputeActiveBoundaryFaces(4, 1.0f);
    EXPECT_EQ(Sorted(manager.GetActiveSamples()), (std::vector<int>{0, 2}));
    // a decrease rate that is not a number makes every record unknown: nothing is active
    manager.Update(kPositions, Span<const int>(), std::vector<float>(4, 0.0f), 2.0, kNaN, 100.0f);
    manager.ComputeActiveBoundaryFaces(4, 1.0f);
    EXPECT_TRUE(manager.GetActiveSamples().empty());
}

TEST(DynamicSampleMeshBshManager, DistancesAreCappedAtTheFarDistance) {
    const DynamicSampleMeshBshManager manager = Measured(SdfLowerBoundAnchorSelection::SampleOnly, {0.5f, 500, 0.8f, 20});
    EXPECT_EQ(manager.GetSampleData()[1].signedDistance, 100.0f);
    EXPECT_EQ(manager.GetSampleData()[1].position[0], 1.0f);
}

}  // namespace dynamic_sample_mesh_bsh_manager_test
