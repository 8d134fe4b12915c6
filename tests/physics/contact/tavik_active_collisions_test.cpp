// Setting active collisions up for a new potential-collider list.
#include <contact/tavik_active_collisions.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tavik {
namespace tavik_active_collisions_test {

using Active = CActiveCollisions<ContactType::Sync, TimeStep::Current>;

// Order and duplicates pass through as given, so sorting and merging are left to SetUp.
CPotentialColliders<ContactType::Sync> List(std::vector<entt::entity> colliders) {
    CPotentialColliders<ContactType::Sync> list;
    for (entt::entity e : colliders) list.colliders.emplace_back(e);
    return list;
}

// Pairs come out in the iteration order of the records, so comparing them checks the order as well
// as the contents.
std::vector<std::pair<uint32_t, int>> Keys(const Active& active) {
    std::vector<std::pair<uint32_t, int>> keys;
    for (const ActiveCollision& r : active) keys.emplace_back(uint32_t(r.colliderEntity), r.result.partitionIndex);
    return keys;
}

TEST(ActiveCollisionsSetUp, OrdersRecordsByColliderThenPartition) {
    const auto e3 = entt::entity{3}, e7 = entt::entity{7};
    Active active;
    // Entity 7 is listed twice and ahead of 3. With two partitions each, the two distinct
    // colliders must give four records, not six.
    active.SetUp(List({e7, e3, e7}), 2);
    EXPECT_EQ(Keys(active), (std::vector<std::pair<uint32_t, int>>{{3, 0}, {3, 1}, {7, 0}, {7, 1}}));
    active.SetUp(List({}), 2);
    EXPECT_TRUE(active.empty());
}

TEST(ActiveCollisionsSetUp, KeptCollidersKeepTheirRecordsEmptied) {
    const auto e3 = entt::entity{3}, e7 = entt::entity{7};
    Active active;
    active.SetUp(List({e3, e7}), 1);
    // Values set here fall into two groups: the two Jacobian indices and ndofs must survive the
    // next SetUp, while unitGradients must return to true and the samples must go.
    active[0].collidingJacIndex = 5;
    active[0].colliderJacIndex = 6;
    active[0].result.ndofs = 4;
    active[0].result.unitGradients = false;
    active[0].result.sampleIndices.emplace_back(1);
    // The address is compared after the second SetUp to show that emptying the array keeps its
    // buffer.
    const int* storage = active[0].result.sampleIndices.data();
    // a changed partition count is not applied to a collider that has records
    active.SetUp(List({e3}), 3);
    // Entity 7 is dropped and entity 3 stays at one record, although a collider new to this call
    // would get three. The assertion stops the test before active[0] is read from an empty list.
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].collidingJacIndex, 5);
    EXPECT_EQ(active[0].colliderJacIndex, 6);
    EXPECT_EQ(active[0].result.ndofs, 4);
    EXPECT_TRUE(active[0].result.unitGradients);
    EXPECT_TRUE(active[0].result.sampleIndices.empty());
    EXPECT_EQ(active[0].result.sampleIndices.data(), storage);
}

}  // namespace tavik_active_collisions_test
}  // namespace tavik
