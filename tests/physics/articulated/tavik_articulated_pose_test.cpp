/*
 * Drives the compound articulated pose and velocity functions directly on an ECS registry, with no
 * simulation step in between. Each test builds its own two-link hinge at pose 0, calls a setter,
 * then reads the components of the actor and its links to see that they still agree. The reduced
 * pose, the joint velocities and the root transform are inputs held on the actor; link frames,
 * centre-of-mass states, link velocities and the Jacobian must follow from them. One test goes the
 * other way and recovers the reduced pose from a placed link. Expected numbers come from plane
 * geometry about z, with the child's frame 1 m and its centre of mass 1.5 m from the axis.
 */
#include <actor/tavik_actor_pose.h>
#include <articulated/tavik_articulated_actor_params.h>
#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>

#include <gtest/gtest.h>

#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/contact/prev_rigid_velocity.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik {
namespace tavik_articulated_pose_test {

// An articulated actor on a bare registry: a Hard root link and a revolute child about z whose
// link frame sits 1 m along x from the axis, with its centre of mass 0.5 m further along x.
struct HingeOnRegistry {
    // Must stay declared before the entities below, since their initialisers call
    // registry.create() and members are built in declaration order.
    entt::registry registry;
    entt::entity actor = registry.create();
    entt::entity links[2] = {registry.create(), registry.create()};

    HingeOnRegistry() {
        ArticulatedActorParams params;
        params.links.resize(2);
        params.joints.resize(2);
        params.links[1].parentLink = 0;
        params.links[1].parentJointFromLink.translation = {1, 0, 0};
        params.joints[0].type = ArticulatedJointType::Hard;
        params.joints[1].type = ArticulatedJointType::Revolute;
        params.joints[1].axis = {0, 0, 1};
        Error error;
        // The shape is used here for its joint and link transforms, from which the rest transforms
        // are built further down. ASSERT macros cannot be used in a constructor, hence the EXPECT.
        auto shape = GetArticulatedShape(params, error);
        EXPECT_TRUE(error.IsOK());
        const ArticulatedShapeInfo info = shape->GetArticulatedShapeInfo();
        registry.emplace<TagArticulatedActor>(actor);
        registry.emplace<CArticulatedBodyShape>(actor).shape = shape;
        auto& poseInfos = registry.emplace<CArticulatedJointPoseInfo>(actor).value;
        poseInfos.emplace_back(ArticulatedPoseInfo{0, 0, 0});
        poseInfos.emplace_back(ArticulatedPoseInfo{0, 0, 1});
        auto& parents = registry.emplace<CArticulatedParents>(actor).value;
        parents.emplace_back(-1);
        parents.emplace_back(0);
        // Centres of mass in each link's own frame. The same values go into the rest transforms
        // and into each link's inertia below, and the two must match: one places the centre of
        // mass, the other relates it to the link frame.
        const NdArray<float, 3> centers[2] = {{0, 0, 0}, {0.5f, 0, 0}};
        const int childLinks[2] = {0, 1};
        const int parentLinks[2] = {-1, 0};
        registry.emplace<CArticulatedRestTransforms>(actor).value = articulated::CreateRestTransforms(
            centers, childLinks, parentLinks, info.jointFromChildLink, info.parentLinkFromJoint);
        registry.emplace<CRootTransform>(actor);
        // 12 and 14 are six velocity rows and seven pose values for each of the two links. They
        // must agree with the full pose of 14, the 12 by 1 Jacobian and the offsets given to the
        // links below.
        registry.emplace<CArticulatedProps>(actor).value = {2, 12, 14, 1, 1};
        registry.emplace<CArticulatedReducedPose<TimeStep::Current>>(actor).value.Resize(1);
        // The hinge starts unturned, and the expected positions in the tests count from this
        // angle.
        registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor).value(0) = 0.0f;
        registry.emplace<CArticulatedJointTransforms<TimeStep::Current>>(actor).value.resize(2);
        registry.emplace<CArticulatedLinkTransforms<TimeStep::Current>>(actor).value.resize(2);
        registry.emplace<CArticulatedFullPose>(actor).value.Resize(14);
        registry.emplace<CArticulatedJacobian>(actor).value = articulated::CreateJacobianStorage(12, 1);
        registry.emplace<CArticulatedJointVels<TimeStep::Current>>(actor).value.resize(2);
        CGroupMembers& members = registry.emplace<CGroupMembers>(actor);
        // Taken after the full pose has been sized, because each link below keeps a view made of
        // its data pointer and length. Resizing the vector later could leave those views on old
        // storage.
        const CArticulatedFullPose& fullPose = registry.get<CArticulatedFullPose>(actor);
        for (int k = 0; k < 2; ++k) {
            const entt::entity link = links[k];
            members.actors.emplace_back(link);
            registry.emplace<TagArticulatedLinkActor>(link);
            registry.emplace<TagRigidActor>(link);
            // Link 1 starts at velocity row 6 and pose value 7, so row 6 of the Jacobian is the x
            // part of its linear motion.
            registry.emplace<CDofOffset>(link, CDofOffset{6 * k, 7 * k});
            registry.emplace<CArticulatedFullPoseRef>(
                link, CArticulatedFullPoseRef{articulated::ConstVectorView(fullPose.value.data(), fullPose.value.Rows())});
            registry.emplace<CRigidState<TimeStep::Current>>(link);
            registry.emplace<CRigidVel<TimeStep::Current>>(link);
            registry.emplace<CPrevRigidVelocity>(link);
            registry.emplace<CRootTransform>(link);
            CRigidBodyInertia& inertia = registry.emplace<CRigidBodyInertia>(link);
            inertia.centerOfMass = Simd<float, 4>::Set(centers[k][0], centers[k][1], centers[k][2], 0.0f);
        }
        // Comes last because it needs the components set up above on the actor and both links. It
        // brings the links in step with pose 0: the child's frame at (1, 0, 0) and its centre of
        // mass at (1.5, 0, 0).
        articulated::compound::UpdateLinksFromReducedPose(registry, actor, members);
    }
    // The link's own frame, which is not the same point as the centre of mass below: for the child
    // they lie 0.5 m apart along the link's x.
    const TransformRT& LinkFrame(int k) { return registry.get<CRootTransform>(links[k]).worldFromLocal; }
    const TransformRT& LinkCom(int k) { return registry.get<CRigidState<TimeStep::Current>>(links[k]).value; }
};

// Checks each axis on its own and prints the failing index, so one bad component does not hide the
// others.
void ExpectNear(const NdArray<float, 3>& a, const NdArray<float, 3>& b, float tolerance) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST(ArticulatedPose, APoseMovesTheLinksTheirFramesAndTheJacobian) {
    HingeOnRegistry hinge;
    const float pose[1] = {float(M_PI / 2)};
    Error error;
    articulated::compound::SetArticulatedBodyPose(hinge.registry, hinge.actor, pose, error);
    ASSERT_TRUE(error.IsOK());
    // the link frame at (0, 1, 0), its centre of mass 0.5 m further along the turned x
    ExpectNear(hinge.LinkFrame(1).translation, {0, 1, 0}, 1e-6f);
    ExpectNear(hinge.LinkCom(1).translation, {0, 1.5f, 0}, 1e-6f);
    // The z part of the quaternion is the sine of half the angle: sin(45 degrees) = 0.70711.
    EXPECT_NEAR(hinge.LinkCom(1).rotation.z, 0.70711f, 1e-5f);
    // the centre of mass turning about z at 1.5 m moves along -x
    EXPECT_NEAR(hinge.registry.get<CArticulatedJacobian>(hinge.actor).value(6, 0), -1.5f, 1e-6f);
    std::vector<TransformRT> frames(2);
    articulated::compound::GetLinkTransforms(hinge.registry, hinge.actor, Span<TransformRT>(frames), error);
    EXPECT_EQ(frames[1], hinge.LinkFrame(1));
    std::vector<TransformRT> coms(2);
    // Takes the pose as an argument instead of the stored one. Given the same angle it must equal
    // the stored link state exactly, so both routes have to round alike.
    articulated::compound::GetLinkTransformsComFromPose(hinge.registry, hinge.actor, pose, Span<TransformRT>(coms));
    EXPECT_EQ(coms[1], hinge.LinkCom(1));
}

TEST(ArticulatedPose, BadInputsAreRefusedAndChangeNothing) {
    HingeOnRegistry hinge;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        const char* poseMessage;
        const char* velocityMessage;
    };
    // The first case is both too long and not finite, and expects the size message, which fixes
    // the order of the checks: size first, then values.
    const Case cases[] = {
        {{0.1f, nan}, "Size of pose must be num dofs.", "Size of vel must be num dofs."},
        {{nan}, "Articulated pose values must be finite.", "Articulated joint velocities must be finite."},
        {{std::numeric_limits<float>::infinity()}, "Articulated pose values must be finite.",
         "Articulated joint velocities must be finite."},
    };
    for (const Case& c : cases) {
        Error poseError, velocityError;
        articulated::compound::SetArticulatedBodyPose(hinge.registry, hinge.actor, c.values, poseError);
        articulated::compound::SetArticulatedJointVelocities(hinge.registry, hinge.actor, c.values, velocityError);
        EXPECT_STREQ(poseError.message, c.poseMessage);
        EXPECT_STREQ(velocityError.message, c.velocityMessage);
        // One hinge serves all the cases, so a refused value that was partly written would also
        // show up in the cases after it.
        EXPECT_EQ(hinge.registry.get<CArticulatedReducedPose<TimeStep::Current>>(hinge.actor).value(0), 0.0f);
        EXPECT_EQ(hinge.registry.get<CRigidVel<TimeStep::Current>>(hinge.links[1]).value.omega[2], 0.0f);
    }
    std::vector<TransformRT> three(3);
    Error error;
    // Three slots for two links: a span that is too long is refused as well, and its first element
    // must keep its default value.
    articulated::compound::GetLinkTransforms(hinge.registry, hinge.actor, Span<TransformRT>(three), error);
    EXPECT_STREQ(error.message, "Incorrect number of transforms");
    EXPECT_EQ(three[0], TransformRT{});
}

TEST(ArticulatedPose, JointVelocitiesRoundTripAndMoveTheLinks) {
    HingeOnRegistry hinge;
    const float rate[1] = {2.0f};
    Error error;
    articulated::compound::SetArticulatedJointVelocities(hinge.registry, hinge.actor, rate, error);
    ASSERT_TRUE(error.IsOK());
    float back[1] = {0.0f};
    articulated::compound::GetArticulatedJointVelocities(hinge.registry, hinge.actor, back, error);
    EXPECT_EQ(back[0], 2.0f);
    // the centre of mass at (1.5, 0, 0) turning at 2 rad/s about z: (0, 3, 0), and the rate itself
    const RigidBodyVel& link = hinge.registry.get<CRigidVel<TimeStep::Current>>(hinge.links[1]).value;
    EXPECT_NEAR(link.vcom[1], 3.0f, 1e-6f);
    EXPECT_NEAR(link.omega[2], 2.0f, 1e-6f);
    EXPECT_TRUE(link.isVSymDirty);
    // The previous velocity must equal the new one exactly, so setting a velocity does not leave a
    // difference between the two.
    EXPECT_EQ(hinge.registry.get<CPrevRigidVelocity>(hinge.links[1]).linearVelocity[1], link.vcom[1]);
    EXPECT_TRUE(hinge.registry.get<CArticulatedJointVels<TimeStep::Current>>(hinge.actor).value[1].value.isVSymDirty);
}

// A pose set while the joints move keeps their velocities, and the links move as they give at the
// new pose: the centre of mass 1.5 m out turning at 2 rad/s about z moves along (0, 3, 0) at pose
// 0 and along (-3, 0, 0) at a quarter turn; left at the old pose's, the link moved where the joint
// did not say (an arm set so mid-swing turned its elbow the other way in its next step).
TEST(ArticulatedPose, APoseSetWhileMovingKeepsTheJointVelocities) {
    HingeOnRegistry hinge;
    const float rate[1] = {2.0f};
    Error error;
    articulated::compound::SetArticulatedJointVelocities(hinge.registry, hinge.actor, rate, error);
    // Run after each change of pose or root. The link's linear velocity turns with the arm, while
    // its rate about z and the stored joint rate stay at 2, since every turn in this test is about
    // z.
    const auto expectLink = [&](const NdArray<float, 3>& vcom) {
        const RigidBodyVel& link = hinge.registry.get<CRigidVel<TimeStep::Current>>(hinge.links[1]).value;
        ExpectNear({link.vcom[0], link.vcom[1], link.vcom[2]}, vcom, 1e-5f);
        EXPECT_NEAR(link.omega[2], 2.0f, 1e-6f);
        EXPECT_EQ(hinge.registry.get<CPrevRigidVelocity>(hinge.links[1]).linearVelocity[0], link.vcom[0]);
        float back[1] = {0.0f};
        articulated::compound::GetArticulatedJointVelocities(hinge.registry, hinge.actor, back, error);
        EXPECT_EQ(back[0], 2.0f);
    };
    expectLink({0, 3, 0});
    const float quarter[1] = {float(M_PI / 2)};
    articulated::compound::SetArticulatedBodyPose(hinge.registry, hinge.actor, quarter, error);
    ASSERT_TRUE(error.IsOK());
    expectLink({-3, 0, 0});
    // a turned root carries the link's motion with it
    articulated::compound::SetArticulatedRootTransform(hinge.registry, hinge.actor,
                                                       TransformRT{{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {1, 2, 3}});
    // The quarter turn of the root adds to that of the joint, so the centre of mass lies 1.5 m
    // along -x from the root and 2 rad/s about z moves it along -y. The root's shift adds no
    // velocity.
    expectLink({0, -3, 0});
}

TEST(ArticulatedPose, ThePoseComesBackFromPlacedLinks) {
    HingeOnRegistry hinge;
    // The fixture leaves out the previous pose, so it is added here to check that both the current
    // and the previous one are written.
    hinge.registry.emplace<CArticulatedReducedPose<TimeStep::Previous>>(hinge.actor).value.Resize(1);
    // the child's centre of mass placed as a turn of 0.8 rad would put it
    const float turn = 0.8f;
    TransformRT& com = hinge.registry.get<CRigidState<TimeStep::Current>>(hinge.links[1]).value;
    // Only the centre-of-mass state is written, so the link frame is stale until the call below.
    // That call must rebuild it 0.5 m back along the turned x, at radius 1.
    com = {{0, 0, std::sin(turn / 2), std::cos(turn / 2)}, {1.5f * std::cos(turn), 1.5f * std::sin(turn), 0}};
    articulated::compound::SetArticulatedPoseFromLinks(hinge.registry, hinge.actor);
    const float current = hinge.registry.get<CArticulatedReducedPose<TimeStep::Current>>(hinge.actor).value(0);
    EXPECT_NEAR(current, turn, 1e-6f);
    EXPECT_EQ(hinge.registry.get<CArticulatedReducedPose<TimeStep::Previous>>(hinge.actor).value(0), current);
    ExpectNear(hinge.LinkFrame(1).translation, {std::cos(turn), std::sin(turn), 0}, 1e-6f);
}

TEST(ArticulatedPose, TheRootTransformCarriesEveryLink) {
    HingeOnRegistry hinge;
    // a quarter turn about z and a shift, applied as given
    const TransformRT root{{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {1, 2, 3}};
    articulated::compound::SetArticulatedRootTransform(hinge.registry, hinge.actor, root);
    EXPECT_EQ(hinge.registry.get<CRootTransform>(hinge.actor).worldFromLocal, root);
    ExpectNear(hinge.LinkFrame(0).translation, {1, 2, 3}, 1e-6f);
    // The frame at (1, 0, 0) turns to (0, 1, 0) and then shifts by (1, 2, 3), giving (1, 3, 3):
    // rotation first, translation after.
    ExpectNear(hinge.LinkFrame(1).translation, {1, 3, 3}, 1e-6f);
    ExpectNear(hinge.LinkCom(1).translation, {1, 3.5f, 3}, 1e-6f);

    // the actor's own setter takes the same road, after refusing a non-finite transform
    Error error;
    SetActorRootTransform(hinge.registry, hinge.actor, TransformRT{{0, 0, 0, 1}, {0, 0, std::nanf("")}}, error);
    EXPECT_STREQ(error.message, "Root transform values must be finite.");
    ExpectNear(hinge.LinkFrame(1).translation, {1, 3, 3}, 1e-6f);
    // A fresh error, so the check below reads only the outcome of the second call.
    Error ok;
    SetActorRootTransform(hinge.registry, hinge.actor, TransformRT{}, ok);
    ASSERT_TRUE(ok.IsOK());
    // The identity brings the link back to its starting place, so a root transform replaces the
    // earlier one and is not added to it.
    ExpectNear(hinge.LinkFrame(1).translation, {1, 0, 0}, 1e-6f);
}

}  // namespace tavik_articulated_pose_test
}  // namespace tavik
