#pragma once
// Forward kinematics of articulated bodies: the reduced pose to joint transforms, link transforms
// (the world frame of each link's centre of mass) and the full pose (7 floats per link), and back.
// Link i hangs from its parent by joint i; the root link's parent is the root transform. Parents
// come before their children (-1 for the root), so one pass in link order completes every parent
// before its children read it. Unit axes and unit quaternions are the caller's to keep.
#include <tavik/dynamic_array.h>
#include <tavik_core/articulated_body/articulated_body.h>

namespace tavik::articulated {

// The joint's moving frame in its fixed frame, from the joint's pose entries: Free and Spherical
// take their stored quaternion, Prismatic moves by pose[offset] along the (unnormalised) axis,
// Revolute turns by pose[offset] about the normalised axis. Hard and Invalid are the identity; a
// Cycle joint is an assertion (then the identity).
TransformRT ComputeJointTransform(ConstVectorView pose, ArticulatedJointType type, const NdArray<float, 3>& axis,
                                  const ArticulatedPoseInfo& poseInfo);
// The inverse: writes the joint's pose entries of outReducedPose from its transform (nothing for
// Hard, Cycle and Invalid). A negative offset is allowed for Hard and Cycle joints only.
void ComputeJointPose(ArticulatedJointType type, const NdArray<float, 3>& axis, const ArticulatedPoseInfo& poseInfo,
                      const TransformRT& jointTransform, VectorView outReducedPose);

// Joint transforms (one per element of outJointTransforms) and link world transforms (same count;
// world composition over the size of parents) of `pose`.
void ComputeTransformsFromReducedPose(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                                      Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                                      Span<const ArticulatedRestTransform> rest, const TransformRT& root,
                                      ConstVectorView pose, Span<TransformRT> outJointTransforms,
                                      Span<TransformRT> outLinkTransforms);
// ComputeTransformsFromReducedPose, then the full pose of the link transforms.
void ComputeFullPose(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                     Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                     Span<const ArticulatedRestTransform> rest, const TransformRT& root, ConstVectorView pose,
                     Span<TransformRT> outJointTransforms, Span<TransformRT> outLinkTransforms, VectorView outFullPose);

// Joint transforms of given link world transforms (no normalisation).
void ComputeJointTransformsFromLinkTransforms(Span<const int> parents, Span<const ArticulatedRestTransform> rest,
                                              const TransformRT& root, Span<const TransformRT> linkTransforms,
                                              Span<TransformRT> outJointTransforms);
// The reduced pose of given link world transforms, through their joint transforms.
void ComputeReducedPoseFromTransforms(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                                      Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                                      Span<const ArticulatedRestTransform> rest, const TransformRT& root,
                                      Span<const TransformRT> linkTransforms, Span<TransformRT> outJointTransforms,
                                      VectorView outPose);
// The reduced pose of a full pose; the link transforms read from it land in outLinkTransforms.
void ComputeReducedPose(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                        Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                        Span<const ArticulatedRestTransform> rest, const TransformRT& root, ConstVectorView fullPose,
                        Span<TransformRT> outJointTransforms, Span<TransformRT> outLinkTransforms, VectorView outPose);

// The rest transforms of every joint (one per element of jointFromChildLink): centers are the links'
// centre-of-mass offsets in their link frames, indexed by link; parentLinks[i] is -1 for no parent.
DynamicArray<ArticulatedRestTransform> CreateRestTransforms(Span<const NdArray<float, 3>> centers,
                                                            Span<const int> childLinks, Span<const int> parentLinks,
                                                            Span<const TransformRT> jointFromChildLink,
                                                            Span<const TransformRT> parentLinkFromJoint);

namespace internal {

// Joint transforms of the pose, over the size of outJointTransforms.
void ComputeActiveJointTransforms(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                                  Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView pose,
                                  Span<TransformRT> outJointTransforms);
// J = jointFromParent ∘ P ∘ boneFromJoint per element of parentFromBone.
void ComputeActiveJointTransforms(Span<const ArticulatedRestTransform> rest, Span<const TransformRT> parentFromBone,
                                  Span<TransformRT> outJointTransforms);
// P = parentFromJoint ∘ J ∘ jointFromBone per element of jointTransforms.
void ComputeParentFromBone(Span<const ArticulatedRestTransform> rest, Span<const TransformRT> jointTransforms,
                           Span<TransformRT> outParentFromBone);
// P = (parent's world transform or root)^-1 ∘ link transform, per link.
void ComputeParentFromBone(Span<const int> parents, Span<const TransformRT> linkTransforms, const TransformRT& root,
                           Span<TransformRT> outParentFromBone);
// World transforms down the tree, each quaternion normalised; outLinkTransforms may be parentFromBone.
void ComputeWorldFromBone(Span<const int> parents, Span<const TransformRT> parentFromBone, const TransformRT& root,
                          Span<TransformRT> outLinkTransforms);
// Link transforms read from a full pose (over the size of outLinkTransforms).
void ComputeWorldFromBone(ConstVectorView fullPose, Span<TransformRT> outLinkTransforms);
// 7 floats per link: translation, then quaternion x, y, z, w.
void ComputeFullPose(Span<const TransformRT> linkTransforms, VectorView outFullPose);
// ComputeJointPose per element of jointTransforms.
void ComputeReducedPose(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                        Span<const ArticulatedPoseInfo> poseInfos, Span<const TransformRT> jointTransforms,
                        VectorView outPose);

}  // namespace internal

}  // namespace tavik::articulated
