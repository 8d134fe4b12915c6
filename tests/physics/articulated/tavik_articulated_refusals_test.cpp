// Articulated calls given values no joint reaches, or given an actor of another kind, refused where
// they are given with a text that names the value (or the kind given and the kind needed); the
// values at the bounds accepted (the table's rule is `ExpectEachRefused`'s).
#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik/transmission_params.h>

#include <support/misuse_chain.h>
#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace tavik::tavik_articulated_refusals_test {
namespace {

using experimental::ControlType;
using test::Misuse;
using test::World;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// `call` on the hanging chain (joint 0 revolute: DoF 0; joint 1 spherical: DoFs 1 to 3), which
// then steps once and is destroyed.
Misuse OnChain(const char* name, std::function<void(Actor&, Error&)> call, const char* message,
               bool controller = false) {
    return {name,
            [call, controller](World& w, Error& error) {
                Error setup;
                Actor* chain =
                    w.scene->CreateArticulatedActor(test::HangingChain(w, ArticulatedJointType::Spherical), setup);
                ASSERT_NE(chain, nullptr) << setup.message;
                if (controller) chain->AddPoseController({}, setup);
                ASSERT_TRUE(setup.IsOK()) << setup.message;
                call(*chain, error);
                w.scene->Step(0.01);
                w.scene->DestroyActor(chain->GetHandle());
            },
            message};
}

// `call` on the table's falling rigid box.
Misuse OnBox(const char* name, std::function<void(Actor&, Error&)> call, const char* message) {
    return {name, [call](World& w, Error& error) { call(*w.box, error); }, message};
}

Misuse Pose(const char* name, std::vector<float> pose, const char* message) {
    return OnChain(
        name, [pose](Actor& chain, Error& error) { chain.SetArticulatedPoseFromJoints(pose, error); }, message);
}

Misuse Velocities(const char* name, std::vector<float> velocities, const char* message) {
    return OnChain(
        name, [velocities](Actor& chain, Error& error) { chain.SetArticulatedJointVelocities(velocities, error); },
        message);
}

Misuse Controls(const char* name, std::vector<float> targets, std::vector<ControlType> types,
                std::vector<int> indices, const char* message) {
    return OnChain(
        name,
        [targets, types, indices](Actor& chain, Error& error) {
            experimental::SetArticulatedForceAndTargetPose(&chain, targets, types, indices, error);
        },
        message, true);
}

std::vector<Misuse> JointValues() {
    return {
        {"initial joint velocities of 1e30",
         [](World& w, Error& error) {
             ArticulatedActorParams params = test::HangingChain(w, ArticulatedJointType::Spherical);
             const float v[] = {0, 0, 1e30f, 0};
             params.jointVelocities.emplace(std::begin(v), std::end(v));
             EXPECT_EQ(w.scene->CreateArticulatedActor(params, error), nullptr);
         },
         "Joint velocity 2 (joint \"joint_1\") is 1e+30 rad/s, beyond the largest angular velocity taken, 1e+06 "
         "rad/s."},
        // once accepted, and every later step NotConverged: the angle's float spacing dwarfs any turn
        Pose("a revolute angle of 1e30", {1e30f, 0, 0, 0},
             "Joint pose: DoF 0 (joint \"joint_0\") is 1e+30 rad, beyond the largest angular position taken, 10000 "
             "rad. Nothing is changed."),
        Pose("a rotation-vector component of -2e4", {0, 0, -2e4f, 0},
             "Joint pose: DoF 2 (joint \"joint_1\") is -20000 rad, beyond the largest angular position taken"),
        Pose("a NaN angle (kept message)", {kNaN, 0, 0, 0}, "Articulated pose values must be finite."),
        // the bounds as floats are taken; a float step past one prints with the digits that put it
        // outside the bound (not as 10000 or 1e+06)
        OnChain(
            "angles at the bound",
            [](Actor& chain, Error& error) {
                chain.SetArticulatedPoseFromJoints(std::vector<float>{1e4f, 0, 0, -1e4f}, error);
                Error rest;
                chain.SetArticulatedPoseFromJoints(std::vector<float>{0, 0, 0, 0}, rest);
                EXPECT_TRUE(rest.IsOK()) << rest.message;
            },
            nullptr),
        Pose("an angle a float step past the bound", {std::nextafter(1e4f, 2e4f), 0, 0, 0},
             "Joint pose: DoF 0 (joint \"joint_0\") is 10000.001 rad, beyond the largest angular position taken, "
             "10000 rad. Nothing is changed."),
        Pose("a negative angle a float step past the bound", {0, std::nextafter(-1e4f, -2e4f), 0, 0},
             "Joint pose: DoF 1 (joint \"joint_1\") is -10000.001 rad, beyond the largest angular position taken, "
             "10000 rad."),
        Velocities("a joint speed a float step past 1e6 rad/s", {0, 0, 0, std::nextafter(-1e6f, -2e6f)},
                   "Joint velocities: DoF 3 (joint \"joint_1\") is -1000000.1 rad/s, beyond the largest angular "
                   "velocity taken, 1e+06 rad/s. Nothing is changed."),
        {"initial joint velocities a float step past 1e6 rad/s",
         [](World& w, Error& error) {
             ArticulatedActorParams params = test::HangingChain(w, ArticulatedJointType::Spherical);
             const float v[] = {0, 0, std::nextafter(1e6f, 2e6f), 0};
             params.jointVelocities.emplace(std::begin(v), std::end(v));
             EXPECT_EQ(w.scene->CreateArticulatedActor(params, error), nullptr);
         },
         "Joint velocity 2 (joint \"joint_1\") is 1000000.1 rad/s, beyond the largest angular velocity taken, "
         "1e+06 rad/s."},
        // 1591 turns on, hanging as at 0: the chain stays at rest
        Pose("a revolute angle 1591 turns on, below the bound", {1591 * 6.28318531f, 0, 0, 0}, nullptr),
        Velocities("a joint speed of 1e30 rad/s", {0, 0, 0, 1e30f},
                   "Joint velocities: DoF 3 (joint \"joint_1\") is 1e+30 rad/s, beyond the largest angular velocity "
                   "taken, 1e+06 rad/s. Nothing is changed."),
        // taken, then stopped again: no step of 0.01 s resolves 1e4 rad of turn
        OnChain(
            "a spin at the bound",
            [](Actor& chain, Error& error) {
                chain.SetArticulatedJointVelocities(std::vector<float>{-1e6f, 0, 0, 0}, error);
                Error stop;
                chain.SetArticulatedJointVelocities(std::vector<float>{0, 0, 0, 0}, stop);
                EXPECT_TRUE(stop.IsOK()) << stop.message;
            },
            nullptr),
        OnChain(
            "a target pose of 1e30",
            [](Actor& chain, Error& error) {
                chain.SetArticulatedTargetPose(std::vector<float>{0, 1e30f, 0, 0}, error);
            },
            "Target pose: DoF 1 (joint \"joint_1\") is 1e+30 rad", true),
        OnChain(
            "a reset target pose of -1e30",
            [](Actor& chain, Error& error) {
                chain.ResetArticulatedTargetPose(std::vector<float>{-1e30f, 0, 0, 0}, error);
            },
            "Target pose: DoF 0 (joint \"joint_0\") is -1e+30 rad", true),
        OnChain(
            "a target velocity of 1e30",
            [](Actor& chain, Error& error) {
                chain.SetArticulatedTargetVelocity(std::vector<float>{1e30f, 0, 0, 0}, error);
            },
            "Target velocity: DoF 0 (joint \"joint_0\") is 1e+30 rad/s", true),
    };
}

std::vector<Misuse> MixedControls() {
    return {
        Controls("a ControlType of 7", {1}, {ControlType(7)}, {0},
                 "Invalid ControlType: control 0 has ControlType 7; the control types are DofPosition (0), "
                 "LinkPosition (1), LinkRotation (2) and DofForce (3)."),
        Controls("a negative ControlType", {}, {ControlType::DofForce, ControlType(-1)}, {0, 1},
                 "Invalid ControlType: control 1 has ControlType -1"),
        Controls("ControlType::Count (kept message)", {1}, {ControlType::Count}, {0},
                 "Invalid ControlType::Count: control 0 has ControlType 4"),
        Controls("one target value short", {1, 2, 3}, {ControlType::LinkPosition, ControlType::DofForce}, {0, 1},
                 "Target size mismatch: 3 target values were given, the 2 controls take 4 (DofPosition and DofForce 1 "
                 "each, LinkPosition and LinkRotation 3 each)."),
        Controls("a DoF index past the DoFs", {1}, {ControlType::DofForce}, {4},
                 "DOF index out of range: 4, outside 0..3 of the actor's 4 DoFs."),
        Controls("a target and a force on one DoF", {1, 2}, {ControlType::DofPosition, ControlType::DofForce}, {2, 2},
                 "DOF indices are not unique: DoF 2 has two controls."),
        Controls("a link index past the links", {0, 0, 0}, {ControlType::LinkRotation}, {2},
                 "Link index out of range: 2, outside 0..1 of the actor's 2 links."),
        Controls("a target and a force", {0.1f, 2}, {ControlType::DofPosition, ControlType::DofForce}, {0, 1},
                 nullptr),
    };
}

// Each articulated call on the table's rigid box: the call's own text, then the kind given and needed.
std::vector<Misuse> OnARigidBox() {
    return {
        OnBox("a link Jacobian (kept message)", [](Actor& box, Error& error) { box.GetArticulatedLinkJacobian(error); },
              "CArticulatedEntity component not found: the actor given is an unnamed rigid actor"),
        OnBox("the articulated shape (kept message)",
              [](Actor& box, Error& error) { box.GetArticulatedShapeInfo(error); },
              "CArticulatedBodyShape component not found: the actor given is an unnamed rigid actor"),
        OnBox("the joint limit constraints (kept message)",
              [](Actor& box, Error& error) { box.GetArticulatedJointLimitConstraints(error); },
              "; the call needs an articulated actor."),
        OnBox("a pose from joints (kept message)",
              [](Actor& box, Error& error) { box.SetArticulatedPoseFromJoints(std::vector<float>{0}, error); },
              "Not an articulated actor. The actor given is an unnamed rigid actor"),
        OnBox("a target pose (kept message)",
              [](Actor& box, Error& error) { box.SetArticulatedTargetPose(std::vector<float>{0}, error); },
              "No pose controller. The actor given is an unnamed rigid actor"),
        OnBox("the controller's constraints (kept message)",
              [](Actor& box, Error& error) { box.GetPoseControllerConstraints(error); },
              "CControllerConstraints const component not found: the actor given is an unnamed rigid actor"),
        OnBox("the owning articulated actor (kept message)",
              [](Actor& box, Error& error) { box.GetArticulatedActor(error); },
              "; the call needs a link of an articulated actor or a soft skinned actor."),
        OnBox("joint friction (kept message)",
              [](Actor& box, Error& error) { box.SetArticulatedJointFrictionParams({}, error); },
              "SetArticulatedJointFrictionParams is only supported for articulated actors. The actor given is an "
              "unnamed rigid actor"),
        OnBox("node positions (kept message)",
              [](Actor& box, Error& error) { box.SetNodePositionsLocal(std::vector<float>{0, 0, 0}, error); },
              "CDisplacementSlice<real, TimeStep::Current> required. The actor given is an unnamed rigid actor"),
        OnBox("mixed controls (kept message)",
              [](Actor& box, Error& error) {
                  experimental::SetArticulatedForceAndTargetPose(&box, {}, {}, {}, error);
              },
              "Not an articulated actor. The actor given is an unnamed rigid actor"),
        OnBox("a transmission (kept message)",
              [](Actor& box, Error& error) {
                  experimental::AddLinearTransmission(&box, {}, error);
              },
              "AddLinearTransmission is currently only supported for articulated actors. The actor given is an "
              "unnamed rigid actor"),
    };
}

TEST(ArticulatedRefusals, JointValuesNoJointReaches) { test::ExpectEachRefused(JointValues()); }

TEST(ArticulatedRefusals, MixedControls) { test::ExpectEachRefused(MixedControls()); }

TEST(ArticulatedRefusals, ArticulatedCallsOnARigidBox) { test::ExpectEachRefused(OnARigidBox()); }

}  // namespace
}  // namespace tavik::tavik_articulated_refusals_test
