// Heavy bodies at rest, through the public interface alone: a box whose weight sinks it deeper than
// its faces' corner samples sit from its edges rests on the ground with every step Converged and
// stays level.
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

struct Ground {
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("heavy load");
    Ground() {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        scene->CreateRigidActor(ground, error);
    }
    Ground(const Ground&) = delete;
    Ground& operator=(const Ground&) = delete;
    ~Ground() { DestroyContext(context); }

    // a 0.2 m box of `mass` with its base at `y`
    Actor* Box(float mass, float y) {
        std::vector<float> coordinates;
        std::vector<int> triangles;
        test::CubeMesh(1, kHalf, coordinates, triangles);
        Error error;
        RigidActorParams box;
        box.shape = context->CreateTriMeshShape(coordinates, triangles, error);
        box.mass = mass;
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
        Ground ground;
        Actor* box = ground.Box(mass, -0.0005f);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(RestlessSteps(ground.scene), 0);
        EXPECT_LT(Turned(box), 1e-3f);
    }
}

}  // namespace heavy_load_test
}  // namespace tavik
