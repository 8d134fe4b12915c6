#pragma once
#include "everyday_scenes.h"

#include <tavik/contact_params.h>

namespace tavik::everyday {

// `boxes` 0.2 m boxes of 1 kg, 0.5 mm apart, stepped `seconds` at 0.01 s: it stands.
Outcome Column(int boxes, double seconds);
// A column of `count` cubes of `side` and `density`, 0.25% of the side apart, leaning `lean` (rad:
// each box that much of its height off the one below), all on `smoothing`
// (penaltySmoothingHalfDistance), the cubes of friction `mu`, stepped at `dt`: it stands.
struct Cubes {
    int count = 0;
    float side = 0;
    double density = 0;
    double lean = 0;
    float smoothing = ContactParams{}.penaltySmoothingHalfDistance;
    double mu = 0.5;
    double dt = 0.01;
};
Outcome CubeColumn(const Cubes& cubes, double seconds);
// Ten 0.2 m boxes of 1 kg, rows of 4, 3, 2 and 1, each box on two below: it stands.
Outcome Pyramid();
// Boxes of 0.4, 0.2, 0.3 and 0.1 m and 5, 20, 2 and 8 kg, bottom to top: it stands.
Outcome MixedStack();
// A 2 x 0.05 x 0.4 m plank of 2 kg laid `offset` off the middle of two 0.2 m blocks 1.4 m apart,
// static (`fixed`) or of 10 kg: it rests on them.
Outcome PlankOnBlocks(float offset, bool fixed);
// A 0.6 m crate of 20 kg on two static rails 8 cm wide, 0.29 m apart under its middle (clear of its
// face's own samples): it rests on them.
Outcome CrateOnFixedRails();
// Eight dominoes `spacing` apart, the first tipped toward the others: they fall in order and come
// to rest.
Outcome Dominoes(float spacing);
// A lattice of nx x ny x nz 0.1 m boxes of 1 kg (`spacing` apart, 5 cm over the ground) dropped
// into a pile at 0.01 s: it settles (`settle`), or throws no box above the top's start nor faster
// than 24 m/s.
Outcome Pile(int nx, int ny, int nz, double seconds, bool settle, float spacing = 0.15f);

}  // namespace tavik::everyday
