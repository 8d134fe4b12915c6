#pragma once
#include "everyday_scenes.h"

namespace tavik::everyday {

// A wheel (a 0.3 m square plate on a revolute joint, no gravity, Newton-Euler inertia) started at
// `rate` rad/s, stepped at 0.01 s: it keeps its rate, or its steps say they are not Converged.
Outcome Wheel(double rate);

// Which sides of a joint's range are limited.
enum class Sides { None, Lower, Upper, Both };

// A 1 kg link of 0.1 m on a prismatic joint along -y (d grows as it falls), its limits of `sides`
// at d >= -0.05 and d <= 0.3 (limitStiffness 1e4 N/m): on an open side it falls freely
// (0.5 g t^2), on a limited side it rests at the limit and the link's weight over the stiffness.
Outcome SliderLimits(Sides sides);
// A slider along the vertical, its frame `height` above the origin and no limit, falling 0.5 s at
// `dt`: 0.5 g t^2, every step Converged.
Outcome SliderFreeFall(float height, double dt);
// A 1 kg link 0.5 m out on a revolute joint about -z (the angle grows as it falls from horizontal),
// its limits of `sides` at -0.5 and 0.5 rad (limitStiffness 1e4 N m/rad): an open side lets it
// swing past vertical, a limited side holds it at the limit and its torque over the stiffness.
Outcome ArmLimits(Sides sides);

// A 1 kg link of a 5 cm cube `length` below a revolute joint, set swinging through the bottom at
// `amplitude` rad: it swings with the period 2 pi sqrt(I / (m g L)), within 1% (backward Euler's
// own lag at 10 ms is (omega dt)^2 / 3, 0.16% at 0.2 m), every step Converged.
Outcome Pendulum(double length, double amplitude);

// The same link out along x, posed hanging (its coordinate -pi/2 + `amplitude`) and let go at rest,
// stepped at `dt` for 3 s: the period within 1%, every step Converged. Far from 0 a coordinate
// moves by whole units of its float (1.2e-7 rad at pi/2), which a step's change at small `dt` may
// fall under.
Outcome PosedPendulum(double length, double amplitude, double dt);

}  // namespace tavik::everyday
