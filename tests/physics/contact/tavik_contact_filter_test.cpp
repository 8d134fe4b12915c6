#include <contact/tavik_contact_filter.h>
#include <ecs/tavik_ecs_registry.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace tavik_contact_filter_test {

constexpr ContactLayerId L1{1};
constexpr ContactLayerId L2{2};

entt::entity Entity(uint32_t index, uint32_t version = 0) { return entt::entity_traits::construct(index, version); }

TEST(ContactFilterTable, AFreshTableEnablesEveryPair) {
    const CContactFilterTable table;
    EXPECT_TRUE(table.layerIds.empty());
    EXPECT_TRUE(table.IsContactEnabled(Entity(1), Entity(2), L1, L2));
    EXPECT_TRUE(table.IsContactEnabled(Entity(1), Entity(1), ContactLayerId::None, ContactLayerId::None));
}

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
    table.EnableEntityContact(Entity(1), entt::entity_traits::construct(0xFFFFF, 3), false);
    std::vector<std::string> expressions;
    for (const auto& report : capture.Reports()) expressions.push_back(report.expression);
    EXPECT_EQ(expressions, (std::vector<std::string>{"collidingLayer != ContactLayerId::None",
                                                     "colliderLayer != ContactLayerId::None",
                                                     "collidingEntity != entt::null",
                                                     "colliderEntity != entt::null"}));
}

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
    EXPECT_EQ(registry.ctx().find<CContactFilterTable>()->layerIds.size(), 2u);
}

TEST(ContactFilterModule, RegistersItsTypesAndPlacesAnEmptyTable) {
    entt::registry registry;
    ecs::InitializeComponentRegistryOnce(registry);
    contact_filter::InitializeOnce(registry);
    ecs::FinalizeComponentRegistration(registry);
    std::vector<std::string> names;
    for (const ecs::ComponentTypeInfo& info : ecs::GetAllComponentTypes(registry)) names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"tavik::CContactFilterTable", "tavik::CContactLayer"}));
    const CContactFilterTable* table = registry.ctx().find<CContactFilterTable>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->layerIds.empty());
}

}  // namespace tavik_contact_filter_test
}  // namespace tavik
