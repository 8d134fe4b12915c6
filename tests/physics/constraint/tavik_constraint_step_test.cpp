// Constraints through the step, gravity on: bodies hung by a pivot or a joint settle, fall or swing
// as the closed forms of the penalty and of backward Euler say.
#include <tavik/constraint.h>
#include <tavik/query.h>

#include <support/assert_capture.h>
#include <support/constraint_scenes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik::tavik_constraint_step_test {

using V3 = NdArray<float, 3>;
constexpr float kG = 9.8f;

class ConstraintStep : public test::ConstraintScene {
protected:
    void SetUp() override {
        ConstraintScene::SetUp();
        SolverParams solver = scene->GetSolverParams();
        solver.integrationMethod = IntegrationMethod::BackwardEuler;
        solver.nonLinearSolver.absTol = 1e-6f;
        solver.nonLinearSolver.maxIter = 20;
        Error error;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }

    // the world position of the centre of mass; a static body's root position
    static V3 Position(const Actor* actor) {
        Error error;
        const V3 p = actor->GetCenterOfMassTransform(error).translation;
        return error.IsOK() ? p : actor->GetRootTransform().translation;
    }

    // A 0.1 m cube of mass `mass` at `at`.
    Actor* Body(const V3& at, float mass = 1.0f) { return Cube(at, false, 0.05f, {}, mass / 1e-3f); }

    // The times of the upward zero crossings of x − x0 and the largest |x − x0| before each.
    struct Swing {
        std::vector<double> crossings;
        std::vector<double> peaks;
    };
    Swing Run(const Actor* bob, double x0, int steps, double h) {
        Swing swing;
        double previous = Position(bob)[0] - x0, peak = 0;
        for (int n = 1; n <= steps; ++n) {
            scene->Step(h);
            const double x = Position(bob)[0] - x0;
            peak = std::max(peak, std::abs(x));
            if (previous < 0 && x >= 0) {
                swing.crossings.push_back((n - 1) * h + h * (-previous / (x - previous)));
                swing.peaks.push_back(peak);
                peak = 0;
            }
            previous = x;
        }
        return swing;
    }
};

TEST_F(ConstraintStep, ABodyHungAtItsCentreSettlesMgOverKLowAndReportsItsWeight) {
    Actor* body = Body({0, 0, 0});
    RigidPivotPositionConstraintParams pin;
    pin.actor = body->GetHandle();
    pin.stiffness = 1e6f;
    Error error;
    Constraint* constraint = scene->CreateRigidPivotPositionConstraint(pin, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_NE(constraint->RegisterQuery(QueryType::ConstraintForce, error), QueryHandle{});
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int n = 0; n < 200; ++n) scene->Step(0.01);
    const double sag = kG / 1e6;
    EXPECT_NEAR(Position(body)[1], -sag, 0.02 * sag);
    EXPECT_NEAR(Position(body)[0], 0, 0.02 * sag);
    const Span<const float> force = constraint->GetConstraintForce(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(force.size(), 6u);
    const std::vector<float> weight{0, kG, 0, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(force[i], weight[i], 0.02 * kG) << i;
}

// Beyond its saturation the pivot pulls with k·s only: a 200 kg body then falls at g − k·s/m.
TEST_F(ConstraintStep, ABodyBeyondTheSaturationFallsAtGMinusTheCappedForce) {
    const float mass = 200;
    Actor* body = Body({0, 0, 0}, mass);
    RigidPivotPositionConstraintParams pin;
    pin.actor = body->GetHandle();
    pin.stiffness = 1e6f;
    pin.saturation = 0.001f;
    Error error;
    scene->CreateRigidPivotPositionConstraint(pin, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const double h = 0.01;
    std::vector<double> y{Position(body)[1]};
    for (int n = 0; n < 40; ++n) {
        scene->Step(h);
        y.push_back(Position(body)[1]);
    }
    // velocities of the last steps, then their change per step
    const size_t last = y.size() - 1;
    const double v1 = (y[last] - y[last - 1]) / h, v0 = (y[last - 10] - y[last - 11]) / h;
    const double a = (v1 - v0) / (10 * h);
    const double expected = -(kG - 1e6 * 0.001 / mass);
    EXPECT_NEAR(a, expected, 0.01 * std::abs(expected));
}

// A cube of side 0.1 one metre below a pivot, released at 0.1 rad: backward Euler's period and its
// loss of amplitude per period, both for a pin to the world and a joint to a static body.
TEST_F(ConstraintStep, APendulumSwingsWithBackwardEulersPeriodAndDecay) {
    const double h = 0.01, L = 1.0, theta = 0.1;
    const double Ip = 1.0 / 600 + L * L;  // about the pivot, m = 1
    const double omega = std::sqrt(kG * L / Ip);
    const double period = 2 * M_PI / omega * (omega * h / std::atan(omega * h));
    const double decay = std::pow(1 + omega * omega * h * h, -period / (2 * h));
    for (bool toStatic : {false, true}) {
        SCOPED_TRACE(toStatic ? "joint to a static body" : "pin to the world");
        const V3 pivot{toStatic ? 5.0f : 0.0f, 2.0f, 0};
        const float s = float(std::sin(theta)), c = float(std::cos(theta));
        const Quaternion tilt{0, 0, float(std::sin(theta / 2)), float(std::cos(theta / 2))};
        Actor* bob = Cube({pivot[0] + float(L) * s, pivot[1] - float(L) * c, 0}, false, 0.05f, tilt);
        Error error;
        if (toStatic) {
            Actor* anchor = Cube(pivot, true);
            RigidSphericalJointConstraintParams joint;
            joint.actorA = anchor->GetHandle();
            joint.actorB = bob->GetHandle();
            joint.localPosB = {0, float(L), 0};
            scene->CreateRigidSphericalJointConstraint(joint, error);
        } else {
            RigidPivotPositionConstraintParams pin;
            pin.actor = bob->GetHandle();
            pin.localPosition = {0, float(L), 0};
            pin.targetPosition = pivot;
            scene->CreateRigidPivotPositionConstraint(pin, error);
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
        test::AssertCapture capture;
        const Swing swing = Run(bob, pivot[0], int(3.3 * period / h), h);
        EXPECT_TRUE(capture.Messages().empty());
        ASSERT_GE(swing.crossings.size(), 3u);
        const double measured = (swing.crossings[2] - swing.crossings[0]) / 2;
        EXPECT_NEAR(measured, period, 0.01 * period);
        EXPECT_NEAR(swing.peaks[2] / swing.peaks[1], decay, 0.03);
        scene->DestroyActor(bob->GetHandle());
    }
}

// The hang through a joint to a static body: the static body stays out of the compound, the
// cube settles m·g/k below the joint and nothing fails on the way.
TEST_F(ConstraintStep, ACubeHungByAJointToAStaticBodySettles) {
    Actor* anchor = Cube({0, 0.5f, 0}, true);
    Actor* body = Body({0, 0, 0});
    RigidSphericalJointConstraintParams joint;
    joint.actorA = anchor->GetHandle();
    joint.actorB = body->GetHandle();
    joint.localPosA = {0, -0.5f, 0};
    joint.stiffness = 1e5f;
    Error error;
    scene->CreateRigidSphericalJointConstraint(joint, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    test::AssertCapture capture;
    for (int n = 0; n < 200; ++n) scene->Step(0.01);
    EXPECT_TRUE(capture.Messages().empty());
    const double sag = kG / 1e5;
    EXPECT_NEAR(Position(body)[1], -sag, 0.02 * sag);
    EXPECT_NEAR(Position(anchor)[1], 0.5, 1e-7);
}

}  // namespace tavik::tavik_constraint_step_test
