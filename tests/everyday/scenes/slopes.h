#pragma once
#include "everyday_scenes.h"

namespace tavik::everyday {

// A box of base `base` and height `ratio` x base (density 1000, mu 1) put at rest on slopes: the
// steepest it stands on is its tipping slope atan(1 / ratio).
Outcome TippingSlope(double base, double ratio);
// A cube of `side` (1000 kg/m^3) put on a slope of `degrees` with mu 0.5: below tan = mu it stays
// but for the falloff's creep, above it slides at g (sin - mu cos), on its face: leaning no more
// than a rest depth (1.1 mm) over its side, its watched steps Converged but 2%.
Outcome SmallCubeOnSlope(double side, double degrees);
// The cube of `side` on 35 degrees, set down for 0.5 s, then watched 1.5 s at steps of `dt` as it
// slides past ten of its sides a step: SlopeCheck, and no turn about the ground's normal, which
// friction only resists (within 0.5 degrees), its watched steps Converged but 2%; with
// `explicitNormals`, on SolverParams::experimentalEval.explicitNormals.
Outcome SmallCubeSlidingFast(double side, double dt, bool explicitNormals = false);
// A 0.2 m box of 1 kg thrown at 2 m/s on the ground (mu 0.5): it stops after v^2 / (2 mu g).
Outcome SlideToStop();
// The box pushed at `share` x mu m g: below 1 it stays but for the friction falloff's creep,
// above 1 it accelerates at (share - 1) mu g.
Outcome Pushed(double share);
// The box pushing another like it ahead of it, pushed at `share` x mu (m1 + m2) g: the two
// accelerate at (share - 1) mu g.
Outcome PushesABox(double share);
// The box dragged by its centre on a pivot constraint (the default stiffness) whose target moves
// at `speed` m/s along the ground: it slides at the target's speed, its steps Converged.
Outcome Dragged(double speed);
// A 1 kg box (mu 0.6 between them) on a 2 m long one of 4 kg (mu 0.2 on the ground), the lower pushed with
// `force` N: they move together at (F - 0.2 (m1 + m2) g) / (m1 + m2), or the upper slips at 0.6 g.
// A 0.2 m box resting at `x` along a 2 m long box pushed by `force`.
Outcome BoxOnBoxPushed(double force, float x = 0.8f);
// A 0.1 m triangle-mesh ball (Newton-Euler inertia) put on a 25 degree slope: with mu 0.5 it rolls
// at 5/7 g sin; with mu 0.05 it slips at g (sin - mu cos), spinning up at 5 mu g cos / (2 r).
Outcome BallOnSlope(double mu);
// The same ball (mu 0.5) started rolling down the slope at `speed` m/s: it keeps rolling, at
// 5/7 g sin.
Outcome BallRollingOnSlope(double speed);
// The same ball rolling at 3 m/s on flat ground (mu 0.5), braked by a torque about its axle that
// rolling on would need twice mu m g of friction for, over 0.1 s of steps `dt`: it skids, slowing
// at mu g.
Outcome BallBrakedPastItsGrip(double dt);

}  // namespace tavik::everyday
