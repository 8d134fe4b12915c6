#pragma once
// Point selection against one analytic bounding volume.
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/geometry/geometry_utils.h>

namespace tavik {

// Moves every input point by `transform` and keeps those inside `shape` (surfaces count as
// inside), packed at the front of the outputs in input order with their input indices. Both
// outputs must be as long as `inPoints`. Returns the number of points kept.
int FindPointsInAnyShape(const BoundingVolume& shape, Span<const NdArray<float, 3>> inPoints, const TransformRT& transform,
                         Span<NdArray<float, 3>> outPointsInShape, Span<int> outIndices);

}  // namespace tavik
