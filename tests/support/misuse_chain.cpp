/*
 * Builds the parameters of a two-link chain and leaves creating the actor to the caller.
 */
#include <support/misuse_chain.h>

#include <gtest/gtest.h>

namespace tavik::test {

ArticulatedActorParams HangingChain(World& world, ArticulatedJointType second) {
    ArticulatedActorParams params;
    params.worldFromRoot.translation = {1, 1, 0};
    Error setup;
    for (int i = 0; i < 2; ++i) {
        ArticulatedLinkParams link;
        // Link 0 gets parent -1, the world; link 1 gets 0.
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {0, -0.3f, 0};
        link.shape = CubeMesh(*world.context, 0.2f, setup);
        ArticulatedJointParams joint;
        joint.type = i == 0 ? ArticulatedJointType::Revolute : second;
        if (joint.type == ArticulatedJointType::Revolute) joint.axis = {0, 0, 1};
        // Link 0 hangs 0.3 m below joint 0 and joint 1 another 0.3 m below that, so the joints are
        // 0.6 m apart.
        if (i == 1) joint.parentLinkFromJoint.translation = {0, -0.3f, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    EXPECT_TRUE(setup.IsOK()) << setup.message;
    return params;
}

}  // namespace tavik::test
