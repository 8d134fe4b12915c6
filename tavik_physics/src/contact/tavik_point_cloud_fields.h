#pragma once
// Point-cloud contacts from the search's lists: the flat contact list, and per contact the
// detection fields every collider-kind search fills (offset, signed distance and direction,
// weight, collider-side Jacobian columns with their DoFs, the collider's rotation).
#include <contact/tavik_point_cloud_contact.h>

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/tetrahedral_map.h>
#include <tavik_core/utils/simd.h>

namespace tavik {

// Flattens one list per query point into parallel arrays, both resized to the total: contact j
// is query pointIndices[j] against collider point colliderPointIndices[j], lists in order.
void ComputePointCloudContactIndices(const DynamicArray<DynamicArray<int>>& pointLists, DynamicArray<int>& pointIndices,
                                     DynamicArray<int>& colliderPointIndices);

// For n = pointIndices.size() contacts, each a colliding point (in the colliding actor's frame)
// and a collider point number: positions[j] = the point in the collider's frame minus the
// collider point displaced by `colliderDisplacements`. Optional outputs (null: skipped): signed
// distance |d| − radius and direction d / |d| (zero for a zero offset); the DoFs per contact (3 per
// element node); the collider point's weight; the collider's rotation columns (one entry); the
// world Jacobian columns N_a R_i with DoF n_a × dofsPerNode + i. With no contact nothing is
// written; with no element only `ndofs`.
void ComputePointCloudContactDetectionFields(const CColliderPointCloudDiscretization& colliderDiscretization,
                                             Span<const float> colliderDisplacements,
                                             const TransformRT& colliderTransform, Span<const NdArray<float, 3>> points,
                                             const TransformRT& collidingTransform, Span<const int> pointIndices,
                                             Span<const int> colliderPointIndices, float radius,
                                             DynamicArray<NdArray<float, 3>>& positions, SdfInfo* sdfInfo, int* ndofs,
                                             DynamicArray<float>* weights,
                                             DynamicArray<NdArray<Simd<float, 4>, 3>>* colliderRotations,
                                             DynamicArray<ColliderJacDofs>* colliderJacDofs);

}  // namespace tavik
