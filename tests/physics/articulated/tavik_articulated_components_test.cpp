/*
 * Checks articulated component bookkeeping at two levels. The mass test needs only a bare registry
 * with hand-made entities, so no scene, shape or solver takes part. The registration test reads
 * the registry of a fixture's scene, first looking up component types by their type index, then
 * collecting the names of those that carry the capture attribute and comparing them with a fixed
 * list.
 */
#include <articulated/tavik_articulated_components.h>
#include <capture/tavik_capture.h>
#include <ecs/tavik_ecs_registry.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>

#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavik {
namespace tavik_articulated_components_test {

TEST(ArticulatedComponents, ActorMassSumsTheLinks) {
    entt::registry registry;
    const entt::entity actor = registry.create();
    registry.emplace<TagArticulatedActor>(actor);
    // This reference stays usable through the loop because the later emplaces go to another
    // component's storage.
    CGroupMembers& members = registry.emplace<CGroupMembers>(actor);
    for (float mass : {1.0f, 2.0f, 3.0f}) {
        const entt::entity link = registry.create();
        registry.emplace<CRigidBodyInertia>(link).mass = mass;
        members.actors.emplace_back(link);
    }
    // Exact comparison holds: 1 + 2 + 3 and its partial sums are whole numbers that a float
    // represents exactly.
    EXPECT_EQ(articulated::GetActorMass(registry, actor), 6.0f);
}

class ArticulatedComponentRegistration : public test::SceneFixture {};

TEST_F(ArticulatedComponentRegistration, OnlyTheStateRecordsAreCaptured) {
    const entt::registry& registry = scene->GetRegistry();
    // The tag carries the component type as an argument, so no component has to be constructed to
    // ask about it.
    const auto registered = [&](auto tag) {
        using T = typename decltype(tag)::type;
        return ecs::TryGetComponentTypeInfo(registry, uint32_t(entt::type_index<T>::value())) != nullptr;
    };
    EXPECT_TRUE(registered(std::type_identity<CArticulatedEntity>{}));
    EXPECT_TRUE(registered(std::type_identity<CArticulatedFullPoseRef>{}));
    EXPECT_TRUE(registered(std::type_identity<CArticulatedJointTransforms<TimeStep::Previous>>{}));
    EXPECT_TRUE(registered(std::type_identity<CArticulatedLinkTransforms<TimeStep::StageStart>>{}));
    EXPECT_TRUE(registered(std::type_identity<CArticulatedRigidJacobian>{}));
    EXPECT_TRUE(registered(std::type_identity<CBoneHandles>{}));
    EXPECT_TRUE(registered(std::type_identity<CIntegrationArticulatedJointVels>{}));
    EXPECT_TRUE(registered(std::type_identity<CIntegrationStep<CIntegrationArticulatedReducedPose>>{}));
    EXPECT_TRUE(registered(std::type_identity<CIntegrationStep<CIntegrationArticulatedJointVels>>{}));

    // of the articulated components, the current reduced pose and joint velocities and the two
    // integration bundles carry the capture attribute
    std::set<std::string> captured;
    ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureState::GetTypeInfo()->typeId,
                                          [&](const ecs::ComponentTypeInfo& info) {
                                              // The filter works on the name, so a wrapper such as
                                              // CIntegrationStep around an articulated bundle
                                              // would be collected too if it carried the
                                              // attribute, and would then fail the exact names
                                              // below.
                                              if (info.name.find("Articulated") != std::string::npos)
                                                  captured.insert(info.name);
                                          });
    // The count catches a record that lost the attribute; the loop catches one that gained it.
    EXPECT_EQ(captured.size(), 4u);
    for (const std::string& name : captured) {
        // The bundles must match in full. For the templates the prefix up to the angle bracket is
        // fixed, while Current may stand anywhere, so the spelling of the enum argument does not
        // matter.
        const bool expected = name == "tavik::CIntegrationArticulatedReducedPose" ||
                              name == "tavik::CIntegrationArticulatedJointVels" ||
                              (name.find("tavik::CArticulatedReducedPose<") == 0 && name.find("Current") != std::string::npos) ||
                              (name.find("tavik::CArticulatedJointVels<") == 0 && name.find("Current") != std::string::npos);
        EXPECT_TRUE(expected) << name;
    }
}

}  // namespace tavik_articulated_components_test
}  // namespace tavik
