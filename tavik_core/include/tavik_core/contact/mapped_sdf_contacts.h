#pragma once
// Point contacts against a signed-distance grid carried by a deformable map: query points are
// mapped into the grid's frame and searched there, each contact keeping its map data.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/geometry/tetrahedral_map.h>
#include <tavik_core/utils/simd.h>

#include <memory>

namespace tavik {

class Sdf;

// A grid SDF (`shape`, only GridSdf is supported) and the map that carries points of the deformed
// configuration into the grid's frame.
struct MappedSdfCollider {
    std::shared_ptr<const Sdf> shape;
    std::shared_ptr<const BaseMap> map;
};

// The points that lie in `region` (given in the collider frame) once carried by pose^-1, mapped by
// the collider's map. Without `sdfInfo` every mapped point is reported with its mapped position;
// with it only those within params.contactDistance of the grid's surface, with distance and
// gradient. Outputs hold this call's contacts only, in ascending point order; `colliderRotations`
// and `colliderJacDofs` (may be null) receive the map's per-contact data. `unitGradients` ends
// false; `ndofs` (may be null) receives the map's degrees of freedom per point. A null shape, or
// one that is not a GridSdf, is a failed check and reports nothing.
void FindPointContactsMapped(Span<const NdArray<float, 3>> points, const MappedSdfCollider* collider,
                             const ContactDetectionParams& params, const TransformRT& pose, const BoundingVolume& region,
                             DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions, SdfInfo* sdfInfo,
                             bool& unitGradients, int* ndofs, DynamicArray<NdArray<Simd<float, 4>, 3>>* colliderRotations,
                             DynamicArray<ColliderJacDofs>* colliderJacDofs);

}  // namespace tavik
