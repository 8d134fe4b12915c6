// A wheel on one revolute joint to the world, without gravity, friction or contact, set spinning:
// where a step carries its turn (at most a right angle a stage) the wheel keeps the rate the closed
// form keeps, less backward Euler's own loss; past it every step says so, and the rate never grows.
#include "support/closed_meshes.h"
#include "support/context_fixtures.h"
#include "support/log_capture.h"
#include "support/spinning_plate.h"

#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace tavik {
namespace tavik_articulated_wheel_test {

struct WheelCase {
    float rate;  // rad/s
    float h;     // s
};

constexpr int kSteps = 20;

void CheckWheel(const WheelCase& c) {
    SCOPED_TRACE(testing::Message() << c.rate << " rad/s at h = " << c.h);
    const bool carried = test::StepCarries(c.rate, c.h);
    test::LogCapture log;
    test::ContextOwner owner(0);
    Scene& scene = *owner.context->CreateScene("wheels");
    scene.SetGravity({0, 0, 0});
    Error error;
    ArticulatedActorParams params;
    params.name = "wheel";
    params.links.resize(1);
    params.links[0].shape = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({test::kPlateHalf[0], test::kPlateHalf[1], test::kPlateHalf[2]})));
    params.joints.resize(1);
    params.joints[0].type = ArticulatedJointType::Revolute;
    params.joints[0].axis = {0, 0, 1};
    Actor* wheel = scene.CreateArticulatedActor(params, error);
    ASSERT_TRUE(wheel != nullptr && error.IsOK()) << error.message;
    const float set[1] = {c.rate};
    wheel->SetArticulatedJointVelocities(Span<const float>(set, 1), error);
    double turn = double(c.rate) * c.h;
    for (int s = 0; s < kSteps; ++s) {
        SCOPED_TRACE(testing::Message() << "step " << s);
        scene.Step(c.h);
        float rate[1] = {0};
        wheel->GetArticulatedJointVelocities(Span<float>(rate, 1), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // a wheel that nothing drives never speeds up (nor comes back reversed)
        ASSERT_TRUE(std::isfinite(rate[0]));
        ASSERT_LE(std::abs(rate[0]), c.rate * 1.001f);
        if (!carried) {
            if (s == 0) {
                EXPECT_EQ(scene.GetSolverStats().convergenceStatus, ConvergenceStatus::NotConverged);
                EXPECT_EQ(wheel->GetConvergenceStatus(), ConvergenceStatus::NotConverged);
            }
            continue;
        }
        EXPECT_EQ(scene.GetSolverStats().convergenceStatus, ConvergenceStatus::Converged);
        // the first step turns at the rate set (a free spin about a principal axis keeps it),
        // each later one by backward Euler's turn after the last; 1e-3 leaves float rounding
        // of the turn room, a missing or sign-flipped term of the encoded velocity does not
        if (s > 0) turn = test::BackwardEulerTurn(turn);
        EXPECT_NEAR(rate[0] * c.h, turn, 1e-3 * turn + 1e-6);
    }
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    if (carried) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        return;
    }
    ASSERT_EQ(warnings.size(), 1u);
    char carries[64];
    std::snprintf(carries, sizeof carries, "(%.4g rad/s at this stage)", std::numbers::pi / 2 / c.h);
    EXPECT_NE(warnings[0].find("articulated actor 'wheel' turns at"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(carries), std::string::npos) << warnings[0];
}

TEST(ArticulatedWheel, KeepsItsRateWhereTheStepCarriesItsTurnAndSaysSoWhereNot) {
    const WheelCase cases[] = {{1, 0.01f}, {10, 0.01f}, {100, 0.01f}, {150, 0.01f}};
    for (const WheelCase& c : cases) CheckWheel(c);
}

}  // namespace tavik_articulated_wheel_test
}  // namespace tavik
