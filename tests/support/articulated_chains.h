#pragma once
// Small articulated trees for the kinematics tests: their joint layout, rest transforms and an
// independent Eigen composition of their link frames.
#include <tavik_core/articulated_body/articulated_kinematics.h>

#include <Eigen/Geometry>

#include <vector>

namespace tavik::test {

// A tree of links, joint i joining link i to parents[i], with every table the kinematics read.
struct ArticulatedChain {
    std::vector<ArticulatedJointType> types;
    std::vector<int> parents;
    std::vector<NdArray<float, 3>> axes;
    std::vector<TransformRT> parentLinkFromJoint;
    std::vector<TransformRT> jointFromChildLink;
    std::vector<NdArray<float, 3>> centers;  // centre of mass in each link frame
    TransformRT root{{0, 0, 0, 1}, {}};

    std::vector<ArticulatedPoseInfo> poseInfos;
    std::vector<ArticulatedDofInfo> dofInfos;
    DynamicArray<ArticulatedRestTransform> rest;

    // Fills the layouts and the rest transforms from the tables above.
    void Finish();
    int NumPose() const;
    int NumDofs() const;
    size_t NumLinks() const { return types.size(); }
};

// A link appended to `chain`.
struct ArticulatedLinkSpec {
    ArticulatedJointType type;
    int parent;
    NdArray<float, 3> axis;
    TransformRT parentLinkFromJoint;
    TransformRT jointFromChildLink;
    NdArray<float, 3> center;
};
ArticulatedChain MakeChain(const std::vector<ArticulatedLinkSpec>& links, const TransformRT& root);

// Free, Revolute, Prismatic and Spherical joints in a chain with offset frames, rotated joint
// frames and centres of mass off the link origins, under a turned and shifted root.
ArticulatedChain MixedChain();

// A pose of `chain` whose quaternions are of unit length, with every value away from zero.
std::vector<float> SamplePose(const ArticulatedChain& chain);

// The world frames of every link's centre of mass for `pose`, composed in double with Eigen from
// the authored frames (not from the rest transforms).
std::vector<Eigen::Isometry3d> ReferenceLinkFrames(const ArticulatedChain& chain, const std::vector<float>& pose);

// The link transforms of `pose` by the library's forward chain.
std::vector<TransformRT> LinkTransforms(const ArticulatedChain& chain, const std::vector<float>& pose,
                                        std::vector<TransformRT>* jointTransforms = nullptr);

Eigen::Isometry3d ToIsometry(const TransformRT& T);

}  // namespace tavik::test
