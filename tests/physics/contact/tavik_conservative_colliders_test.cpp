// The pre-step broad phase on hand-built actors: step boxes, static colliders and the filter.
#include <contact/tavik_conservative_colliders.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <scene/tavik_common_components.h>
#include <scene/tavik_island.h>
#include <scene/tavik_simulation.h>
#include <tavik/contact_params.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavik {
namespace tavik_conservative_colliders_test {

class ConservativeCollidersTest : public testing::Test {
protected:
    ConservativeCollidersTest() { table = &registry.ctx().emplace<CContactFilterTable>(); }

    // a dynamic actor whose step box is [lo, hi] on every axis
    entt::entity Dynamic(float lo, float hi, ContactLayerId layer, bool usesContact = true,
                         ColliderType collider = ColliderType::Box) {
        const entt::entity e = registry.create();
        CConservativeStepBounds& box = registry.emplace<CConservativeStepBounds>(e);
        box.min = Simd<float, 4>::Set(lo, lo, lo, 1);
        box.max = Simd<float, 4>::Set(hi, hi, hi, 1);
        registry.emplace<CIslandMemberInfo>(e);
        registry.emplace<CContactLayer>(e).id = layer;
        registry.emplace<CColliderInfo>(e).type = collider;
        if (usesContact) registry.emplace<TagUseContact>(e);
        registry.emplace<CConservativePotentialColliders<ContactType::Async>>(e);
        registry.emplace<CConservativePotentialColliders<ContactType::Sync>>(e);
        return e;
    }
    // a static collider bounded by the plane y <= 0
    entt::entity Ground(ColliderType collider) {
        const entt::entity e = registry.create();
        registry.emplace<TagStaticActor>(e);
        registry.emplace<CColliderInfo>(e).type = collider;
        registry.emplace<CRootTransform>(e);
        registry.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = Plane{{0, 1, 0}, 0};
        registry.emplace<ContactParams>(e);
        registry.emplace<CContactLayer>(e);
        return e;
    }
    // sorted: entries come in the registry's iteration order
    template <ContactType CT>
    std::vector<entt::entity> ListOf(entt::entity e) {
        const auto& list = registry.get<CConservativePotentialColliders<CT>>(e).colliders;
        std::vector<entt::entity> sorted(list.begin(), list.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    entt::registry registry;
    CContactFilterTable* table = nullptr;
};

TEST_F(ConservativeCollidersTest, TouchingBoxesListEachOther) {
    const auto L = ContactLayerId::None;
    const entt::entity a = Dynamic(0, 1, L), b = Dynamic(1, 2, L), far = Dynamic(3, 4, L);
    contact::UpdateConservativePotentialColliders(registry);
    EXPECT_EQ(ListOf<ContactType::Sync>(a), std::vector<entt::entity>{b});
    EXPECT_EQ(ListOf<ContactType::Sync>(b), std::vector<entt::entity>{a});
    EXPECT_TRUE(ListOf<ContactType::Sync>(far).empty());
    // rebuilt from scratch every pass
    registry.get<CConservativeStepBounds>(b).min = Simd<float, 4>::Set(1.5f, 1.5f, 1.5f, 1);
    contact::UpdateConservativePotentialColliders(registry);
    EXPECT_TRUE(ListOf<ContactType::Sync>(a).empty());
}

TEST_F(ConservativeCollidersTest, TheFilterIsDirectional) {
    const auto L1 = ContactLayerId{1}, L2 = ContactLayerId{2};
    const entt::entity a = Dynamic(0, 1, L1), b = Dynamic(0.5f, 1.5f, L2);
    table->EnableLayerContact(L1, L2, false);
    contact::UpdateConservativePotentialColliders(registry);
    EXPECT_TRUE(ListOf<ContactType::Sync>(a).empty());
    EXPECT_EQ(ListOf<ContactType::Sync>(b), std::vector<entt::entity>{a});
}

TEST_F(ConservativeCollidersTest, OnlyContactUsersGetEntriesAndOnlyCollidersAreEntries) {
    const auto L = ContactLayerId::None;
    const entt::entity user = Dynamic(0, 1, L);
    const entt::entity passive = Dynamic(0, 1, L, false);
    const entt::entity cloud = Dynamic(0, 1, L, true, ColliderType::PointCloud);
    const entt::entity ground = Ground(ColliderType::Plane);
    Ground(ColliderType::None);
    contact::UpdateConservativePotentialColliders(registry);
    EXPECT_EQ(ListOf<ContactType::Sync>(user), std::vector<entt::entity>{passive});
    EXPECT_TRUE(ListOf<ContactType::Sync>(passive).empty());
    EXPECT_EQ(ListOf<ContactType::Sync>(cloud), (std::vector<entt::entity>{user, passive}));
    // the plane below bounds y only; the static collider without a collider kind is never listed
    EXPECT_EQ(ListOf<ContactType::Async>(user), std::vector<entt::entity>{ground});
    EXPECT_TRUE(ListOf<ContactType::Async>(passive).empty());
}

}  // namespace tavik_conservative_colliders_test
}  // namespace tavik
