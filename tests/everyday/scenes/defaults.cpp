// The scenes behind the figures README.md gives of the defaults.
#include "defaults.h"

#include "everyday_world.h"

#include <tavik/articulated_actor_params.h>

#include <algorithm>
#include <cmath>

namespace tavik::everyday {

namespace {

Check Figure(const char* what, double measured, double figure) {
    return {what, std::abs(measured / figure - 1), 0.1};
}

struct Ball {
    World w{"ball"};
    Actor* body = nullptr;
    // the ball of 0.1 m on the ground of `mu`, gravity tilted by `degrees`
    Ball(double degrees, double mu, V3 v, V3 omega) {
        w.SetSlope(degrees * kPi / 180);
        w.Ground(mu);
        // The centre starts 0.5 mm lower than the radius, so the ball touches the ground from the
        // first step. A mass of 0 makes Body weigh it by density.
        body = w.Body(w.BallShape(0.1f), {0, 0.0995f, 0}, 0, mu);
        Error error;
        if (body != nullptr) body->SetVelocity(v, omega, error);
    }
    double Vx() const {
        Error error;
        return body->GetLinearVelocity(error)[0];
    }
    double Wz() const {
        Error error;
        return body->GetAngularVelocity(error)[2];
    }
};

}  // namespace

// Gravity is off and nothing touches the box, so a cube spun about its own axis should keep 10
// rad/s; what it loses is lost in the time integration.
Outcome DefaultSpin(bool newtonEuler) {
    World w("spin");
    w.SetGravity({0, 0, 0});
    Actor* box = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), {0, 0, 0}, 0);
    if (box == nullptr) return Refused();
    Error error;
    if (newtonEuler) experimental::EnableNewtonEulerInertia(box, true, error);
    box->SetVelocity({0, 0, 0}, {0, 10, 0}, error);
    w.Run(newtonEuler ? 1100 : 300, kStep);
    const double rate = box->GetAngularVelocity(error)[1];
    Outcome o;
    o.checks = {newtonEuler ? Figure("rate off 10.00 rad/s (share)", rate, 10.0) : Figure("rate off 3.8 rad/s (share)", rate, 3.8)};
    o.steps = w.steps;
    return o;
}

Outcome DefaultBallRolling(double dt, bool newtonEuler, double figure) {
    Ball ball(25, 0.5, {0, 0, 0}, {0, 0, 0});
    if (ball.body == nullptr) return Refused();
    Error error;
    if (newtonEuler) experimental::EnableNewtonEulerInertia(ball.body, true, error);
    // At dt 0.01 half is 50 and the run 150 steps. The speeds compared are those at 0.5 s and 1.5
    // s, 1 s apart, so their difference is the acceleration without a division.
    const int half = int(std::lround(0.5 / dt));
    double v1 = 0;
    ball.w.Run(3 * half, dt, [&](int step) {
        if (step == half - 1) v1 = ball.Vx();
    });
    Outcome o;
    o.checks = {Figure("acceleration off the README's figure (share)", ball.Vx() - v1, figure)};
    o.steps = ball.w.steps;
    return o;
}

// The law holds only while the ball still slides. With g near 9.81, a solid ball has slowed to
// about 1.71 m/s after 0.6 s, while its spin carries its surface at only about 0.74 m/s.
Outcome DefaultBallSlipping() {
    const double mu = 0.05;
    Ball ball(0, mu, {2, 0, 0}, {0, 0, 0});
    if (ball.body == nullptr) return Refused();
    Error error;
    const double m = ball.body->GetMass(error), inertia = ball.body->GetMomentOfInertia(error)[5];
    double w1 = 0;
    ball.w.Run(60, kStep, [&](int step) {
        if (step == 9) w1 = ball.Wz();
    });
    // On flat ground N is m g, so this is the friction torque over I, in rad/s^2. The measured
    // rate covers the last 50 steps, 0.5 s.
    const double law = mu * m * kGravity * 0.1 / inertia;
    Outcome o;
    o.checks = {Figure("spin-up over mu N r / I off 0.90 (share)", -(ball.Wz() - w1) / 0.5 / law, 0.90)};
    o.steps = ball.w.steps;
    return o;
}

Outcome DefaultRollingResistance() {
    Ball ball(0, 0.5, {1, 0, 0}, {0, 0, -10});
    if (ball.body == nullptr) return Refused();
    double v1 = 0;
    ball.w.Run(250, kStep, [&](int step) {
        if (step == 49) v1 = ball.Vx();
    });
    Outcome o;
    // The readings are taken at 0.5 s and 2.5 s, hence the division by 2. At 0.0125 g the ball
    // loses about 0.25 m/s between them and is still rolling.
    o.checks = {Figure("slowing off 0.0125 g (share)", (v1 - ball.Vx()) / 2 / kGravity, 0.0125)};
    o.steps = ball.w.steps;
    return o;
}

Outcome DefaultRestDepth() {
    Outcome o;
    const double sides[2] = {0.1, 1.0}, figures[2] = {0.3e-3, 1.1e-3};
    for (int i = 0; i < 2; ++i) {
        World w("rest depth");
        w.Ground();
        const float s = float(sides[i]);
        // The lower face starts level with the ground, so the depth is how far the centre ends
        // below s / 2.
        Actor* box = w.Body(w.BoxShape({s, s, s}), {0, s / 2, 0}, 0);
        if (box == nullptr) return Refused();
        w.Run(200, kStep);
        o.checks.push_back(Figure(i == 0 ? "0.1 m cube's depth off 0.3 mm (share)" : "1 m cube's depth off 1.1 mm (share)",
                                  s / 2 - box->GetRootTransform().translation[1], figures[i]));
    }
    return o;
}

Outcome DefaultTableEdge() {
    Outcome o;
    struct Table {
        ColliderType collider;
        float inside;  // the box's centre inside the table's edge, m
        bool holds;
        const char* what;
    };
    for (const Table& t : {Table{ColliderType::Auto, 0.02f, true, "slides off the Auto collider 2 cm in"},
                           Table{ColliderType::Box, 0.02f, true, "slides off the Box collider 2 cm in"},
                           Table{ColliderType::Auto, 0.01f, false, "stays on the Auto collider 1 cm in"},
                           Table{ColliderType::Box, 0.01f, false, "stays on the Box collider 1 cm in"}}) {
        World w("table");
        w.Ground();
        RigidActorParams table;
        table.isStatic = true;
        table.shape = w.BoxShape({1, 0.5f, 1});
        table.colliderType = t.collider;
        table.worldFromLocal.translation = {0, 0.25f, 0};
        Error error;
        w.scene->CreateRigidActor(table, error);
        // The table's top is at 0.5 m and its edge at x = 0.5, so the box starts flush on it, its
        // centre at x = 0.48 or 0.49.
        Actor* box = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), {0.5f - t.inside, 0.6f, 0}, 0);
        if (box == nullptr) return Refused();
        w.Run(300, kStep);
        // On the table the centre stays near 0.6 m; fallen to the ground it is at most about 0.17
        // m up. The error is then 0 or 1 against 0.5, and the check's text names the wrong
        // outcome.
        const bool on = box->GetRootTransform().translation[1] > 0.5f;
        o.checks.push_back({t.what, double(on != t.holds), 0.5});
    }
    return o;
}

namespace {

// A 1 m, 1 kg box on a revolute joint at its end, about z, horizontal at the start (no collider):
// on the two-sided limit [0, 1] rad, or free.
Actor* Arm(World& w, bool limited) {
    ArticulatedActorParams params;
    ArticulatedLinkParams link;
    link.shape = w.BoxShape({1, 0.1f, 0.1f});
    link.mass = 1.0f;
    link.colliderType = ColliderType::None;
    link.parentJointFromLink.translation = {0.5f, 0, 0};
    ArticulatedJointParams joint;
    joint.type = ArticulatedJointType::Revolute;
    joint.axis = {0, 0, 1};
    if (limited) {
        // Gravity pulls the arm towards negative angles, so the lower limit of 0 is the stop it
        // leans on.
        joint.minLimit = V3{0, 0, 0};
        joint.maxLimit = V3{0, 0, 1};
    }
    params.links.emplace_back(link);
    params.joints.emplace_back(joint);
    Error error;
    return w.scene->CreateArticulatedActor(params, error);
}

}  // namespace

Outcome DefaultJointStop() {
    World w("joint stop");
    Actor* arm = Arm(w, true);
    if (arm == nullptr) return Refused();
    Error error;
    double dip = 0, angle = 0;
    w.Run(500, kStep, [&](int) {
        float q[1] = {0};
        arm->GetArticulatedPose(q, error);
        // Negated so that degrees past the stop are positive; the last step's value is the resting
        // one. About 4.9 N m over a stiffness of 100 is 0.049 rad, or 2.8 degrees.
        angle = -q[0] * 180 / kPi;
        dip = std::max(dip, angle);
    });
    Outcome o;
    o.checks = {Figure("rest past the stop off 2.8 deg (share)", angle, 2.8),
                Figure("dip past the stop off 4.9 deg (share)", dip, 4.9)};
    o.steps = w.steps;
    return o;
}

Outcome DefaultArmSwing(double dt, IntegrationMethod method, double figure) {
    World w("arm swing");
    Error error;
    SolverParams solver = w.scene->GetSolverParams();
    solver.integrationMethod = method;
    w.scene->SetSolverParams(solver, error);
    Actor* arm = Arm(w, false);
    if (arm == nullptr || !error.IsOK()) return Refused();
    // down is negative: the swing goes down through -pi/2 to its far side, then back up
    double q = 0, back = -kPi;
    bool returning = false;
    w.Run(int(std::lround(2.5 / dt)), dt, [&](int) {
        float pose[1] = {0};
        arm->GetArticulatedPose(pose, error);
        const double now = pose[0];
        // The first rise beyond -pi/2 is the turn on the far side; the bound keeps a small rise
        // near the start from counting. Should the arm never turn, back stays at -pi and the check
        // fails.
        if (!returning && now > q && q < -kPi / 2) returning = true;
        if (returning) back = std::max(back, now);
        q = now;
    });
    Outcome o;
    o.checks = {Figure("swing back short of horizontal off the README's figure (share)", -back * 180 / kPi, figure)};
    o.steps = w.steps;
    return o;
}

Outcome DefaultCreep(float falloff) {
    const double theta = 20 * kPi / 180, mu = 0.5;
    World w("creep");
    w.SetSlope(theta);
    // Ground and Body take their contact settings from here as they are called, so the falloff
    // must be set before both.
    w.contact.frictionFalloffVel = falloff;
    w.Ground(mu);
    Actor* box = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), {0, 0.0995f, 0}, 0, mu);
    if (box == nullptr) return Refused();
    double x1 = 0;
    w.Run(300, kStep, [&](int step) {
        if (step == 99) x1 = box->GetRootTransform().translation[0];
    });
    // The root is real only while tan(theta) is below mu. Here tan / mu is 0.728, which at a
    // falloff of 0.01 gives 4.78 mm/s. The travel runs from 1 s to 3 s, hence the 2.
    const double law = falloff * (1 - std::sqrt(1 - std::tan(theta) / mu));
    Outcome o;
    o.checks = {Figure("creep off v_f (1 - sqrt(1 - tan / mu)) (share)", (box->GetRootTransform().translation[0] - x1) / 2,
                       law)};
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
