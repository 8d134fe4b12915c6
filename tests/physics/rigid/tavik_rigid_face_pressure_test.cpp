// A box's flat face presses the ground at its corners, through the public interface alone: spinning
// about the vertical on its face, a box of side a slows at mu g <r> / (a^2 / 6) under every
// boundary element rule and face meshing, <r> the mean distance of its load from the centre, and
// boxes with mu = 1 on a slope raised slowly stand to near their tipping slope atan(b / h) and are
// over before it. Under an even pressure <r> = a (sqrt 2 + asinh 1) / 6, a square's mean distance
// from its centre; a face's corners carry 0.9 of its load 0.97 of the way out to them and its inner
// samples 0.08 at 0.15, which (with the quadrature points' 0.02 at about 0.8 of that mean) makes
// <r> 1.65 times as far out: four bare corners would make it 1.85 times, and a spin may slow at
// most twice as fast as under an even pressure.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/cube_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tavik {
namespace rigid_face_pressure_test {

constexpr float kHalf = 0.1f;
constexpr float kGravity = 9.8f;
constexpr float kPi = 3.14159265f;
constexpr float kCornerSpin = 1.65f;

struct Ground {
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("face pressure");
    ~Ground() { DestroyContext(context); }

    // the static plane y = 0 and a box of base 2 half x 2 half and `aspect` times that high resting
    // on it, both with friction `mu`
    Actor* Box(float mu, int n, ActorBoundaryElementType rule, std::optional<float> mass, std::optional<float> density,
               float half = kHalf, float aspect = 1) {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.contact.coulombFrictionCoefficient = mu;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        scene->CreateRigidActor(ground, error);
        std::vector<float> coordinates;
        std::vector<int> triangles;
        test::CubeMesh(n, half, coordinates, triangles);
        for (size_t i = 1; i < coordinates.size(); i += 3) coordinates[i] *= aspect;
        RigidActorParams box;
        box.contact.coulombFrictionCoefficient = mu;
        box.boundaryElementType = rule;
        box.shape = context->CreateTriMeshShape(coordinates, triangles, error);
        box.mass = mass;
        box.density = density;
        if (mass.has_value()) {
            // the exact inertia, so that the spin reads the contact alone and not the rule's
            // surface integral of the mass properties (coarse under the one-point rule)
            const float I = *mass * 4 * kHalf * kHalf / 6;
            box.centerOfMass = NdArray<float, 3>{0, 0, 0};
            box.momentOfInertia = NdArray<float, 6>{I, 0, 0, I, 0, I};
        }
        // about its resting depth
        box.worldFromLocal.translation = {0, aspect * half - 0.0005f, 0};
        Actor* actor = scene->CreateRigidActor(box, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
};

// The spin's slowing, rad/s^2, of a 1 kg box set turning at 5 rad/s after resting 0.2 s: the mean
// over the steps from below 0.9 to below 0.3 of the start, where the corners slide far faster than
// the friction's fall-off speed.
float SpinSlowing(float mu, int n, ActorBoundaryElementType rule, bool exactInertia = true) {
    Ground ground;
    ground.scene->SetGravity({0, -kGravity, 0});
    Actor* box = exactInertia ? ground.Box(mu, n, rule, 1.0f, std::nullopt) : ground.Box(mu, n, rule, std::nullopt, 125.0f);
    if (box == nullptr) return 0;
    for (int step = 0; step < 20; ++step) ground.scene->Step(0.01);
    constexpr float w0 = 5;
    Error error;
    box->SetVelocity({0, 0, 0}, {0, w0, 0}, error);
    std::vector<float> w{w0};
    for (int step = 0; step < 40 && w.back() > 0.3f * w0; ++step) {
        ground.scene->Step(0.01);
        w.push_back(box->GetAngularVelocity(error)[1]);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    const auto first = [&](float below) {
        return size_t(std::find_if(w.begin(), w.end(), [&](float x) { return x < below * w0; }) - w.begin());
    };
    const size_t a = first(0.9f), b = first(0.3f);
    if (b >= w.size() || b <= a) return (w.front() - w.back()) / (0.01f * float(w.size() - 1));
    return (w[a] - w[b]) / (0.01f * float(b - a));
}

// The friction's part (the slowing less that without friction, backward Euler's own loss of about
// (w h)^2 a step) within 4% of the corners' law, 1.65 times the even pressure's 56.2 rad/s^2 at
// mu = 0.5.
TEST(RigidFacePressureTest, ASpinningBoxSlowsAtTheFrictionTorqueOfItsCorners) {
    const float a = 2 * kHalf, mu = 0.5f;
    const float meanDistance = kCornerSpin * a * (std::sqrt(2.0f) + std::asinh(1.0f)) / 6;
    const float expected = mu * kGravity * meanDistance / (a * a / 6);
    struct Case {
        int n;
        ActorBoundaryElementType rule;
    };
    const Case cases[] = {{1, ActorBoundaryElementType::P1Q1},
                          {1, ActorBoundaryElementType::P1Q3},
                          {1, ActorBoundaryElementType::P1Q6},
                          {1, ActorBoundaryElementType::ExperimentalP1Q16},
                          {4, ActorBoundaryElementType::P1Q3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " x " << c.n << " quads a face, rule " << int(c.rule));
        const float frictionless = SpinSlowing(0, c.n, c.rule);
        EXPECT_LT(frictionless, 0.03f * expected);
        EXPECT_NEAR(SpinSlowing(mu, c.n, c.rule) - frictionless, expected, 0.04f * expected);
    }
}

// The slope (gravity tilted) raised to 38 degrees over 2 s, then by 1 degree a second: the slope
// at which the cube (density 1000, mu = 1) has turned by 5 degrees. Rigid contact tips it at 45;
// the penalty's lean over the lower edge takes a little off that.
TEST(RigidFacePressureTest, AFrictionHeldCubeTipsJustShortOfItsTippingSlope) {
    for (const int n : {1, 4}) {
        SCOPED_TRACE(testing::Message() << n << " x " << n << " quads a face");
        Ground ground;
        Actor* cube = ground.Box(1.0f, n, ActorBoundaryElementType::Default, std::nullopt, 1000.0f);
        ASSERT_NE(cube, nullptr);
        float degrees = 0, lean = 0;
        for (int step = 0; step < 1000 && lean < 5; ++step) {
            degrees = step < 200 ? 38.0f * float(step) / 200 : 38.0f + 0.01f * float(step - 200);
            const float theta = degrees * kPi / 180;
            ground.scene->SetGravity({kGravity * std::sin(theta), -kGravity * std::cos(theta), 0});
            ground.scene->Step(0.01);
            const float w = std::min(1.0f, std::abs(cube->GetRootTransform().rotation.w));
            lean = 2 * std::acos(w) * 180 / kPi;
        }
        EXPECT_GT(degrees, 42.0f);
        EXPECT_LT(degrees, 45.0f);
    }
}

// The slope, degrees, at which a box of base 2 half and `aspect` times that high (density 1000,
// mu = 1) has turned by 3 degrees: the slope raised at 4 degrees a second to 3 short of the rigid
// tipping slope atan(1 / aspect), then by half a degree a second.
float TippingSlope(float half, float aspect, ActorBoundaryElementType rule) {
    Ground ground;
    Actor* box = ground.Box(1.0f, 1, rule, std::nullopt, 1000.0f, half, aspect);
    if (box == nullptr) return 0;
    const float rigid = std::atan(1 / aspect) * 180 / kPi, fast = (rigid - 3) / 4;
    float degrees = 0, lean = 0;
    for (int step = 0; step < 4000 && lean < 3; ++step) {
        const float t = 0.01f * float(step);
        degrees = t < fast ? 4 * t : rigid - 3 + 0.5f * (t - fast);
        const float theta = degrees * kPi / 180;
        ground.scene->SetGravity({kGravity * std::sin(theta), -kGravity * std::cos(theta), 0});
        ground.scene->Step(0.01);
        lean = 2 * std::acos(std::min(1.0f, std::abs(box->GetRootTransform().rotation.w))) * 180 / kPi;
    }
    return degrees;
}

// Under every boundary element rule, boxes of a 0.3 m base tip within 10% short of atan(b / h),
// the penalty's depth under the lower edge leaning them over it first: the cube at 98% of it, 1:3
// and 1:5 at 96-97% (on a 0.2 m base 97%, 95% and 94%: the taller lean more against a narrower
// base). A box's spin, its inertia from its density and surface, slows at the corners' law (0.5% to
// 1% under it).
TEST(RigidFacePressureTest, BoxesTipShortOfTheirRigidSlopeAndSpinAtTheCornersLawUnderEveryRule) {
    const float a = 2 * kHalf, mu = 0.5f;
    const float law = kCornerSpin * mu * kGravity * a * (std::sqrt(2.0f) + std::asinh(1.0f)) / 6 / (a * a / 6);
    struct Aspect {
        float aspect, least;  // the least share of the rigid slope the box stands to
    };
    const Aspect aspects[] = {{1, 0.97f}, {3, 0.95f}, {5, 0.95f}};
    for (const ActorBoundaryElementType rule :
         {ActorBoundaryElementType::P1Q1, ActorBoundaryElementType::P1Q3, ActorBoundaryElementType::P1Q6,
          ActorBoundaryElementType::ExperimentalP1Q7, ActorBoundaryElementType::ExperimentalP1Q12,
          ActorBoundaryElementType::ExperimentalP1Q16}) {
        SCOPED_TRACE(testing::Message() << "rule " << int(rule));
        for (const Aspect& c : aspects) {
            SCOPED_TRACE(testing::Message() << "aspect 1:" << c.aspect);
            const float rigid = std::atan(1 / c.aspect) * 180 / kPi;
            const float slope = TippingSlope(0.15f, c.aspect, rule);
            EXPECT_GT(slope, c.least * rigid);
            EXPECT_LT(slope, rigid);
        }
        const float slowing = SpinSlowing(mu, 1, rule, false) - SpinSlowing(0, 1, rule, false);
        EXPECT_NEAR(slowing, law, 0.05f * law);
    }
}

}  // namespace rigid_face_pressure_test
}  // namespace tavik
