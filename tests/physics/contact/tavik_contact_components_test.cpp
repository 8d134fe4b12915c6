#include <contact/tavik_contact_components.h>
#include <ecs/tavik_ecs_registry.h>
#include <tavik_core/contact/contact_partition.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_contact_components_test {

TEST(ContactModule, RegistersTheSkinPartitionsBesideTheColliderAndSampleComponents) {
    entt::registry registry;
    ecs::InitializeComponentRegistryOnce(registry);
    contact::InitializeOnce(registry);
    ecs::FinalizeComponentRegistration(registry);
    std::vector<std::string> names;
    for (const ecs::ComponentTypeInfo& info : ecs::GetAllComponentTypes(registry)) names.push_back(info.name);
    for (const char* name : {"tavik::CContactPartitions", "tavik::CColliderInfo", "tavik::CMeshCollider",
                             "tavik::CSdfCollider", "tavik::CSdfColliderPending", "tavik::CRequiresFarSdfEvaluation",
                             "tavik::CDeformablePointAsyncCollisionsResponse"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // with the active collisions of both types at both time steps and the Jacobian lists of both roles
    EXPECT_EQ(names.size(), 27u);
    // the storage takes a value built from partitions, with no default-constructed state in between
    const entt::entity skin = registry.create();
    registry.emplace<CContactPartitions>(skin, std::vector<ContactPartition>{});
    EXPECT_TRUE(registry.get<CContactPartitions>(skin).partitions.empty());
}

}  // namespace tavik_contact_components_test
}  // namespace tavik
