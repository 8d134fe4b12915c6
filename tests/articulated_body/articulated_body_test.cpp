/*
 * Checks the functions that move between reduced poses, velocity-like DoF vectors and differences
 * of poses. A reduced pose is one flat vector for all joints, with rotations of Free and Spherical
 * joints stored as quaternions in x, y, z, w order; the DoF vector holds a three-entry rotation
 * vector in their place. Layout describes one joint of each tested type and Pose fills matching
 * values, so the tests can address entries by fixed offsets. Expected rotations come from Eigen,
 * and several tests also go there and back. Outputs often start with a marker value, so that an
 * entry left unwritten shows up.
 */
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
    // The three lists run in parallel: entry j of types, dofs and poses describes the same joint,
    // so a joint added to one must be added to all.
    std::vector<ArticulatedJointType> types = {ArticulatedJointType::Free,      ArticulatedJointType::Revolute,
                                               ArticulatedJointType::Hard,      ArticulatedJointType::Spherical,
                                               ArticulatedJointType::Prismatic, ArticulatedJointType::Cycle};
    // Each entry is the joint's first index, then its number of translational and of rotational
    // entries. An offset is the sum of the counts before it: Spherical starts at 6 + 1 + 0 = 7.
    // Hard has no entries and shares that offset, and Cycle's 11 is already past the end.
    std::vector<ArticulatedDofInfo> dofs = {{0, 3, 3}, {6, 0, 1}, {7, 0, 0}, {7, 0, 3}, {10, 1, 0}, {11, 0, 0}};
    // The same scheme with four entries per quaternion, which moves Spherical to 7 + 1 + 0 = 8 and
    // Prismatic to 8 + 4 = 12.
    std::vector<ArticulatedPoseInfo> poses = {{0, 3, 4}, {7, 0, 1}, {8, 0, 0}, {8, 0, 4}, {12, 1, 0}, {13, 0, 0}};
};

// Fills the 13 entries in joint order: Free translation at 0, its quaternion at 3, the Revolute
// angle at 7, the Spherical quaternion at 8 and the Prismatic offset at 12.
std::vector<float> Pose(const Eigen::Quaternionf& q1, const Eigen::Quaternionf& q2) {
    return {1, -2, 3, q1.x(), q1.y(), q1.z(), q1.w(), 0.4f, q2.x(), q2.y(), q2.z(), q2.w(), -0.6f};
}

// Eigen's four-value constructor takes w first, whereas the pose stores it last, hence the offset
// + 3 in front.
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
    // Eleven DoFs: Free translation 0 to 2 and rotation 3 to 5, Revolute 6, Spherical 7 to 9,
    // Prismatic 10. Both rotation vectors are shorter than pi, the longer one about 2.29, which
    // the way back below depends on.
    const std::vector<float> delta = {0.5f, 0, -1, 0.2f, -0.3f, 0.4f, 0.1f, 1.0f, -2.0f, 0.5f, 0.25f};
    std::vector<float> moved(13, 0.0f);
    articulated::AddLieDeltaToReducedPose(layout.types, layout.dofs, layout.poses, ConstVectorView(pose.data(), 13),
                                          ConstVectorView(delta.data(), 11), VectorView(moved.data(), 13));
    // Translations and single values are plain sums, 1 + 0.5 and 3 - 1 here, so they can be
    // compared exactly.
    EXPECT_EQ(moved[0], 1.5f);
    EXPECT_EQ(moved[2], 2.0f);
    EXPECT_EQ(moved[7], 0.4f + 0.1f);
    EXPECT_EQ(moved[12], -0.6f + 0.25f);
    // oracle: the rotation of each delta vector multiplied on the left
    const auto expected = [](float x, float y, float z, const Eigen::Quaternionf& q) {
        const Eigen::Vector3f v(x, y, z);
        return Eigen::Quaternionf(Eigen::AngleAxisf(v.norm(), v.normalized())) * q;
    };
    // Compares the four coefficients, not just the rotation, so a result with the opposite
    // quaternion sign would fail as well.
    EXPECT_TRUE(QuaternionAt(moved, 3).coeffs().isApprox(expected(0.2f, -0.3f, 0.4f, q1).coeffs(), 1e-6f));
    EXPECT_TRUE(QuaternionAt(moved, 8).coeffs().isApprox(expected(1.0f, -2.0f, 0.5f, q2).coeffs(), 1e-6f));

    std::vector<float> back(11, 0.0f);
    articulated::ComputeLieDeltaReducedPose(layout.types, layout.dofs, layout.poses, ConstVectorView(pose.data(), 13),
                                            ConstVectorView(moved.data(), 13), VectorView(back.data(), 11));
    // rotations below pi come back as they went in, within a few float roundings of the angle
    for (size_t i = 0; i < 11; ++i) EXPECT_NEAR(back[i], delta[i], 2e-6f) << i;
}

// Both signs of a quaternion describe the same rotation. The relative quaternion here is (0, 0, 0,
// -1), and taking its angle without regard to the sign would give a full turn of 2 pi instead of
// zero.
TEST(ArticulatedReducedCoordinates, ANegatedQuaternionIsNoRotation) {
    const Layout layout;
    const Eigen::Quaternionf q(Eigen::AngleAxisf(2.5f, Eigen::Vector3f(0, 0, 1)));
    const std::vector<float> a = Pose(q, q);
    std::vector<float> b = a;
    // Negates only the Free joint's quaternion, entries 3 to 6; the Spherical one at 8 stays equal
    // in both poses.
    for (int i = 3; i < 7; ++i) b[size_t(i)] = -b[size_t(i)];
    std::vector<float> delta(11, 7.0f);
    articulated::ComputeLieDeltaReducedPose(layout.types, layout.dofs, layout.poses, ConstVectorView(a.data(), 13),
                                            ConstVectorView(b.data(), 13), VectorView(delta.data(), 11));
    for (size_t i = 0; i < 11; ++i) EXPECT_NEAR(delta[i], 0.0f, 1e-6f) << i;
}

TEST(ArticulatedReducedCoordinates, OnlyQuaternionsAreNormalised) {
    const Layout layout;
    // The quaternions are (0, 0, 2, 0) of length 2 and (0, 3, 0, 4) of length 5.
    std::vector<float> pose = {1, 2, 3, 0, 0, 2, 0, 5, 0, 3, 0, 4, 9};
    // the Lie delta does not renormalise either: a quaternion of length 2 stays of length 2
    std::vector<float> moved(13);
    const std::vector<float> zero(11, 0.0f);
    // A zero delta multiplies by the identity rotation, so a change of length could only come from
    // a normalisation. This must run before NormalizeQuaternions, which overwrites pose.
    articulated::AddLieDeltaToReducedPose(layout.types, layout.dofs, layout.poses, ConstVectorView(pose.data(), 13),
                                          ConstVectorView(zero.data(), 11), VectorView(moved.data(), 13));
    EXPECT_FLOAT_EQ(QuaternionAt(moved, 3).norm(), 2.0f);
    articulated::NormalizeQuaternions(layout.types, layout.poses, VectorView(pose.data(), 13));
    // Dividing by the lengths gives (0, 0, 1, 0) and (0, 0.6, 0, 0.8); the translation 1, 2, 3 and
    // the values 5 and 9 are far from unit size and must stay as they are.
    EXPECT_EQ(pose, (std::vector<float>{1, 2, 3, 0, 0, 1, 0, 5, 0, 0.6f, 0, 0.8f, 9}));
}

// The work is set by the joint lists, not by the vector lengths: with four entries available but
// no joints, the output keeps its 3s.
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

TEST(ArticulatedReducedCoordinates, PoseAndDofsConvertBothWays) {
    const Layout layout;
    const Eigen::Quaternionf q1(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
    const Eigen::Quaternionf q2(Eigen::AngleAxisf(-1.4f, Eigen::Vector3f(0, 1, 0)));
    const std::vector<float> pose = Pose(q1, q2);
    std::vector<float> dofs(11, 0.0f);
    articulated::ConvertPoseToDofs(layout.types, layout.dofs, layout.poses, ConstVectorView(pose.data(), 13),
                                   VectorView(dofs.data(), 11));
    // oracle: Eigen's angle-axis of each quaternion
    const Eigen::AngleAxisf a1(q1), a2(q2);
    // Eigen returns an angle from 0 to pi, so the -1.4 rad turn about y comes back as 1.4 about
    // -y. The product of angle and axis is the same vector, (0, -1.4, 0).
    const Eigen::Vector3f v1 = a1.angle() * a1.axis(), v2 = a2.angle() * a2.axis();
    const std::vector<float> expected = {1, -2, 3, v1.x(), v1.y(), v1.z(), 0.4f, v2.x(), v2.y(), v2.z(), -0.6f};
    for (size_t i = 0; i < 11; ++i) EXPECT_NEAR(dofs[i], expected[i], 2e-6f) << i;

    // Comparing the pose entries directly works because both starting quaternions have a positive
    // w, as does the exponential of a rotation vector shorter than pi.
    std::vector<float> back(13, 0.0f);
    articulated::ConvertDofsToPose(layout.types, layout.dofs, layout.poses, ConstVectorView(dofs.data(), 11),
                                   VectorView(back.data(), 13));
    for (size_t i = 0; i < 13; ++i) EXPECT_NEAR(back[i], pose[i], 2e-6f) << i;
}

TEST(ArticulatedReducedCoordinates, RotationVectorEdgeCases) {
    // one Spherical joint: pose 4 entries, DoFs 3
    const std::vector<ArticulatedJointType> types = {ArticulatedJointType::Spherical};
    const std::vector<ArticulatedDofInfo> dofInfos = {{0, 0, 3}};
    const std::vector<ArticulatedPoseInfo> poseInfos = {{0, 0, 4}};
    // Converts a single quaternion; the 9s in the result make a component that was not written
    // visible.
    const auto toDofs = [&](std::vector<float> q) {
        std::vector<float> v(3, 9.0f);
        articulated::ConvertPoseToDofs(types, dofInfos, poseInfos, ConstVectorView(q.data(), 4), VectorView(v.data(), 3));
        return v;
    };
    const auto toPose = [&](std::vector<float> v) {
        std::vector<float> q(4, 9.0f);
        articulated::ConvertDofsToPose(types, dofInfos, poseInfos, ConstVectorView(v.data(), 3), VectorView(q.data(), 4));
        return q;
    };
    // No rotation must map to exact zeros and back to the exact identity, without a division by
    // the zero length.
    EXPECT_EQ(toDofs({0, 0, 0, 1}), std::vector<float>(3, 0.0f));
    EXPECT_EQ(toPose({0, 0, 0}), (std::vector<float>{0, 0, 0, 1}));
    // below 1e-9 the exponential is (v / 2, 1), not normalised
    EXPECT_EQ(toPose({1e-10f, 0, 0}), (std::vector<float>{0.5e-10f, 0, 0, 1}));
    // a quaternion and its negation are one rotation
    const std::vector<float> q = {0.1f, -0.5f, 0.3f, 0.8f};
    // The squares of q add up to 0.99, so it is not quite of unit length. Both calls see the same
    // length, and the sign is the only difference between them.
    const std::vector<float> v = toDofs(q), vNegated = toDofs({-0.1f, 0.5f, -0.3f, -0.8f});
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(v[i], vNegated[i], 1e-7f);
    // a vector part of norm below 1e-9 gives a vector along x of length 2 asin(x)
    EXPECT_EQ(toDofs({0, 5e-10f, 0, 1}), (std::vector<float>{2.0f * std::asin(5e-10f), 0, 0}));
}

// A quaternion cannot be flagged per axis, so its four pose flags all take the flag of the joint's
// first rotational DoF, index 3 for Free and 7 for Spherical. The other flags are copied one to
// one.
TEST(ArticulatedReducedCoordinates, AQuaternionTakesItsFirstRotationalFlag) {
    const Layout layout;
    struct Case {
        std::vector<bool> dofFlags;  // 11
        std::vector<bool> poseFlags;  // 13
    };
    const bool T = true, F = false;
    const Case cases[] = {
        // Free: translation flags copied, rotation from flag 3; Spherical (true, false, false) -> all true
        {{T, F, T, T, F, F, T, T, F, F, F}, {T, F, T, T, T, T, T, T, T, T, T, T, F}},
        // Spherical (false, true, true) -> all false; Free rotation flag 3 false
        {{F, T, F, F, T, T, F, F, T, T, T}, {F, T, F, F, F, F, F, F, F, F, F, F, T}},
    };
    for (const Case& c : cases) {
        // std::vector<bool> packs its elements and has no bool array to point at, so the flags are
        // copied into one that a Span can cover.
        const bool dofFlags[11] = {c.dofFlags[0], c.dofFlags[1], c.dofFlags[2], c.dofFlags[3], c.dofFlags[4], c.dofFlags[5],
                                   c.dofFlags[6], c.dofFlags[7], c.dofFlags[8], c.dofFlags[9], c.dofFlags[10]};
        bool poseFlags[13] = {};
        articulated::ConvertDofFlagsToPoseFlags(layout.types, layout.dofs, layout.poses, Span<const bool>(dofFlags, 11),
                                                Span<bool>(poseFlags, 13));
        for (size_t i = 0; i < 13; ++i) EXPECT_EQ(poseFlags[i], c.poseFlags[i]) << i;
    }
}

TEST(ArticulatedReducedCoordinates, DistancePerJointType) {
    const Layout layout;
    const Eigen::Quaternionf q1(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
    const Eigen::Quaternionf q2(Eigen::AngleAxisf(-1.4f, Eigen::Vector3f(0, 1, 0)));
    // The extra turn multiplies on the left, so the rotation between a and b is exactly that turn,
    // 0.3 rad here and 2.9 rad below, whatever q1 and q2 are.
    const Eigen::Quaternionf r1 = Eigen::Quaternionf(Eigen::AngleAxisf(0.3f, Eigen::Vector3f(0, 0, 1))) * q1;
    const Eigen::Quaternionf r2 = Eigen::Quaternionf(Eigen::AngleAxisf(2.9f, Eigen::Vector3f(1, 0, 0))) * q2;
    const std::vector<float> a = Pose(q1, q2);
    std::vector<float> b = Pose(r1, r2);
    // Shifts the Free joint by (3, 4, 0), a distance of 5, and further down the Prismatic joint
    // from -0.6 to 1.4, a distance of 2.
    b[0] += 3;
    b[1] += 4;
    b[7] = -0.1f;
    b[12] = 1.4f;
    // One linear and one angular result per joint, not per DoF. Joints without entries must still
    // overwrite the 7s with zero.
    std::vector<float> linear(6, 7.0f), angular(6, 7.0f);
    articulated::ReducedPoseDistance(layout.types, layout.poses, ConstVectorView(a.data(), 13), ConstVectorView(b.data(), 13),
                                     Span<float>(linear.data(), 6), Span<float>(angular.data(), 6));
    // Free: |(3, 4, 0)| and the 0.3 rad turn; Revolute |-0.1 - 0.4|; Spherical 2.9 rad; Prismatic 2.0;
    // Hard and Cycle zero
    const float expectedLinear[6] = {5, 0, 0, 0, 2.0f, 0};
    const float expectedAngular[6] = {0.3f, 0.5f, 0, 2.9f, 0, 0};
    for (size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(linear[j], expectedLinear[j], 1e-6f) << j;
        EXPECT_NEAR(angular[j], expectedAngular[j], 1e-5f) << j;  // acos near 1 loses some digits
    }
}

// Unlike the Lie delta, this difference has the layout of a pose: 13 entries, with a quaternion
// for each rotation.
TEST(ArticulatedReducedCoordinates, PoseSpaceDeltaRoundTrips) {
    const Layout layout;
    const Eigen::Quaternionf q1(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
    const Eigen::Quaternionf q2(Eigen::AngleAxisf(-1.4f, Eigen::Vector3f(0, 1, 0)));
    const Eigen::Quaternionf d1(Eigen::AngleAxisf(0.9f, Eigen::Vector3f(0, 1, 0)));
    const Eigen::Quaternionf d2(Eigen::AngleAxisf(-0.2f, Eigen::Vector3f(1, 1, 0).normalized()));
    const std::vector<float> a = Pose(q1, q2);
    // b is a with the turns d1 and d2 applied on the left, so those two quaternions are what the
    // delta has to return.
    const std::vector<float> b = {-1, 0, 5, (d1 * q1).x(), (d1 * q1).y(), (d1 * q1).z(), (d1 * q1).w(), 1.2f,
                                  (d2 * q2).x(), (d2 * q2).y(), (d2 * q2).z(), (d2 * q2).w(), 0.6f};
    std::vector<float> delta(13, 0.0f);
    articulated::ComputeDeltaReducedPose(layout.types, layout.poses, ConstVectorView(a.data(), 13),
                                         ConstVectorView(b.data(), 13), VectorView(delta.data(), 13));
    // translations and values subtract; the quaternions are the left factors d1 and d2
    EXPECT_EQ(delta[0], -2.0f);
    EXPECT_EQ(delta[2], 2.0f);
    EXPECT_NEAR(delta[7], 0.8f, 1e-7f);
    EXPECT_NEAR(delta[12], 1.2f, 1e-7f);
    EXPECT_TRUE(QuaternionAt(delta, 3).coeffs().isApprox(d1.coeffs(), 1e-6f));
    EXPECT_TRUE(QuaternionAt(delta, 8).coeffs().isApprox(d2.coeffs(), 1e-6f));
    // The same vector is input and output, so adding must also work in place; a joint's old
    // entries have to be read before they are overwritten.
    std::vector<float> back = a;
    articulated::AddDeltaToReducedPose(layout.types, layout.poses, ConstVectorView(back.data(), 13),
                                       ConstVectorView(delta.data(), 13), VectorView(back.data(), 13));
    for (size_t i = 0; i < 13; ++i) EXPECT_NEAR(back[i], b[i], 1e-6f) << i;
}

TEST(ArticulatedReducedCoordinates, FullPoseLieDeltaPerLink) {
    const Eigen::Quaternionf qa(Eigen::AngleAxisf(0.4f, Eigen::Vector3f(0, 0, 1)));
    const Eigen::Quaternionf turn(Eigen::AngleAxisf(0.25f, Eigen::Vector3f(1, 0, 0)));
    const Eigen::Quaternionf qb = turn * qa;
    // A full pose has 7 entries per link, translation then quaternion, and its delta has 6, so two
    // links give 14 and 12.
    const std::vector<float> a = {0, 0, 0, 0, 0, 0, 1, 1, 2, 3, qa.x(), qa.y(), qa.z(), qa.w()};
    const std::vector<float> b = {1, 0, 0, 0, 0, 0, 1, 1, 1, 1, qb.x(), qb.y(), qb.z(), qb.w()};
    std::vector<float> delta(12, 9.0f);
    articulated::ComputeLieDeltaFullPose(ConstVectorView(a.data(), 14), ConstVectorView(b.data(), 14),
                                         VectorView(delta.data(), 12));
    // The second link moves by (1, 1, 1) - (1, 2, 3) = (0, -1, -2) and turns 0.25 rad about x. A
    // delta taken on the right would express the axis in the link's own frame and give about
    // (0.23, -0.10, 0).
    const std::vector<float> expected = {1, 0, 0, 0, 0, 0, 0, -1, -2, 0.25f, 0, 0};
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(delta[i], expected[i], 1e-6f) << i;
    // fewer than 7 rows: nothing written
    std::vector<float> untouched(6, 9.0f);
    articulated::ComputeLieDeltaFullPose(ConstVectorView(a.data(), 6), ConstVectorView(b.data(), 6),
                                         VectorView(untouched.data(), 6));
    EXPECT_EQ(untouched, std::vector<float>(6, 9.0f));
}

}  // namespace articulated_body_test
}  // namespace tavik
