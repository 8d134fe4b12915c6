// Explicit normals keep the contacts of the stage start: a contact the current detection lost is
// appended at the threshold distance with the stage-start gradient and reference data, and a
// collider lost altogether gets its records back in sort order.
#include <contact/tavik_stage_start_collisions.h>

#include <world/tavik_common_components.h>
#include <tavik/contact_params.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace stage_start_collisions_test {

using V3 = NdArray<float, 3>;
using Stage = CActiveCollisions<ContactType::Async, TimeStep::StageStart>;
using Current = CActiveCollisions<ContactType::Async, TimeStep::Current>;

// One record of `collider` and `partition` with contacts of the samples `samples`: positions
// (s, 0, 0), distances -s / 1000, gradients (0, s, 0).
ActiveCollision Record(entt::entity collider, int partition, const std::vector<int>& samples) {
    ActiveCollision record;
    record.colliderEntity = collider;
    record.result.partitionIndex = partition;
    for (const int s : samples) {
        record.result.sampleIndices.emplace_back(s);
        record.result.positions.emplace_back(V3{float(s), 0, 0});
        record.result.sdfInfo.distances.emplace_back(-float(s) / 1000);
        record.result.sdfInfo.gradients.emplace_back(V3{0, float(s), 0});
        record.result.referencePositions.emplace_back(V3{float(s), 1, 0});
        record.result.referenceSdfInfo.distances.emplace_back(0);
        record.result.referenceSdfInfo.gradients.emplace_back(V3{0, 1, 0});
    }
    if (!samples.empty()) record.result.colliderRotations.emplace_back(RotationColumns(Quaternion{0, 0, 0, 1}));
    return record;
}

std::vector<int> Samples(const ActiveCollision& record) {
    return std::vector<int>(record.result.sampleIndices.begin(), record.result.sampleIndices.end());
}

class StageStartCollisionsTest : public testing::Test {
protected:
    void SetUp() override {
        entity = registry.create();
        registry.emplace<CRootTransform>(entity).worldFromLocal.translation = {0, 2, 0};
        for (auto* c : {&low, &high}) {
            *c = registry.create();
            registry.emplace<CRootTransform>(*c).worldFromLocal.translation = {1, 0, 0};
            registry.emplace<ContactParams>(*c).penaltyThresholdDefault = 0.004f;
        }
        for (int s = 0; s < 8; ++s) samples.samples.positions.emplace_back(V3{float(s), 0, 0});
    }
    void Add(const Stage& stage, Current& current, ColliderType type = ColliderType::Mesh) {
        CColliderInfo info;
        info.type = type;
        CContactCorrespondence<ContactType::Async> correspondence(8);
        AddStageStartCollisionDetection<ContactType::Async>(registry, entity, info, samples, stage, current,
                                                            correspondence);
    }

    entt::registry registry;
    entt::entity entity{}, low{}, high{};
    CContactSamples<TimeStep::Current> samples;
};

// Sample 5 found at the stage start and lost now comes back at the threshold, its current sample
// position carried into the collider's frame, with the stage-start gradient; sample 2 is kept.
TEST_F(StageStartCollisionsTest, ALostContactComesBackAtTheThreshold) {
    for (const auto& [type, threshold] : {std::pair{ColliderType::Mesh, 0.004f}, std::pair{ColliderType::None, 0.005f}}) {
        registry.get<ContactParams>(low).penaltyThresholdExtraPadding = 0.001f;
        Stage stage;
        stage.push_back(Record(low, 0, {2, 5}));
        Current current;
        current.push_back(Record(low, 0, {2}));
        Add(stage, current, type);
        ASSERT_EQ(current.size(), 1u);
        const ContactDetectionResult& r = current[0].result;
        EXPECT_EQ(Samples(current[0]), (std::vector<int>{2, 5}));
        // sample 5 at (5, 0, 0) in the entity, (5, 2, 0) in the world, (4, 2, 0) in the collider
        EXPECT_EQ(r.positions[1], (V3{4, 2, 0}));
        EXPECT_FLOAT_EQ(r.sdfInfo.distances[1], threshold);
        EXPECT_EQ(r.sdfInfo.gradients[1], (V3{0, 5, 0}));
        EXPECT_EQ(r.referencePositions[1], (V3{5, 0, 0}));
        EXPECT_EQ(r.referenceSdfInfo.distances[1], -0.005f);
        EXPECT_EQ(r.referenceSdfInfo.gradients[1], (V3{0, 5, 0}));
        EXPECT_EQ(r.colliderRotations.size(), 1u);
        // every per-contact array has both contacts
        EXPECT_EQ(r.referencePositions.size(), 2u);
        EXPECT_EQ(r.referenceSdfInfo.gradients.size(), 2u);
    }
}

// A collider with contacts at the stage start and no record now gets one per stage-start record,
// in sort order, filled with every contact; a collider whose stage-start records are all empty
// gets none; a contact still detected is not added twice.
TEST_F(StageStartCollisionsTest, ALostColliderGetsItsRecordsBackInOrder) {
    const bool lowFirst = static_cast<uint32_t>(low) < static_cast<uint32_t>(high);
    const entt::entity first = lowFirst ? low : high, second = lowFirst ? high : low;
    const entt::entity empty = registry.create();
    Stage stage;
    stage.push_back(Record(first, 0, {1}));
    stage.push_back(Record(first, 1, {}));
    stage.push_back(Record(second, 0, {3}));
    stage.push_back(Record(empty, 0, {}));
    std::sort(stage.begin(), stage.end());
    Current current;
    current.push_back(Record(second, 0, {3}));
    Add(stage, current);
    ASSERT_EQ(current.size(), 3u);
    EXPECT_EQ(current[0].colliderEntity, first);
    EXPECT_EQ(current[0].result.partitionIndex, 0);
    EXPECT_EQ(Samples(current[0]), (std::vector<int>{1}));
    EXPECT_EQ(current[0].result.colliderRotations.size(), 1u);
    EXPECT_EQ(current[1].colliderEntity, first);
    EXPECT_EQ(current[1].result.partitionIndex, 1);
    EXPECT_TRUE(current[1].result.sampleIndices.empty());
    EXPECT_EQ(current[2].colliderEntity, second);
    EXPECT_EQ(Samples(current[2]), (std::vector<int>{3}));
}

}  // namespace stage_start_collisions_test
}  // namespace tavik
