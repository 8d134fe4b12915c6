/*
 * Checks how a 64-bit actor or constraint handle is turned back into an entity of one scene's
 * registry. The fixture supplies two scenes in one context, and the tests build handles by hand
 * from a scene id and an entity, then pass them to GetEntity with an Error. A refused handle
 * yields entt::null and a message naming the handle type. The last test stands apart and lists the
 * component types the group module registers.
 */
#include <scene/tavik_context.h>
#include <ecs/tavik_ecs_registry.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>

#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace tavik_entity_handles_test {

class EntityHandlesTest : public test::SceneFixture {
protected:
    EntityHandlesTest() : SceneFixture(0, "a") {}
    void SetUp() override {
        SceneFixture::SetUp();
        other = static_cast<SceneImpl*>(context->CreateScene("b"));
    }

    // The scene id fills the upper 32 bits and the entity, index and version together, the lower
    // 32: scene 2 with entity value 5 gives 0x0000000200000005. Id bits past 32 are shifted out.
    static uint64_t Make(uint64_t sceneId, entt::entity e) { return (sceneId << 32) | entt::to_integral(e); }

    SceneImpl* other = nullptr;
};

TEST_F(EntityHandlesTest, ALiveEntityOfThisSceneResolves) {
    const entt::entity e = scene->GetRegistry().create();
    Error error;
    const uint64_t id = scene->GetHandle().value;
    EXPECT_EQ(GetEntity(scene->GetRegistry(), ActorHandle{{Make(id, e)}}, error), e);
    EXPECT_EQ(GetEntity(scene->GetRegistry(), ConstraintHandle{{Make(id, e)}}, error), e);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(GetSceneHandle(scene->GetRegistry()), scene->GetHandle());
}

TEST_F(EntityHandlesTest, ForeignZeroNullAndStaleHandlesAreRefused) {
    entt::registry& registry = scene->GetRegistry();
    const entt::entity stale = registry.create();
    registry.destroy(stale);
    const entt::entity reused = registry.create();
    // The stale case depends on this: both entities share an index, so only the version tells them
    // apart.
    ASSERT_EQ(entt::to_entity(reused), entt::to_entity(stale));
    const entt::entity onlyInOther = other->GetRegistry().create();
    const uint64_t id = scene->GetHandle().value;
    const uint64_t otherId = other->GetHandle().value;
    struct Case {
        const char* name;
        uint64_t handle;
    };
    const Case cases[] = {
        {"zero (would select index 0)", 0},
        {"another scene's handle", Make(otherId, onlyInOther)},
        {"another scene id, same entity", Make(otherId, reused)},
        {"destroyed entity, index reused", Make(id, stale)},
        {"null entity", Make(id, entt::null)},
        {"index never used", Make(id, entt::entity_traits::construct(500, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call gets a fresh Error, because one already set makes GetEntity refuse and keeps
        // its first message.
        Error actorError;
        EXPECT_EQ(GetEntity(registry, ActorHandle{{c.handle}}, actorError), entt::null);
        EXPECT_STREQ(actorError.message, "Invalid ActorHandle.");
        Error constraintError;
        EXPECT_EQ(GetEntity(registry, ConstraintHandle{{c.handle}}, constraintError), entt::null);
        EXPECT_STREQ(constraintError.message, "Invalid ConstraintHandle.");
    }
}

TEST_F(EntityHandlesTest, AnErrorSetBeforehandResolvesNothing) {
    const entt::entity e = scene->GetRegistry().create();
    Error error;
    error.SetFirstError("earlier", "here", 1);
    // The handle itself is valid, so the null result can only come from the earlier error.
    EXPECT_EQ(GetEntity(scene->GetRegistry(), ActorHandle{{Make(scene->GetHandle().value, e)}}, error), entt::null);
    EXPECT_STREQ(error.message, "earlier");
}

TEST_F(EntityHandlesTest, ASceneIdPast32BitsRefusesEveryHandle) {
    SceneImpl wide(static_cast<ContextImpl*>(context), "wide", (uint64_t{1} << 32) + 2);
    const entt::entity e = wide.GetRegistry().create();
    Error error;
    // The scene id 2^32 + 2 has 2 as its low 32 bits, so comparing truncated ids would wrongly
    // accept this handle.
    EXPECT_EQ(GetEntity(wide.GetRegistry(), ActorHandle{{Make(2, e)}}, error), entt::null);
    EXPECT_STREQ(error.message, "Invalid ActorHandle.");
}

TEST(GroupComponents, TheGroupModuleRegistersItsTwoTypes) {
    entt::registry registry;
    ecs::InitializeComponentRegistryOnce(registry);
    group::InitializeOnce(registry);
    ecs::FinalizeComponentRegistration(registry);
    std::vector<std::string> names;
    for (const ecs::ComponentTypeInfo& info : ecs::GetAllComponentTypes(registry)) names.push_back(info.name);
    // Comparing whole vectors also fails on an extra type or a changed order.
    EXPECT_EQ(names, (std::vector<std::string>{"tavik::CGroupMemberInfo", "tavik::CGroupMembers"}));
}

}  // namespace tavik_entity_handles_test
}  // namespace tavik
