// A grid collider built in the background: with worker threads the slab's grid is still being
// built when the actors are created, and the first step's pre-step waits for it; the cube dropped
// on the slab then rests on the penalty depth, as without workers.
#include <contact/tavik_collider_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <tavik/actor.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

namespace tavik {
namespace sdf_collider_threads_test {

class SdfSlabThreadsTest : public test::SceneFixture {
protected:
    SdfSlabThreadsTest() : SceneFixture(4) {}
};

TEST_F(SdfSlabThreadsTest, ACubeRestsOnASlabWhoseGridWasBuiltInTheBackground) {
    ContextImpl& impl = *static_cast<ContextImpl*>(context);
    RigidActorParams slab;
    slab.isStatic = true;
    slab.shape = test::Register(impl, test::MeshShape(*test::BoxSurface({2, 0.25f, 2})));
    slab.colliderType = ColliderType::Sdf;
    slab.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
    slab.sdf.resolutionDelta = {0.05f, 0.05f, 0.05f};
    slab.sdf.boundaryPaddingDist = 0.3f;
    slab.worldFromLocal.translation = {0, -0.25f, 0};
    Error error;
    Actor* ground = scene->CreateRigidActor(slab, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    RigidActorParams params;
    params.shape = test::Register(impl, test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    params.colliderType = ColliderType::Mesh;
    params.density = 1000.0f;
    params.worldFromLocal.translation = {0, 0.6f, 0};
    Actor* cube = scene->CreateRigidActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < 60; ++i) scene->Step(0.01);
    const auto e = static_cast<entt::entity>(static_cast<uint32_t>(ground->GetHandle().value));
    EXPECT_FALSE(scene->GetRegistry().all_of<CSdfColliderPending>(e));
    EXPECT_NE(scene->GetRegistry().get<CSdfCollider>(e).sdf, nullptr);
    EXPECT_NEAR(cube->GetRootTransform().translation[1], 0.49888f, 3e-4f);
}

}  // namespace sdf_collider_threads_test
}  // namespace tavik
