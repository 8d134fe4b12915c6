#pragma once
// The grid signed-distance search of a rigid body's samples with its faces' corner samples read
// by the grid's sharp-edge rule. The corner samples sit a few millimetres inside a face's edges,
// right over the edges of a body of the same size resting under or on it, where the trilinear
// reading blends that body's faces over a cell; its face rule points resting just under such a
// face, in a cell along its edge, are read by the same rule.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

#include <limits>

namespace tavik {

class GridSdf;
struct Obb;
struct ContactDetectionParams;
struct SdfInfo;

namespace rigid {

// The index of a rigid actor's first corner sample (they follow every triangle's rule points), or
// the largest int when it has none.
int FirstCornerSample(const entt::registry& reg, entt::entity e);

// GridSdf::FindPointContacts of `points`, point i being sample `samples[i]` (sample i when
// `samples` is empty): the samples from `firstCorner` on, which the searched lists keep last as
// they ascend, are read with the sharp edges kept (inside, by the planes facing their face's normal
// in `sampleNormals`, by sample, when given), and so are the rule points' contacts a tenth of a
// cell deep or less (all are read as usual should a corner sample come earlier).
void FindGridContactsWithCorners(const GridSdf& grid, Span<const NdArray<float, 3>> points, Span<const int> samples,
                                 int firstCorner, Span<const NdArray<float, 3>> sampleNormals,
                                 const ContactDetectionParams& params, const TransformRT& pose,
                                 DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                                 SdfInfo& sdfInfo, bool& unitGradients);

// FindPointContactsParallel of `points` against an oriented box, the contacts of the corner
// samples (from `firstCorner` on, by `samples` as above; none at the largest int) inside it read by the face whose normal
// faces their face's (in `sampleNormals`, by sample) where that face is not the nearest: a corner
// sits a tenth of its face inward from the edge, so a resting load pressing a small face deeper
// than that into a box of its size under it would have the box read it by its side face and the
// corner lose its support.
void FindBoxContactsWithCorners(const Obb& box, Span<const NdArray<float, 3>> points, Span<const int> samples,
                                int firstCorner, Span<const NdArray<float, 3>> sampleNormals,
                                const ContactDetectionParams& params, const TransformRT& pose,
                                DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                                SdfInfo& sdfInfo, bool& unitGradients, int minPointsPerChunk);

}  // namespace rigid
}  // namespace tavik
