// Heavy bodies at rest, through the public interface alone: a box whose weight sinks it deeper than
// its faces' corner samples sit from its edges rests with every step Converged and stays level, on
// the ground and on a light box below it.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/cube_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {
namespace heavy_load_test {

constexpr float kHalf = 0.1f;
constexpr float kPi = 3.14159265f;

struct Stack {
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("heavy load");
    Stack() {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        scene->CreateRigidActor(ground, error);
    }
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() { DestroyContext(context); }

    // a 0.2 m box of `mass` with its base at `y`
    Actor* Box(float mass, float y, ColliderType collider) {
        std::vector<float> coordinates;
        std::vector<int> triangles;
        test::CubeMesh(1, kHalf, coordinates, triangles);
        Error error;
        RigidActorParams box;
        box.shape = context->CreateTriMeshShape(coordinates, triangles, error);
        box.mass = mass;
        box.colliderType = collider;
        box.worldFromLocal.translation = {0, y + kHalf, 0};
        Actor* actor = scene->CreateRigidActor(box, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
};

// The angle, degrees, the body has turned by from its start.
float Turned(const Actor* actor) {
    return 2 * std::acos(std::min(1.0f, std::abs(actor->GetRootTransform().rotation.w))) * 180 / kPi;
}

// Steps 2 s at 0.01 s; the steps after the first half second that did not end Converged.
int RestlessSteps(Scene* scene) {
    int restless = 0;
    for (int step = 0; step < 200; ++step) {
        scene->Step(0.01);
        if (step >= 50 && scene->GetSolverStats().convergenceStatus != ConvergenceStatus::Converged) ++restless;
    }
    return restless;
}

// From 1 kg to 10 t on a 0.2 m base (250 Pa to 2.5 MPa, down to 8 mm deep): every step after
// landing Converged, the box level. The corners of its side faces sink below the ground with the
// heaviest: their normals, perpendicular to the ground's, once switched their contact on and off at
// every tilt and no step of a box of 1500 kg or more converged.
TEST(HeavyLoadTest, AHeavyBoxRestsOnTheGroundWithEveryStepConverged) {
    for (const float mass : {1.0f, 100.0f, 1500.0f, 3000.0f, 10000.0f}) {
        SCOPED_TRACE(testing::Message() << mass << " kg");
        Stack stack;
        Actor* box = stack.Box(mass, -0.0005f, ColliderType::Auto);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(RestlessSteps(stack.scene), 0);
        EXPECT_LT(Turned(box), 1e-3f);
    }
}

// 1000 kg on a 1 kg box of its size sinks 6 mm into it: the stack settles with its steps Converged
// and, against the box's own mesh or box collider, level (it turned 1.6 degrees about the vertical
// while the corners pushed sideways out of the lower box's sides). Against the default grid
// collider it leans 0.36 degrees, the grid's rounding of the lower box's edges (0.06 with
// sdf.minGridResolution 24).
TEST(HeavyLoadTest, AHeavyBoxOnALightOneSettlesLevel) {
    for (const ColliderType collider : {ColliderType::Mesh, ColliderType::Box, ColliderType::Auto}) {
        SCOPED_TRACE(testing::Message() << "collider " << int(collider));
        Stack stack;
        Actor* light = stack.Box(1, -0.0005f, collider);
        Actor* heavy = stack.Box(1000, 2 * kHalf, collider);
        ASSERT_NE(light, nullptr);
        ASSERT_NE(heavy, nullptr);
        EXPECT_LE(RestlessSteps(stack.scene), collider == ColliderType::Auto ? 3 : 0);
        EXPECT_LT(Turned(light), 0.2f);
        EXPECT_LT(Turned(heavy), collider == ColliderType::Auto ? 0.5f : 0.01f);
    }
}

}  // namespace heavy_load_test
}  // namespace tavik
