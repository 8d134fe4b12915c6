// A 0.2 m box on a 2 m long one, whose top face's few samples each carry more area than the small
// box's whole face: against the small box they count for less than its own largest sample, so one
// under it holds it no higher than a face of its own samples does, the forces the pair reports are
// the ones it assembles, and the small box slips along the long one pushed under it straight.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/context_fixtures.h>
#include <support/cube_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik::sample_weight_cap_test {
namespace {

using V3 = NdArray<float, 3>;

class LongBoxTest : public test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        test::AddGroundPlane(*context, *scene);
    }

    // A box of sides `size` as twelve triangles.
    ShapeHandle Box(V3 size) {
        std::vector<float> coordinates;
        std::vector<int> triangles;
        test::CubeMesh(1, 0.5f, coordinates, triangles);
        for (size_t i = 0; i < coordinates.size(); ++i) coordinates[i] *= size[i % 3];
        Error error;
        const ShapeHandle shape = context->CreateTriMeshShape(coordinates, triangles, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return shape;
    }

    Actor* Body(ShapeHandle shape, V3 x, float mass) {
        RigidActorParams params;
        params.shape = shape;
        params.mass = mass;
        params.worldFromLocal.translation = x;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_NE(actor, nullptr) << error.message;
        if (actor != nullptr) actor->RegisterQuery(QueryType::TotalContactForce, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }

    // The small box's height after a second at rest at `x` along the long box, with the forces
    // the two report of each other.
    float RestingHeight(float x, V3& onUpper, V3& onLower) {
        Actor* lower = Body(Box({2.0f, 0.2f, 0.4f}), {0, 0.0995f, 0}, 4);
        Actor* upper = Body(Box({0.2f, 0.2f, 0.2f}), {x, 0.2985f, 0}, 1);
        if (lower == nullptr || upper == nullptr) return 0;
        for (int step = 0; step < 100; ++step) scene->Step(0.01);
        Error error;
        onUpper = upper->GetContactForceFromActorWorld(lower, error);
        onLower = lower->GetContactForceFromActorWorld(upper, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        const float height = upper->GetRootTransform().translation[1];
        scene->DestroyActor(upper->GetHandle());
        scene->DestroyActor(lower->GetHandle());
        return height;
    }
};

TEST_F(LongBoxTest, ASampleOfTheLongBoxUnderTheSmallOneHoldsItAsItsOwnFaceDoes) {
    const float g = 9.81f;
    V3 onUpper, onLower;
    // 0.5 m along, no sample of the long box's face lies under the small one; 0.15 m along, two of
    // its inner samples do, each of 0.016 square metres against the small face's 0.04 (the small
    // box rests 0.007 mm higher over them)
    const float clear = RestingHeight(0.5f, onUpper, onLower);
    const float over = RestingHeight(0.15f, onUpper, onLower);
    EXPECT_NEAR(over, clear, 1e-4f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(onUpper[size_t(i)], i == 1 ? g : 0.0f, 0.01f * g) << i;
        EXPECT_NEAR(onLower[size_t(i)], -onUpper[size_t(i)], 1e-3f * g) << i;
    }
}

// Pushed at 60 N, the long box (4 kg) runs out from under the small one (1 kg, mu 0.5 between
// all), which slips back along it across the long face's samples at mu g and by symmetry never
// turns: held by the small box's largest sample alone, those samples pushed its edges sideways
// as they passed under them, turning it by up to 1.7 degrees and its acceleration 2.3% off.
TEST_F(LongBoxTest, ASmallBoxSlippingAlongAPushedLongOneKeepsItsHeading) {
    const double g = 9.81, mu = 0.5;
    for (const float x : {0.9f, 0.75f, 0.4f, -0.2f}) {
        Actor* lower = Body(Box({2.0f, 0.2f, 0.4f}), {0, 0.0995f, 0}, 4);
        Actor* upper = Body(Box({0.2f, 0.2f, 0.2f}), {x, 0.2985f, 0}, 1);
        ASSERT_TRUE(lower != nullptr && upper != nullptr);
        for (int step = 0; step < 30; ++step) scene->Step(0.01);
        Error error;
        const int32_t dof = 0;
        const float force = 60;
        lower->SetExternalForcesOnDofs({&dof, 1}, {&force, 1}, error);
        double turn = 0, v1 = 0;
        for (int step = 0; step < 60; ++step) {
            scene->Step(0.01);
            // its rotation's part about the vertical, in degrees
            const Quaternion q = upper->GetRootTransform().rotation;
            turn = std::max(turn, 2 * std::asin(std::abs(double(q.y))) * 180 / 3.14159265358979323846);
            if (step == 9) v1 = upper->GetLinearVelocity(error)[0];
        }
        const double a = (upper->GetLinearVelocity(error)[0] - v1) / 0.5;
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_NEAR(a, mu * g, 0.005 * mu * g) << x;
        EXPECT_LT(turn, 0.1) << x;
        // still on the long box, its centre within its face
        EXPECT_GT(upper->GetRootTransform().translation[0] - lower->GetRootTransform().translation[0], -0.9f) << x;
        scene->DestroyActor(upper->GetHandle());
        scene->DestroyActor(lower->GetHandle());
    }
}

}  // namespace
}  // namespace tavik::sample_weight_cap_test
