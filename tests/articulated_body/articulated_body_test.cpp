#include <gtest/gtest.h>
#include <tavik_core/articulated_body/articulated_body.h>

#include <Eigen/Geometry>

#include <vector>

namespace tavik {
namespace articulated_body_test {

using articulated::ConstVectorView;
using articulated::VectorView;

// Free, Revolute, Hard, Spherical, Prismatic and Cycle joints: pose entries 7 + 1 + 0 + 4 + 1 + 0 = 13,
// DoFs 6 + 1 + 0 + 3 + 1 + 0 = 11
struct Layout {
    std::vector<ArticulatedJointType> types = {ArticulatedJointType::Free,      ArticulatedJointType::Revolute,
                                               ArticulatedJointType::Hard,      ArticulatedJointType::Spherical,
                                               ArticulatedJointType::Prismatic, ArticulatedJointType::Cycle};
    std::vector<ArticulatedDofInfo> dofs = {{0, 3, 3}, {6, 0, 1}, {7, 0, 0}, {7, 0, 3}, {10, 1, 0}, {11, 0, 0}};
    std::vector<ArticulatedPoseInfo> poses = {{0, 3, 4}, {7, 0, 1}, {8, 0, 0}, {8, 0, 4}, {12, 1, 0}, {13, 0, 0}};
};

std::vector<float> Pose(const Eigen::Quaternionf& q1, const Eigen::Quaternionf& q2) {
    return {1, -2, 3, q1.x(), q1.y(), q1.z(), q1.w(), 0.4f, q2.x(), q2.y(), q2.z(), q2.w(), -0.6f};
}

Eigen::Quaternionf QuaternionAt(const std::vector<float>& pose, int offset) {
    return {pose[size_t(offset + 3)], pose[size_t(offset)], pose[size_t(offset + 1)], pose[size_t(offset + 2)]};
}

TEST(ArticulatedReducedCoordinates, SizesSumEveryJoint) {
    const Layout layout;
    EXPECT_EQ(articulated::GetReducedPoseSize(layout.poses), 13);
    EXPECT_EQ(articulated::GetReducedDofsSize(layout.dofs), 11);
    EXPECT_EQ(articulated::GetReducedPoseSize({}), 0);
    EXPECT_EQ(articulated::GetReducedDofsSize({}), 0);
}

TEST(ArticulatedReducedCoordinates, LieDeltaActsOnTheLeftAndRoundTrips) {
    const Layout layout;
    const Eigen::Quaternionf q1(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
    const Eigen::Quaternionf q2(Eigen::AngleAxisf(-1.4f, Eigen::Vector3f(0, 1, 0)));
    const std::vector<float> pose = Pose(q1, q2);
    const std::vector<float> delta = {0.5f, 0, -1, 0.2f, -0.3f, 0.4f, 0.1f, 1.0f, -2.0f, 0.5f, 0.25f};
    std::vector<float> moved(13, 0.0f);
    articulated::AddLieDeltaToReducedPose(layout.types, layout.dofs, layout.poses, ConstVectorView(pose.data(), 13),
                                          ConstVectorView(delta.data(), 11), VectorView(moved.data(), 13));
    EXPECT_EQ(moved[0], 1.5f);
    EXPECT_EQ(moved[2], 2.0f);
    EXPECT_EQ(moved[7], 0.4f + 0.1f);
    EXPECT_EQ(moved[12], -0.6f + 0.25f);
    // oracle: the rotation of each delta vector multiplied on the left
    const auto expected = [](float x, float y, float z, const Eigen::Quaternionf& q) {
        const Eigen::Vector3f v(x, y, z);
        return Eigen::Quaternionf(Eigen::AngleAxisf(v.norm(), v.normalized())) * q;
    };
    EXPECT_TRUE(QuaternionAt(moved, 3).coeffs().isApprox(expected(0.2f, -0.3f, 0.4f, q1).coeffs(), 1e-6f));
    EXPECT_TRUE(QuaternionAt(moved, 8).coeffs().isApprox(expected(1.0f, -2.0f, 0.5f, q2).coeffs(), 1e-6f));

    std::vector<float> back(11, 0.0f);
    articulated::ComputeLieDeltaReducedPose(layout.types, layout.dofs, layout.poses, ConstVectorView(pose.data(), 13),
                                            ConstVectorView(moved.data(), 13), VectorView(back.data(), 11));
    // rotations below pi come back as they went in, within a few float roundings of the angle
    for (size_t i = 0; i < 11; ++i) EXPECT_NEAR(back[i], delta[i], 2e-6f) << i;
}

TEST(ArticulatedReducedCoordinates, ANegatedQuaternionIsNoRotation) {
    const Layout layout;
    const Eigen::Quaternionf q(Eigen::AngleAxisf(2.5f, Eigen::Vector3f(0, 0, 1)));
    const std::vector<float> a = Pose(q, q);
    std::vector<float> b = a;
    for (int i = 3; i < 7; ++i) b[size_t(i)] = -b[size_t(i)];
    std::vector<float> delta(11, 7.0f);
    articulated::ComputeLieDeltaReducedPose(layout.types, layout.dofs, layout.poses, ConstVectorView(a.data(), 13),
                                            ConstVectorView(b.data(), 13), VectorView(delta.data(), 11));
    for (size_t i = 0; i < 11; ++i) EXPECT_NEAR(delta[i], 0.0f, 1e-6f) << i;
}

TEST(ArticulatedReducedCoordinates, OnlyQuaternionsAreNormalised) {
    const Layout layout;
    std::vector<float> pose = {1, 2, 3, 0, 0, 2, 0, 5, 0, 3, 0, 4, 9};
    // the Lie delta does not renormalise either: a quaternion of length 2 stays of length 2
    std::vector<float> moved(13);
    const std::vector<float> zero(11, 0.0f);
    articulated::AddLieDeltaToReducedPose(layout.types, layout.dofs, layout.poses, ConstVectorView(pose.data(), 13),
                                          ConstVectorView(zero.data(), 11), VectorView(moved.data(), 13));
    EXPECT_FLOAT_EQ(QuaternionAt(moved, 3).norm(), 2.0f);
    articulated::NormalizeQuaternions(layout.types, layout.poses, VectorView(pose.data(), 13));
    EXPECT_EQ(pose, (std::vector<float>{1, 2, 3, 0, 0, 1, 0, 5, 0, 0.6f, 0, 0.8f, 9}));
}

TEST(ArticulatedReducedCoordinates, AnEmptyJointListTouchesNothing) {
    std::vector<float> out(4, 3.0f);
    const std::vector<float> in(4, 1.0f);
    articulated::AddLieDeltaToReducedPose({}, {}, {}, ConstVectorView(in.data(), 4), ConstVectorView(in.data(), 4),
                                          VectorView(out.data(), 4));
    articulated::ComputeLieDeltaReducedPose({}, {}, {}, ConstVectorView(in.data(), 4), ConstVectorView(in.data(), 4),
                                            VectorView(out.data(), 4));
    articulated::NormalizeQuaternions({}, {}, VectorView(out.data(), 4));
    EXPECT_EQ(out, std::vector<float>(4, 3.0f));
}

}  // namespace articulated_body_test
}  // namespace tavik
