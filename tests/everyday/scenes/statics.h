#pragma once
#include "everyday_scenes.h"

namespace tavik::everyday {

// A 1 m steel rod of 1 cm radius in 10 elements, pinned at both ends: at rest its middle sags
// 5 q L^4 / (384 E I), within 2%.
Outcome RodPinnedAtBothEnds();
// A rope (a rod of 20 elements, stiff along itself, barely in bending) hung between two pins
// `span` m apart, 1.2 times as long: at rest its middle sags as the catenary of its length, within
// 1%.
Outcome RopeHanging(double span);
// A steel strip of 0.5 x 0.2 m and `thickness` (Poisson 0), its two short edges pinned: at rest its
// middle sags as a beam pinned at both ends that may not draw in, E I w'''' - N w'' = q with N
// from its stretch (the series solution), within 2%; its resting steps Converged.
Outcome PlatePinnedAtTwoEdges(double thickness);
// A soft cube of 0.2 m (E 1e6 Pa, Poisson 0.3, 1000 kg/m^3) on frictionless ground: it shortens
// under its own weight by rho g L^2 / (2 E), within 3%.
Outcome SoftCubeUnderItsWeight();

}  // namespace tavik::everyday
