#pragma once
#include "everyday_scenes.h"

#include <tavik/nd_array.h>

namespace tavik::everyday {

// How a box is dropped: its sides (m) and density, its lowest point `height` above the ground,
// turned by `angle` (rad) about `axis` and spun at `spin` (rad/s).
struct BoxDrop {
    NdArray<float, 3> size{};
    double density = 1000;
    double height = 0.5;
    NdArray<float, 3> axis{0, 0, 1};
    double angle = 0;
    NdArray<float, 3> spin{};
};
// The box dropped onto the ground of mu 0.5 for 4 s: its energy never rises, and it comes to rest
// on a face, its resting steps Converged.
Outcome DroppedBox(const BoxDrop& drop);
// A 0.1 m box of 1 kg at rest `height` above the origin, falling 0.5 s at `dt`: 0.5 g t^2, its
// orientation kept, every step Converged.
Outcome FreeFallFrom(float height, double dt);
// A free chain of `links` links of 0.2 x 0.04 x 0.04 m and 0.5 kg on revolute joints, dropped from
// `height`, tilted 0.1 rad: it lands flat along the ground and comes to rest, Converged.
Outcome DroppedChain(int links, double height);
// An arm of `links` such links hung from a pivot 0.2 m above the ground, let go 0.3 rad above
// horizontal: it swings down onto the floor and rests on it, Converged.
Outcome ArmOntoFloor(int links);

}  // namespace tavik::everyday
