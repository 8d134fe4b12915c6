/*
 * Checks which pairs of actors may touch, from the filter table alone up to the point-cloud pass
 * that asks it. Layer names become ids in a table kept in the registry context, and the table
 * stores the disabled pairs of layers and of entities, each as (colliding, collider). The pass
 * takes an actor's box, finds the point-cloud boxes that meet it and lists those whose pair the
 * table leaves enabled. The table therefore has to be in the context before a layer is emplaced or
 * the pass runs.
 */
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <contact/tavik_point_cloud_contact.h>
#include <ecs/tavik_ecs_registry.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_contact_filter_test {

constexpr ContactLayerId L1{1};
constexpr ContactLayerId L2{2};

// Builds a handle without a registry, so that a test can choose the version as well as the index.
entt::entity Entity(uint32_t index, uint32_t version = 0) { return entt::entity_traits::construct(index, version); }

TEST(ContactFilterTable, AFreshTableEnablesEveryPair) {
    const CContactFilterTable table;
    EXPECT_TRUE(table.layerIds.empty());
    EXPECT_TRUE(table.IsContactEnabled(Entity(1), Entity(2), L1, L2));
    EXPECT_TRUE(table.IsContactEnabled(Entity(1), Entity(1), ContactLayerId::None, ContactLayerId::None));
}

// Ids count up from 1 in the order names are added, and a repeated name gets its first id back.
// The empty name maps to None and takes no entry, and the plain lookup adds nothing for an unknown
// name, hence the size of 2 at both checks.
TEST(ContactFilterTable, LayerIdsFollowTheOrderOfFirstUse) {
    CContactFilterTable table;
    EXPECT_EQ(GetOrAddContactLayerId(table, "ground"), L1);
    EXPECT_EQ(GetOrAddContactLayerId(table, "body"), L2);
    EXPECT_EQ(GetOrAddContactLayerId(table, "ground"), L1);
    EXPECT_EQ(GetOrAddContactLayerId(table, ""), ContactLayerId::None);
    EXPECT_EQ(table.layerIds.size(), 2u);
    EXPECT_EQ(GetContactLayerId(table, "never"), ContactLayerId::None);
    EXPECT_EQ(GetContactLayerId(table, ""), ContactLayerId::None);
    EXPECT_EQ(GetContactLayerId(table, "body"), L2);
    EXPECT_EQ(table.layerIds.size(), 2u);
}

// A disabled pair is an entry in a set, so repeating the call changes nothing and a single enable
// removes it. Stopping contact in both directions takes two calls, one for each order of the
// layers.
TEST(ContactFilterTable, LayerPairsAreDirectedAndNotCounted) {
    CContactFilterTable table;
    const entt::entity a = Entity(1), b = Entity(2);
    table.EnableLayerContact(L1, L2, false);
    EXPECT_FALSE(table.IsContactEnabled(a, b, L1, L2));
    EXPECT_TRUE(table.IsContactEnabled(b, a, L2, L1));
    table.EnableLayerContact(L1, L2, false);
    table.EnableLayerContact(L1, L2, true);  // one enable undoes both disables
    EXPECT_TRUE(table.IsContactEnabled(a, b, L1, L2));
    table.EnableLayerContact(L2, L1, true);  // never disabled: nothing changes
    EXPECT_TRUE(table.disabledLayerPairs.empty());
    table.EnableLayerContact(L1, L2, false);
    table.EnableLayerContact(L2, L1, false);
    EXPECT_FALSE(table.IsContactEnabled(a, b, L1, L2));
    EXPECT_FALSE(table.IsContactEnabled(b, a, L2, L1));
}

// A contact passes only if neither its entity pair nor its layer pair is disabled. Each half is
// tested with the other one clear, so a failure shows which of them is at fault.
TEST(ContactFilterTable, EntityAndLayerPairsExcludeIndependently) {
    CContactFilterTable table;
    const entt::entity a = Entity(1), b = Entity(2);
    table.EnableEntityContact(a, b, false);
    EXPECT_FALSE(table.IsContactEnabled(a, b, L1, L2));
    EXPECT_TRUE(table.IsContactEnabled(b, a, L2, L1));
    // actors without a layer can be excluded by their entity pair
    EXPECT_FALSE(table.IsContactEnabled(a, b, ContactLayerId::None, ContactLayerId::None));
    table.EnableEntityContact(a, b, true);
    table.EnableLayerContact(L2, L1, false);
    EXPECT_FALSE(table.IsContactEnabled(b, a, L2, L1));
    EXPECT_TRUE(table.IsContactEnabled(a, b, L1, L2));
}

// The registry reuses an index with a higher version after an entity is destroyed. The new entity
// must not inherit the exclusions of the old one, so (5, version 1) stays enabled while (5,
// version 0) is not.
TEST(ContactFilterTable, EntityPairsCompareVersions) {
    CContactFilterTable table;
    table.EnableEntityContact(Entity(5, 0), Entity(6, 0), false);
    EXPECT_FALSE(table.IsContactEnabled(Entity(5, 0), Entity(6, 0), L1, L1));
    EXPECT_TRUE(table.IsContactEnabled(Entity(5, 1), Entity(6, 0), L1, L1));
}

TEST(ContactFilterTable, RemovingAnEntityForgetsItsPairsOnly) {
    CContactFilterTable table;
    const entt::entity a = Entity(1), b = Entity(2), c = Entity(3);
    table.EnableEntityContact(a, b, false);
    table.EnableEntityContact(c, a, false);
    table.EnableEntityContact(b, c, false);
    table.EnableLayerContact(L1, L2, false);
    // The entity is dropped from either position: (a, b) and (c, a) go, while (b, c) and the layer
    // pair stay.
    table.RemoveEntity(a);
    EXPECT_EQ(table.disabledEntityPairs.size(), 1u);
    EXPECT_TRUE(table.disabledEntityPairs.contains({b, c}));
    EXPECT_EQ(table.disabledLayerPairs.size(), 1u);
}

TEST(ContactFilterTable, NoneLayersAndNullEntitiesAreFailedChecks) {
    test::AssertCapture capture;
    CContactFilterTable table;
    table.EnableLayerContact(ContactLayerId::None, L1, false);
    table.EnableLayerContact(L1, ContactLayerId::None, false);
    table.EnableEntityContact(entt::null, Entity(1), false);
    // entt compares with null by index alone, so the all-ones 20-bit index counts as null whatever
    // its version, here 3.
    table.EnableEntityContact(Entity(1), entt::entity_traits::construct(0xFFFFF, 3), false);
    std::vector<std::string> expressions;
    for (const auto& report : capture.Reports()) expressions.push_back(report.expression);
    EXPECT_EQ(expressions, (std::vector<std::string>{"collidingLayer != ContactLayerId::None",
                                                     "colliderLayer != ContactLayerId::None",
                                                     "collidingEntity != entt::null",
                                                     "colliderEntity != entt::null"}));
}

// The first member fills the low 32 bits and the second the high 32, so (1, 2) and (2, 1) hash
// differently, as directed pairs should. For the entities, version 1 sits above the 20 index bits:
// 1048576 + 7 in the low half and 9 in the high half.
TEST(ContactFilterTable, PairHashPutsTheSecondMemberHigh) {
    const PairHash<ContactLayerId, ContactLayerId> hash;
    EXPECT_EQ(hash({L1, L2}), size_t{0x0000000200000001});
    const PairHash<entt::entity, entt::entity> entityHash;
    EXPECT_EQ(entityHash({Entity(7, 1), Entity(9)}), (size_t{9} << 32) | ((1u << 20) | 7u));
}

TEST(ContactLayer, EmplacingReplacesTheLayerAndAddsNewNames) {
    entt::registry registry;
    registry.ctx().emplace<CContactFilterTable>();
    const entt::entity e = registry.create();
    EXPECT_EQ(EmplaceContactLayer(registry, e, "a").id, L1);
    const CContactLayer& replaced = EmplaceContactLayer(registry, e, "b");
    EXPECT_EQ(replaced.id, L2);
    EXPECT_EQ(replaced.name, "b");
    const CContactLayer& unnamed = EmplaceContactLayer(registry, registry.create(), "");
    EXPECT_EQ(unnamed.id, ContactLayerId::None);
    EXPECT_EQ(unnamed.name, "");
    // "a" keeps its id although no entity uses it any more, and the empty name added none, which
    // leaves "a" and "b".
    EXPECT_EQ(registry.ctx().find<CContactFilterTable>()->layerIds.size(), 2u);
}

TEST(ContactFilterModule, RegistersItsTypesAndPlacesAnEmptyTable) {
    entt::registry registry;
    ecs::InitializeComponentRegistryOnce(registry);
    // The component registry has to exist before the module registers its types, and the list is
    // read once registration is finalized. The table found below was placed by this call, as the
    // test adds none itself.
    contact_filter::InitializeOnce(registry);
    ecs::FinalizeComponentRegistration(registry);
    std::vector<std::string> names;
    for (const ecs::ComponentTypeInfo& info : ecs::GetAllComponentTypes(registry)) names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"tavik::CContactFilterTable", "tavik::CContactLayer"}));
    const CContactFilterTable* table = registry.ctx().find<CContactFilterTable>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->layerIds.empty());
}

// A scene registry with point-cloud actors: each has a layer, parameters, a synchronous
// conservative list and a conservative box.
struct PointCloudScene {
    entt::registry registry;

    PointCloudScene() { registry.ctx().emplace<CContactFilterTable>(); }

    // Emplaces everything the pass and Gather read. Self-contact is off unless asked for, so an
    // actor normally stays out of its own list although its box meets itself.
    entt::entity Add(std::string_view layer, NdArray<float, 3> lo, NdArray<float, 3> hi, bool selfContact = false) {
        const entt::entity e = registry.create();
        registry.emplace<TagUsePointCloudContact>(e);
        experimental::PointCloudColliderParams params;
        params.enableSelfContact = selfContact;
        registry.emplace<CPointCloudColliderParams>(e, params);
        registry.emplace<CConservativePotentialColliders<ContactType::Sync>>(e);
        CConservativeStepBounds bounds;
        bounds.min = Simd<float, 4>::Set(lo[0], lo[1], lo[2], 1);
        bounds.max = Simd<float, 4>::Set(hi[0], hi[1], hi[2], 1);
        registry.emplace<CConservativeStepBounds>(e, std::move(bounds));
        EmplaceContactLayer(registry, e, layer);
        return e;
    }

    // e's list after the pass (which starts from an empty list)
    std::vector<entt::entity> Gather(entt::entity e) {
        // Held by reference so that the entries added by the pass are seen here. The return value
        // is a copy, which a later Gather of the same entity does not change.
        auto& list = registry.get<CConservativePotentialColliders<ContactType::Sync>>(e).colliders;
        list.clear();
        AddPointCloudPotentialColliders(registry, e, registry.get<CConservativeStepBounds>(e));
        return {list.begin(), list.end()};
    }

    // the given entities in the order the point-cloud view visits them
    std::vector<entt::entity> InViewOrder(std::vector<entt::entity> entities) {
        // The order of a view is up to entt, so an expected list of several entities is built by
        // walking the view instead of being written out. Lists with one entry can be compared
        // directly.
        std::vector<entt::entity> ordered;
        for (entt::entity e : registry.view<TagUsePointCloudContact, CConservativeStepBounds>())
            if (std::find(entities.begin(), entities.end(), e) != entities.end()) ordered.push_back(e);
        return ordered;
    }

    CContactFilterTable& Table() { return *registry.ctx().find<CContactFilterTable>(); }
};

// The bounds are inclusive: a ends at x = 1 where b begins, and b meets c in the single point (2,
// 1, 1). One separated axis is enough to reject a pair: far starts at x = 2.01, past the end of b
// at 2, and ends at y = 0.9, below c at 1.
TEST(AddPointCloudPotentialColliders, BoxesThatShareAFaceMeetInBothLists) {
    PointCloudScene scene;
    const entt::entity a = scene.Add("rope", {0, 0, 0}, {1, 1, 1});
    const entt::entity b = scene.Add("rope", {1, 0, 0}, {2, 1, 1});
    const entt::entity c = scene.Add("rope", {2, 1, 1}, {3, 2, 2});  // touches b in one corner
    const entt::entity far = scene.Add("rope", {2.01f, 0, 0}, {3, 0.9f, 1});
    EXPECT_EQ(scene.Gather(a), std::vector<entt::entity>{b});
    EXPECT_EQ(scene.Gather(b), scene.InViewOrder({a, c}));
    EXPECT_EQ(scene.Gather(c), std::vector<entt::entity>{b});
    EXPECT_TRUE(scene.Gather(far).empty());
}

TEST(AddPointCloudPotentialColliders, SelfContactNeedsTheFlagAndBothPairsEnabled) {
    PointCloudScene scene;
    const entt::entity plain = scene.Add("cloth", {0, 0, 0}, {1, 1, 1});
    const entt::entity self = scene.Add("cloth", {5, 0, 0}, {6, 1, 1}, true);
    EXPECT_TRUE(scene.Gather(plain).empty());
    EXPECT_EQ(scene.Gather(self), std::vector<entt::entity>{self});

    const ContactLayerId cloth = GetContactLayerId(scene.Table(), "cloth");
    scene.Table().EnableLayerContact(cloth, cloth, false);
    EXPECT_TRUE(scene.Gather(self).empty());
    // Enabled again so that the entity pair alone accounts for the empty list that follows.
    scene.Table().EnableLayerContact(cloth, cloth, true);
    scene.Table().EnableEntityContact(self, self, false);
    EXPECT_TRUE(scene.Gather(self).empty());
}

// All three boxes are equal, so only the filter decides. The gathering actor is the colliding
// side: a loses b through the layer pair but keeps c, since only (c, a) is disabled and not (a,
// c). In turn b still lists a, and c does not.
TEST(AddPointCloudPotentialColliders, TheFilterIsAskedWithTheColliderSecond) {
    PointCloudScene scene;
    const entt::entity a = scene.Add("a", {0, 0, 0}, {1, 1, 1});
    const entt::entity b = scene.Add("b", {0, 0, 0}, {1, 1, 1});
    const entt::entity c = scene.Add("", {0, 0, 0}, {1, 1, 1});  // no layer
    scene.Table().EnableLayerContact(GetContactLayerId(scene.Table(), "a"), GetContactLayerId(scene.Table(), "b"),
                                     false);
    scene.Table().EnableEntityContact(c, a, false);
    EXPECT_EQ(scene.Gather(a), std::vector<entt::entity>{c});
    EXPECT_EQ(scene.Gather(b), scene.InViewOrder({a, c}));
    EXPECT_EQ(scene.Gather(c), std::vector<entt::entity>{b});
}

}  // namespace tavik_contact_filter_test
}  // namespace tavik
