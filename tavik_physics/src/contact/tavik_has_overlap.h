#pragma once
// The broad-phase predicate of collision detection: can two bounding shapes touch?
#include <tavik_core/geometry/geometry_utils.h>

namespace tavik {

// True when the two shapes overlap; touching counts. The answer does not depend on the order of
// the arguments. A plane stands for the closed half-space normal · x <= distance, so it is
// conservative: two planes overlap unless their normals are exact opposites and their
// half-spaces are disjoint. Boxes use the separating-axis test with a single-precision epsilon
// on the rotation terms, so nearly parallel edges never separate falsely.
bool HasOverlap(const BoundingVolume& a, const BoundingVolume& b);

}  // namespace tavik
