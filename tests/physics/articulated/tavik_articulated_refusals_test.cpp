// Articulated calls given values no joint reaches, or given an actor of another kind, refused where
// they are given with a text that names the value (or the kind given and the kind needed); the
// values at the bounds accepted (the table's rule is `ExpectEachRefused`'s).
#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik/transmission_params.h>

#include <support/cube_mesh.h>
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

// Every ordered comparison with NaN is false, so a check of the form "greater than the bound"
// would let it through. The row that uses it therefore expects a text about finite values, not one
// about the bound.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// `call` on the hanging chain (joint 0 revolute: DoF 0; joint 1 spherical: DoFs 1 to 3), which
// then steps once and is destroyed.
Misuse OnChain(const char* name, std::function<void(Actor&, Error&)> call, const char* message,
               bool controller = false) {
    // The lambda runs after this function has returned, so it holds its own copies of the call and
    // the flag.
    return {name,
            [call, controller](World& w, Error& error) {
                // Errors from building the chain go to a separate object, so the one handed to the
                // table holds only what the call under test reports.
                Error setup;
                Actor* chain =
                    w.scene->CreateArticulatedActor(test::HangingChain(w, ArticulatedJointType::Spherical), setup);
                // A fatal assertion in here leaves only this lambda: the row fails and the call is
                // never made on a null chain.
                ASSERT_NE(chain, nullptr) << setup.message;
                // The target setters need a controller to write to, so rows that use them ask for
                // one. Default parameters are enough, since these rows test the values and not the
                // tracking.
                if (controller) chain->AddPoseController({}, setup);
                ASSERT_TRUE(setup.IsOK()) << setup.message;
                call(*chain, error);
                // The step comes after the call on purpose: a refused value must leave a chain
                // that can still be stepped, and an accepted one must be a state the solver can
                // take.
                w.scene->Step(0.01);
                w.scene->DestroyActor(chain->GetHandle());
            },
            message};
}

// `call` on the table's falling rigid box.
Misuse OnBox(const char* name, std::function<void(Actor&, Error&)> call, const char* message) {
    // The box belongs to the world, so this row neither creates nor destroys an actor.
    return {name, [call](World& w, Error& error) { call(*w.box, error); }, message};
}

// The values are one per DoF: the revolute angle first, then the three rotation-vector components
// of the spherical joint. {0, 0, -2e7f, 0} therefore sets DoF 2, which the message ascribes to
// joint_1.
Misuse Pose(const char* name, std::vector<float> pose, const char* message) {
    return OnChain(
        name, [pose](Actor& chain, Error& error) { chain.SetArticulatedPoseFromJoints(pose, error); }, message);
}

// Same DoF order as the poses, in rad/s.
Misuse Velocities(const char* name, std::vector<float> velocities, const char* message) {
    return OnChain(
        name, [velocities](Actor& chain, Error& error) { chain.SetArticulatedJointVelocities(velocities, error); },
        message);
}

// Types and indices run in parallel, one pair per control, while the targets are one flat list
// from which a control takes 1 or 3 values depending on its type. The chain always gets a
// controller here, because position targets need one.
Misuse Controls(const char* name, std::vector<float> targets, std::vector<ControlType> types,
                std::vector<int> indices, const char* message) {
    return OnChain(
        name,
        [targets, types, indices](Actor& chain, Error& error) {
            experimental::SetArticulatedForceAndTargetPose(&chain, targets, types, indices, error);
        },
        message, true);
}

// A row with a null message is one that must be accepted. The other texts may be just a part of
// the full error, so a row can check only the words that matter to it. The rows on either side of
// each bound belong together: if a bound moves, the accepted value, the value one float step past
// it and the printed digits all change.
std::vector<Misuse> JointValues() {
    return {
        {"a link's centre of mass 1000 km out",
         [](World& w, Error& error) {
             ArticulatedActorParams params = test::HangingChain(w, ArticulatedJointType::Spherical);
             // Mass, centre and inertia are all given here, so the values in the row are the ones
             // checked and not ones worked out from the shape.
             params.links[1].mass = 2;
             // The limit is the larger of 10 m and 1000 x 0.2 m = 200 m. This centre lies 1e6 m
             // out, far past it.
             params.links[1].centerOfMass = NdArray<float, 3>{0, -1e6f, 0};
             params.links[1].momentOfInertia = NdArray<float, 6>{0.01f, 0, 0, 0.01f, 0, 0.01f};
             // The factory reports a refusal in two ways, a null actor and a filled error. This
             // line checks the first and the table the second.
             EXPECT_EQ(w.scene->CreateArticulatedActor(params, error), nullptr);
         },
         "centre of mass (0, -1e+06, 0) m lies 1e+06 m outside the body's bounds, more than 200 m (the larger of 10 m "
         "and 1000 times their longest side, 0.2 m)"},
        {"initial joint velocities of 1e30",
         [](World& w, Error& error) {
             ArticulatedActorParams params = test::HangingChain(w, ArticulatedJointType::Spherical);
             // Index 2 is the second of the spherical joint's three components, since index 0
             // belongs to the revolute joint. The message has to name both the index and joint_1.
             const float v[] = {0, 0, 1e30f, 0};
             params.jointVelocities.emplace(std::begin(v), std::end(v));
             EXPECT_EQ(w.scene->CreateArticulatedActor(params, error), nullptr);
         },
         "Joint velocity 2 (joint \"joint_1\") is 1e+30 rad/s, beyond the largest angular velocity taken, 1e+06 "
         "rad/s."},
        // once accepted, and every later step NotConverged: the angle's float spacing dwarfs any turn
        Pose("a revolute angle of 1e30", {1e30f, 0, 0, 0},
             "Joint pose: DoF 0 (joint \"joint_0\") is 1e+30 rad, beyond the largest angular position taken, 4e+06 "
             "rad. Nothing is changed."),
        Pose("a rotation-vector component of -2e7", {0, 0, -2e7f, 0},
             "Joint pose: DoF 2 (joint \"joint_1\") is -2e+07 rad, beyond the largest angular position taken"),
        Pose("a NaN angle (kept message)", {kNaN, 0, 0, 0}, "Articulated pose values must be finite."),
        // the bounds as floats are taken; a float step past one prints with the digits that put it
        // outside the bound (not as 10000 or 1e+06)
        OnChain(
            "angles at the bound",
            [](Actor& chain, Error& error) {
                // Both signs of the bound are set, on joints of both types. 4e6 is exact as a
                // float and the next one up is 4000000.25, so the rows below can test the very
                // next value.
                chain.SetArticulatedPoseFromJoints(std::vector<float>{4e6f, 0, 0, -4e6f}, error);
                // A second error object keeps a failure to return to zero apart from a failure to
                // accept the bound. The chain is back at zero before the helper steps it.
                Error rest;
                chain.SetArticulatedPoseFromJoints(std::vector<float>{0, 0, 0, 0}, rest);
                EXPECT_TRUE(rest.IsOK()) << rest.message;
            },
            nullptr),
        Pose("an angle a float step past the bound", {std::nextafter(4e6f, 8e6f), 0, 0, 0},
             "Joint pose: DoF 0 (joint \"joint_0\") is 4000000.2 rad, beyond the largest angular position taken, "
             "4e+06 rad. Nothing is changed."),
        Pose("a negative angle a float step past the bound", {0, std::nextafter(-4e6f, -8e6f), 0, 0},
             "Joint pose: DoF 1 (joint \"joint_1\") is -4000000.2 rad, beyond the largest angular position taken, "
             "4e+06 rad."),
        Velocities("a joint speed a float step past 1e6 rad/s", {0, 0, 0, std::nextafter(-1e6f, -2e6f)},
                   "Joint velocities: DoF 3 (joint \"joint_1\") is -1000000.1 rad/s, beyond the largest angular "
                   "velocity taken, 1e+06 rad/s. Nothing is changed."),
        {"initial joint velocities a float step past 1e6 rad/s",
         [](World& w, Error& error) {
             ArticulatedActorParams params = test::HangingChain(w, ArticulatedJointType::Spherical);
             // Floats near 1e6 are 0.0625 apart, so this is 1000000.0625. Six digits would print
             // it as 1e+06, the bound itself, which is why the message is expected to read
             // 1000000.1.
             const float v[] = {0, 0, std::nextafter(1e6f, 2e6f), 0};
             params.jointVelocities.emplace(std::begin(v), std::end(v));
             EXPECT_EQ(w.scene->CreateArticulatedActor(params, error), nullptr);
         },
         "Joint velocity 2 (joint \"joint_1\") is 1000000.1 rad/s, beyond the largest angular velocity taken, "
         "1e+06 rad/s."},
        // 1591 turns on, hanging as at 0: the chain stays at rest
        Pose("a revolute angle 1591 turns on, below the bound", {1591 * 6.28318531f, 0, 0, 0}, nullptr),
        // about a rotor's angle after 30 s at 1000 rad/s, hanging as at 0, as a pose and as targets
        Pose("a revolute angle 4775 turns on", {4775 * 6.28318531f, 0, 0, 0}, nullptr),
        OnChain(
            "a target pose of 3e4 rad",
            [](Actor& chain, Error& error) {
                chain.SetArticulatedTargetPose(std::vector<float>{3e4f, 0, 0, 0}, error);
            },
            nullptr, true),
        OnChain(
            "a reset target pose of -3e4 rad",
            [](Actor& chain, Error& error) {
                // A negative value, since the bound is on the size of the angle and not on its
                // sign.
                chain.ResetArticulatedTargetPose(std::vector<float>{-3e4f, 0, 0, 0}, error);
            },
            nullptr, true),
        Velocities("a joint speed of 1e30 rad/s", {0, 0, 0, 1e30f},
                   "Joint velocities: DoF 3 (joint \"joint_1\") is 1e+30 rad/s, beyond the largest angular velocity "
                   "taken, 1e+06 rad/s. Nothing is changed."),
        // taken, then stopped again: no step of 0.01 s resolves 1e4 rad of turn
        OnChain(
            "a spin at the bound",
            [](Actor& chain, Error& error) {
                // At 0.01 s a step this speed would turn the joint by 1e6 x 0.01 = 1e4 rad, so the
                // chain is stopped again before the helper takes its step.
                chain.SetArticulatedJointVelocities(std::vector<float>{-1e6f, 0, 0, 0}, error);
                Error stop;
                chain.SetArticulatedJointVelocities(std::vector<float>{0, 0, 0, 0}, stop);
                EXPECT_TRUE(stop.IsOK()) << stop.message;
            },
            nullptr),
        OnChain(
            "a target pose of 1e30",
            [](Actor& chain, Error& error) {
                // DoF 1 is the first component of the spherical joint, so the message must name
                // joint_1 although the index is 1 in a list of four.
                chain.SetArticulatedTargetPose(std::vector<float>{0, 1e30f, 0, 0}, error);
            },
            "Target pose: DoF 1 (joint \"joint_1\") is 1e+30 rad", true),
        OnChain(
            "a reset target pose of -1e30",
            [](Actor& chain, Error& error) {
                // The reset call shares the wording of the plain setter: both messages start with
                // "Target pose".
                chain.ResetArticulatedTargetPose(std::vector<float>{-1e30f, 0, 0, 0}, error);
            },
            "Target pose: DoF 0 (joint \"joint_0\") is -1e+30 rad", true),
        OnChain(
            "a target velocity of 1e30",
            [](Actor& chain, Error& error) {
                // Velocity targets are reported in rad/s, where pose targets are reported in rad.
                chain.SetArticulatedTargetVelocity(std::vector<float>{1e30f, 0, 0, 0}, error);
            },
            "Target velocity: DoF 0 (joint \"joint_0\") is 1e+30 rad/s", true),
    };
}

// Each row breaks one rule of the control lists, and the last keeps them all: valid types, as many
// targets as the types take, indices in range, no DoF controlled twice. The negative type comes
// with an empty target list although DofForce takes a value, and the message still names the type,
// so types are checked before the target count. In the short row LinkPosition takes 3 and DofForce
// 1, so 3 values fall one short of 4. Index 2 is valid as a DoF but not as a link.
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
    // The rows differ in what they match: some expect the call's own opening words and the kind
    // given, others only the closing part that says which kind is needed. Together they cover both
    // halves of the text.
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
                  // All three lists are empty, so there is no control to object to and the kind of
                  // actor is the only thing left to refuse.
                  experimental::SetArticulatedForceAndTargetPose(&box, {}, {}, {}, error);
              },
              "Not an articulated actor. The actor given is an unnamed rigid actor"),
        OnBox("a transmission (kept message)",
              [](Actor& box, Error& error) {
                  // The transmission parameters are left at their defaults, since the refusal must
                  // be about the actor and not about them.
                  experimental::AddLinearTransmission(&box, {}, error);
              },
              "AddLinearTransmission is currently only supported for articulated actors. The actor given is an "
              "unnamed rigid actor"),
    };
}

// Covers angles, speeds, targets and the mass centre, both refused and accepted.
TEST(ArticulatedRefusals, JointValuesNoJointReaches) { test::ExpectEachRefused(JointValues()); }

// A wheel about the vertical (no torque on it) set 3184 turns on (2e4 rad) and stepped: the pose
// read back is where it was set, and is taken again unchanged, as a pose and as targets.
TEST(ArticulatedRefusals, APosePastTheOldBoundIsReadBackAndWrittenAgain) {
    World w;
    Error error;
    ArticulatedActorParams params;
    // The single link hangs from the world through its joint, so this places the wheel, away from
    // the origin.
    params.worldFromRoot.translation = {1, 1, 0};
    ArticulatedLinkParams link;
    link.shape = test::CubeMesh(*w.context, 0.2f, error);
    ArticulatedJointParams joint;
    joint.type = ArticulatedJointType::Revolute;
    joint.axis = {0, 1, 0};
    params.links.emplace_back(link);
    params.joints.emplace_back(joint);
    Actor* wheel = w.scene->CreateArticulatedActor(params, error);
    ASSERT_NE(wheel, nullptr) << error.message;
    // 3184 turns are about 20005.66 rad, and the extra 0.5 makes it 20006.16. The half radian
    // matters: an angle reduced to within one turn would read back as 0.5, far from what was set.
    const float turned = 3184 * 6.28318531f + 0.5f;
    wheel->SetArticulatedPoseFromJoints(std::vector<float>{turned}, error);
    for (int i = 0; i < 10; ++i) w.scene->Step(0.01);
    // One revolute joint means one DoF, and the caller sizes the buffer.
    std::vector<float> pose(1);
    wheel->GetArticulatedPose(pose, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Fails if whole turns were dropped on the way in, during the steps or on the way out.
    EXPECT_GT(pose[0], 2e4f);
    // at rest about its axis: no step moves it by more than the angle's float spacing
    EXPECT_NEAR(pose[0], turned, 2e-3f);
    // What the getter returns must be acceptable to the setter, so that a saved pose can be
    // restored even many turns on.
    wheel->SetArticulatedPoseFromJoints(pose, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<float> again(1);
    wheel->GetArticulatedPose(again, error);
    // Exact equality: setting and reading with no step between must not round the angle or wrap
    // it.
    EXPECT_EQ(again, pose);
    // The controller is added only now, so the ten steps above ran with nothing tracking a pose.
    wheel->AddPoseController({}, error);
    wheel->SetArticulatedTargetPose(pose, error);
    wheel->ResetArticulatedTargetPose(pose, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

// A link of 2 kg whose only collider is a 0.1 m box at its joint, its mass 0.25 m down the link as
// robot descriptions give it, a pendulum about z let go at 0.1 rad. Over 20 steps of 1 ms it gains
// the speed n dt alpha, alpha = -m g d sin(theta) / (I + m d^2) (2.97 rad/s^2): the angle moves 6e-4
// rad, so sin(theta) within 1%; a centre taken at the box (d = 0) leaves it at rest, one without
// the parallel-axis term swings four times as fast.
TEST(ArticulatedRefusals, ALinkWithItsMassDownTheLinkSwingsAboutItsJoint) {
    World w;
    Error error;
    constexpr float kMass = 2, kDown = 0.25f, kInertia = 0.04f, kTheta = 0.1f, kDt = 1e-3f;
    constexpr int kSteps = 20;
    ArticulatedActorParams params;
    params.worldFromRoot.translation = {1, 2, 0};
    ArticulatedLinkParams link;
    // A cube centred on the joint. Its own centre gives gravity no lever arm, so any swing has to
    // come from the mass centre set below.
    link.shape = test::CubeMesh(*w.context, 0.1f, error);
    link.mass = kMass;
    link.centerOfMass = NdArray<float, 3>{0, -kDown, 0};
    // The six values are xx, xy, xz, yy, yz and zz, taken about the centre of mass. Only zz enters
    // the motion here, as the joint turns about z.
    link.momentOfInertia = NdArray<float, 6>{kInertia, 0, 0, 1e-3f, 0, kInertia};
    ArticulatedJointParams joint;
    joint.type = ArticulatedJointType::Revolute;
    joint.axis = {0, 0, 1};
    params.links.emplace_back(link);
    params.joints.emplace_back(joint);
    Actor* pendulum = w.scene->CreateArticulatedActor(params, error);
    ASSERT_NE(pendulum, nullptr) << error.message;
    // Only the angle is set, so the pendulum starts from rest and all of its final speed comes
    // from gravity.
    pendulum->SetArticulatedPoseFromJoints(std::vector<float>{kTheta}, error);
    // The run is kept short so that the angle, and with it the torque, hardly changes. Over a
    // longer one the constant-acceleration formula below would no longer hold.
    for (int i = 0; i < kSteps; ++i) w.scene->Step(kDt);
    std::vector<float> speed(1);
    pendulum->GetArticulatedJointVelocities(speed, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Gravity points along negative y, so the sign is turned to get a positive magnitude. Reading
    // it from the scene keeps the expected speed right if the default changes.
    const double g = -double(w.scene->GetGravity()[1]);
    // The inertia about the joint is 0.04 + 2 x 0.25 x 0.25 = 0.165. The minus sign makes the
    // acceleration pull a positive angle back towards zero.
    const double alpha = -kMass * g * kDown * std::sin(double(kTheta)) / (kInertia + kMass * kDown * kDown);
    // The expected speed is 20 x 0.001 x -2.97, about -0.059 rad/s, and the tolerance is 2% of
    // that, about 0.0012. The absolute value is needed because a negative tolerance could never be
    // met.
    EXPECT_NEAR(speed[0], kSteps * kDt * alpha, 0.02 * std::abs(kSteps * kDt * alpha));
}

// Runs the force-and-target rows on chains that have a controller.
TEST(ArticulatedRefusals, MixedControls) { test::ExpectEachRefused(MixedControls()); }

// Runs each row against the world's rigid box, which has none of the articulated components the
// calls look for.
TEST(ArticulatedRefusals, ArticulatedCallsOnARigidBox) { test::ExpectEachRefused(OnARigidBox()); }

}  // namespace
}  // namespace tavik::tavik_articulated_refusals_test
