// Steps of changing size: a step ends on the sine of its turn over its own h, so the next step, of
// another h, reads that velocity as a turn at its rate, not as the sine over the new h. A spin
// under Newton-Euler inertia, which keeps a free spin about a principal axis, keeps it whatever the
// sizes: before, at 50 rad/s on steps alternating 15 and 5 ms it lost 8.3% of its rate in 1 s, and
// on steps drawn from 4 to 20 ms it gained 1.8%, every step Converged.
#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <scene/tavik_scene.h>
#include <step/tavik_rigid_batch.h>

#include <support/context_fixtures.h>
#include <support/cube_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tavik {
namespace step_size_change_test {

enum class Body { Batch, PerIsland, FreeJoint, Revolute };

std::vector<double> Sizes(bool drawn) {
    std::vector<double> sizes;
    std::mt19937 draw(5);
    std::uniform_real_distribution<double> size(0.004, 0.02);
    for (int i = 0; i < 100; ++i) sizes.push_back(drawn ? size(draw) : (i % 2 ? 0.005 : 0.015));
    return sizes;
}

// The spinner about z: a rigid box, or one link on a free or revolute joint.
Actor* Spinner(Context& context, Scene& scene, Body body, float rate, Error& error) {
    const ShapeHandle shape = test::CubeMesh(context, 0.2f, error);
    Actor* actor = nullptr;
    if (body == Body::Batch || body == Body::PerIsland) {
        rigid_batch::SetPerIslandSolve(static_cast<SceneImpl&>(scene).GetRegistry(), body == Body::PerIsland);
        RigidActorParams box;
        box.shape = shape;
        box.density = 125;
        box.worldFromLocal.translation = {0, 1, 0};
        actor = scene.CreateRigidActor(box, error);
        if (actor != nullptr) actor->SetVelocity({0, 0, 0}, {0, 0, rate}, error);
    } else {
        ArticulatedActorParams params;
        params.links.resize(1);
        params.links[0].shape = shape;
        params.links[0].mass = 1;
        params.joints.resize(1);
        params.joints[0].type = body == Body::FreeJoint ? ArticulatedJointType::Free : ArticulatedJointType::Revolute;
        params.joints[0].axis = {0, 0, 1};
        params.worldFromRoot.translation = {0, 1, 0};
        actor = scene.CreateArticulatedActor(params, error);
        if (actor != nullptr) {
            std::vector<float> v(size_t(actor->GetNumDofs()), 0.0f);
            v.back() = rate;
            actor->SetArticulatedJointVelocities(v, error);
        }
    }
    if (actor != nullptr) experimental::EnableNewtonEulerInertia(actor, true, error);
    return actor;
}

double RateAboutZ(Actor& actor, Body body, Error& error) {
    if (body == Body::Batch || body == Body::PerIsland) return actor.GetAngularVelocity(error)[2];
    std::vector<float> v(size_t(actor.GetNumDofs()), 0.0f);
    actor.GetArticulatedJointVelocities(v, error);
    return v.back();
}

Quaternion Orientation(Actor& actor, Body body, Error& error) {
    if (body == Body::Batch || body == Body::PerIsland) return actor.GetRootTransform().rotation;
    TransformRT link[1];
    actor.GetLinkTransforms(link, error);
    return link[0].rotation;
}

TEST(StepSizeChange, ASpinKeepsItsRateAndTurnsAtItOverStepsOfChangingSize) {
    Context* context = CreateContext(0);
    for (const Body body : {Body::Batch, Body::PerIsland, Body::FreeJoint, Body::Revolute})
        for (const bool drawn : {false, true})
            for (const float rate : {10.0f, 50.0f}) {
                SCOPED_TRACE(testing::Message() << "body " << int(body) << (drawn ? ", drawn" : ", alternating")
                                                << " steps, " << rate << " rad/s");
                Scene* scene = context->CreateScene("sizes");
                scene->SetGravity({0, 0, 0});
                Error error;
                Actor* actor = Spinner(*context, *scene, body, rate, error);
                ASSERT_TRUE(actor != nullptr && error.IsOK()) << error.message;
                double time = 0;
                int converged = 0;
                for (const double h : Sizes(drawn)) {
                    scene->Step(h);
                    time += h;
                    converged += scene->GetSolverStats().convergenceStatus == ConvergenceStatus::Converged;
                }
                EXPECT_EQ(converged, 100);
                // float rounding of each carry leaves 1.2e-4 at most here; the sine read over the
                // new step's h was 1.7e-3 to 8.3e-2 off
                EXPECT_NEAR(RateAboutZ(*actor, body, error) / rate, 1, 5e-4);
                // the turn about z, against rate x time (60 rad at most here)
                const Quaternion q = Orientation(*actor, body, error);
                const double expected = double(rate) * time;
                const double off = std::remainder(2 * std::atan2(double(q.z), double(q.w)) - expected, 2 * M_PI);
                EXPECT_LT(std::abs(off), 5e-4 * expected);
                EXPECT_TRUE(error.IsOK()) << error.message;
                context->DestroyScene(scene);
            }
    DestroyContext(context);
}

// A rate set just before a step of another size is a turn at that rate over that step: carried as
// if the last step had ended on it, a link's was read over the last step's size.
TEST(StepSizeChange, ARateSetBeforeAStepOfAnotherSizeTurnsTheBodyAtIt) {
    Context* context = CreateContext(0);
    for (const Body body : {Body::Batch, Body::PerIsland, Body::FreeJoint, Body::Revolute}) {
        SCOPED_TRACE(testing::Message() << "body " << int(body));
        Scene* scene = context->CreateScene("set");
        scene->SetGravity({0, 0, 0});
        Error error;
        Actor* actor = Spinner(*context, *scene, body, 10, error);
        ASSERT_TRUE(actor != nullptr && error.IsOK()) << error.message;
        for (int i = 0; i < 10; ++i) scene->Step(0.01);
        if (body == Body::Batch || body == Body::PerIsland) {
            actor->SetVelocity({0, 0, 0}, {0, 0, 50}, error);
        } else {
            std::vector<float> v(size_t(actor->GetNumDofs()), 0.0f);
            v.back() = 50;
            actor->SetArticulatedJointVelocities(v, error);
        }
        const Quaternion before = Orientation(*actor, body, error);
        scene->Step(0.005);
        const Quaternion after = Orientation(*actor, body, error);
        const double turn = 2 * std::atan2(double(after.z), double(after.w)) - 2 * std::atan2(double(before.z), double(before.w));
        EXPECT_NEAR(turn, 50 * 0.005, 1e-4);
        EXPECT_NEAR(RateAboutZ(*actor, body, error) / 50, 1, 1e-4);
        EXPECT_TRUE(error.IsOK()) << error.message;
        context->DestroyScene(scene);
    }
    DestroyContext(context);
}

// Backward Euler's own loss of a spin goes on over steps of changing size: steps 1% apart lose what
// steps of their mean size lose. Carried as a rate set from outside, each step turned at its rate
// whole and the spin lost nothing (1.0 of its rate after 1 s, 0.58 on equal steps).
TEST(StepSizeChange, BackwardEulersLossOfASpinGoesOnOverStepsOfChangingSize) {
    Context* context = CreateContext(0);
    double read[2] = {0, 0};
    for (const bool jittered : {false, true}) {
        Scene* scene = context->CreateScene("loss");
        scene->SetGravity({0, 0, 0});
        Error error;
        RigidActorParams box;
        box.shape = test::CubeMesh(*context, 0.2f, error);
        box.density = 125;
        Actor* actor = scene->CreateRigidActor(box, error);
        ASSERT_TRUE(actor != nullptr && error.IsOK()) << error.message;
        actor->SetVelocity({0, 0, 0}, {0, 0, 10}, error);
        for (int i = 0; i < 100; ++i) scene->Step(jittered ? (i % 2 ? 0.0099 : 0.0101) : 0.01);
        read[jittered] = actor->GetAngularVelocity(error)[2] / 10;
        context->DestroyScene(scene);
    }
    EXPECT_LT(read[0], 0.6);
    EXPECT_NEAR(read[1], read[0], 1e-3 * read[0]);
    DestroyContext(context);
}

}  // namespace step_size_change_test
}  // namespace tavik
