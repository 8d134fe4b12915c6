#pragma once
#include "everyday_scenes.h"

namespace tavik::everyday {

// Two 0.2 m boxes of `massA` and `massB` kg meeting head-on at 3 m/s without gravity, 1 s at `dt`:
// momentum is kept, the energy never rises, and they part in their order.
Outcome HeadOn(double massA, double massB, double dt = 0.01);
// A 2 m plank of 1 kg with boxes of `left` and `right` kg on it, 0.8 m out: balanced, hung from a
// pivot 0.2 m above its middle, it stays level; else, on a pivot at its middle, it turns at
// g (m1 - m2) 0.8 / I.
Outcome SeeSaw(double left, double right);
// A 0.2 x 0.3 x 0.4 m box (Newton-Euler inertia, no gravity) spun at `rate` rad/s about an axis of
// its `axis`, a touch off it: about the least and the largest it keeps its spin; about the middle
// one it tumbles, keeping its angular momentum, its energy never rising; every step Converged.
// With `changingSteps` on steps of 15 and 5 ms by turns, else of kStep.
Outcome FreeSpin(int axis, double rate = 10, bool changingSteps = false);

// A 0.2 m box of 1 kg in zero gravity pushed with `force` N for 1 s: it moves as backward Euler
// moves it under F / m, h^2 F / m n (n + 1) / 2 after n steps, within 1%, however small the force.
Outcome PushedInZeroGravity(double force);
// The box at the origin under gravity and an upward force of (1 + `share`) m g for 1 s: it rises at
// share g as above, within 1%.
Outcome LiftedJustAboveItsWeight(double share);

// The box at rest on frictionless ground, pushed along it with `force` N for 1 s: as above.
Outcome PushedOnFrictionlessGround(double force);
// A 5 cm cube of 1 kg hung by a pivot constraint `length` above its centre, set swinging through
// the bottom at `amplitude` rad: the period of Pendulum, within 1%.
Outcome PendulumOnAPivot(double length, double amplitude);

}  // namespace tavik::everyday
