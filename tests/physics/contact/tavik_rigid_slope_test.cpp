// A 0.2 m cube held on a slope by friction, through the public interface alone: the slope is the
// ground plane under gravity tilted by the slope's angle. A box of half width a and half height h
// with friction mu stays put while tan(slope) < mu and tan(slope) < a / h, and tumbles beyond a / h;
// below mu's limit, a box with less friction slides at g (sin - mu cos).
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/query.h>
#include <tavik/scene.h>

#include <support/cube_mesh.h>
#include <support/penalty_depth.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {
namespace rigid_slope_test {

constexpr float kPi = 3.14159265f;
constexpr float kHalf = 0.1f;
constexpr float kGravity = 9.8f;

struct Outcome {
    float leanDegrees = 0;   // the cube's rotation from its start
    float moved = 0;         // its centre's travel along the slope
    float velocity = 0;      // along the slope at the end
    float acceleration = 0;  // along the slope over the second half
    float height = 0;        // of its centre at the end
    float normalForce = 0;   // of the ground on it, along the ground's normal, at the end
};

// The cube of `n` x `n` quads a face, density 1000, with friction `mu` (the ground's too) placed
// at rest on a slope of `degrees` for `seconds`, at the default settings.
Outcome OnSlope(int n, float mu, float degrees, float seconds) {
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("slope");
    const float theta = degrees * kPi / 180;
    scene->SetGravity({kGravity * std::sin(theta), -kGravity * std::cos(theta), 0});
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.contact.coulombFrictionCoefficient = mu;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    std::vector<float> coordinates;
    std::vector<int> triangles;
    test::CubeMesh(n, kHalf, coordinates, triangles);
    RigidActorParams box;
    box.contact.coulombFrictionCoefficient = mu;
    box.density = 1000.0f;
    box.shape = context->CreateTriMeshShape(coordinates, triangles, error);
    // about its resting depth, so that it lands without sliding
    box.worldFromLocal.translation = {0, kHalf - 0.0005f, 0};
    Actor* cube = scene->CreateRigidActor(box, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    if (cube == nullptr) {
        DestroyContext(context);
        return {};
    }
    cube->RegisterQuery(QueryType::TotalContactForce, error);
    Outcome outcome;
    const int steps = int(std::lround(seconds / 0.01f));
    float halfway = 0;
    for (int step = 0; step < steps && error.IsOK(); ++step) {
        scene->Step(0.01);
        if (step == steps / 2 - 1) halfway = cube->GetLinearVelocity(error)[0];
    }
    const TransformRT pose = cube->GetRootTransform();
    outcome.leanDegrees = 2 * std::acos(std::min(1.0f, std::abs(pose.rotation.w))) * 180 / kPi;
    outcome.moved = std::hypot(pose.translation[0], pose.translation[2]);
    outcome.velocity = cube->GetLinearVelocity(error)[0];
    outcome.acceleration = (outcome.velocity - halfway) / (0.01f * float(steps - steps / 2));
    outcome.height = pose.translation[1];
    outcome.normalForce = cube->GetContactForceWorld(error)[1];
    EXPECT_TRUE(error.IsOK()) << error.message;
    DestroyContext(context);
    return outcome;
}

// The regularized Coulomb friction holds a body on a slope it should hold by creeping at
// v_f (1 - sqrt(1 - tan / mu)), v_f the default fall-off speed 0.01 m/s.
float CreepSpeed(float degrees, float mu) {
    return 0.01f * (1 - std::sqrt(1 - std::tan(degrees * kPi / 180) / mu));
}

// With mu = 1 the cube is held nearly up to its tipping slope of 45 degrees: it leans by less than
// 2 degrees and moves by less than 1 cm beyond its friction's creep in 2 s (the creep alone is 4 mm
// at 20 and 12 mm at 40.5 degrees). Put down at rest on the slope, it rocks over its lower edge as
// the slope's pull sets in, and stands up to 40.5 degrees (on a slope raised slowly, to 42.8).
// Beyond 45 degrees its weight passes outside its lower edge and it turns over; it also slides
// there, and friction mu N = N at the half height meets the edge's lever, so it turns slowly: past
// 10 degrees in 4 s. The same for a cube whose faces are meshed finely,
// whose samples spread over each face.
TEST(RigidSlopeTest, AFrictionHeldCubeStaysPutBelowItsTippingSlopeAndTumblesBeyond) {
    for (const int n : {1, 4})
        for (const float degrees : {20.0f, 30.0f, 35.0f, 40.0f, 40.5f, 50.0f}) {
            SCOPED_TRACE(testing::Message() << n << " x " << n << " quads a face, slope " << degrees);
            const Outcome held = OnSlope(n, 1.0f, degrees, degrees < 45 ? 2.0f : 4.0f);
            if (degrees < 45) {
                EXPECT_LT(held.leanDegrees, 2.0f);
                EXPECT_LT(held.moved, 0.01f + 2 * CreepSpeed(degrees, 1.0f));
                EXPECT_NEAR(held.velocity, CreepSpeed(degrees, 1.0f), 0.1f * CreepSpeed(degrees, 1.0f));
            } else {
                EXPECT_GT(held.leanDegrees, 10.0f);
            }
        }
}

// With mu = 0.5 the cube slides down 35 degrees at g (sin - mu cos) = 1.607 m/s^2 without tipping.
TEST(RigidSlopeTest, ACubeWithLessFrictionSlidesAtTheCoulombAcceleration) {
    const float theta = 35 * kPi / 180;
    const float expected = kGravity * (std::sin(theta) - 0.5f * std::cos(theta));
    for (const int n : {1, 4}) {
        SCOPED_TRACE(testing::Message() << n << " x " << n << " quads a face");
        const Outcome sliding = OnSlope(n, 0.5f, 35, 1.0f);
        EXPECT_NEAR(sliding.acceleration, expected, 0.02f * expected);
        EXPECT_LT(sliding.leanDegrees, 2.0f);
    }
}

// The penalty's resting height on flat ground: the rest depth under m g / A over the bottom face.
float RestingHeight(const ContactParams& contact, float pressure) {
    return float(kHalf + contact.penaltyThresholdDefault - test::PenaltyRestDepth(contact, pressure));
}

// On flat ground the cube rests at the penalty's depth, within 20 um, still (no creep, no lean), the
// ground carrying its weight.
TEST(RigidSlopeTest, OnFlatGroundTheCubeRestsAtThePenaltyDepthCarryingItsWeight) {
    const float mass = 1000 * 8 * kHalf * kHalf * kHalf;
    const float height = RestingHeight(ContactParams{}, mass * kGravity / (4 * kHalf * kHalf));
    for (const int n : {1, 4}) {
        SCOPED_TRACE(testing::Message() << n << " x " << n << " quads a face");
        const Outcome resting = OnSlope(n, 1.0f, 0, 1.0f);
        EXPECT_NEAR(resting.height, height, 2e-5f);
        EXPECT_NEAR(resting.normalForce, mass * kGravity, 1e-3f * mass * kGravity);
        EXPECT_LT(resting.leanDegrees, 0.01f);
        EXPECT_LT(resting.moved, 1e-5f);
        EXPECT_LT(std::abs(resting.velocity), 1e-5f);
    }
}

}  // namespace rigid_slope_test
}  // namespace tavik
