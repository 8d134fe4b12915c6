// The bounds of a soft actor before a step's detection: nodes set between steps move its bounds,
// its potential colliders and its island before the next step looks at them, and a node fast
// enough to cross a thin collider in one step widens the step bounds to reach it.
#include "physics/soft/soft_fixtures.h"

#include <contact/tavik_active_collisions.h>
#include <contact/tavik_contact_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <tavik/actor.h>
#include <tavik/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavik {
namespace tavik_deformable_bounds_test {

class DeformableBoundsTest : public test::SceneFixture {
protected:
    entt::registry& Registry() { return scene->GetRegistry(); }
    static entt::entity EntityOf(const Actor* actor) { return entt::entity(uint32_t(actor->GetHandle().value)); }

    // The unit cube of 2^3 cells, its lower corner at `at`.
    Actor* SoftCube(NdArray<float, 3> at) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
        params.worldFromLocal.translation = at;
        Error error;
        Actor* actor = scene->CreateSoftActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    Actor* Box(NdArray<float, 3> half, NdArray<float, 3> at, bool isStatic) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface(half)));
        params.colliderType = ColliderType::Mesh;
        params.isStatic = isStatic;
        params.worldFromLocal.translation = at;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // The cube's rest nodes moved by `d`, in its frame.
    static void MoveNodes(Actor* actor, NdArray<float, 3> d) {
        Error error;
        const test::TetGrid grid = test::MakeTetGrid(2);
        std::vector<float> x;
        for (const NdArray<float, 3>& p : grid.nodes)
            for (int c = 0; c < 3; ++c) x.push_back(p[c] + d[c]);
        actor->SetNodePositionsLocal(Span<const float>(x.data(), x.size()), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    template <ContactType C>
    bool Lists(entt::entity e, entt::entity other) {
        const auto& list = Registry().get<CConservativePotentialColliders<C>>(e).colliders;
        return std::find(list.begin(), list.end(), other) != list.end();
    }
    bool Touches(entt::entity e) {
        const auto& records = Registry().get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
        return std::any_of(records.begin(), records.end(),
                           [](const ActiveCollision& r) { return !r.result.sampleIndices.empty(); });
    }
};

// Nodes set onto a static box far below the cube: the next step's potential colliders list the
// box and its detection finds the contact; the bounds follow the nodes once queries refresh.
TEST_F(DeformableBoundsTest, NodesSetBetweenStepsMoveTheBoundsAndCollidersBeforeDetection) {
    scene->SetGravity({0, 0, 0});
    Actor* cube = SoftCube({0, 5, 0});
    const Actor* ground = Box({2, 0.1f, 2}, {0.5f, -0.1f, 0.5f}, true);
    for (int i = 0; i < 3; ++i) scene->Step(0.01);
    ASSERT_FALSE(Lists<ContactType::Async>(EntityOf(cube), EntityOf(ground)));

    // the cube's lowest face 5 mm into the box's top
    MoveNodes(cube, {0, -5.005f, 0});
    scene->Step(0);
    Error error;
    const Aabb box = cube->GetWorldAabb(error);
    EXPECT_NEAR(box.min[1], -0.005f, 1e-4f);
    EXPECT_NEAR(box.max[1], 0.995f, 1e-4f);
    scene->Step(0.01);
    EXPECT_TRUE(Lists<ContactType::Async>(EntityOf(cube), EntityOf(ground)));
    EXPECT_TRUE(Touches(EntityOf(cube)));
}

// Nodes set into a dynamic box join the two actors' islands for the very next step.
TEST_F(DeformableBoundsTest, NodesSetBetweenStepsJoinTheIslandsOfTheNextStep) {
    scene->SetGravity({0, 0, 0});
    Actor* cube = SoftCube({5, 0, 0});
    const Actor* body = Box({0.25f, 0.25f, 0.25f}, {0, 0, 0}, false);
    for (int i = 0; i < 3; ++i) scene->Step(0.01);
    const auto islandOf = [&](const Actor* a) { return Registry().get<CIslandMemberInfo>(EntityOf(a)).island; };
    ASSERT_NE(islandOf(cube), islandOf(body));

    // the cube's lowest x face 1 cm into the body's +x face
    MoveNodes(cube, {-4.76f, -0.5f, -0.5f});
    scene->Step(0.01);
    EXPECT_TRUE(Lists<ContactType::Sync>(EntityOf(cube), EntityOf(body)) ||
                Lists<ContactType::Sync>(EntityOf(body), EntityOf(cube)));
    EXPECT_EQ(islandOf(cube), islandOf(body));
}

// At 20 m/s the cube's lowest face, 10 cm above a 2 cm plate, would be 8 cm below it after one
// step of 10 ms: the step bounds reach the plate only through the nodes' speed.
TEST_F(DeformableBoundsTest, AFastCubeStillMeetsAThinPlate) {
    scene->SetGravity({0, 0, 0});
    Actor* cube = SoftCube({0, 0.11f, 0});
    const Actor* plate = Box({2, 0.01f, 2}, {0.5f, 0, 0.5f}, true);
    for (int i = 0; i < 3; ++i) scene->Step(0.01);
    ASSERT_FALSE(Lists<ContactType::Async>(EntityOf(cube), EntityOf(plate)));
    const test::TetGrid grid = test::MakeTetGrid(2);
    std::vector<float> v;
    for (size_t n = 0; n < grid.nodes.size(); ++n) v.insert(v.end(), {0, -20, 0});
    Error error;
    cube->SetNodeVelocitiesLocal(Span<const float>(v.data(), v.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    scene->Step(0.01);
    EXPECT_TRUE(Lists<ContactType::Async>(EntityOf(cube), EntityOf(plate)));
    EXPECT_TRUE(Touches(EntityOf(cube)));
}

}  // namespace tavik_deformable_bounds_test
}  // namespace tavik
