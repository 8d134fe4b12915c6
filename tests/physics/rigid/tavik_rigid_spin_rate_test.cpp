// A free plate without gravity or contact, set spinning about its axis of symmetry: where a step
// carries its turn (at most a right angle a stage) it turns at the rate set, less backward Euler's
// own loss; past it every such step says so, and the rate never grows.
#include "support/closed_meshes.h"
#include "support/context_fixtures.h"
#include "support/log_capture.h"
#include "support/spinning_plate.h"

#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace tavik {
namespace tavik_rigid_spin_rate_test {

struct SpinCase {
    float rate;  // rad/s
    float h;     // s
};

constexpr int kSteps = 20;

void CheckSpin(const SpinCase& c) {
    SCOPED_TRACE(testing::Message() << c.rate << " rad/s at h = " << c.h);
    const bool carried = test::StepCarries(c.rate, c.h);
    test::LogCapture log;
    test::ContextOwner owner(0);
    Scene& scene = *owner.context->CreateScene("spins");
    scene.SetGravity({0, 0, 0});
    Error error;
    RigidActorParams params;
    params.name = "plate";
    params.shape = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({test::kPlateHalf[0], test::kPlateHalf[1], test::kPlateHalf[2]})));
    Actor* plate = scene.CreateRigidActor(params, error);
    ASSERT_TRUE(plate != nullptr && error.IsOK()) << error.message;
    plate->SetVelocity({0, 0, 0}, {0, 0, c.rate}, error);
    double turn = double(c.rate) * c.h;
    double angle = 0;  // about z, unwrapped
    for (int s = 0; s < kSteps; ++s) {
        SCOPED_TRACE(testing::Message() << "step " << s);
        scene.Step(c.h);
        const Quaternion q = plate->GetRootTransform().rotation;
        ASSERT_TRUE(error.IsOK()) << error.message;
        // the step's turn about the axis, in (-pi, pi]
        const double now = 2 * std::atan2(double(q.z), double(q.w));
        const double stepTurn = std::remainder(now - angle, 2 * std::numbers::pi);
        angle = now;
        // a body that nothing drives never speeds up
        ASSERT_TRUE(std::isfinite(stepTurn));
        ASSERT_LE(std::abs(stepTurn), c.rate * c.h * 1.001);
        if (!carried) {
            if (s == 0) {
                EXPECT_EQ(scene.GetSolverStats().convergenceStatus, ConvergenceStatus::NotConverged);
                EXPECT_EQ(plate->GetConvergenceStatus(), ConvergenceStatus::NotConverged);
            }
            continue;
        }
        EXPECT_EQ(scene.GetSolverStats().convergenceStatus, ConvergenceStatus::Converged);
        // the first step turns at the rate set, each later one by backward Euler's turn after the
        // last: 1e-3 leaves float rounding room, a set rate read as a sine (a right angle a step
        // from 1/h on) or capped is far off
        if (s > 0) turn = test::BackwardEulerTurn(turn);
        EXPECT_NEAR(stepTurn, turn, 1e-3 * turn + 1e-6);
    }
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    if (carried) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        return;
    }
    ASSERT_GE(warnings.size(), 1u);
    char carries[64];
    std::snprintf(carries, sizeof carries, "(%.4g rad/s at this stage)", std::numbers::pi / 2 / c.h);
    int told = 0;
    for (const std::string& text : warnings)
        if (text.find("rigid actor 'plate' turns at") != std::string::npos) {
            ++told;
            EXPECT_NE(text.find(carries), std::string::npos) << text;
        }
    EXPECT_EQ(told, 1);
}

TEST(RigidSpinRate, KeepsItsRateWhereTheStepCarriesItsTurnAndSaysSoWhereNot) {
    const SpinCase cases[] = {{1, 0.01f}, {10, 0.01f}, {100, 0.01f}, {140, 0.01f}, {200, 0.01f}, {300, 0.01f}, {40, 0.05f}};
    for (const SpinCase& c : cases) CheckSpin(c);
}

}  // namespace tavik_rigid_spin_rate_test
}  // namespace tavik
