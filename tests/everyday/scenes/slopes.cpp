// Boxes and balls on slopes and on the ground under friction.
#include "slopes.h"

#include "everyday_world.h"

#include <tavik/constraint.h>
#include <tavik/constraint_params.h>

#include <algorithm>
#include <cmath>

namespace tavik::everyday {

namespace {

// Whether the box stands `seconds` on a slope of `radians` (gravity tilted, the ground flat): it
// has not turned past 20 degrees.
bool Stands(double base, double height, double radians, double seconds) {
    World w("tipping");
    // The slope is made by tilting gravity while the ground stays flat, so the box's own rotation
    // is its lean and x points down the slope.
    w.SetSlope(radians);
    // Friction 1 on both ground and box holds up to 45 degrees. For a box of ratio 2, tried at up
    // to 31.9 degrees, it can tip but not slide away first.
    w.Ground(1.0);
    Actor* box = w.Body(w.BoxShape({float(base), float(height), float(base)}), {0, float(height / 2) - 0.0005f, 0}, 0,
                        1.0);
    bool stands = true;
    w.Run(int(std::lround(seconds / kStep)), kStep, [&](int) {
        // Latches: once the box has passed 20 degrees it counts as fallen, even if it tumbles on
        // to an angle that reads below 20 again.
        stands = stands && Degrees(box->GetRootTransform().rotation) < 20;
    });
    return stands;
}

// A 0.2 m box of 1 kg settled on the ground of mu 0.5.
Actor* SettledBox(World& w) {
    w.Ground(0.5);
    Actor* box = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), {0, 0.0995f, 0}, 1.0, 0.5);
    // 20 steps let the contact take up the weight before a caller pushes the box or reads its
    // start position. A null box is handed back for the caller to check.
    if (box != nullptr) w.Run(20, kStep);
    return box;
}

// Pushes `pushed` along x with `force` N for 2 s: the mean acceleration of `watched` along x over
// the last 1.5 s.
double AccelerationPushed(World& w, Actor* pushed, Actor* watched, double force, Error& error) {
    const int32_t dof = 0;
    const float f = float(force);
    // DoF 0 is the translation along x. The force is set once and acts from the first step on.
    pushed->SetExternalForcesOnDofs({&dof, 1}, {&f, 1}, error);
    double v1 = 0;
    w.Run(200, kStep, [&](int step) {
        // Steps count from 0, so 150 of the 200 remain after step 49, the 1.5 s divided by below.
        // The first half second, with its start-up transient, stays out of the mean.
        if (step == 49) v1 = watched->GetLinearVelocity(error)[0];
    });
    return (watched->GetLinearVelocity(error)[0] - v1) / 1.5;
}

}  // namespace

// Searches for the tipping slope by running a fresh world for each trial angle. A rigid box tips
// when the vertical through its centre passes its lower edge, at tan = base / height: ratio 2
// gives 26.6 degrees and a search from 13.3 to 31.9.
Outcome TippingSlope(double base, double ratio) {
    const double rigid = std::atan(1 / ratio);
    // the steepest slope it stands on, bisected between half and 1.2 times the rigid answer
    double lo = 0.5 * rigid, hi = 1.2 * rigid;
    // If the box falls at the low end or stands at the high end, the bracket collapses to that end
    // and the loop is skipped. The result is then 0.5 or 1.2 times the rigid angle, both outside
    // the 10% allowed, so the check fails.
    if (!Stands(base, ratio * base, lo, 3)) hi = lo;
    else if (Stands(base, ratio * base, hi, 3)) lo = hi;
    // Keeps lo as a slope it stands on and hi as one it falls on. Five halvings shrink the bracket
    // from 0.7 to about 0.022 of the rigid angle, well under the tolerance.
    for (int i = 0; i < 5 && hi > lo; ++i) {
        const double mid = 0.5 * (lo + hi);
        (Stands(base, ratio * base, mid, 3) ? lo : hi) = mid;
    }
    Outcome o;
    o.checks = {{"tipping slope off atan(b / h) (deg)", std::abs(0.5 * (lo + hi) - rigid) * 180 / kPi,
                 0.1 * rigid * 180 / kPi}};
    return o;
}

// Lets the cube settle, then compares its travel and acceleration over the watched second with
// what friction 0.5 allows at this angle, and records the largest tilt on the way.
Outcome SmallCubeOnSlope(double side, double degrees) {
    const double theta = degrees * kPi / 180, mu = 0.5;
    World w("small cube on a slope");
    w.SetSlope(theta);
    w.Ground(mu);
    Actor* box = w.Body(w.BoxShape({float(side), float(side), float(side)}), {0, float(side / 2) - 0.0005f, 0}, 0, mu);
    if (box == nullptr) return Refused();
    Error error;
    const int settle = 50, watch = 100;
    // The last argument leaves that many first steps out of w.steps, here the whole settling run,
    // so the convergence share below covers the watched steps alone.
    w.Run(settle, kStep, {}, settle);
    const double x1 = box->GetRootTransform().translation[0], v1 = box->GetLinearVelocity(error)[0];
    double tilt = 0;
    w.Run(watch, kStep, [&](int) { tilt = std::max(tilt, Degrees(box->GetRootTransform().rotation)); });
    const double seconds = watch * kStep;
    const double travel = box->GetRootTransform().translation[0] - x1;
    const double acceleration = (box->GetLinearVelocity(error)[0] - v1) / seconds;
    Outcome o;
    // The tilt allowed is a height difference of 1.1 mm across the face, so it widens as the cube
    // shrinks: 6.3 degrees for a 1 cm side, 3.1 for 2 cm.
    o.checks = {SlopeCheck(theta, mu, travel, acceleration, seconds),
                {"tilt on its face (deg)", tilt, std::atan(0.0011 / side) * 180 / kPi},
                ConvergedCheck("share of its watched steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

// At 35 degrees tan is 0.70, above mu, so the cube keeps gaining speed at about 0.16 g. Besides
// the slide itself, this watches that it does not veer round as it goes.
Outcome SmallCubeSlidingFast(double side, double dt, bool explicitNormals) {
    const double theta = 35 * kPi / 180, mu = 0.5;
    World w("small cube sliding fast");
    if (explicitNormals) {
        // Starts from the scene's current parameters so that the other settings are kept, and
        // changes them before any body or step exists.
        SolverParams params = w.scene->GetSolverParams();
        params.experimentalEval.explicitNormals = true;
        Error error;
        w.scene->SetSolverParams(params, error);
        if (!error.IsOK()) return Refused();
    }
    w.SetSlope(theta);
    w.Ground(mu);
    Actor* box = w.Body(w.BoxShape({float(side), float(side), float(side)}), {0, float(side / 2) - 0.0005f, 0}, 0, mu);
    if (box == nullptr) return Refused();
    Error error;
    // Both spans are fixed in seconds, so the number of steps follows dt: 100 and 300 at 5 ms.
    const int settle = int(std::lround(0.5 / dt)), watch = int(std::lround(1.5 / dt));
    w.Run(settle, dt, {}, settle);
    // Taken after settling, so that a turn made while the contact forms is not counted as veering.
    const Quaternion q1 = box->GetRootTransform().rotation;
    const double x1 = box->GetRootTransform().translation[0], v1 = box->GetLinearVelocity(error)[0];
    double heading = 0;
    w.Run(watch, dt, [&](int) {
        // the turn about the ground's normal: that of the body's x axis within the ground's plane
        const V3 a = Rotate(q1, {1, 0, 0}), b = Rotate(box->GetRootTransform().rotation, {1, 0, 0});
        // The y parts are left out, so a tilt barely enters. The first argument is the cross
        // product's y part, the second the dot product: from (1, 0, 0) to (cos t, 0, -sin t) gives
        // t.
        const double turn = std::atan2(double(a[2]) * b[0] - double(a[0]) * b[2], double(a[0]) * b[0] + double(a[2]) * b[2]);
        heading = std::max(heading, std::abs(turn) * 180 / kPi);
    });
    const double seconds = watch * dt;
    const double travel = box->GetRootTransform().translation[0] - x1;
    const double acceleration = (box->GetLinearVelocity(error)[0] - v1) / seconds;
    Outcome o;
    o.checks = {SlopeCheck(theta, mu, travel, acceleration, seconds),
                {"turn about the ground's normal (deg)", heading, 0.5},
                ConvergedCheck("share of its watched steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome SlideToStop() {
    World w("slide");
    Actor* box = SettledBox(w);
    if (box == nullptr) return Refused();
    Error error;
    const double v0 = 2, x0 = box->GetRootTransform().translation[0];
    // Set only after settling, with the spin zeroed, so the box starts flat and in full contact.
    box->SetVelocity({float(v0), 0, 0}, {0, 0, 0}, error);
    double tilt = 0;
    w.Run(150, kStep, [&](int) { tilt = std::max(tilt, Degrees(box->GetRootTransform().rotation)); });
    // v^2 / (2 mu g) as backward Euler takes it: the speed falls by mu g dt a step, the position
    // moves by the speed at each step's end
    const double a = 0.5 * kGravity, n = std::floor(v0 / (a * kStep));
    const double travel = box->GetRootTransform().translation[0] - x0, expected = kStep * (n * v0 - a * kStep * n * (n + 1) / 2);
    Outcome o;
    o.checks = {{"stopping distance off v^2 / (2 mu g) (share)", std::abs(travel / expected - 1), 0.02},
                {"tilt while sliding (deg)", tilt, std::atan(0.003 / 0.2) * 180 / kPi}};
    o.steps = w.steps;
    return o;
}

// `share` is the push as a fraction of the friction limit mu m g; the box is 1 kg, so no mass
// appears in the force. Below 1 the box may only creep, above 1 it must accelerate.
Outcome Pushed(double share) {
    World w("pushed");
    Actor* box = SettledBox(w);
    if (box == nullptr) return Refused();
    Error error;
    const double x0 = box->GetRootTransform().translation[0];
    const double a = AccelerationPushed(w, box, box, share * 0.5 * kGravity, error);
    Outcome o;
    if (share < 1) {
        // Solves share = 1 - (1 - v / 0.01)^2 for the creep speed v: a share of 0.75 gives 5 mm/s,
        // so 1 cm over the 2 s of pushing. Only travel beyond that counts against it.
        const double creep = 0.01 * (1 - std::sqrt(1 - share));
        o.checks = {{"travel beyond the falloff's creep (m)",
                     std::max(0.0, box->GetRootTransform().translation[0] - x0 - creep * 2.0), 0.1 * creep * 2.0}};
    } else {
        const double expected = (share - 1) * 0.5 * kGravity;
        o.checks = {{"acceleration off (F - mu m g) / m (share)", std::abs(a / expected - 1), 0.02}};
    }
    o.steps = w.steps;
    return o;
}

// The force goes on one box and the acceleration is read from the other, so it has to pass through
// the contact between them. With both masses and both frictions in the sum, the pair accelerates
// as one box would: share 2 gives 0.5 g.
Outcome PushesABox(double share) {
    World w("pushes a box");
    w.Ground(0.5);
    Actor* pusher = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), {0, 0.0995f, 0}, 1.0, 0.5);
    // Leaves a 0.5 mm gap between the boxes, which closes early in the push, before the measured
    // span begins.
    Actor* pushed = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), {0.2005f, 0.0995f, 0}, 1.0, 0.5);
    if (pusher == nullptr || pushed == nullptr) return Refused();
    w.Run(20, kStep);
    Error error;
    const double a = AccelerationPushed(w, pusher, pushed, share * 0.5 * kGravity * 2, error);
    const double expected = (share - 1) * 0.5 * kGravity;
    if (!error.IsOK()) return Refused();
    Outcome o;
    o.checks = {{"acceleration off (F - mu (m1 + m2) g) / (m1 + m2) (share)", std::abs(a / expected - 1), 0.02}};
    o.steps = w.steps;
    return o;
}

Outcome Dragged(double speed) {
    World w("dragged");
    Actor* box = SettledBox(w);
    if (box == nullptr) return Refused();
    Error error;
    RigidPivotPositionConstraintParams pin;
    pin.actor = box->GetHandle();
    // The target starts at the settled centre, so the pivot begins without a pull and neither
    // lifts the box nor presses it down.
    pin.targetPosition = box->GetRootTransform().translation;
    Constraint* pivot = w.scene->CreateRigidPivotPositionConstraint(pin, error);
    if (pivot == nullptr) return Refused();
    NdArray<float, 3> target = pin.targetPosition;
    // a second to take up the pull, then a second counted
    w.Run(200, kStep, [&](int) {
        // The target moves on a little each step and the box lags until the pull matches friction;
        // from then on it should keep the target's speed.
        target[0] += float(speed * kStep);
        pivot->SetTargetPosition(target, error);
    }, 100);
    const double v = box->GetLinearVelocity(error)[0];
    if (!error.IsOK()) return Refused();
    Outcome o;
    o.checks = {{"speed off the target's (share)", std::abs(v / speed - 1), 0.02},
                ConvergedCheck("share of its steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

// The upper box is driven only by friction from the lower, so it cannot exceed 0.6 g. The force
// decides whether the two move together or the lower slides out from under it.
Outcome BoxOnBoxPushed(double force, float x) {
    World w("box on box");
    w.Ground(0.2);
    // long enough that the upper, slipping back along it, stays on it
    Actor* lower = w.Body(w.BoxShape({2.0f, 0.2f, 0.4f}), {0, 0.0995f, 0}, 4.0, 0.2);
    // sqrt(1.8 x 0.2) = 0.6 between the two
    Actor* upper = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), {x, 0.2985f, 0}, 1.0, 1.8);
    w.Run(30, kStep);
    Error error;
    const int32_t dof = 0;
    const float f = float(force);
    lower->SetExternalForcesOnDofs({&dof, 1}, {&f, 1}, error);
    double lower1 = 0, upper1 = 0, rise = 0, turn = 0;
    // Read after settling, since the upper box starts 1 mm into the lower one's top face.
    const double rest = upper->GetRootTransform().translation[1];
    w.Run(70, kStep, [&](int step) {
        if (step == 19) lower1 = lower->GetLinearVelocity(error)[0], upper1 = upper->GetLinearVelocity(error)[0];
        const TransformRT pose = upper->GetRootTransform();
        rise = std::max(rise, std::abs(pose.translation[1] - rest));
        // For a turn about the vertical the quaternion's y is the sine of half the angle.
        turn = std::max(turn, 2 * std::asin(std::abs(double(pose.rotation.y))) * 180 / kPi);
    });
    const double aLower = (lower->GetLinearVelocity(error)[0] - lower1) / 0.5;
    const double aUpper = (upper->GetLinearVelocity(error)[0] - upper1) / 0.5;
    const double together = (force - 0.2 * 5 * kGravity) / 5;
    Outcome o;
    // The two part above a force of about 4 g, some 39 N. At 20 N they share about 2.0 m/s^2; at
    // 50 N the lower takes about 8.6 and the upper 5.9.
    if (0.6 * kGravity >= together) {
        o.checks = {{"lower's acceleration off together (share)", std::abs(aLower / together - 1), 0.02},
                    {"upper's acceleration off together (share)", std::abs(aUpper / together - 1), 0.02}};
    } else {
        // The ground still carries all 5 kg, while the upper box now drags back on the lower with
        // its full sliding friction.
        const double slipping = (force - 0.2 * 5 * kGravity - 0.6 * kGravity) / 4;
        o.checks = {{"lower's acceleration off (F - 0.2 (5 kg) g - 0.6 (1 kg) g) / 4 kg (share)",
                     std::abs(aLower / slipping - 1), 0.02},
                    {"upper's acceleration off 0.6 g (share)", std::abs(aUpper / (0.6 * kGravity) - 1), 0.02}};
    }
    // a box sliding on a flat face stays on it, within the penalty's give, and slides straight
    o.checks.push_back({"upper's height off its resting height (m)", rise, 0.001});
    o.checks.push_back({"upper's turn about the vertical (deg)", turn, 0.5});
    o.steps = w.steps;
    return o;
}

Outcome BallOnSlope(double mu) {
    const double theta = 25 * kPi / 180, r = 0.1;
    World w("ball");
    w.SetSlope(theta);
    w.Ground(mu);
    Actor* ball = w.Body(w.BallShape(float(r)), {0, float(r) - 0.0005f, 0}, 0, mu);
    Error error;
    experimental::EnableNewtonEulerInertia(ball, true, error);
    double v1 = 0, w1 = 0;
    w.Run(100, kStep, [&](int step) {
        // Rolling down towards +x is a turn about -z, hence the sign. The 70 steps left after step
        // 29 are the 0.7 s below.
        if (step == 29) v1 = ball->GetLinearVelocity(error)[0], w1 = -ball->GetAngularVelocity(error)[2];
    });
    const double a = (ball->GetLinearVelocity(error)[0] - v1) / 0.7;
    const double alpha = (-ball->GetAngularVelocity(error)[2] - w1) / 0.7;
    Outcome o;
    // the ball's facets and its penalty depth (2% of its radius) change its rolling radius
    if (mu > 2.0 / 7 * std::tan(theta)) {
        const double rolling = 5.0 / 7 * kGravity * std::sin(theta);
        o.checks = {{"acceleration off 5/7 g sin (share)", std::abs(a / rolling - 1), 0.05}};
    } else {
        const double sliding = kGravity * (std::sin(theta) - mu * std::cos(theta));
        const double spin = 5 * mu * kGravity * std::cos(theta) / (2 * r);
        o.checks = {{"acceleration off g (sin - mu cos) (share)", std::abs(a / sliding - 1), 0.05},
                    {"spin-up off 5 mu g cos / (2 r) (share)", std::abs(alpha / spin - 1), 0.05}};
    }
    o.steps = w.steps;
    return o;
}

Outcome BallRollingOnSlope(double speed) {
    const double theta = 25 * kPi / 180, r = 0.1;
    World w("rolling ball");
    w.SetSlope(theta);
    w.Ground(0.5);
    Actor* ball = w.Body(w.BallShape(float(r)), {0, float(r) - 0.0005f, 0}, 0, 0.5);
    Error error;
    experimental::EnableNewtonEulerInertia(ball, true, error);
    // The spin matches the speed, so the contact point starts at rest and the ball rolls from the
    // first step. Its acceleration should then not depend on `speed`.
    ball->SetVelocity({float(speed), 0, 0}, {0, 0, float(-speed / r)}, error);
    if (!error.IsOK()) return Refused();
    double v1 = 0;
    w.Run(60, kStep, [&](int step) {
        if (step == 9) v1 = ball->GetLinearVelocity(error)[0];
    });
    const double a = (ball->GetLinearVelocity(error)[0] - v1) / 0.5, rolling = 5.0 / 7 * kGravity * std::sin(theta);
    Outcome o;
    o.checks = {{"acceleration off 5/7 g sin (share)", std::abs(a / rolling - 1), 0.05}};
    o.steps = w.steps;
    return o;
}

// Brakes a rolling ball with a torque that would need twice the friction there is, so it must slip
// and slow at mu g, however hard the torque.
Outcome BallBrakedPastItsGrip(double dt) {
    const double mu = 0.5, r = 0.1, speed = 3;
    World w("braked ball");
    w.SetGravity({0, float(-kGravity), 0});
    w.Ground(mu);
    Actor* ball = w.Body(w.BallShape(float(r)), {0, float(r) - 0.0005f, 0}, 1.0, mu);
    Error error;
    experimental::EnableNewtonEulerInertia(ball, true, error);
    ball->SetVelocity({float(speed), 0, 0}, {0, 0, float(-speed / r)}, error);
    if (!error.IsOK()) return Refused();
    const int n = int(std::lround(0.1 / dt));
    w.Run(n, dt);
    const double m = ball->GetMass(error), inertia = ball->GetMomentOfInertia(error)[5];
    // rolling on under torque tau slows the centre at tau r / (I + m r^2)
    const float tau = float(2 * mu * m * kGravity * (inertia + m * r * r) / (m * r));
    const int32_t spin = 5;
    ball->SetExternalForcesOnDofs({&spin, 1}, {&tau, 1}, error);
    const double v1 = ball->GetLinearVelocity(error)[0];
    // Drops the counts of the free roll, so the outcome reports the braked steps alone.
    w.steps = {};
    w.Run(n, dt);
    const double slowing = (v1 - ball->GetLinearVelocity(error)[0]) / (n * dt);
    Outcome o;
    o.checks = {{"slowing off mu g (share)", std::abs(slowing / (mu * kGravity) - 1), 0.05}};
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
