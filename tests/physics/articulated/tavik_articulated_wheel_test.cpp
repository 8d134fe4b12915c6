// A wheel on one joint to the world (revolute, spherical or free), without gravity, friction or
// contact, set spinning about a principal axis: where a step carries its turn (at most a right
// angle a stage) the wheel keeps the rate the closed form keeps, less backward Euler's own loss, and
// its joint velocity reads that rate back (not the sine of the turn), with or without a joint
// inertia; past it every step says so, and the rate never grows.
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
    ArticulatedJointType type = ArticulatedJointType::Revolute;
    float jointInertia = 0;  // kg m^2, 0: none
};

// The joint's DoFs: the angular ones last, z the last of them.
int DofsOf(ArticulatedJointType type) {
    return type == ArticulatedJointType::Free ? 6 : type == ArticulatedJointType::Spherical ? 3 : 1;
}

constexpr int kSteps = 20;

void CheckWheel(const WheelCase& c) {
    SCOPED_TRACE(testing::Message() << c.rate << " rad/s at h = " << c.h << ", joint type " << int(c.type)
                                    << ", joint inertia " << c.jointInertia);
    const int dofs = DofsOf(c.type);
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
    params.joints[0].type = c.type;
    params.joints[0].axis = {0, 0, 1};
    if (c.jointInertia > 0) params.joints[0].inertia = c.jointInertia;
    Actor* wheel = scene.CreateArticulatedActor(params, error);
    ASSERT_TRUE(wheel != nullptr && error.IsOK()) << error.message;
    float set[6] = {0, 0, 0, 0, 0, 0};
    set[dofs - 1] = c.rate;
    wheel->SetArticulatedJointVelocities(Span<const float>(set, size_t(dofs)), error);
    double turn = double(c.rate) * c.h;
    for (int s = 0; s < kSteps; ++s) {
        SCOPED_TRACE(testing::Message() << "step " << s);
        scene.Step(c.h);
        float read[6] = {0, 0, 0, 0, 0, 0};
        wheel->GetArticulatedJointVelocities(Span<float>(read, size_t(dofs)), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        double speed = 0;
        for (int k = 0; k < dofs; ++k) speed += double(read[k]) * read[k];
        speed = std::sqrt(speed);
        // a wheel that nothing drives never speeds up (nor comes back reversed)
        ASSERT_TRUE(std::isfinite(speed));
        ASSERT_LE(speed, c.rate * 1.001f);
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
        EXPECT_NEAR(read[dofs - 1] * c.h, turn, 1e-3 * turn + 1e-6);
        EXPECT_LE(speed - std::abs(read[dofs - 1]), 1e-6 * c.rate);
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
    for (ArticulatedJointType type :
         {ArticulatedJointType::Revolute, ArticulatedJointType::Spherical, ArticulatedJointType::Free}) {
        const WheelCase cases[] = {{1, 0.01f, type}, {10, 0.01f, type}, {100, 0.01f, type}, {150, 0.01f, type}};
        for (const WheelCase& c : cases) CheckWheel(c);
        // a ball or free joint's own inertia turns as the link does (read as a sine, a ball joint
        // set at 100 rad/s turned a right angle in its first step); a hinge's is one coordinate's,
        // which backward Euler carries without the turn's loss
        if (type != ArticulatedJointType::Revolute)
            for (const float rate : {10.0f, 100.0f}) CheckWheel({rate, 0.01f, type, 2.0f});
    }
}

}  // namespace tavik_articulated_wheel_test
}  // namespace tavik
