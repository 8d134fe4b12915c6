#pragma once
// Reduced coordinates of articulated bodies: the per-joint layout of the reduced pose (quaternions
// for 3-axis rotations) and of the reduced DoF vector (rotation vectors), and the group operations
// between poses. Rotation deltas act on the left: a new rotation is delta times old, so a joint's
// rotation vector is expressed in the joint's fixed (parent-side) frame.
#include <tavik/actor_enums.h>
#include <tavik/articulated_shape_info.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstdint>

namespace tavik {

// Where one joint's entries sit in the reduced pose vector: `numLinear` linear entries at `offset`,
// then `numAngular` angular ones (4 for a quaternion).
struct ArticulatedPoseInfo {
    int32_t offset = 0;
    int32_t numLinear = 0;
    int32_t numAngular = 0;

    int GetSize() const { return numLinear + numAngular; }
};

// The fixed frames of one joint: `jointFromBone` takes link i's frame into the joint's moving
// frame, `parentFromJoint` the joint's fixed frame into the parent link's frame; the other two are
// their inverses.
struct ArticulatedRestTransform {
    TransformRT jointFromBone;
    TransformRT parentFromJoint;
    TransformRT boneFromJoint;
    TransformRT jointFromParent;
};

namespace articulated {

// Column-vector views of reduced poses and DoF vectors.
using VectorView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ConstVectorView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Length of the reduced pose: the sum of every joint's entries (offsets are not read); 0 for none.
int GetReducedPoseSize(Span<const ArticulatedPoseInfo> poseInfos);
// Number of reduced DoFs: the sum of every joint's entries; 0 for none.
int GetReducedDofsSize(Span<const ArticulatedDofInfo> dofInfos);

// The spans below have one element per joint, read in joint order; vectors must be long enough for
// every offset plus size they are addressed with. Free and Spherical joints hold a quaternion,
// Prismatic and Revolute one value; other joint types are skipped.

// outDofs = the DoF form of pose: one-value and linear entries copied, each quaternion's logarithm.
void ConvertPoseToDofs(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                       Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView pose, VectorView outDofs);
// outPose = the pose form of dofs: one-value and linear entries copied, each rotation vector's
// exponential.
void ConvertDofsToPose(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                       Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView dofs, VectorView outPose);
// Per-DoF flags to per-pose-entry flags: a quaternion takes the flag of its joint's first rotational
// DoF for all four entries.
void ConvertDofFlagsToPoseFlags(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                Span<const ArticulatedPoseInfo> poseInfos, Span<const bool> dofFlags,
                                Span<bool> outPoseFlags);

// Per joint, how far poseB is from poseA: outLinear the length of the translation (or the absolute
// displacement), outAngular the rotation angle (or the absolute angle); both 0 where a joint has no
// such part. The outputs have one element per joint.
void ReducedPoseDistance(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                         ConstVectorView poseA, ConstVectorView poseB, Span<float> outLinear, Span<float> outAngular);

// outPose = pose advanced by a pose-space `delta` (the pose's own layout): linear and one-value
// entries added, quaternions delta ⊗ pose (not renormalised). outPose may be pose.
void AddDeltaToReducedPose(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                           ConstVectorView pose, ConstVectorView delta, VectorView outPose);
// outDelta = the pose-space delta from poseA to poseB: B - A, quaternions qB ⊗ qA* (not normalised).
void ComputeDeltaReducedPose(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                             ConstVectorView poseA, ConstVectorView poseB, VectorView outDelta);

// outPose = pose advanced by `dofDelta`: linear and one-value entries added, each quaternion
// multiplied on the left by the exponential of its rotation-vector delta (not renormalised).
// outPose may be pose.
void AddLieDeltaToReducedPose(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                              Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView pose, ConstVectorView dofDelta,
                              VectorView outPose);

// outDofs = the DoF-space difference that takes poseA to poseB: linear and one-value entries B - A,
// rotations log(qB qA*) written at the DoF offsets.
void ComputeLieDeltaReducedPose(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView poseA,
                                ConstVectorView poseB, VectorView outDofs);

// outDelta (6 per link) = the Lie delta between two full poses (7 per link): translation B - A,
// then log(qB qA*). Writes nothing when fullPoseA has fewer than 7 rows.
void ComputeLieDeltaFullPose(ConstVectorView fullPoseA, ConstVectorView fullPoseB, VectorView outDelta);

// Divides each quaternion of the pose by (its norm + 2^-126), in place.
void NormalizeQuaternions(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                          VectorView pose);

}  // namespace articulated

}  // namespace tavik
