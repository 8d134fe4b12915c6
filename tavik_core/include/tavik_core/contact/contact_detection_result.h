#pragma once
// The contacts of one colliding entity's samples, restricted to one contact partition, with one
// collider: what detection finds and what the response kernels and the assembly read.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/tetrahedral_map.h>
#include <tavik_core/utils/simd.h>

#include <cstdint>

namespace tavik {

// Per-contact arrays hold one entry per contact, in the order of `sampleIndices`, unless said
// otherwise. Moving takes over every array with its allocator and leaves the source's arrays
// empty; move assignment follows the DynamicArray rule per array; copying allocates each array
// from the source array's allocator. The scalars are copied in every case.
struct ContactDetectionResult {
    int32_t partitionIndex = 0;
    DynamicArray<int> sampleIndices;                    // the contacting sample
    DynamicArray<NdArray<float, 3>> positions;          // the point in the collider's frame
    DynamicArray<NdArray<float, 3>> referencePositions;  // the same sample at the stage start
    SdfInfo sdfInfo;                                    // signed distance, its gradient
    SdfInfo referenceSdfInfo;                           // the same at the stage start
    DynamicArray<NdArray<float, 3>> collidingNormals;   // the colliding surface's normal
    // collider frame to world: images of the collider's x, y and z axes (fourth lane 0); one entry
    // for a rigid collider, else one per contact
    DynamicArray<NdArray<Simd<float, 4>, 3>> colliderRotations;
    DynamicArray<NdArray<Simd<float, 4>, 3>> referenceColliderRotations;
    DynamicArray<ColliderJacDofs> colliderJacDofs;  // collider-side Jacobian entries
    int32_t ndofs = 0;                              // valid entries of each colliderJacDofs; 0 when rigid
    bool unitGradients = true;                      // the sdfInfo gradients have unit length
    DynamicArray<NdArray<float, 3>> queryPositions;  // detection scratch: points handed to a search
    DynamicArray<int> queryIndices;                  // detection scratch: their sample indices
    DynamicArray<NdArray<float, 3>> extraPositions;
    DynamicArray<float> weights;              // per-contact weights; empty for none
    DynamicArray<int> colliderPointIndices;  // point-cloud colliders: the collider point touched
    // the contact force per unit area of the latest assembly with the residual, for watched pairs
    DynamicArray<NdArray<float, 3>> forcePerUnitArea;
    // the gradient of a differentiable loss by forcePerUnitArea, which back-propagation adds to
    DynamicArray<NdArray<float, 3>> forceAdjoints;
};

}  // namespace tavik
