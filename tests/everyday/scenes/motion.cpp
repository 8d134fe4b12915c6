// Bodies in flight and turning: collisions, a see-saw, spins.
#include "motion.h"

#include "everyday_world.h"

#include <tavik/constraint_params.h>

#include <algorithm>
#include <cmath>

namespace tavik::everyday {

// Runs rigid boxes through collisions, a see-saw, steady pushes, a swing on a pivot and a free
// spin, and measures each against a conserved quantity or a formula. Each scene places its bodies
// in a World, sets gravity and starting velocities before stepping, and gathers its worst
// deviation in a callback or reads the state at the end. Where a constant force or torque acts,
// the expected travel is the sum backward Euler gives, not the continuous t^2 / 2. The three push
// scenes differ only in setup and share Pushed.
Outcome HeadOn(double massA, double massB, double dt) {
    World w("head on");
    w.SetGravity({0, 0, 0});
    const ShapeHandle box = w.BoxShape({0.2f, 0.2f, 0.2f});
    Actor* a = w.Body(box, {-0.5f, 0, 0}, massA);
    Actor* b = w.Body(box, {0.5f, 0, 0}, massB);
    Error error;
    a->SetVelocity({2, 0, 0}, {0, 0, 0}, error);
    b->SetVelocity({-1, 0, 0}, {0, 0, 0}, error);
    const auto momentum = [&] {
        return massA * a->GetLinearVelocity(error)[0] + massB * b->GetLinearVelocity(error)[0];
    };
    const auto energy = [&] {
        const double va = Length(a->GetLinearVelocity(error)), vb = Length(b->GetLinearVelocity(error));
        return 0.5 * (massA * va * va + massB * vb * vb);
    };
    // The scale is the sum of both momenta's sizes, not their net, which is zero when massB is
    // twice massA and could not be divided by.
    const double p0 = momentum(), e0 = energy(), scale = 2 * massA + massB;
    double pError = 0, gain = 0, tilt = 0;
    // The faces start 0.8 m apart and close at 3 m/s, so they meet after about 0.27 s, well inside
    // the 1 s run.
    w.Run(int(std::lround(1 / dt)), dt, [&](int) {
        pError = std::max(pError, std::abs(momentum() - p0));
        // Only a gain counts as an error, since a collision may lose energy.
        gain = std::max(gain, energy() - e0);
        tilt = std::max({tilt, Degrees(a->GetRootTransform().rotation), Degrees(b->GetRootTransform().rotation)});
    });
    // they met: after 1 s they move apart, side by side in their order (passed through each other,
    // they keep their speeds, and momentum and energy are kept too)
    const double apart = b->GetRootTransform().translation[0] - a->GetRootTransform().translation[0];
    // Together with the signed `apart` this catches a pass-through: at unchanged speeds the boxes
    // would end at 1.5 and -0.5 m, giving apart = -2, an overlap of 2.2 m and a closing speed of 3
    // m/s.
    const double closing = a->GetLinearVelocity(error)[0] - b->GetLinearVelocity(error)[0];
    Outcome o;
    o.checks = {{"momentum change over the momenta (share)", pError / scale, 1e-3},
                {"energy gained over the energy (share)", std::max(0.0, gain) / e0, 1e-3},
                {"turn of a head-on pair (deg)", tilt, 0.1},
                {"overlap or crossing after 1 s (m)", std::max(0.0, 0.2 - apart), 1e-3},
                {"closing speed after 1 s (m/s)", std::max(0.0, closing), 1e-3}};
    o.steps = w.steps;
    return o;
}

Outcome SeeSaw(double left, double right) {
    World w("see-saw");
    w.Ground();
    const float pivotHeight = 0.5f;
    Actor* plank = w.Body(w.BoxShape({2, 0.05f, 0.3f}), {0, pivotHeight, 0}, 1.0);
    Error error;
    // balanced, the plank hangs from a pivot above the boxes' centre of mass (one below it would
    // stand it on an unstable balance); unbalanced, it turns about its middle
    const float above = left == right ? 0.2f : 0.0f;
    RigidPivotPositionConstraintParams pin;
    pin.actor = plank->GetHandle();
    pin.localPosition = {0, above, 0};
    // The target is where the local point already is, so the constraint starts satisfied and gives
    // the plank no jolt.
    pin.targetPosition = {0, pivotHeight + above, 0};
    w.scene->CreateRigidPivotPositionConstraint(pin, error);
    const ShapeHandle box = w.BoxShape({0.2f, 0.2f, 0.2f});
    // Half the plank's thickness plus half a box, less 0.5 mm, so the boxes start slightly pressed
    // into the plank instead of dropping onto it.
    const float y = pivotHeight + 0.025f + 0.1f - 0.0005f;
    w.Body(box, {-0.8f, y, 0}, left, 1.0);
    w.Body(box, {0.8f, y, 0}, right, 1.0);
    double angle = 0, tilt0 = 0;
    // The unbalanced run stops after 0.2 s, while the tilt is small enough for the torque to count
    // as constant.
    const int steps = left == right ? 300 : 20;
    w.Run(steps, kStep, [&](int) {
        const Quaternion q = plank->GetRootTransform().rotation;
        // Twice atan2 spans two full turns, because q and -q are the same rotation: z = 0, w = -1
        // gives 2 pi, which the wrap below brings back to 0. Reading z and w alone assumes a turn
        // about z.
        angle = 2 * std::atan2(double(q.z), double(q.w));
        if (angle > kPi) angle -= 2 * kPi;
        if (angle < -kPi) angle += 2 * kPi;
        tilt0 = std::max(tilt0, std::abs(angle) * 180 / kPi);
    });
    Outcome o;
    if (left == right) {
        o.checks = {{"balanced plank's tilt (deg)", tilt0, 0.5}};
    } else {
        // the boxes turn with the plank about its pivot, 0.125 m above it, at 0.8 m
        const double arm2 = 0.8 * 0.8 + 0.125 * 0.125;
        // The plank's own inertia plus, for each box, its offset from the pivot and its own 0.08 /
        // 12 per kg. With 2 kg left and 1 kg right this is 2.32 kg m^2.
        const double inertia = (4 + 0.05 * 0.05) / 12 + (left + right) * (arm2 + 0.08 / 12);
        // as backward Euler takes a constant alpha: the rate gains alpha h a step, the angle moves by
        // the rate at each step's end, alpha h^2 n (n + 1) / 2 after n steps (t^2 / 2 is 5% less at 20)
        const double alpha = kGravity * (left - right) * 0.8 / inertia;
        const double expected = alpha * kStep * kStep * steps * (steps + 1) / 2;
        o.checks = {{"angle off alpha h^2 n (n + 1) / 2 (share)", std::abs(angle / expected - 1), 0.05}};
    }
    o.steps = w.steps;
    return o;
}

namespace {

// The box at `x` pushed along `dof` with `force` for 100 steps: its travel against backward
// Euler's.
Outcome Pushed(World& w, int dof, double force, double acceleration, V3 x = {0, 0, 0}) {
    // The mass of 1 kg makes `acceleration` equal the net force in newtons. `dof` also indexes the
    // translation read back, so it must be 0, 1 or 2.
    Actor* box = w.Body(w.BoxShape({0.2f, 0.2f, 0.2f}), x, 1.0, 0);
    if (box == nullptr) return Refused();
    // A nonzero height marks a box on the ground. It settles for 20 steps, none of them counted as
    // countFrom is 20, and `start` is read afterwards so that settling is not taken for travel.
    if (x[1] != 0) w.Run(20, kStep, {}, 20);
    const double start = box->GetRootTransform().translation[size_t(dof)];
    Error error;
    const int32_t index = dof;
    const float f = float(force);
    box->SetExternalForcesOnDofs({&index, 1}, {&f, 1}, error);
    const int n = 100;
    w.Run(n, kStep);
    const double travel = box->GetRootTransform().translation[size_t(dof)] - start;
    // For a net 1 m/s^2 this is 1e-4 * 5050 = 0.505 m, where the continuous formula gives 0.5 m
    // and would use up the whole 1%.
    const double expected = kStep * kStep * acceleration * n * (n + 1) / 2;
    Outcome o;
    o.checks = {{"travel off backward Euler's under the net force (share)", std::abs(travel / expected - 1), 0.01},
                ConvergedCheck("share of its steps not Converged", w.steps, 0)};
    o.steps = w.steps;
    return o;
}

}  // namespace

Outcome PushedInZeroGravity(double force) {
    World w("pushed in zero gravity");
    w.SetGravity({0, 0, 0});
    return Pushed(w, 0, force, force);
}

Outcome LiftedJustAboveItsWeight(double share) {
    World w("lifted");
    w.SetGravity({0, float(-kGravity), 0});
    // The box must respond to the small difference of two large forces: a share of 0.01 pushes
    // with 9.898 N but leaves only 0.098 N, about 5 cm of travel.
    return Pushed(w, 1, (1 + share) * kGravity, share * kGravity);
}

Outcome PushedOnFrictionlessGround(double force) {
    World w("pushed on frictionless ground");
    w.SetGravity({0, float(-kGravity), 0});
    w.Ground(0);
    // The centre is 0.5 mm below the box's half side, so contact exists from the start. Ground and
    // box both have zero friction, which leaves the push as the whole horizontal force.
    return Pushed(w, 0, force, force, {0, 0.0995f, 0});
}

Outcome PendulumOnAPivot(double length, double amplitude) {
    World w("pendulum on a pivot");
    w.SetGravity({0, float(-kGravity), 0});
    const float side = 0.05f;
    Actor* bob = w.Body(w.BoxShape({side, side, side}), {0, 1, 0}, 1.0);
    if (bob == nullptr) return Refused();
    Error error;
    RigidPivotPositionConstraintParams pin;
    pin.actor = bob->GetHandle();
    pin.localPosition = {0, float(length), 0};
    pin.targetPosition = {0, float(1 + length), 0};
    if (w.scene->CreateRigidPivotPositionConstraint(pin, error) == nullptr) return Refused();
    const double inertia = length * length + side * side / 6.0, omega = std::sqrt(kGravity * length / inertia);
    const double rate = amplitude * omega;
    // The bob hangs below the pivot, so a spin of `rate` about +z needs a speed of rate * length
    // along +x. Any other pair would break the constraint at the first step.
    bob->SetVelocity({float(rate * length), 0, 0}, {0, 0, float(rate)}, error);
    double previous = rate, first = -1, last = -1;
    int crossings = 0;
    w.Run(1000, kStep, [&](int step) {
        const double v = bob->GetAngularVelocity(error)[2];
        if ((previous > 0) != (v > 0)) {
            // The rate is taken as linear within the step to place the turn between two samples;
            // turns counted at whole steps would be up to 10 ms off.
            last = kStep * (step + previous / (previous - v));
            if (first < 0) first = last;
            ++crossings;
        }
        previous = v;
    });
    const double period = crossings > 1 ? 2 * (last - first) / (crossings - 1) : INFINITY;
    Outcome o;
    o.checks = {{"period off 2 pi sqrt(I / (m g L)) (share)", std::abs(period * omega / (2 * kPi) - 1), 0.01}};
    o.steps = w.steps;
    return o;
}

Outcome FreeSpin(int axis, double rate, bool changingSteps) {
    World w("free spin");
    w.SetGravity({0, 0, 0});
    const double m = 1, sx = 0.2, sy = 0.3, sz = 0.4;
    // These are 0.0208, 0.0167 and 0.0108 kg m^2 about x, y and z, so y is the middle axis.
    const double inertia[3] = {m * (sy * sy + sz * sz) / 12, m * (sx * sx + sz * sz) / 12, m * (sx * sx + sy * sy) / 12};
    Actor* box = w.Body(w.BoxShape({float(sx), float(sy), float(sz)}), {0, 0, 0}, m);
    Error error;
    experimental::EnableNewtonEulerInertia(box, true, error);
    V3 omega{0, 0, 0};
    omega[size_t(axis)] = float(rate);
    // a touch off the axis, which the middle axis turns into a tumble
    omega[size_t((axis + 1) % 3)] = 0.01f;
    box->SetVelocity({0, 0, 0}, omega, error);
    // The inertia is diagonal only in the body's frame, so the angular velocity is turned into it,
    // scaled, and the result turned back to the world, where a torque-free momentum stays
    // constant. The energy is the same in either frame.
    const auto bodyMomentum = [&](V3& l) {
        const Quaternion q = box->GetRootTransform().rotation;
        const V3 wb = Rotate(q, box->GetAngularVelocity(error), true);
        double energy = 0;
        for (int k = 0; k < 3; ++k) {
            l[size_t(k)] = float(inertia[k] * wb[size_t(k)]);
            energy += 0.5 * inertia[k] * wb[size_t(k)] * wb[size_t(k)];
        }
        l = Rotate(q, l);
        return energy;
    };
    V3 l0;
    const double e0 = bodyMomentum(l0);
    double lError = 0, gain = 0;
    // Run is called for one step at a time, so its index is always 0 and is ignored. Both step
    // patterns cover 3 s.
    const auto watch = [&](int) {
        V3 l;
        gain = std::max(gain, bodyMomentum(l) - e0);
        // The difference is taken as a vector, so a drift in direction counts as well as one in
        // size.
        lError = std::max(lError, Length({l[0] - l0[0], l[1] - l0[1], l[2] - l0[2]}) / Length(l0));
    };
    // steps of 15 and 5 ms by turns, as a frame's time may give them
    for (int step = 0; step < 300; ++step)
        w.Run(1, changingSteps ? (step % 2 == 0 ? 0.015 : 0.005) : kStep, watch);
    Outcome o;
    o.checks = {{"angular momentum change (share)", lError, 0.01},
                {"energy gained (share)", std::max(0.0, gain) / e0, 1e-3},
                ConvergedCheck("share of its steps not Converged", w.steps, 0)};
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
