// The contact queries of a stack filled by worker tasks: each cube's update reads the other's
// detection results while the other's update runs.
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <tavik/actor.h>
#include <tavik/query.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_contact_queries_threads_test {

class ContactQueriesOnWorkersTest : public test::SceneFixture {
protected:
    ContactQueriesOnWorkersTest() : SceneFixture(3) {}
};

// Two unit cubes of 9800 N on a plane: the plane carries both, the pair pushes equal and opposite.
TEST_F(ContactQueriesOnWorkersTest, AStackReportsTheWeightsCarried) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    Actor* plane = scene->CreateRigidActor(ground, error);
    std::vector<Actor*> cubes;
    for (int i = 0; i < 2; ++i) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {0, 0.49888f + 0.9985f * float(i), 0};
        cubes.push_back(scene->CreateRigidActor(params, error));
    }
    for (Actor* cube : cubes)
        for (const QueryType type : {QueryType::TotalContactForce, QueryType::ContactPoints})
            cube->RegisterQuery(type, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < 30; ++i) scene->Step(0.01);
    const float weight = 9800.0f;
    EXPECT_NEAR(cubes[0]->GetContactForceFromActorWorld(plane, error)[1], 2 * weight, 0.04f * weight);
    EXPECT_NEAR(cubes[1]->GetContactForceWorld(error)[1], weight, 0.02f * weight);
    const NdArray<float, 3> down = cubes[0]->GetContactForceFromActorWorld(cubes[1], error);
    const NdArray<float, 3> up = cubes[1]->GetContactForceFromActorWorld(cubes[0], error);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(up[i], -down[i], 1e-3f * weight) << i;
    EXPECT_FALSE(cubes[0]->GetContactPoints(error).empty());
    EXPECT_FALSE(cubes[1]->GetContactPoints(error).empty());
    EXPECT_TRUE(error.IsOK()) << error.message;
}

}  // namespace tavik_contact_queries_threads_test
}  // namespace tavik
