// A grid collider built in the background: with worker threads the slab's grid is still being
// built when the actors are created, and the first step's pre-step waits for it; the cube dropped
// on the slab then rests on the penalty depth, as without workers. A rigid box on a soft cube,
// whose mapped grid is built in the background too, steps alike on any number of workers.
#include <contact/tavik_collider_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <tavik/actor.h>
#include <tavik/scene.h>

#include "physics/soft/soft_fixtures.h"
#include <soft/tavik_soft_recentering.h>

#include <vector>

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

// The box's pose and the soft cube's displacements after 60 steps of a box dropped on a soft cube
// (a signed-distance collider) resting on a plane.
struct BoxOnSoftCube {
    TransformRT box;
    std::vector<float> displacements;
};

BoxOnSoftCube RunBoxOnSoftCube(int workers) {
    Context* context = CreateContext(workers);
    ContextImpl& impl = *static_cast<ContextImpl*>(context);
    SceneImpl* scene = static_cast<SceneImpl*>(context->CreateScene("box on soft cube"));
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    SoftActorParams soft;
    soft.shape = test::Register(impl, test::CubeShape(3));
    soft.worldFromLocal.translation = {-0.5f, 0, -0.5f};
    experimental::ExperimentalSoftActorParams experimentalParams;
    experimentalParams.colliderType = ColliderType::Sdf;
    experimentalParams.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
    experimentalParams.sdf.resolutionDelta = {0.05f, 0.05f, 0.05f};
    Actor* cube = experimental::CreateSoftActor(scene, soft, experimentalParams, error);
    RigidActorParams params;
    params.shape = test::Register(impl, test::MeshShape(*test::BoxSurface({0.2f, 0.2f, 0.2f})));
    params.colliderType = ColliderType::None;
    params.density = 500.0f;
    params.worldFromLocal.translation = {0.05f, 1.25f, 0.0f};
    Actor* box = scene->CreateRigidActor(params, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    BoxOnSoftCube out;
    if (cube != nullptr && box != nullptr) {
        for (int i = 0; i < 60; ++i) scene->Step(0.01);
        out.box = box->GetRootTransform();
        const auto& u = scene->GetRegistry()
                            .get<soft::DisplacementSlice<TimeStep::Current>>(
                                static_cast<entt::entity>(static_cast<uint32_t>(cube->GetHandle().value)))
                            .value;
        out.displacements.assign(u.data(), u.data() + u.Rows());
    }
    DestroyContext(context);
    return out;
}

// Steps on workers repeat bit for bit whatever the worker count; inline the soft cube's element
// assembly adds in another order, so the two agree to rounding.
TEST(SoftSdfColliderThreadsTest, ABoxOnASoftCubeStepsOnWorkersAsInline) {
    const BoxOnSoftCube inline_ = RunBoxOnSoftCube(0);
    const BoxOnSoftCube four = RunBoxOnSoftCube(4);
    const BoxOnSoftCube two = RunBoxOnSoftCube(2);
    ASSERT_FALSE(inline_.displacements.empty());
    // the box was caught by the cube
    EXPECT_GT(inline_.box.translation[1], 0.9f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(two.box.translation[c], four.box.translation[c]);
        EXPECT_NEAR(four.box.translation[c], inline_.box.translation[c], 1e-4f);
    }
    EXPECT_EQ(two.displacements, four.displacements);
    ASSERT_EQ(four.displacements.size(), inline_.displacements.size());
    for (size_t i = 0; i < four.displacements.size(); ++i)
        EXPECT_NEAR(four.displacements[i], inline_.displacements[i], 1e-4f) << i;
}

}  // namespace sdf_collider_threads_test
}  // namespace tavik
