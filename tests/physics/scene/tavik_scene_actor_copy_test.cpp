// Copies of an articulated actor in scenes of their own: the same tree, masses and pose, the
// source scene's gravity and settings, and nothing left behind by a refused copy.
#include "physics/articulated/articulated_scenes.h"

#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_scene_actor_copy.h>
#include <world/tavik_scene_ids.h>
#include <support/assert_capture.h>

#include <tavik/actor.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_scene_actor_copy_test {

class ActorCopy : public test::ArticulatedSceneFixture {};

TEST_F(ActorCopy, TwoCopiesInTwoScenesWithTheSourcesSettings) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    params.joints[1].inertia = 7.0f;
    params.joints[1].friction.viscous = 3.0f;
    params.joints[1].minLimit = NdArray<float, 3>{0, 0, -1};  // about the hinge's z axis
    params.joints[1].maxLimit = NdArray<float, 3>{0, 0, 1};
    params.links[1].density = 500.0f;
    Actor* source = Create(params);
    const std::vector<float> pose = {0.1f, 0.2f, 0.3f, 0, 0, 0, 1, 0.4f};
    ErrorAssert placed;
    articulated::compound::SetArticulatedBodyPose(Registry(), Entity(source), pose, placed);
    scene->SetGravity({0, 0, -9.81f});
    Error error;
    Actor* a = CopyActorToSingletonScene(source, context, error);
    Actor* b = CopyActorToSingletonScene(source, context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->GetScene(), b->GetScene());
    for (Actor* copy : {a, b}) {
        SceneImpl& copyScene = *static_cast<SceneImpl*>(copy->GetScene());
        EXPECT_STREQ(copyScene.GetName(), "singleton_scene");
        EXPECT_EQ(copyScene.GetGravity(), (NdArray<float, 3>{0, 0, -9.81f}));
        EXPECT_EQ(copyScene.GetNumActors(), scene->GetNumActors());
        EXPECT_EQ(copy->GetNumDofs(), source->GetNumDofs());
        entt::registry& registry = copyScene.GetRegistry();
        ErrorAssert lookup;
        const entt::entity e = GetEntity(registry, copy->GetHandle(), lookup);
        const auto& copied = registry.get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(copied(i), pose[size_t(i)]) << i;
        EXPECT_EQ(registry.get<CArticulatedInertiaParams>(e).value[1], 7.0f);
        EXPECT_EQ(registry.get<CArticulatedJointFrictionParams>(e).value[1].viscous, 3.0f);
        EXPECT_EQ(registry.get<CArticulatedJointLimits>(e).value.size(),
                  Registry().get<CArticulatedJointLimits>(Entity(source)).value.size());
        const auto& links = registry.get<CGroupMembers>(e).actors;
        const auto& sourceLinks = Links(source).actors;
        ASSERT_EQ(links.size(), sourceLinks.size());
        for (size_t l = 0; l < links.size(); ++l) {
            const CRigidBodyInertia& x = registry.get<CRigidBodyInertia>(links[l]);
            const CRigidBodyInertia& y = Registry().get<CRigidBodyInertia>(sourceLinks[l]);
            EXPECT_FLOAT_EQ(x.mass, y.mass) << l;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) EXPECT_NEAR(x.inertia[i][j], y.inertia[i][j], 1e-6f * y.inertia[0][0]) << l;
            const TransformRT tx = registry.get<CRigidState<TimeStep::Current>>(links[l]).value;
            const TransformRT ty = Registry().get<CRigidState<TimeStep::Current>>(sourceLinks[l]).value;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(tx.translation[i], ty.translation[i], 1e-6f) << l;
        }
    }
}

// copies live in private scenes: two live ones never share an id, none is found through
// Context::GetScene, and an id given again after a copy's scene ended names no live scene twice
TEST_F(ActorCopy, CopiesTakePrivateIdsThatLiveScenesNeverShare) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    Actor* pendulum = Create(params);
    std::vector<Actor*> live;
    std::set<uint64_t> ids;
    for (int i = 0; i < 6; ++i) {
        Error error;
        live.push_back(CopyActorToSingletonScene(pendulum, context, error));
        ASSERT_TRUE(error.IsOK()) << error.message;
        const SceneHandle handle = live.back()->GetScene()->GetHandle();
        EXPECT_TRUE(scene_ids::IsPrivate(handle.value)) << handle.value;
        EXPECT_EQ(context->GetScene(handle), nullptr);
        EXPECT_TRUE(ids.insert(handle.value).second) << handle.value;
        // every other copy ends at once: its id may come again, beside the ones still held
        if (i % 2 == 1) {
            ids.erase(handle.value);
            context->DestroyScene(live.back()->GetScene());
            live.pop_back();
        }
    }
    EXPECT_EQ(live.size(), 3u);
    EXPECT_EQ(ids.size(), 3u);
    for (Actor* copy : live) context->DestroyScene(copy->GetScene());
}

TEST_F(ActorCopy, RefusalsLeaveNoScene) {
    RigidActorParams rigid;
    rigid.shape = Cube();
    Error made;
    Actor* cube = scene->CreateRigidActor(rigid, made);
    ASSERT_TRUE(made.IsOK()) << made.message;
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    Actor* pendulum = Create(params);
    // null is the export's refusal; a rigid actor instantiates without an articulated actor,
    // which its one caller never asks for
    {
        Error error;
        EXPECT_EQ(CopyActorToSingletonScene(nullptr, context, error), nullptr);
        EXPECT_STREQ(error.message, "Actor must not be null");
    }
    {
        test::AssertCapture capture;
        Error error;
        EXPECT_EQ(CopyActorToSingletonScene(cube, context, error), nullptr);
        EXPECT_STREQ(error.message, "The copied actor is not an articulated actor");
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Exported prefab must contain at least one articulated actor"});
    }
    // another context takes the copy into a scene of its own
    test::ContextOwner other(0);
    Error error;
    Actor* elsewhere = CopyActorToSingletonScene(pendulum, other.context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(elsewhere->GetContext(), other.context);
    other.context->DestroyScene(elsewhere->GetScene());
    // a description the scene refuses destroys the new scene again, and gives its id back
    const size_t held = scene_ids::NumPrivateHeld();
    ArticulatedActorParams broken;
    error = Error();
    EXPECT_EQ(CreateSingletonSceneActor(broken, {}, *scene, *context, error), nullptr);
    EXPECT_FALSE(error.IsOK());
    EXPECT_EQ(scene_ids::NumPrivateHeld(), held);
    // only the fixture's scene is left: the next one made gets the next id and is the second
    Scene* probe = context->CreateScene("probe");
    int scenes = 0;
    for (uint64_t id = 0; id <= probe->GetHandle().value; ++id)
        if (context->GetScene(SceneHandle{id}) != nullptr) ++scenes;
    EXPECT_EQ(scenes, 2);
}

}  // namespace tavik_scene_actor_copy_test
}  // namespace tavik
