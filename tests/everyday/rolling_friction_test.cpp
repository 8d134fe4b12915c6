// A ball rolling fast on the ground keeps its friction (its contact patch, taken in from above the
// contact zone each step, held at its first-order counterpart) and rolls at 5/7 g sin, nothing
// told; spun fast while it slides it rolls on at its angular momentum. On a rigid box, whose
// contacts keep their body points, past its friction it is told; a box tumbling over its edges
// is not.
#include "scenes/everyday_world.h"
#include "support/log_capture.h"

#include <tavik/actor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik::everyday {
namespace {

int RollingWarnings(const test::LogCapture& log) {
    int told = 0;
    for (const std::string& text : log.Texts(LogChannel::Warning))
        if (text.find("faster than its friction holds") != std::string::npos) ++told;
    return told;
}

TEST(RollingFriction, ABallRollingFastKeepsItsFrictionAndIsNotTold) {
    // down 25 degrees, a 0.1 m ball: 0.1, 0.2 and 0.3 rad a step, where friction's lagged force at
    // each contact's own body point let go from about 0.24
    for (const double speed : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << speed << " m/s");
        test::LogCapture log;
        World w("rolling");
        const double slope = 25 * kPi / 180;
        w.SetSlope(slope);
        w.Ground(0.5);
        Actor* ball = w.Body(w.BallShape(0.1f), {0, 0.0995f, 0}, 0, 0.5);
        ASSERT_NE(ball, nullptr);
        Error error;
        experimental::EnableNewtonEulerInertia(ball, true, error);
        ball->SetVelocity({float(speed), 0, 0}, {0, 0, float(-speed / 0.1)}, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        w.Run(60, kStep);
        const double rolling = 5.0 / 7 * kGravity * std::sin(slope);
        const double a = (ball->GetLinearVelocity(error)[0] - speed) / 0.6;
        EXPECT_NEAR(a, rolling, 0.05 * rolling);
        EXPECT_EQ(RollingWarnings(log), 0);
        EXPECT_LT(w.steps.notConverged, 6);
    }
}

// On a heavy box lying on the ground the contacts keep their body points, and past about 0.24 rad
// a step friction lets go: the ball is told, and its steps end NotConverged (down 20 degrees, the
// box held by its own friction, mu 0.5 > tan 20; set rolling at 3 m/s, 0.3 rad a step).
TEST(RollingFriction, ABallRollingPastItsFrictionOnARigidBoxIsTold) {
    test::LogCapture log;
    World w("rolling on a box");
    w.SetSlope(20 * kPi / 180);
    w.Ground(0.5);
    ASSERT_NE(w.Body(w.BoxShape({6, 0.2f, 2}), {2.5f, 0.1f, 0}, 2000, 0.5), nullptr);
    Actor* ball = w.Body(w.BallShape(0.1f), {0, 0.2995f, 0}, 0, 0.5);
    ASSERT_NE(ball, nullptr);
    Error error;
    experimental::EnableNewtonEulerInertia(ball, true, error);
    w.Run(20, kStep);
    ball->SetVelocity({3, 0, 0}, {0, 0, -30}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    w.steps = {};
    w.Run(60, kStep);
    EXPECT_EQ(RollingWarnings(log), 1);
    EXPECT_GE(w.steps.notConverged, 40);
}

// Spun back or forward fast while sliding (0.3 to 0.6 rad a step), a ball's friction holds mu N
// at its contact until it rolls: its angular momentum about the contact is kept, so it rolls on at
// v = (v0 c + I w0 / m) / (c + I / (m c)), c the height of its centre, w0 its forward spin (its
// facets and its penalty depth, as in the table's rolling rows, within 5%).
TEST(RollingFriction, ABallSpunFastWhileSlidingRollsOnAtItsAngularMomentum) {
    for (const double spin : {-30.0, 60.0}) {
        SCOPED_TRACE(testing::Message() << spin << " rad/s forward");
        World w("spun");
        w.Ground(0.5);
        Actor* ball = w.Body(w.BallShape(0.1f), {0, 0.0995f, 0}, 0, 0.5);
        ASSERT_NE(ball, nullptr);
        Error error;
        experimental::EnableNewtonEulerInertia(ball, true, error);
        w.Run(5, kStep);
        const double v0 = 3;
        ball->SetVelocity({float(v0), 0, 0}, {0, 0, float(-spin)}, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        w.Run(100, kStep);
        const double c = ball->GetRootTransform().translation[1];
        const double share = ball->GetMomentOfInertia(error)[5] / ball->GetMass(error);
        const double expected = (v0 * c + share * spin) / (c + share / c);
        const double v = ball->GetLinearVelocity(error)[0];
        EXPECT_NEAR(v, expected, 0.05 * expected);
        // and it rolls: its contact on the ground at rest
        EXPECT_NEAR(v, -c * ball->GetAngularVelocity(error)[2], 0.01 * std::abs(v));
    }
}

TEST(RollingFriction, ABoxTumblingOverItsEdgesIsNotTold) {
    test::LogCapture log;
    World w("tumbling");
    w.Ground(0.5);
    Actor* box = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), {0, 0.0995f, 0}, 1.0, 0.5);
    ASSERT_NE(box, nullptr);
    w.Run(10, kStep);
    Error error;
    box->SetVelocity({3, 0, 0}, {0, 0, -20}, error);
    w.Run(200, kStep);
    EXPECT_GT(box->GetRootTransform().translation[0], 0.5f);
    EXPECT_EQ(RollingWarnings(log), 0);
}

}  // namespace
}  // namespace tavik::everyday
