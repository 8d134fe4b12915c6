// Articulated actors: a fast wheel and joints at their limits.
#include "joints.h"

#include "everyday_world.h"

#include <tavik/articulated_actor_params.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace tavik::everyday {

namespace {

// Builds articulated actors of one 1 kg link on one joint and compares their motion with
// closed-form answers. Each scene sets up a World, gets its actor from OneJoint, steps it through
// World::Run and returns checks together with the step counts. The pendulum scenes share
// PendulumOmega and SwingOutcome, so both are held to the same period. OneJoint returns null when
// the scene refuses the actor, and a caller must turn that into Refused() before using the
// pointer.
Actor* OneJoint(World& w, ArticulatedJointType type, V3 axis, V3 linkOffset, ShapeHandle shape, Sides sides,
                float lower, float upper, float stiffness, std::optional<float> velocity, float rootHeight = 2) {
    ArticulatedActorParams params;
    ArticulatedLinkParams link;
    link.shape = shape;
    link.mass = 1.0f;
    link.parentJointFromLink.translation = linkOffset;
    ArticulatedJointParams joint;
    joint.type = type;
    joint.axis = axis;
    // A limit is a signed distance along the joint axis, spread over the axis components: on the
    // slider's axis (0, -1, 0) the upper value 0.3 becomes (0, -0.3, 0). A side not asked for is
    // left at the parameter's default.
    const auto along = [&](float v) { return V3{v * axis[0], v * axis[1], v * axis[2]}; };
    if (sides == Sides::Lower || sides == Sides::Both) joint.minLimit = along(lower);
    if (sides == Sides::Upper || sides == Sides::Both) joint.maxLimit = along(upper);
    joint.limitStiffness = stiffness;
    params.links.emplace_back(link);
    params.joints.emplace_back(joint);
    if (velocity) {
        params.jointVelocities.emplace();
        params.jointVelocities->push_back(*velocity);
    }
    params.worldFromRoot.translation = {0, rootHeight, 0};
    Error error;
    Actor* actor = w.scene->CreateArticulatedActor(params, error);
    if (actor == nullptr) std::fprintf(stderr, "everyday: an articulated actor was refused: %s\n", error.message);
    return actor;
}

// The one-element buffer fits only an actor with a single degree of freedom, as OneJoint makes.
// The value is metres for a slider and radians for a revolute joint.
float JointPosition(const Actor* actor) {
    float pose[1] = {0};
    Error error;
    actor->GetArticulatedPose(pose, error);
    return pose[0];
}

// The pendulum's swing over `steps` steps of `dt` from a start at `rate`: its period against
// 2 pi / omega, read from the first and last times its rate turns, within 1%, and every step
// Converged.
Outcome SwingOutcome(World& w, const Actor* pendulum, double omega, double rate, int steps, double dt) {
    Error error;
    // a start at rest counts as just past a turn
    double previous = rate != 0 ? rate : -1e-30, first = -1, last = -1;
    int crossings = 0;
    w.Run(steps, dt, [&](int step) {
        float v[1] = {0};
        pendulum->GetArticulatedJointVelocities(v, error);
        // The sign test also guarantees that previous and v[0] differ, so the division below
        // cannot be by zero.
        if ((previous > 0) != (v[0] > 0)) {
            // `previous` belongs to time step * dt and v[0] to one step later, so the turn lies
            // between them. With step 7, rates 0.3 then -0.1 and dt 0.01, it is at 0.01 * (7 +
            // 0.75) = 0.0775 s.
            last = dt * (step + previous / (previous - v[0]));
            if (first < 0) first = last;
            ++crossings;
        }
        previous = v[0];
    });
    // Neighbouring turns are half a period apart, hence the factor 2 over crossings - 1 intervals.
    // Fewer than two turns give no interval, and the infinite period then fails the check.
    const double period = crossings > 1 ? 2 * (last - first) / (crossings - 1) : INFINITY;
    Outcome o;
    o.checks = {{"period off 2 pi sqrt(I / (m g L)) (share)", std::abs(period * omega / (2 * kPi) - 1), 0.01},
                ConvergedCheck("share of its steps not Converged", w.steps, 0)};
    o.steps = w.steps;
    return o;
}

// The pendulum's omega = sqrt(m g L / I) for a 5 cm cube of 1 kg `length` from its joint.
double PendulumOmega(double length) {
    // The cube's own inertia per kg, side^2 / 6, is moved to the joint by adding length^2. At 0.2
    // m this gives 0.0404 kg m^2, an omega of 6.96 rad/s and a period of 0.90 s.
    const double side = 0.05, inertia = length * length + side * side / 6;
    return std::sqrt(kGravity * length / inertia);
}

}  // namespace

// `rate` must be positive, since both checks divide by it. Steps that do not converge may lose the
// rate, but even they may not pass twice the start.
Outcome Wheel(double rate) {
    World w("wheel");
    w.SetGravity({0, 0, 0});
    Actor* wheel = OneJoint(w, ArticulatedJointType::Revolute, {0, 0, 1}, {0, 0, 0}, w.BoxShape({0.3f, 0.3f, 0.05f}),
                            Sides::None, 0, 0, 100, float(rate));
    if (wheel == nullptr) return Refused();
    Error error;
    // the inertia form that keeps a spin (backward Euler's own takes (w dt)^2 of it a step)
    experimental::EnableNewtonEulerInertia(wheel, true, error);
    double worstConverged = 0, fastest = 0;
    w.Run(100, 0.01, [&](int) {
        float v[1] = {0};
        wheel->GetArticulatedJointVelocities(v, error);
        const double off = std::abs(v[0] / rate - 1);
        // std::max(x, NaN) returns x, so a NaN rate would vanish from the maximum; it is recorded
        // as infinity instead.
        fastest = std::max(fastest, std::isfinite(v[0]) ? std::abs(double(v[0])) : INFINITY);
        if (w.scene->GetSolverStats().convergenceStatus == ConvergenceStatus::Converged)
            worstConverged = std::max(worstConverged, std::isnan(off) ? INFINITY : off);
    });
    Outcome o;
    o.checks = {{"rate off its start in a Converged step (share)", worstConverged, 0.01},
                {"fastest over twice the start (share)", std::max(0.0, fastest / rate - 2), 1e-6}};
    o.steps = w.steps;
    return o;
}

// The start is at the bottom, where a small swing of `amplitude` has its peak rate, amplitude *
// omega. The amplitude must stay small: a real period grows by about amplitude^2 / 16, which at
// 0.4 rad already uses up the whole 1%.
Outcome Pendulum(double length, double amplitude) {
    World w("pendulum");
    w.SetGravity({0, float(-kGravity), 0});
    const double omega = PendulumOmega(length);
    Actor* pendulum = OneJoint(w, ArticulatedJointType::Revolute, {0, 0, 1}, {0, float(-length), 0},
                               w.BoxShape({0.05f, 0.05f, 0.05f}), Sides::None, 0, 0, 100, float(amplitude * omega));
    if (pendulum == nullptr) return Refused();
    // over 10 s
    return SwingOutcome(w, pendulum, omega, amplitude * omega, 1000, kStep);
}

Outcome PosedPendulum(double length, double amplitude, double dt) {
    World w("posed pendulum");
    w.SetGravity({0, float(-kGravity), 0});
    const double omega = PendulumOmega(length);
    Actor* pendulum = OneJoint(w, ArticulatedJointType::Revolute, {0, 0, 1}, {float(length), 0, 0},
                               w.BoxShape({0.05f, 0.05f, 0.05f}), Sides::None, 0, 0, 100, std::nullopt);
    if (pendulum == nullptr) return Refused();
    Error error;
    // At coordinate 0 the link points along +x, so hanging straight down is a quarter turn back,
    // -pi/2.
    const float hanging[1] = {float(-kPi / 2 + amplitude)};
    pendulum->SetArticulatedPoseFromJoints(hanging, error);
    // If the pose were not set, the link would swing from horizontal and the small-angle period
    // would not apply.
    if (!error.IsOK()) return Refused();
    return SwingOutcome(w, pendulum, omega, 0, int(std::lround(3 / dt)), dt);
}

Outcome SliderLimits(Sides sides) {
    World w("slider");
    const float stiffness = 1e4f;
    Actor* slider = OneJoint(w, ArticulatedJointType::Prismatic, {0, -1, 0}, {0, 0, 0},
                             w.BoxShape({0.1f, 0.1f, 0.1f}), sides, -0.05f, 0.3f, stiffness, std::nullopt);
    if (slider == nullptr) return Refused();
    Outcome o;
    if (sides == Sides::Lower) {
        // falls away from its only limit: backward Euler's 0.5 g t^2 after 0.5 s
        w.Run(50, 0.01);
        // The speed after step k is g h k, so the fall sums to g h^2 n (n + 1) / 2 = 1.2495 m. The
        // continuous 0.5 g t^2 is 1.225 m, 2% less and outside the 1% allowed.
        const double expected = 0.5 * kGravity * 0.01 * 0.01 * 50 * 51;
        o.checks = {{"fall off 0.5 g t^2 (share)", std::abs(JointPosition(slider) / expected - 1), 0.01}};
    } else {
        // falls onto the upper limit and rests on it
        w.Run(300, 0.01, {}, 200);
        // The limit acts as a spring that carries the 1 kg link: 9.8 / 1e4 gives a sink of 0.98
        // mm, so rest is at 0.30098 m, checked within 0.2 mm. Only the last 100 of the 300 steps
        // count as resting.
        const double sink = kGravity / stiffness, expected = 0.3 + sink;
        o.checks = {{"rest off the limit and its sink (m)", std::abs(JointPosition(slider) - expected), 0.2 * sink},
                    ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    }
    o.steps = w.steps;
    return o;
}

Outcome SliderFreeFall(float height, double dt) {
    World w("slider free fall");
    Actor* slider = OneJoint(w, ArticulatedJointType::Prismatic, {0, -1, 0}, {0, 0, 0}, w.BoxShape({0.1f, 0.1f, 0.1f}),
                             Sides::None, 0, 0, 100, std::nullopt, height);
    if (slider == nullptr) return Refused();
    w.Run(1, dt);
    const double start = JointPosition(slider);
    // The count includes the single step already taken, so at 0.01 s the fall is 1 + 49 steps.
    // Rounding keeps a quotient just under a whole number from losing a step.
    const int steps = int(std::lround(0.5 / dt));
    w.Run(steps - 1, dt);
    return FreeFallOutcome(JointPosition(slider) - start, dt, steps, "turn (deg, none on a slider)", 0, w.steps);
}

Outcome ArmLimits(Sides sides) {
    World w("arm");
    const float stiffness = 1e4f;
    Actor* arm = OneJoint(w, ArticulatedJointType::Revolute, {0, 0, -1}, {0.5f, 0, 0}, w.BoxShape({0.1f, 0.1f, 0.1f}),
                          sides, -0.5f, 0.5f, stiffness, std::nullopt);
    if (arm == nullptr) return Refused();
    Outcome o;
    if (sides == Sides::Lower) {
        // falls away from its only limit and swings past vertical
        double farthest = 0;
        // The maximum is kept, not the last angle, because the arm may already be swinging back
        // when the second ends.
        w.Run(100, 0.01, [&](int) { farthest = std::max(farthest, double(JointPosition(arm))); });
        o.checks = {{"swing short of vertical (rad)", std::max(0.0, kPi / 2 - farthest), 0.05}};
    } else {
        w.Run(400, 0.01, {}, 300);
        // The torque is the weight times its horizontal arm at the limit, 0.5 cos(0.5) m. That
        // gives 4.3 N m and a sink of 0.00043 rad, too small to change the arm noticeably.
        const double sink = kGravity * 0.5 * std::cos(0.5) / stiffness, expected = 0.5 + sink;
        o.checks = {{"rest off the limit and its sink (rad)", std::abs(JointPosition(arm) - expected), 0.2 * sink},
                    ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    }
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
