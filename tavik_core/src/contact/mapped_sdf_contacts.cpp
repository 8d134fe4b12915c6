/*
 * Finds contacts between points and a collider that is seen through a map. Points are first culled
 * by a bounding region and brought into the collider's frame, then pushed through the map. If the
 * caller wants distance data, the mapped points are also tested against the collider's grid SDF,
 * and the resulting indices are translated back to the caller's points.
 */
#include <tavik_core/contact/mapped_sdf_contacts.h>
#include <tavik_core/geometry/any_shape.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

namespace tavik {

void FindPointContactsMapped(Span<const NdArray<float, 3>> points, const MappedSdfCollider* collider,
                             const ContactDetectionParams& params, const TransformRT& pose, const BoundingVolume& region,
                             DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions, SdfInfo* sdfInfo,
                             bool& unitGradients, int* ndofs, DynamicArray<NdArray<Simd<float, 4>, 3>>* colliderRotations,
                             DynamicArray<ColliderJacDofs>* colliderJacDofs) {
    TAVIK_CHECK(collider->map, "The mapped collider has no map.");
    if (!collider->map) {
        indices.clear();
        positions.clear();
        if (sdfInfo) sdfInfo->resize(0);
        unitGradients = false;
        return;
    }
    // the points inside the region, in the collider's frame
    const size_t n = points.size();
    // Sized for the case that every point lies inside the region; only the first m entries are
    // filled and passed on.
    DynamicArray<NdArray<float, 3>> inRegion(n);
    DynamicArray<int> inRegionIndices(n);
    const int m = FindPointsInAnyShape(region, points, Inverse(pose), Span<NdArray<float, 3>>(inRegion.data(), n),
                                       Span<int>(inRegionIndices.data(), n));
    const Span<const NdArray<float, 3>> candidates(inRegion.data(), size_t(m));
    const Span<const int> candidateIndices(inRegionIndices.data(), size_t(m));
    // Without distance data the mapped points are themselves the result, so MapPoints writes
    // straight into the output arrays.
    if (!sdfInfo) {
        collider->map->MapPoints(candidates, candidateIndices, nullptr, positions, indices, colliderRotations, colliderJacDofs);
    } else {
        TAVIK_CHECK(collider->shape);
        const GridSdf* gridSdf = dynamic_cast<const GridSdf*>(collider->shape.get());
        if (collider->shape) TAVIK_CHECK(gridSdf, "Only grid SDF is supported.");
        // Emptied before the shape is tested, so a collider with no shape, or one that is not a
        // GridSdf, yields no contacts instead of the caller's old entries.
        indices.clear();
        positions.clear();
        sdfInfo->resize(0);
        if (!gridSdf) return;
        DynamicArray<NdArray<float, 3>> mapped;
        DynamicArray<int> mappedIndices;
        collider->map->MapPoints(candidates, candidateIndices, nullptr, mapped, mappedIndices, colliderRotations,
                                 colliderJacDofs);
        // The identity pose is right here because the candidates were already moved by
        // Inverse(pose) before mapping.
        gridSdf->FindPointContacts(Span<const NdArray<float, 3>>(mapped.data(), mapped.size()), TransformRT{}, params,
                                   indices, positions, *sdfInfo, unitGradients);
        // contact positions in the mapped list become indices into `points`
        BaseMap::ReindexResult(Span<const int>(mappedIndices.data(), mappedIndices.size()),
                               Span<int>(indices.data(), indices.size()), colliderRotations, colliderJacDofs);
    }
    // Replaces whatever FindPointContacts reported, so both branches end with the same answer.
    unitGradients = false;
    if (ndofs) *ndofs = collider->map->_numDofs;
}

}  // namespace tavik
