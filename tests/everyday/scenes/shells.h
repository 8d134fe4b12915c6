#pragma once
#include "everyday_scenes.h"

namespace tavik::everyday {

// A 0.5 m steel plate (2e11 Pa, 7800 kg/m^3) of `thickness`, 4 x 4 squares, falling 0.5 s flat at
// `dt`: 0.5 g t^2, its orientation kept, every step Converged.
Outcome SteelPlateFreeFall(double thickness, double dt);
// The same plate of 5 mm, no gravity, turning at 2 rad/s in its plane about its centre for 0.5 s
// at `dt`: it turns omega t, every step Converged.
Outcome SteelPlateSpin(double dt);
// The same plate of `thickness` dropped flat 2 cm onto the ground at `dt`: it lands without turning
// or drifting and rests, its resting steps Converged.
Outcome SteelPlateDrop(double thickness, double dt);
// The 5 mm plate put flat on a slope of `degrees` (mu 0.5) at `dt`: below tan = mu it stays, but
// for the friction falloff's creep; above, it slides at g (sin - mu cos); it does not turn.
Outcome SteelPlateOnSlope(double degrees, double dt);
// The 5 mm plate held along one edge (a hinge: it turns freely about it) and let fall from level
// at `dt`: it swings down as a rigid plate does, level to vertical in sqrt(L / 3g) times the
// integral of sin^-1/2 over a right angle (0.342 s for its 0.5 m), within 3%, every step Converged.
// With `aboveGround`, hinged 0.6 m above the ground, which it swings past 0.1 m clear.
Outcome SteelPlateHingedAtOneEdge(double dt, bool aboveGround = false);
// A 1 x 0.1 m steel strip of 5 mm clamped at one end, let go level under gravity at `dt`: its tip
// swings down as a strip of the same E t^2 / density does (2e9 Pa, 5 cm), its lowest point over
// 0.2 s within 5%.
Outcome SteelCantileverSwings(double dt);

}  // namespace tavik::everyday
