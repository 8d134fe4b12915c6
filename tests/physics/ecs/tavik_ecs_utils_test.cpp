/*
 * Checks how components that carry a reference count are created, shared and removed on an entity.
 * The first add creates the component with a count of 1, later adds raise the count, and the
 * release that brings it to zero removes the component. Two record types serve as subjects, one
 * with a payload and one with the count alone. The last test makes releases that match no add and
 * reads the captured assertion reports in call order.
 */
#include <gtest/gtest.h>
#include <ecs/tavik_ecs_register_component.h>
#include <ecs/tavik_ecs_utils.h>

#include "support/assert_capture.h"

#include <string>
#include <vector>

namespace tavik {
namespace tavik_ecs_utils_test {

struct CQueryResults : RefCounted {
    std::vector<float> values;
};
// Carries nothing but its count: a stored component, not an empty tag.
struct TagShared : RefCounted {};

TEST(RefCountedComponents, FirstReferenceCreatesLastReleaseRemoves) {
    entt::registry registry;
    const entt::entity e = registry.create();
    std::vector<std::string> signals;
    // Connected before the first add, so `signals` gets one entry for each real creation or
    // removal. Raising or lowering the count in between must leave it unchanged.
    registry.on_construct<CQueryResults>().connect([&](entt::registry&, entt::entity) { signals.push_back("construct"); });
    registry.on_destroy<CQueryResults>().connect([&](entt::registry&, entt::entity) { signals.push_back("destroy"); });

    CQueryResults* first = AddOrIncRefComponent<CQueryResults>(registry, e);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->referenceCount, 1);
    first->values = {1, 2};
    // With `true` the call takes the adding path: the count goes from 1 to 2 and the pointer is
    // that of the existing component.
    CQueryResults* second = AddRemoveOrRefComponent<CQueryResults>(registry, e, true);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->referenceCount, 2);

    // one release: the component stays with its results
    EXPECT_EQ(AddRemoveOrRefComponent<CQueryResults>(registry, e, false), nullptr);
    ASSERT_TRUE(registry.all_of<CQueryResults>(e));
    EXPECT_EQ(registry.get<CQueryResults>(e).referenceCount, 1);
    EXPECT_EQ(registry.get<CQueryResults>(e).values, (std::vector<float>{1, 2}));
    // The count goes from 1 to 0 here, which removes the component and fires the destroy signal.
    RemoveOrDecRefComponent<CQueryResults>(registry, e);
    EXPECT_FALSE(registry.all_of<CQueryResults>(e));
    EXPECT_EQ(signals, (std::vector<std::string>{"construct", "destroy"}));

    // a new first reference starts from a default component
    CQueryResults* fresh = AddOrIncRefComponent<CQueryResults>(registry, e);
    EXPECT_EQ(fresh->referenceCount, 1);
    EXPECT_TRUE(fresh->values.empty());
}

TEST(RefCountedComponents, SharedCountOnlyComponentStaysUntilEveryUserLeaves) {
    // EnTT by default keeps no instances of empty types, so a type without the count as a member
    // would have nowhere to hold it.
    static_assert(!std::is_empty_v<TagShared>);
    entt::registry registry;
    const entt::entity e = registry.create();
    AddOrIncRefComponent<TagShared>(registry, e);  // contact points query
    AddOrIncRefComponent<TagShared>(registry, e);  // total contact force query
    RemoveOrDecRefComponent<TagShared>(registry, e);
    EXPECT_TRUE(registry.all_of<TagShared>(e));
    RemoveOrDecRefComponent<TagShared>(registry, e);
    EXPECT_FALSE(registry.all_of<TagShared>(e));
    // as a stored component it gets all four accessors
    ecs::InitializeComponentRegistryOnce(registry);
    ecs::RegisterComponent<TagShared>(registry);
    ecs::FinalizeComponentRegistration(registry);
    const ecs::ComponentTypeInfo& record = ecs::GetAllComponentTypes(registry)[0];
    EXPECT_TRUE(record.getComponent && record.getPackedData);
}

TEST(RefCountedComponents, UnbalancedReleasesAreReported) {
    test::AssertCapture capture;
    entt::registry registry;
    const entt::entity e = registry.create();
    RemoveOrDecRefComponent<CQueryResults>(registry, e);
    EXPECT_FALSE(registry.all_of<CQueryResults>(e));
    // The const registry only looks a pool up, while the non-const overload would create it. Null
    // therefore shows that the failed release did not even create storage.
    EXPECT_EQ(std::as_const(registry).storage<CQueryResults>(), nullptr);
    // a count already at zero is still lowered, and the component stays
    AddOrIncRefComponent<CQueryResults>(registry, e)->referenceCount = 0;
    RemoveOrDecRefComponent<CQueryResults>(registry, e);
    ASSERT_TRUE(registry.all_of<CQueryResults>(e));
    EXPECT_EQ(registry.get<CQueryResults>(e).referenceCount, -1);
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 2u);
    // Reports follow the order of the calls: the first comes from the release without a component,
    // the second from the release at count zero.
    EXPECT_EQ(reports[0].expression, "comp != nullptr");
    EXPECT_EQ(reports[0].message,
              "Component not found. Please make sure that DecRefComponent is called exactly once for each call to "
              "AddOrIncRefComponent.");
    EXPECT_EQ(reports[1].expression, "comp->referenceCount > 0");
    EXPECT_EQ(reports[1].message, "It should have already been removed.");
    EXPECT_EQ(reports[1].file, "tavik_physics/src/ecs/tavik_ecs_utils.h");
}

}  // namespace tavik_ecs_utils_test
}  // namespace tavik
