#pragma once
#include "everyday_scenes.h"

namespace tavik::everyday {

// A 1 m steel rod (2e11 Pa, 7800 kg/m^3) of `radius`, 10 elements, falling 0.5 s at `dt`:
// 0.5 g t^2, straight and its orientation kept, every step Converged.
Outcome SteelRodFreeFall(double radius, double dt);
// The same rod of 1 cm, no gravity, spinning at `omega` rad/s about the vertical through its middle
// for 0.5 s at `dt`: it turns omega t, straight, every step Converged.
Outcome SteelRodSpin(double omega, double dt);
// The same rod of `radius` dropped level 2 cm onto the ground at `dt`: it lands without turning,
// bending or drifting and rests, its resting steps Converged.
Outcome SteelRodDrop(double radius, double dt);
// The 1 cm rod put on a slope of `degrees` (mu 0.5) at `dt`, its line down the slope:
// below tan = mu it stays, but for the friction falloff's creep; above, it slides at
// g (sin - mu cos); it does not turn.
Outcome SteelRodOnSlope(double degrees, double dt);
// The 1 cm rod held by its end node (a pin: it turns freely about it) and let fall from level at
// `dt`: it swings down as a rigid rod does, level to vertical in sqrt(L / 3g) times the integral of
// sin^-1/2 over a right angle (0.484 s), within 3%, every step Converged.
Outcome SteelRodPinnedAtOneEnd(double dt);

}  // namespace tavik::everyday
