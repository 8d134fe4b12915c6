/*
 * Builds small jointed trees and computes their link frames along two independent routes: the
 * library's forward pass in float and a product of Eigen transforms in double. MakeChain spreads
 * the link specs over parallel tables, one entry per joint, and Finish derives the offsets and
 * rest transforms from them. SamplePose and both evaluators depend on those derived tables, so a
 * chain whose tables are edited afterwards needs Finish again. A pose is one flat float array that
 * poseInfos divides among the joints.
 */
#include "support/articulated_chains.h"

#include <cmath>

namespace tavik::test {

namespace {

// Counts pose floats, not degrees of freedom: a free or spherical rotation takes four because it
// is stored as a quaternion. Types without a case take no room in the pose.
int PoseEntries(ArticulatedJointType type, bool linear) {
    switch (type) {
        case ArticulatedJointType::Free: return linear ? 3 : 4;
        case ArticulatedJointType::Prismatic: return linear ? 1 : 0;
        case ArticulatedJointType::Revolute: return linear ? 0 : 1;
        case ArticulatedJointType::Spherical: return linear ? 0 : 4;
        default: return 0;
    }
}

// The angle is in radians and the axis may have any nonzero length, since it is normalized here.
TransformRT Frame(const Eigen::Vector3d& axis, double angle, const Eigen::Vector3d& t) {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis.normalized()));
    return {{float(q.x()), float(q.y()), float(q.z()), float(q.w())}, {float(t.x()), float(t.y()), float(t.z())}};
}

Eigen::Vector3d ToEigen(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

Eigen::Isometry3d ToIsometry(const TransformRT& T) {
    Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
    // Eigen's constructor takes w first, while TransformRT lists it last. Normalizing in double
    // removes the float rounding, which would otherwise leave a slight scale in the matrix.
    out.linear() = Eigen::Quaterniond(T.rotation.w, T.rotation.x, T.rotation.y, T.rotation.z).normalized().toRotationMatrix();
    out.translation() = ToEigen(T.translation);
    return out;
}

void ArticulatedChain::Finish() {
    // Clearing first lets Finish run again on the same chain without appending a second layout.
    poseInfos.clear();
    dofInfos.clear();
    int pose = 0, dofs = 0;
    for (ArticulatedJointType type : types) {
        const int linear = PoseEntries(type, true), angular = PoseEntries(type, false);
        poseInfos.push_back({pose, linear, angular});
        // A quaternion has four pose entries but three rotational degrees of freedom, so the two
        // offsets drift apart. For MixedChain the pose offsets are 0, 7, 8, 9, 13 and the dof
        // offsets 0, 6, 7, 8, 11.
        dofInfos.push_back({dofs, linear, angular == 4 ? 3 : angular});
        pose += linear + angular;
        dofs += linear + (angular == 4 ? 3 : angular);
    }
    // Joint i always moves link i, so the child table is the identity map.
    std::vector<int> childLinks(types.size());
    for (size_t i = 0; i < types.size(); ++i) childLinks[i] = int(i);
    rest = articulated::CreateRestTransforms(centers, childLinks, parents, jointFromChildLink, parentLinkFromJoint);
}

// Joints are packed without gaps, so the end of the last one is the total: 13 + 1 = 14 for
// MixedChain.
int ArticulatedChain::NumPose() const { return poseInfos.empty() ? 0 : poseInfos.back().offset + poseInfos.back().GetSize(); }

int ArticulatedChain::NumDofs() const { return dofInfos.empty() ? 0 : dofInfos.back().offset + dofInfos.back().GetSize(); }

ArticulatedChain MakeChain(const std::vector<ArticulatedLinkSpec>& links, const TransformRT& root) {
    ArticulatedChain chain;
    chain.root = root;
    for (const ArticulatedLinkSpec& link : links) {
        chain.types.push_back(link.type);
        chain.parents.push_back(link.parent);
        chain.axes.push_back(link.axis);
        chain.parentLinkFromJoint.push_back(link.parentLinkFromJoint);
        chain.jointFromChildLink.push_back(link.jointFromChildLink);
        chain.centers.push_back(link.center);
    }
    chain.Finish();
    return chain;
}

ArticulatedChain MixedChain() {
    const Eigen::Vector3d x = Eigen::Vector3d::UnitX(), y = Eigen::Vector3d::UnitY(), z = Eigen::Vector3d::UnitZ();
    // Gives the prismatic axis unit length; ReferenceLinkFrames scales that axis by the pose value
    // without normalizing it.
    const float s = float(1 / std::sqrt(3.0));
    // The last link hangs from link 1 rather than link 3, so the tree branches. Each parent
    // precedes its children, as ReferenceLinkFrames requires.
    return MakeChain(
        {
            {ArticulatedJointType::Free, -1, {}, Frame(z, 0.2, {0.1, 0, 0}), Frame(x, 0.3, {0, 0.2, 0}), {0.05f, 0, 0.1f}},
            {ArticulatedJointType::Revolute, 0, {0, 0, 1}, Frame(y, 0.4, {0.5, 0.1, 0}), Frame(x, -0.2, {0.8, 0, 0}),
             {0.1f, -0.05f, 0}},
            {ArticulatedJointType::Prismatic, 1, {s, s, s}, Frame(x, 0.6, {0.3, 0, 0.2}), Frame(z, 0.1, {0.4, 0.1, 0}),
             {0, 0.1f, 0.05f}},
            {ArticulatedJointType::Spherical, 2, {}, Frame(z, -0.5, {0.2, 0.3, 0}), Frame(y, 0.7, {0.6, -0.1, 0.2}),
             {-0.1f, 0, 0.1f}},
            {ArticulatedJointType::Revolute, 1, {1, 0, 0}, Frame(x, 0.2, {0, 0.4, 0}), Frame(y, 0.3, {0, 0.5, 0}),
             {0, 0, 0}},
        },
        Frame(Eigen::Vector3d(1, 1, 0), 0.4, {1, 2, -1}));
}

std::vector<float> SamplePose(const ArticulatedChain& chain) {
    std::vector<float> pose(size_t(chain.NumPose()));
    const Eigen::Quaterniond rotations[2] = {Eigen::Quaterniond(Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, -2, 0.5).normalized())),
                                             Eigen::Quaterniond(Eigen::AngleAxisd(-1.3, Eigen::Vector3d(0.2, 1, 1).normalized()))};
    int next = 0;
    for (size_t j = 0; j < chain.NumLinks(); ++j) {
        float* p = pose.data() + chain.poseInfos[j].offset;
        const int linear = chain.poseInfos[j].numLinear, angular = chain.poseInfos[j].numAngular;
        // The joint index shifts the values so that joints differ: joint 0 gets 0.3, 0.6, 0.9 and
        // the prismatic joint 2 of MixedChain gets 0.3 - 0.5 = -0.2.
        for (int i = 0; i < linear; ++i) p[i] = 0.3f * float(i + 1) - 0.25f * float(j);
        // Joints with a single angle have no linear entries, so the angle sits at p[0].
        if (angular == 1) p[0] = 0.7f - 0.4f * float(j);
        if (angular == 4) {
            const Eigen::Quaterniond& q = rotations[next++ % 2];
            p[linear] = float(q.x()), p[linear + 1] = float(q.y()), p[linear + 2] = float(q.z()), p[linear + 3] = float(q.w());
        }
    }
    return pose;
}

std::vector<Eigen::Isometry3d> ReferenceLinkFrames(const ArticulatedChain& chain, const std::vector<float>& pose) {
    std::vector<Eigen::Isometry3d> authored(chain.NumLinks()), bones(chain.NumLinks());
    for (size_t i = 0; i < chain.NumLinks(); ++i) {
        const float* p = pose.data() + chain.poseInfos[i].offset;
        Eigen::Isometry3d J = Eigen::Isometry3d::Identity();
        const Eigen::Vector3d a = ToEigen(chain.axes[i]);
        switch (chain.types[i]) {
            case ArticulatedJointType::Free:
                J.translation() = Eigen::Vector3d(p[0], p[1], p[2]);
                // The quaternion follows the three translations as x, y, z, w, which puts w at
                // p[6]. It is not normalized here, so the pose must hold unit quaternions.
                J.linear() = Eigen::Quaterniond(p[6], p[3], p[4], p[5]).toRotationMatrix();
                break;
            case ArticulatedJointType::Prismatic: J.translation() = double(p[0]) * a; break;
            case ArticulatedJointType::Revolute: J.linear() = Eigen::AngleAxisd(p[0], a.normalized()).toRotationMatrix(); break;
            case ArticulatedJointType::Spherical: J.linear() = Eigen::Quaterniond(p[3], p[0], p[1], p[2]).toRotationMatrix(); break;
            default: break;
        }
        // Reads the parent's finished frame, so a parent's index must be lower than its child's. A
        // negative parent attaches the link to the root.
        const Eigen::Isometry3d parent = chain.parents[i] < 0 ? ToIsometry(chain.root) : authored[size_t(chain.parents[i])];
        // Read from right to left: link to joint, the joint's motion, joint to parent link, parent
        // to world.
        authored[i] = parent * ToIsometry(chain.parentLinkFromJoint[i]) * J * ToIsometry(chain.jointFromChildLink[i]);
        // The centre offset goes into the result only. Children attach to the authored link frame,
        // so adding it to authored would shift every descendant.
        bones[i] = authored[i] * Eigen::Translation3d(ToEigen(chain.centers[i]));
    }
    return bones;
}

std::vector<TransformRT> LinkTransforms(const ArticulatedChain& chain, const std::vector<float>& pose,
                                        std::vector<TransformRT>* jointTransforms) {
    std::vector<TransformRT> joints(chain.NumLinks()), links(chain.NumLinks());
    articulated::ComputeTransformsFromReducedPose(chain.types, chain.axes, chain.poseInfos, chain.parents, chain.rest,
                                                  chain.root, articulated::ConstVectorView(pose.data(), int(pose.size())),
                                                  joints, links);
    if (jointTransforms) *jointTransforms = joints;
    return links;
}

}  // namespace tavik::test
