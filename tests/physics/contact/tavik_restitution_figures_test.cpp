// The bounce the implicit step leaves of a calibrated restitution, the figures contact_params.h
// gives: a 0.2 m box of 1 kg dropped flat from 1 m onto a plane, both with the damping that
// CalibrateNormalViscousDampingCoefficient gives for e at the free-fall speed sqrt(2 g 1 m) (none
// for e = 1), measured as its fastest upward speed after the impact over its fastest downward
// speed before it. The step's numerical damping takes most of the bounce at dt = 0.01 s and less
// as dt shrinks; each figure is held to 5%.
#include <tavik/actor.h>
#include <tavik/contact_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/cube_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {
namespace restitution_figures_test {

constexpr float kHalf = 0.1f;
constexpr float kGravity = 9.8f;

// rebound speed over impact speed of the drop at step `dt` for restitution `e`
float Bounce(double dt, float e) {
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("drop");
    scene->SetGravity({0, -kGravity, 0});
    Error error;
    ContactParams contact;
    if (e < 1)
        contact.normalViscousDampingCoefficient =
            experimental::CalibrateNormalViscousDampingCoefficient(e, std::sqrt(2 * kGravity * 1.0f), error);
    RigidActorParams ground;
    ground.isStatic = true;
    ground.contact = contact;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    std::vector<float> coordinates;
    std::vector<int> triangles;
    test::CubeMesh(1, kHalf, coordinates, triangles);
    RigidActorParams params;
    params.contact = contact;
    params.mass = 1.0f;
    params.shape = context->CreateTriMeshShape(coordinates, triangles, error);
    params.worldFromLocal.translation = {0, kHalf + 1.0f, 0};
    Actor* box = scene->CreateRigidActor(params, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    float impact = 0, rebound = 0;
    bool rising = false;
    const int steps = int(std::lround(1.2 / dt));
    for (int step = 0; step < steps && box != nullptr && error.IsOK(); ++step) {
        scene->Step(dt);
        const float v = box->GetLinearVelocity(error)[1];
        rising = rising || v > 0;
        if (rising) rebound = std::max(rebound, v);
        else impact = std::max(impact, -v);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    DestroyContext(context);
    return impact > 0 ? rebound / impact : 0;
}

TEST(RestitutionFiguresTest, ADroppedBoxBouncesAsTheHeaderSays) {
    struct Case {
        double dt;
        float e;
        float bounce;
    };
    const Case cases[] = {{0.01, 0.5f, 0.018f}, {0.001, 0.5f, 0.139f}, {2e-4, 0.5f, 0.331f},
                          {0.01, 1.0f, 0.020f}, {0.001, 1.0f, 0.179f}, {2e-4, 1.0f, 0.541f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dt " << c.dt << ", e " << c.e);
        EXPECT_NEAR(Bounce(c.dt, c.e), c.bounce, 0.05f * c.bounce);
    }
}

}  // namespace restitution_figures_test
}  // namespace tavik
