// Steps too small for the positions they move: a step moves a body by whole float units of its
// position, and a motion per step below half of one is lost. A 0.2 m box at rest 1 m from the
// origin falls g dt^2 = 9.8e-10 m in a step of 1e-5 s, below half a unit there (6e-8 m): it never
// moves, and the scene says so once. At 0.1 mm from the origin half a unit is 7.3e-12 m, under 1%
// of that, and the same step moves it; a step of 1e-2 s moves it anywhere near; a box resting on
// the ground is held.
// A free body's velocity keeps what its pose rounded off: 100 m up half a unit (3.8e-6 m) is 39% of
// gravity's pull on a step of 1e-3 s (9.8e-6 m), where the velocity taken from the rounded poses
// alone fell a fifth short; it now gains g dt a step there as anywhere, even while the pose stays.
// Its turn alike: a box turning at 0.02 rad/s turns 2e-6 rad in a step of 1e-4 s, a few float units
// of its quaternion, and read from the rounded quaternions in float its rate was 116% off after 1 s.
#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <scene/tavik_scene.h>
#include <step/tavik_rigid_batch.h>

#include <support/context_fixtures.h>
#include <support/cube_mesh.h>
#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace tavik {
namespace step_resolution_test {

constexpr const char* kStill = "where it began, though nothing holds it";
constexpr const char* kCoarse = "of what gravity adds to its motion in a step";

int Warnings(const test::LogCapture& log, const char* kind) {
    int count = 0;
    for (const std::string& text : log.Texts(LogChannel::Warning)) count += text.find(kind) != std::string::npos;
    return count;
}

TEST(StepResolution, AStepThatLeavesAFreeBodyWhereItWasWarnsOncePerSceneAndItsVelocityGainsGDtAStep) {
    struct Case {
        const char* what;
        float height;  // of the box's centre
        double dt;
        bool ground;
        const char* warning;  // null: none
    };
    const Case cases[] = {{"at 1 m, 1e-5 s", 1.0f, 1e-5, false, kStill},
                          {"at 1 km, 1e-3 s (g dt^2 below half a unit, 3e-5 m)", 1000.0f, 1e-3, false, kStill},
                          {"at 100 m, 1e-3 s (half a unit 39% of g dt^2)", 100.0f, 1e-3, false, nullptr},
                          {"at 10 m, 1e-3 s (4.9%)", 10.0f, 1e-3, false, nullptr},
                          {"at 100 m, 1e-2 s (0.4%)", 100.0f, 1e-2, false, nullptr},
                          {"at 0.1 mm, 1e-5 s", 1e-4f, 1e-5, false, nullptr},
                          {"at 1 m, 1e-2 s", 1.0f, 1e-2, false, nullptr},
                          {"resting on the ground, 1e-5 s", 0.1f, 1e-5, true, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        Context* context = CreateContext(0);
        Error error;
        for (int run = 0; run < 2; ++run) {
            Scene* scene = context->CreateScene("resolution");
            if (c.ground) test::AddGroundPlane(*context, *scene);
            RigidActorParams box;
            box.name = "box";
            box.shape = test::CubeMesh(*context, 0.2f, error);
            box.density = 1000;
            box.worldFromLocal.translation = {0, c.height, 0};
            Actor* actor = scene->CreateRigidActor(box, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
            const TransformRT start = actor->GetRootTransform();
            const int steps = 3;
            for (int step = 0; step < steps; ++step) scene->Step(c.dt);
            const TransformRT end = actor->GetRootTransform();
            const bool same = std::memcmp(&start.translation, &end.translation, sizeof start.translation) == 0;
            if (!c.ground) {
                EXPECT_EQ(same, c.warning == kStill);
                // backward Euler's speed after n steps from rest is g n dt, whether the pose moved or not
                const double speed = -double(actor->GetLinearVelocity(error)[1]), exact = 9.8 * steps * c.dt;
                EXPECT_NEAR(speed / exact, 1, 1e-5) << speed;
            }
            // one warning per scene, however many steps leave it
            for (const char* kind : {kStill, kCoarse}) EXPECT_EQ(Warnings(log, kind), kind == c.warning ? run + 1 : 0);
        }
        if (c.warning != nullptr && !log.Texts(LogChannel::Warning).empty()) {
            const std::string text = log.Texts(LogChannel::Warning).back();
            EXPECT_NE(text.find("Scene 'resolution': "), std::string::npos) << text;
            EXPECT_NE(text.find("actor 'box'"), std::string::npos) << text;
        }
        DestroyContext(context);
    }
}

// A free box in zero gravity turning slowly about its axis keeps its rate and turns rate x t, on
// the eight-lane batch and on the per-island solve, every step Converged. Before, read from the
// rounded quaternions in float, it was 0.9% to 116% off its rate after 1 s at 1e-4 s and 0.07% to
// 1.3% at 1e-3 s; below 0.01 rad/s the step carries no first iterate, above it the Newton step acts
// on a residual of the quaternion's rounding alone.
TEST(StepResolution, ASlowTurnKeepsItsRateAtSmallSteps) {
    struct Case {
        double rate, dt;
    };
    const Case cases[] = {{0.005, 1e-4}, {0.0101, 1e-4}, {0.02, 1e-4}, {0.3, 1e-4}, {0.02, 1e-3}, {0.1, 1e-3}};
    for (const bool perIsland : {false, true}) {
        Context* context = CreateContext(0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.rate) + " rad/s at " + std::to_string(c.dt) +
                         (perIsland ? " per island" : ""));
            Scene* scene = context->CreateScene("turn");
            rigid_batch::SetPerIslandSolve(static_cast<SceneImpl*>(scene)->GetRegistry(), perIsland);
            Error error;
            scene->SetGravity({0, 0, 0});
            RigidActorParams box;
            box.shape = test::CubeMesh(*context, 0.2f, error);
            box.density = 125;
            box.worldFromLocal.translation = {0, 1, 0};
            Actor* actor = scene->CreateRigidActor(box, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
            actor->SetVelocity({0, 0, 0}, {0, float(c.rate), 0}, error);
            const int steps = int(std::lround(0.25 / c.dt));
            int converged = 0;
            for (int step = 0; step < steps; ++step) {
                scene->Step(c.dt);
                converged += scene->GetSolverStats().convergenceStatus == ConvergenceStatus::Converged;
            }
            EXPECT_EQ(converged, steps);
            // the merit form loses (rate dt)^2 / 2 of the rate a step: under 5e-7 here
            EXPECT_NEAR(actor->GetAngularVelocity(error)[1] / c.rate, 1, 2e-6);
            // the pose itself rounds to its quaternion's float units every step, as a position does
            // (1.5e-5 of the turn at most here)
            const Quaternion q = actor->GetRootTransform().rotation;
            const double turned = 2 * std::atan2(double(q.y), double(q.w));
            EXPECT_NEAR(turned / (c.rate * steps * c.dt), 1, 1e-4);
            context->DestroyScene(scene);
        }
        DestroyContext(context);
    }
}

// An articulated link's frame rounds alike, its joint coordinate small or not: a slider whose frame
// hangs 100 m up falls 10% too far in 0.2 s at 1 ms, and the scene names the articulated actor once;
// 2 m up it falls within 0.2% and nothing is said.
TEST(StepResolution, AnArticulatedActorFarFromTheOriginIsNamedOnce) {
    for (const float height : {100.0f, 2.0f}) {
        SCOPED_TRACE(height);
        test::LogCapture log;
        Context* context = CreateContext(0);
        Scene* scene = context->CreateScene("resolution");
        Error error;
        ArticulatedActorParams params;
        params.name = "slider";
        ArticulatedLinkParams link;
        link.shape = test::CubeMesh(*context, 0.1f, error);
        link.mass = 1.0f;
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Prismatic;
        joint.axis = {0, -1, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
        params.worldFromRoot.translation = {0, height, 0};
        Actor* slider = scene->CreateArticulatedActor(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const int steps = 200;
        const double dt = 1e-3;
        for (int step = 0; step < steps; ++step) scene->Step(dt);
        float fallen[1] = {0};
        slider->GetArticulatedPose(fallen, error);
        // backward Euler's fall from rest after n steps: g dt^2 n (n + 1) / 2
        const double off = std::abs(double(fallen[0]) / (9.81 * dt * dt * steps * (steps + 1) / 2) - 1);
        const bool far = height > 10;
        if (far) EXPECT_GT(off, 0.05);
        else EXPECT_LT(off, 0.01);
        EXPECT_EQ(Warnings(log, kCoarse), far ? 1 : 0);
        if (far && !log.Texts(LogChannel::Warning).empty()) {
            const std::string text = log.Texts(LogChannel::Warning).back();
            EXPECT_NE(text.find("articulated actor 'slider' moves 100 m from the origin"), std::string::npos) << text;
        }
        DestroyContext(context);
    }
}

}  // namespace step_resolution_test
}  // namespace tavik
