#pragma once
#include "everyday_scenes.h"

#include <tavik/solver_enums.h>

namespace tavik::everyday {

// The figures README.md gives of what the default settings do to motion, each measured on its
// scene against the figure within a tenth of it (or a closed form of the default's own law).

// A free 0.2 m box spun at 10 rad/s, after 3 s: 3.8 rad/s; with the Newton-Euler inertia, after
// 11 s: 10.00 rad/s.
Outcome DefaultSpin(bool newtonEuler);
// A 0.1 m ball down 25 degrees, from 0.5 to 1.5 s at `dt`: 0.77 m/s^2 at 0.01 s, 1.79 at 2 ms and
// 2.24 at 1 ms; with the Newton-Euler inertia at 0.01 s, 2.97.
Outcome DefaultBallRolling(double dt, bool newtonEuler, double figure);
// The ball slipping at mu 0.05 on flat ground spins up at 90% of mu N r / I.
Outcome DefaultBallSlipping();
// The ball rolling on flat ground slows as under a rolling resistance of 0.0125 g.
Outcome DefaultRollingResistance();
// A cube rests 0.3 mm (0.1 m) to 1.1 mm (1 m) deep in the ground.
Outcome DefaultRestDepth();
// A 0.2 m box on a 1 m table, on the Auto collider as on a Box one, holds with its centre 2 cm
// inside the edge and tips off at 1 cm.
Outcome DefaultTableEdge();
// An arm pressing 4.9 N m on its stop at limitStiffness 100 rests 2.8 degrees past it, dipping 4.9.
Outcome DefaultJointStop();
// The same arm on a free joint, dropped from horizontal, swings back to 23 degrees below it at dt
// 0.01 s (the rigid arm to horizontal, 1.94 s later), 3.2 at 1 ms or under SymplecticDIRK22.
Outcome DefaultArmSwing(double dt, IntegrationMethod method, double figure);
// A box held by friction on 20 degrees (mu 0.5) creeps at v_f (1 - sqrt(1 - tan / mu)): 4.8 mm/s at
// the default frictionFalloffVel v_f (0.01 m/s), 0.47 mm/s at 0.001 (on both actors).
Outcome DefaultCreep(float falloff);

}  // namespace tavik::everyday
