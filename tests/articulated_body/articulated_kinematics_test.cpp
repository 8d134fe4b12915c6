/*
 * Checks the kinematics of articulated chains in both directions: from joint values through joint
 * transforms and link frames to a full pose of seven floats per link, and back. Geometric tests
 * compare within a tolerance against Eigen frames or hand-worked numbers. The bit-for-bit tests
 * instead repeat the same float operations in plain form and compare with memcmp, so a mere change
 * of rounding or of the order of operations makes them fail. Random inputs come from generators
 * with fixed seeds created inside each test, so no test depends on another having run.
 */
#include <gtest/gtest.h>
#include <tavik_core/articulated_body/articulated_kinematics.h>

#include "support/articulated_chains.h"
#include "support/assert_capture.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tavik {
namespace articulated_kinematics_test {

using articulated::ConstVectorView;
using articulated::VectorView;
using test::ArticulatedChain;

// Quaternions are stored x, y, z, w, so the identity has its 1 in the last place; the empty braces
// stand for a zero translation.
const TransformRT kIdentity{{0, 0, 0, 1}, {}};

// The view holds only the vector's pointer and size, so the vector must outlive it and must not be
// resized meanwhile. Constness picks the overload: ConvertPoseToDofs below receives both a
// writable and a read-only view for the same input.
ConstVectorView View(const std::vector<float>& v) { return ConstVectorView(v.data(), int(v.size())); }
VectorView View(std::vector<float>& v) { return VectorView(v.data(), int(v.size())); }

// rotation and translation of a transform against an Eigen frame; quaternion signs may differ
void ExpectFrame(const TransformRT& T, const Eigen::Isometry3d& expected, double tolerance) {
    const Eigen::Isometry3d actual = test::ToIsometry(T);
    EXPECT_LE((actual.translation() - expected.translation()).norm(), tolerance);
    // Rotations are compared as matrices because q and -q give the same matrix. Taking the largest
    // absolute entry makes the tolerance a bound on every entry rather than on a sum.
    EXPECT_LE((actual.linear() - expected.linear()).cwiseAbs().maxCoeff(), tolerance);
}

TEST(ArticulatedKinematics, RevoluteChildOfAHardRootTurnsItsLink) {
    // Hard root at the identity; child revolute about z with its link 1 m along x from the axis
    const ArticulatedChain chain = test::MakeChain(
        {{ArticulatedJointType::Hard, -1, {}, kIdentity, kIdentity, {}},
         {ArticulatedJointType::Revolute, 0, {0, 0, 1}, kIdentity, {{0, 0, 0, 1}, {1, 0, 0}}, {}}},
        kIdentity);
    // One value is enough for two joints, as the hard root takes none from the pose. A quarter
    // turn about z carries the link from (1, 0, 0) to (0, 1, 0).
    const std::vector<float> pose = {float(M_PI / 2)};
    const std::vector<TransformRT> links = test::LinkTransforms(chain, pose);
    EXPECT_NEAR(links[1].translation[0], 0.0f, 1e-6f);
    EXPECT_NEAR(links[1].translation[1], 1.0f, 1e-6f);
    EXPECT_NEAR(links[1].translation[2], 0.0f, 1e-6f);
    const float r[4] = {links[1].rotation.x, links[1].rotation.y, links[1].rotation.z, links[1].rotation.w};
    // Half of 90 degrees is 45, whose sine and cosine are both 0.70711, here in z and w. Comparing
    // component by component also fixes the quaternion's sign, and the looser 1e-5 allows for the
    // five digits written here.
    const float expected[4] = {0, 0, 0.70711f, 0.70711f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], expected[i], 1e-5f) << i;
    // The root must come out exactly as it went in, without even a rounding error.
    EXPECT_EQ(links[0], kIdentity);
}

TEST(ArticulatedKinematics, LinkFramesMatchAnIndependentComposition) {
    const ArticulatedChain chain = test::MixedChain();
    const std::vector<float> pose = test::SamplePose(chain);
    const std::vector<TransformRT> links = test::LinkTransforms(chain, pose);
    // The reference frames are in double precision, so practically the whole difference below is
    // the float error of the links under test.
    const std::vector<Eigen::Isometry3d> expected = test::ReferenceLinkFrames(chain, pose);
    // five float compositions of unit-size frames
    for (size_t i = 0; i < chain.NumLinks(); ++i) {
        SCOPED_TRACE(i);
        ExpectFrame(links[i], expected[i], 5e-6);
    }
}

// Runs the pose forward to the full pose and back. The stored numbers cannot be compared directly
// for joints that hold a quaternion, so the check goes through degrees of freedom and rotation
// matrices instead.
TEST(ArticulatedKinematics, ReducedPoseComesBackFromTheFullPose) {
    const ArticulatedChain chain = test::MixedChain();
    const std::vector<float> pose = test::SamplePose(chain);
    const size_t n = chain.NumLinks();
    std::vector<TransformRT> joints(n), links(n);
    std::vector<float> fullPose(7 * n);
    articulated::ComputeFullPose(chain.types, chain.axes, chain.poseInfos, chain.parents, chain.rest, chain.root,
                                 View(pose), joints, links, View(fullPose));
    for (size_t k = 0; k < n; ++k) {
        const float* p = fullPose.data() + 7 * k;
        // The full pose puts the translation before the rotation, the reverse of TransformRT. Link
        // 2, for example, starts at float 14: its translation is in 14 to 16 and its quaternion in
        // 17 to 20.
        const TransformRT read{{p[3], p[4], p[5], p[6]}, {p[0], p[1], p[2]}};
        // Exact equality holds because the full pose only stores the link frames in another order,
        // with no arithmetic in between.
        EXPECT_EQ(read, links[k]) << k;
    }
    std::vector<TransformRT> joints2(n), links2(n);
    // Sized like the input pose, since ComputeReducedPose writes through a view and cannot grow
    // the vector.
    std::vector<float> back(pose.size(), 0.0f);
    articulated::ComputeReducedPose(chain.types, chain.axes, chain.poseInfos, chain.parents, chain.rest, chain.root,
                                    View(fullPose), joints2, links2, View(back));
    // the quaternions may come back negated; one-value joints exactly up to float rounding
    std::vector<float> backDofs(size_t(chain.NumDofs())), poseDofs(size_t(chain.NumDofs()));
    // Both poses pass through the same conversion, so an error in the round trip shows up per
    // degree of freedom and not per stored quaternion component.
    articulated::ConvertPoseToDofs(chain.types, chain.dofInfos, chain.poseInfos, View(back), View(backDofs));
    articulated::ConvertPoseToDofs(chain.types, chain.dofInfos, chain.poseInfos, View(pose), View(poseDofs));
    for (size_t i = 0; i < backDofs.size(); ++i) EXPECT_NEAR(backDofs[i], poseDofs[i], 1e-5f) << i;
    // The joint transforms recovered from the link frames must match those of the forward pass
    // too. ExpectFrame is used because a negated quaternion would fail an ordinary comparison.
    for (size_t j = 0; j < n; ++j) {
        const TransformRT& a = joints[j];
        const TransformRT& b = joints2[j];
        ExpectFrame(a, test::ToIsometry(b), 1e-5);
    }
}

TEST(ArticulatedKinematics, HardJointsWithoutOffsetsCarryTheRoot) {
    // The rotation is (1, 2, 3, 4) divided by the square root of 30, so it has unit length to
    // float precision and no component is zero or repeated; a swapped component would show.
    const TransformRT root{{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}, {1, 2, 3}};
    const ArticulatedChain chain = test::MakeChain({{ArticulatedJointType::Hard, -1, {}, kIdentity, kIdentity, {}},
                                                    {ArticulatedJointType::Hard, 0, {}, kIdentity, kIdentity, {}},
                                                    {ArticulatedJointType::Hard, 1, {}, kIdentity, kIdentity, {}}},
                                                   root);
    // Hard joints take no values, so the pose for this chain is empty.
    const std::vector<TransformRT> links = test::LinkTransforms(chain, {});
    for (const TransformRT& link : links) ExpectFrame(link, test::ToIsometry(root), 1e-6);
}

TEST(ArticulatedKinematics, OneValueJointsPerTheirAxis) {
    struct Case {
        ArticulatedJointType type;
        NdArray<float, 3> axis;
        float value;
        TransformRT expected;
        float poseBack;  // ComputeJointPose of the transform
    };
    // Sine and cosine of half the 0.3 angle used in the revolute case.
    const float s = float(std::sin(0.15)), c = float(std::cos(0.15));
    // Going back inverts the forward step only for unit axes. With the axis of length 2, the
    // revolute value 0.3 returns as 0.3 * 2 = 0.6. The prismatic value 0.5 moves the joint by 0.5
    // * 2 = 1 and returns as 1 * 2 = 2.
    const Case cases[] = {
        // a revolute axis of length 2 turns by the value about the unit axis; the pose back doubles
        {ArticulatedJointType::Revolute, {0, 2, 0}, 0.3f, {{0, s, 0, c}, {}}, 0.6f},
        // a prismatic joint moves along the unnormalised axis
        {ArticulatedJointType::Prismatic, {0, 0, 2}, 0.5f, {{0, 0, 0, 1}, {0, 0, 1}}, 2.0f},
        {ArticulatedJointType::Hard, {0, 0, 1}, 0.0f, kIdentity, 9.0f},
    };
    for (const Case& k : cases) {
        // The joint's values start at offset 0. A prismatic joint sets the second field to 1 and a
        // revolute joint the third; a hard joint leaves both at 0 because it has no value.
        const ArticulatedPoseInfo info{0, k.type == ArticulatedJointType::Prismatic ? 1 : 0,
                                       k.type == ArticulatedJointType::Revolute ? 1 : 0};
        const std::vector<float> pose = {k.value};
        const TransformRT T = articulated::ComputeJointTransform(View(pose), k.type, k.axis, info);
        // Checking y and w is enough to tell the cases apart: the revolute case turns about y, and
        // the other two keep the identity rotation.
        EXPECT_NEAR(T.rotation.y, k.expected.rotation.y, 1e-7f);
        EXPECT_NEAR(T.rotation.w, k.expected.rotation.w, 1e-7f);
        EXPECT_EQ(T.translation, k.expected.translation);
        // The 9 marks an output that was not written. The hard joint expects it back unchanged,
        // while the other two cases must overwrite it.
        std::vector<float> back = {9.0f};
        articulated::ComputeJointPose(k.type, k.axis, info, T, View(back));
        EXPECT_NEAR(back[0], k.poseBack, 1e-6f);
    }
}

TEST(ArticulatedKinematics, PassiveJointChecks) {
    // Declared ahead of the calls that fail checks, so that their reports are collected here and
    // can be read at the end.
    test::AssertCapture capture;
    const std::vector<float> pose = {1.0f};
    const TransformRT T =
        articulated::ComputeJointTransform(View(pose), ArticulatedJointType::Cycle, {0, 0, 1}, ArticulatedPoseInfo{});
    // This and the output check below sit outside the conditional block, so the results must be
    // the same whether checks are compiled in or not.
    EXPECT_EQ(T, kIdentity);
    std::vector<float> out = {5.0f};
    // a negative offset is fine for hard and cycle joints, a check for others
    articulated::ComputeJointPose(ArticulatedJointType::Hard, {}, {-1, 0, 0}, kIdentity, View(out));
    articulated::ComputeJointPose(ArticulatedJointType::Revolute, {0, 0, 1}, {-1, 0, 1}, kIdentity, View(out));
    // Neither call may touch the output: the hard joint has nothing to write, and the revolute
    // joint with offset -1 has no place to write to.
    EXPECT_EQ(out[0], 5.0f);
#if TAVIK_ENABLE_CHECKS
    const std::vector<test::AssertReport> reports = capture.Reports();
    // Three calls give two reports, in call order: the cycle joint's transform and the revolute
    // joint with a negative offset. The hard joint with the same offset adds none.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, "Cannot compute joint transforms for passive joints (cycles).");
    EXPECT_EQ(reports[0].expression, "false");
    EXPECT_EQ(reports[1].message, "Must be a hard or cycle joint");
    // The text of the condition is compared literally, so rewording that check in the library
    // means changing this string as well.
    EXPECT_EQ(reports[1].expression, "type == ArticulatedJointType::Hard || type == ArticulatedJointType::Cycle");
#endif
}

TEST(ArticulatedKinematics, RestTransformsShiftByTheCentresOfMass) {
    const ArticulatedChain chain = test::MixedChain();
    for (size_t i = 0; i < chain.NumLinks(); ++i) {
        SCOPED_TRACE(i);
        const ArticulatedRestTransform& r = chain.rest[i];
        const Eigen::Vector3d c(chain.centers[i][0], chain.centers[i][1], chain.centers[i][2]);
        // The bone frame keeps the link's orientation but has its origin at the link's centre of
        // mass. The shift is multiplied on the right because the centre is given in link
        // coordinates.
        const Eigen::Isometry3d jointFromBone = test::ToIsometry(chain.jointFromChildLink[i]) * Eigen::Translation3d(c);
        ExpectFrame(r.jointFromBone, jointFromBone, 1e-6);
        const int parent = chain.parents[i];
        // A root has no parent link whose centre could shift the joint, so its offset is zero.
        const Eigen::Vector3d cParent = parent < 0 ? Eigen::Vector3d::Zero()
                                                   : Eigen::Vector3d(chain.centers[size_t(parent)][0],
                                                                     chain.centers[size_t(parent)][1],
                                                                     chain.centers[size_t(parent)][2]);
        // Here the shift goes on the left, as it changes the frame the result is expressed in.
        // With a parent centre at x = 0.1, a joint at x = 0.5 in the parent link ends up at x =
        // 0.4.
        const Eigen::Isometry3d parentFromJoint =
            Eigen::Translation3d(-cParent) * test::ToIsometry(chain.parentLinkFromJoint[i]);
        ExpectFrame(r.parentFromJoint, parentFromJoint, 1e-6);
        // The rest transform stores both directions of each frame. These two checks keep the
        // stored inverses in step with the forward transforms.
        ExpectFrame(r.boneFromJoint, jointFromBone.inverse(), 1e-6);
        ExpectFrame(r.jointFromParent, parentFromJoint.inverse(), 1e-6);
    }
}

// World frames from parent-from-bone frames: the register form against Compose and Normalize link
// by link, bit for bit, on a chain, a tree, links listed before their parents, and in place.
TEST(ArticulatedKinematics, WorldFromBoneMatchesComposeAndNormalizeBitForBit) {
    std::mt19937 random(13);
    std::uniform_real_distribution<float> any(-1, 1);
    const auto frame = [&] {
        return TransformRT{Normalize(Quaternion{any(random), any(random), any(random), any(random)}),
                           {any(random), any(random), any(random)}};
    };
    const TransformRT root = frame();
    const std::vector<std::vector<int>> topologies = {
        {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8},   // chain
        {-1, 0, 0, 1, 1, 2, 2, 3, 3, 4},   // binary tree
        {-1, 0, -1, 2, 1, 4, 0, 6, 7, 5},  // two roots, branches
        {2, -1, 1, 0, 3, 4},               // a link before its parent reads the frame left there
    };
    for (const std::vector<int>& parents : topologies) {
        std::vector<TransformRT> local(parents.size());
        for (TransformRT& T : local) T = frame();
        // Both outputs start as the same identity frames because the last topology reads one of
        // them: link 0 has parent 2, which has not been computed yet.
        std::vector<TransformRT> expected(parents.size(), kIdentity);
        std::vector<TransformRT> got = expected;
        for (size_t i = 0; i < parents.size(); ++i) {
            const TransformRT& from = parents[i] < 0 ? root : expected[size_t(parents[i])];
            const TransformRT world = Compose(from, local[i]);
            // The rotation is normalised after every link, and children compose with the
            // normalised result, so normalising only once at the end would give different bits.
            expected[i] = {Normalize(world.rotation), world.translation};
        }
        articulated::internal::ComputeWorldFromBone(Span<const int>(parents), Span<const TransformRT>(local), root,
                                                    Span<TransformRT>(got));
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), sizeof(TransformRT) * got.size()), 0);
        // in place: the parent-from-bone frames become the world frames
        std::vector<TransformRT> inPlace = local;
        // Sharing input and output works because each slot is read as a parent-from-bone frame
        // before it is overwritten, and a parent listed earlier already holds its world frame by
        // then.
        articulated::internal::ComputeWorldFromBone(Span<const int>(parents), Span<const TransformRT>(inPlace), root,
                                                    Span<TransformRT>(inPlace));
        // a link before its parent reads the parent's parent-from-bone frame in place
        if (parents[0] < 0)
            EXPECT_EQ(std::memcmp(inPlace.data(), expected.data(), sizeof(TransformRT) * got.size()), 0);
    }
}

// The revolute joint's half-angle sine and cosine round as the library's double results do, bit
// for bit: across the polynomial's range, at and past its ends, for zeros of both signs,
// subnormal, large and non-finite angles.
TEST(ArticulatedKinematics, RevoluteRotationRoundsAsTheLibraryBitForBit) {
    const NdArray<float, 3> axis{0.3f, -0.5f, 0.8f};
    // The grouping of the additions matters, as another order may round differently. The tiny last
    // term is lost in the rounding of a norm near 0.99; for a zero axis it keeps the divisor from
    // being zero.
    const float norm = std::sqrt((axis[0] * axis[0] + axis[1] * axis[1]) + axis[2] * axis[2]) + 1.1754944e-38f;
    std::vector<float> angles = {0.0f, -0.0f, 1e-45f, -1e-45f, 1e-40f, -3e-39f, 1e-30f, -1e-8f, 3e-4f,
                                 2.0f, -2.0f, std::nextafter(2.0f, 3.0f), -std::nextafter(2.0f, 3.0f),
                                 std::nextafter(2.0f, 0.0f), 3.0f, -100.0f, 1e6f, INFINITY, -INFINITY, NAN};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> inRange(-2.0f, 2.0f), small(-1e-3f, 1e-3f);
    // Every fourth angle is small, which gives 5000 angles within 0.001 of zero and 15000 spread
    // over -2 to 2.
    for (int i = 0; i < 20000; ++i) angles.push_back(i % 4 == 0 ? small(random) : inRange(random));
    const ArticulatedPoseInfo info{0, 0, 1};
    for (const float angle : angles) {
        // Halving a float in double is exact, even for subnormal angles, so the only roundings are
        // those of sin and cos and the cast to float.
        const double half = double(angle) * 0.5;
        const float s = float(std::sin(half)), c = float(std::cos(half));
        // The axis component is divided by the norm first and then multiplied by the sine; the
        // other order can differ in the last bit.
        const float expected[4] = {s * (axis[0] / norm), s * (axis[1] / norm), s * (axis[2] / norm), c};
        const std::vector<float> pose = {angle};
        const TransformRT T =
            articulated::ComputeJointTransform(View(pose), ArticulatedJointType::Revolute, axis, info);
        const float got[4] = {T.rotation.x, T.rotation.y, T.rotation.z, T.rotation.w};
        // Comparing bytes tells -0 from 0 and lets a NaN match a NaN of the same bits, neither of
        // which a float comparison would do.
        EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0) << angle;
    }
}

// The seven floats of two transforms, bit for bit (not their padding).
bool SameBits(const TransformRT& a, const TransformRT& b) {
    const float fa[7] = {a.rotation.x, a.rotation.y, a.rotation.z, a.rotation.w,
                         a.translation[0], a.translation[1], a.translation[2]};
    const float fb[7] = {b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w,
                         b.translation[0], b.translation[1], b.translation[2]};
    return std::memcmp(fa, fb, sizeof fa) == 0;
}

// The full pose against its passes one after another (joint transforms, parent-from-bone, world,
// full pose), bit for bit: on a tree of every joint kind, a chain of revolute joints at angles
// across their range, and a link listed before its parent.
TEST(ArticulatedKinematics, FullPoseMatchesItsPassesBitForBit) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> any(-1, 1);
    const auto frame = [&] {
        return TransformRT{Normalize(Quaternion{any(random), any(random), any(random), any(random)}),
                           {any(random), any(random), any(random)}};
    };
    std::vector<test::ArticulatedLinkSpec> revolutes;
    for (int i = 0; i < 10; ++i)
        revolutes.push_back({ArticulatedJointType::Revolute, i - 1, {any(random), any(random), any(random)}, frame(),
                             frame(), {any(random), any(random), any(random)}});
    ArticulatedChain late = test::MixedChain();
    late.parents = {-1, 3, 1, 2, 1};  // link 1 hangs from link 3, listed after it
    // Finish has to follow the change of parents, because a rest transform depends on the centre
    // of mass of the parent link.
    late.Finish();
    const std::vector<ArticulatedChain> chains = {test::MixedChain(), test::MakeChain(revolutes, frame()), late};
    for (const ArticulatedChain& chain : chains) {
        std::vector<float> pose = test::SamplePose(chain);
        // Only the all-revolute chain starts with a revolute joint. Its angles are spread over -4
        // to 4, on both sides of the limit of 2 tested above. The other poses keep their sample
        // values, since random numbers would spoil their unit quaternions.
        if (chain.types[0] == ArticulatedJointType::Revolute)
            for (size_t i = 0; i < pose.size(); ++i) pose[i] = 4.0f * any(random);
        const size_t n = chain.NumLinks();
        std::vector<TransformRT> joints(n), links(n), expectedJoints(n), expectedLinks(n);
        std::vector<float> fullPose(7 * n), expectedFullPose(7 * n);
        articulated::ComputeFullPose(chain.types, chain.axes, chain.poseInfos, chain.parents, chain.rest, chain.root,
                                     View(pose), joints, links, View(fullPose));
        // This call and the one below it do in separate passes what the single call above does at
        // once. Both sides start from equally initialised vectors, so even a frame read before it
        // is computed has to agree.
        articulated::ComputeTransformsFromReducedPose(chain.types, chain.axes, chain.poseInfos, chain.parents,
                                                      chain.rest, chain.root, View(pose), expectedJoints,
                                                      expectedLinks);
        articulated::internal::ComputeFullPose(expectedLinks, View(expectedFullPose));
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(SameBits(joints[i], expectedJoints[i]));
            EXPECT_TRUE(SameBits(links[i], expectedLinks[i]));
        }
        EXPECT_EQ(std::memcmp(fullPose.data(), expectedFullPose.data(), sizeof(float) * fullPose.size()), 0);
    }
}

}  // namespace articulated_kinematics_test
}  // namespace tavik
