// Mixed force and target control of articulated actors: the checks of the whole control list
// before anything changes, the target that DoF and link controls give, and the forces.
#include "physics/articulated/articulated_scenes.h"

#include <tavik/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_actor_mixed_control_test {

using experimental::ControlType;
using experimental::SetArticulatedForceAndTargetPose;

// The tests build a chain, pass it a control list through Call, and read the resulting targets
// back from the actor. All chains have four links and four DoFs, which the index ranges in the
// expected messages rely on.
class MixedControl : public test::ArticulatedSceneFixture {
protected:
    // A revolute root about z and three revolute links 1 m apart along x: link i moves by DoF i.
    Actor* Chain(bool controller) {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Revolute, -1, {0, 0, 0});
        // Parent i gets link i + 1, whose origin lies 1 m along x from its parent's. In the zero
        // pose the links therefore stand at x = 0, 1, 2 and 3.
        for (int i = 0; i < 3; ++i) AddLink(params, ArticulatedJointType::Revolute, i, {1, 0, 0});
        Actor* actor = Create(params);
        Error error;
        // Without a controller the actor has no target pose to drive, and only lists made of
        // forces are accepted for it.
        if (controller) actor->AddPoseController({}, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // The vectors are taken by value so that callers can write braced lists; the parameters own
    // the storage that the spans view until the call returns.
    static void Call(Actor* actor, std::vector<float> targets, std::vector<ControlType> types, std::vector<int> indices,
                     Error& error) {
        SetArticulatedForceAndTargetPose(actor, Span<const float>(targets), Span<const ControlType>(types),
                                         Span<const int>(indices), error);
    }
    // Reads the target that the controller holds, one value per DoF, and not the actor's current
    // pose. It reports an error for an actor without a controller only through the EXPECT.
    std::vector<float> TargetPose(const Actor* actor) {
        std::vector<float> pose(size_t(actor->GetNumDofs()));
        Error error;
        actor->GetArticulatedTargetPose(Span<float>(pose), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return pose;
    }
};

TEST_F(MixedControl, RefusedListsChangeNothing) {
    Actor* controlled = Chain(true);
    Actor* bare = Chain(false);
    ASSERT_NE(controlled, nullptr);
    ASSERT_NE(bare, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Actor* actor;
        // The values of all controls lie end to end in list order: a DoF control takes one and a
        // link control three. LinkPosition followed by DofForce thus takes 3 + 1 = 4, and both 3
        // and 5 values are refused.
        std::vector<float> targets;
        std::vector<ControlType> types;
        // The entry at each position is a DoF index or a link index, depending on the control type
        // at the same position.
        std::vector<int> indices;
        std::string message;
    };
    // Uniqueness is kept per kind of control: a position and a force on DoF 1 collide, as do two
    // positions on link 2. The last case conflicts across kinds, because DoF 2 is the joint that
    // moves link 2. In the case with type 7 the index 99 is out of range as well, and the expected
    // message shows that the type is reported first.
    const std::vector<Case> cases = {
        {nullptr, {}, {}, {}, "Invalid actor."},
        {controlled, {1}, {ControlType::DofPosition}, {}, "controlTypes and dofOrLinkIndices size mismatch"},
        {controlled, {1, 2, 3}, {ControlType::LinkPosition, ControlType::DofForce}, {0, 1},
         "Target size mismatch: 3 target values were given, the 2 controls take 4 (DofPosition and DofForce 1 each, "
         "LinkPosition and LinkRotation 3 each)."},
        {controlled, {1, 2, 3, 4, 5}, {ControlType::LinkPosition, ControlType::DofForce}, {0, 1},
         "Target size mismatch: 5 target values were given, the 2 controls take 4 (DofPosition and DofForce 1 each, "
         "LinkPosition and LinkRotation 3 each)."},
        {controlled, {inf}, {ControlType::DofPosition}, {0}, "Target values must be finite."},
        {controlled, {1}, {ControlType::DofPosition}, {4},
         "DOF index out of range: 4, outside 0..3 of the actor's 4 DoFs."},
        {controlled, {1, 2}, {ControlType::DofPosition, ControlType::DofForce}, {1, 1},
         "DOF indices are not unique: DoF 1 has two controls."},
        {controlled, {1, 2, 3}, {ControlType::LinkPosition}, {-1},
         "Link index out of range: -1, outside 0..3 of the actor's 4 links."},
        {controlled, {0, 0, 1, 0, 0, 2}, {ControlType::LinkPosition, ControlType::LinkPosition}, {2, 2},
         "Link position control indices are not unique: link 2 has two such controls."},
        {controlled, {0, 0, 1, 0, 0, 2}, {ControlType::LinkRotation, ControlType::LinkRotation}, {3, 3},
         "Link rotation control indices are not unique: link 3 has two such controls."},
        {controlled, {}, {ControlType::Count}, {0},
         "Invalid ControlType::Count: control 0 has ControlType 4; the control types are DofPosition (0), LinkPosition "
         "(1), LinkRotation (2) and DofForce (3)."},
        // once skipped unseen, so that the control was dropped without a word
        {controlled, {1}, {ControlType::DofForce, ControlType(7)}, {0, 99},
         "Invalid ControlType: control 1 has ControlType 7; the control types are DofPosition (0), LinkPosition (1), "
         "LinkRotation (2) and DofForce (3)."},
        {bare, {1}, {ControlType::DofPosition}, {0}, "No pose controller. The actor given is an unnamed "
                                                     "articulated actor; the call needs an articulated actor "
                                                     "with a pose controller (AddPoseController) for its "
                                                     "target controls."},
        {controlled, {0, 0, 1, 0.5f}, {ControlType::LinkRotation, ControlType::DofPosition}, {2, 2},
         "Cannot have both link and joint controls on the same link-joint pair"},
    };
    for (const Case& c : cases) {
        // A fresh Error for each case keeps the message of one refusal from being read as that of
        // the next.
        Error error;
        Call(c.actor, c.targets, c.types, c.indices, error);
        EXPECT_EQ(std::string(error.message), c.message);
    }
    // The same actor went through the refused lists, several of which hold a valid control with a
    // nonzero value. The list with type 7, for instance, begins with a force of 1 on DoF 0, so
    // applying controls before the whole list is checked would show up here.
    for (float v : TargetPose(controlled)) EXPECT_EQ(v, 0.0f);
    Error error;
    std::vector<float> forces(4);
    controlled->GetExternalForcesOnDofs(Span<float>(forces), error);
    for (float f : forces) EXPECT_EQ(f, 0.0f);
}

TEST_F(MixedControl, DofTargetsKeepTheCurrentPoseElsewhereAndForcesReplaceTheOldOnes) {
    Actor* actor = Chain(true);
    ASSERT_NE(actor, nullptr);
    Error error;
    const float pose[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    // This sets the current pose, from which DoFs without a control take their target.
    actor->SetArticulatedPoseFromJoints(pose, error);
    const int32_t oldDofs[1] = {0};
    const float oldForces[1] = {9};
    // The force on DoF 0 is put there to be replaced: the list below does not mention DoF 0, yet
    // its force must be gone afterwards.
    actor->SetExternalForcesOnDofs(oldDofs, oldForces, error);
    // DoF 2 gets the target -0.5 and DoF 3 the force 12. A force control sets no target, so DoF 3
    // keeps 0.4 from the current pose.
    Call(actor, {-0.5f, 12}, {ControlType::DofPosition, ControlType::DofForce}, {2, 3}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::vector<float> target = TargetPose(actor);
    const float expected[4] = {0.1f, 0.2f, -0.5f, 0.4f};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(target[i], expected[i], 1e-6f) << i;
    std::vector<float> forces(4);
    actor->GetExternalForcesOnDofs(Span<float>(forces), error);
    // The forces in a list form the complete new set: DoF 0 drops from 9 to 0 because the list
    // gives it none.
    const float expectedForces[4] = {0, 0, 0, 12};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(forces[i], expectedForces[i]) << i;

    // forces alone need no controller; an empty list changes nothing
    Actor* bare = Chain(false);
    // Both calls share error and are checked once after the second, so the empty list must be
    // accepted even without a controller.
    Call(bare, {}, {}, {}, error);
    Call(bare, {3}, {ControlType::DofForce}, {1}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    bare->GetExternalForcesOnDofs(Span<float>(forces), error);
    EXPECT_EQ(forces[1], 3.0f);
}

// A rotation control on link 1 turns its subtree: (0, 0, π) is a half turn about z at link 1's
// origin, so link 2 lands at (0, 0, 0) and link 3 at (-1, 0, 0); DoF 3 keeps its own target.
TEST_F(MixedControl, LinkControlsOverrideTheirLinkAndItsSubtree) {
    Actor* actor = Chain(true);
    ASSERT_NE(actor, nullptr);
    Error error;
    const float pi = 3.14159265f;
    // The first three values are the rotation vector of link 1, axis times angle, and the next
    // three the position of link 0. The controls follow no link order: the child is listed before
    // the root.
    Call(actor, {0, 0, pi, 0.0f, 2, 0}, {ControlType::LinkRotation, ControlType::LinkPosition}, {1, 0}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<TransformRT> links(4);
    actor->GetArticulatedTargetLinkTransforms(Span<TransformRT>(links), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the root moved to (0, 2, 0) unturned, link 1 one metre along x from it, half turned
    const float positions[4][3] = {{0, 2, 0}, {1, 2, 0}, {0, 2, 0}, {-1, 2, 0}};
    for (size_t i = 0; i < 4; ++i)
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(links[i].translation[k], positions[i][k], 2e-5f) << i << " " << k;
    // A half turn about z is the quaternion (0, 0, 1, 0) or its negative, which stand for the same
    // rotation, hence the absolute value.
    EXPECT_NEAR(std::abs(links[1].rotation.z), 1.0f, 1e-6f);
    EXPECT_NEAR(links[1].rotation.w, 0.0f, 1e-6f);
    EXPECT_NEAR(links[0].rotation.w, 1.0f, 1e-6f);

    // A link control and a DoF control may share a list when they act on different links: DoF 3
    // moves link 3, which is below link 2 in the chain.
    Call(actor, {0, 0, 0, 0.25f}, {ControlType::LinkRotation, ControlType::DofPosition}, {2, 3}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    actor->GetArticulatedTargetLinkTransforms(Span<TransformRT>(links), error);
    EXPECT_NEAR(links[2].rotation.w, 1.0f, 1e-6f);
    // Link 2 is unturned, so link 3 is turned by its own DoF alone. A turn of 0.25 about z has the
    // z component sin(0.25 / 2) = sin(0.125), about 0.1247.
    EXPECT_NEAR(links[3].rotation.z, std::sin(0.125f), 1e-6f);
}

}  // namespace tavik_actor_mixed_control_test
}  // namespace tavik
