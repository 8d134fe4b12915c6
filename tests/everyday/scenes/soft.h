#pragma once
#include "everyday_scenes.h"

namespace tavik::everyday {

// A 0.2 m soft cube (neo-Hookean, nu 0.3) of `youngs` Pa and `density`, 0.1 m elements, dropped
// 2 cm flat onto the ground at `dt`: it lands without turning and comes to rest.
Outcome SoftDrop(double youngs, double density, double dt);
// A 0.2 m soft cube of `youngs` Pa and `density` put on a slope of `degrees` (mu 0.5) at `dt`:
// below tan = mu it stays, but for the friction falloff's creep; above, it slides at
// g (sin - mu cos); it does not turn.
Outcome SoftOnSlope(double degrees, double youngs, double density, double dt);
// A 0.1 m box of 1 kg resting on a 0.2 m soft cube of 1e5 Pa: both stand.
Outcome SoftCarriesBox();
// A 0.2 m cube of `youngs` Pa and `density` (`cells` cells a side of six tetrahedra, 0.1 m
// elements at 2) falling `seconds` at `dt`: 0.5 g t^2, its orientation kept, every step Converged.
Outcome StiffFreeFall(double youngs, double density, double dt, int cells = 2, double seconds = 0.5);
// The same cube, no gravity, set spinning at 2 rad/s about the vertical for 0.5 s at `dt`: it turns
// omega t, every step Converged.
Outcome SoftSpin(double youngs, double density, double dt);
// The same cube held along one top edge (a hinge) and let go at `dt`: it swings down as a rigid
// cube does, its centre from 45 degrees below the hinge to straight below it in the time
// energy's balance gives, within 3%, every step Converged.
Outcome SoftCubeHingedAtOneEdge(double youngs, double density, double dt);
// A 1 m beam of 0.1 x 0.1 m and `youngs` Pa held at one end under its weight, 1 s at 10 ms: its
// tip sags as the same beam of 1e9 Pa does times 1e9 / E (linear bending), within 5%, its steps
// Converged but 2%.
Outcome HeldBeamSags(double youngs);

}  // namespace tavik::everyday
