#pragma once
// The broad phase of point-cloud contact: for each query point (a colliding actor's contact
// sample), the collider points whose spheres it reaches.
#include <contact/tavik_point_cloud_contact.h>

namespace tavik {

// The colliding actor's own discretization, read for self-contact only.
using CollidingPointCloudDiscretization =
    std::variant<const CFemSurfaceDiscretization*, const CFemSegmentDiscretization*>;

// One list per query point, in query order: the collider points (numbered e × Q + k) closer than
// contactThreshold + radius to the point carried into the collider's frame, each at most once.
// `colliderDisplacements` places the collider points (dofsPerNode values per node); the table
// must come from a rebuild, and is exact for the same displacement. With self-contact, the
// points within radius × selfContactExclusionRatio + contactThreshold of the query sample's rest
// position (by rest positions) are left out; the sample of query i is sampleIndices[i], or i when
// sampleIndices is empty. A table not laid out by bin since its last insertion is searched as if
// it were; an empty table is a failed check and gives empty lists.
DynamicArray<DynamicArray<int>> ComputePointsToColliderPoints(
    const experimental::PointCloudColliderParams& params, const CColliderPointCloudDiscretization& colliderDiscretization,
    Span<const float> colliderDisplacements, const TransformRT& colliderTransform,
    const CollidingPointCloudDiscretization& collidingDiscretization, bool isSelfContact,
    Span<const NdArray<float, 3>> points, Span<const int> sampleIndices, const TransformRT& collidingTransform,
    const SpatialHashTable& hashTable, float contactThreshold);

}  // namespace tavik
