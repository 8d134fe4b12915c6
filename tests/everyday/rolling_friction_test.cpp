// A body rolling faster than its friction holds (its contact patch taken in from above the contact
// zone each step) is told, its steps NotConverged; one rolling within it, or a box tumbling over
// its edges, is not.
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

TEST(RollingFriction, ABallRollingPastItsFrictionIsToldAndOneWithinItIsNot) {
    struct Case {
        double speed;  // m/s, down 25 degrees, a 0.1 m ball: 0.1 and 0.3 rad a step
        bool told;
    };
    for (const Case c : {Case{1, false}, Case{3, true}}) {
        SCOPED_TRACE(testing::Message() << c.speed << " m/s");
        test::LogCapture log;
        World w("rolling");
        w.SetSlope(25 * kPi / 180);
        w.Ground(0.5);
        Actor* ball = w.Body(w.BallShape(0.1f), {0, 0.0995f, 0}, 0, 0.5);
        ASSERT_NE(ball, nullptr);
        Error error;
        experimental::EnableNewtonEulerInertia(ball, true, error);
        ball->SetVelocity({float(c.speed), 0, 0}, {0, 0, float(-c.speed / 0.1)}, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        w.Run(60, kStep);
        EXPECT_EQ(RollingWarnings(log), c.told ? 1 : 0);
        // from its third step running on, most of its steps end NotConverged
        if (c.told) EXPECT_GE(w.steps.notConverged, 40);
        if (!c.told) EXPECT_LT(w.steps.notConverged, 40);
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
