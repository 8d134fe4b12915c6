#pragma once
// Velocity Jacobians of articulated bodies: how each link's frame moves with the reduced DoF
// velocities, which DoFs move which links, and the transports between rotation-vector and Lie
// coordinates. The rotational DoFs of Free and Spherical joints are Lie increments in the joint's
// fixed frame, as AddLieDeltaToReducedPose applies them.
#include <tavik_core/articulated_body/articulated_body.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <vector>

namespace tavik::articulated {

// Row-major Jacobian: rows 6i .. 6i+2 the linear velocity of link i's frame origin, rows 6i+3 ..
// 6i+5 its angular velocity, both in world; one column per reduced DoF.
using JacobianMatrix = Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;
using JacobianView = Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;

// A rows x cols Jacobian of zeros on the default allocator; no storage when rows x cols is 0.
JacobianMatrix CreateJacobianStorage(int rows, int cols);

// Per link, every DoF index of its own joint and of its ancestors' joints, ascending.
std::vector<std::vector<int>> CreateBonesToReducedDofsMap(Span<const int> parents,
                                                          Span<const ArticulatedDofInfo> dofInfos);

// Fills outJacobian (at least 6 rows per link, one column per DoF) for the pose whose joint and
// link transforms ComputeTransformsFromReducedPose gave; columns outside a link's ancestry are 0.
void Jacobian(Span<const ArticulatedJointType> types, Span<const int> parents, Span<const NdArray<float, 3>> axes,
              Span<const ArticulatedDofInfo> dofInfos, Span<const ArticulatedRestTransform> rest,
              const TransformRT& root, Span<const TransformRT> jointTransforms, Span<const TransformRT> linkTransforms,
              JacobianView outJacobian);

// For each Free or Spherical joint, the three columns of its rotation vector v (read from dofs)
// become block Jl(v): a Jacobian in Lie increments turns into one in rotation-vector coordinates.
void TransportInputOfLieJacobian(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                 ConstVectorView dofs, JacobianView jacobian);
// For each Free or Spherical joint, its three rows become Jl(v)^-1 block: the same change of
// coordinates on the output side of a Jacobian (jacobian has one row per DoF).
void TransportOutputOfLieJacobian(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                  ConstVectorView dofs, JacobianView jacobian);

// A DoF-space gradient with respect to Lie increments of newPose, for newPose = old + delta with
// delta held, becomes one with respect to Lie increments of oldPose: each rotational triple g
// turns into R(qNew qOld*)^T g. In place.
void ChainArticulatedGradientDNewDOld(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                      Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView newPose,
                                      ConstVectorView oldPose, VectorView gradient);
// A gradient with respect to the Lie delta from oldPose to newPose, newPose held, becomes one with
// respect to Lie increments of oldPose: negated, then rotated as above. In place.
void ChainArticulatedGradientDDeltaDOld(Span<const ArticulatedJointType> types,
                                        Span<const ArticulatedDofInfo> dofInfos,
                                        Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView newPose,
                                        ConstVectorView oldPose, VectorView gradient);

}  // namespace tavik::articulated
