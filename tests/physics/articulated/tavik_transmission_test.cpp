// Transmissions on articulated actors in a scene: the operations that add them and drive their
// actuators, with their refusals, the actuators' state in captured scene state, and joints driven
// to where the actuators balance.
#include "articulated_scenes.h"
#include "support/log_capture.h"

#include <capture/tavik_capture.h>
#include <rigid/tavik_rigid_components.h>
#include <articulated/tavik_transmission.h>

#include <tavik/actor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_transmission_test {

using namespace experimental;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// For a waypoint the element's index is a link and the position is local to that link; the
// coefficient is left at 0.
RoutingElement Waypoint(int link, float x, float y, float z) { return {RoutingElementType::Waypoint, link, {x, y, z}, 0}; }
// For a pulley term the same index field holds a joint, and the coefficient scales that joint's
// angle in the tendon's length.
RoutingElement Joint(int joint, float coefficient) { return {RoutingElementType::LinearJoint, joint, {}, coefficient}; }

// The two lists are copied as given, without comparing their sizes, so that a test can pass two
// joints with one coefficient and see it refused.
LinearTransmissionParams Linear(std::vector<int> joints, std::vector<float> coefficients) {
    LinearTransmissionParams p;
    p.jointIndices = DynamicArray<int>(joints.begin(), joints.end());
    p.coefficients = DynamicArray<float>(coefficients.begin(), coefficients.end());
    return p;
}

// Routing order is kept, and it matters: neighbouring waypoints form the segments, so the same
// elements in another order make another tendon or an invalid one.
SpatialTendonParams Tendon(std::vector<RoutingElement> routing) {
    SpatialTendonParams p;
    p.routingElements = DynamicArray<RoutingElement>(routing.begin(), routing.end());
    return p;
}

// Scene helpers shared by the tests below. The chain mixes joint types so that joint indices and
// degree-of-freedom indices differ: joint 2 is degree of freedom 4, after one for joint 0 and
// three for joint 1.
class Transmissions : public test::ArticulatedSceneFixture {
protected:
    // Revolute about z, then a spherical joint, then revolute about z, each link 1 m on along x.
    Actor* MixedChain() {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
        AddLink(params, ArticulatedJointType::Spherical, 0, {1, 0, 0});
        AddLink(params, ArticulatedJointType::Revolute, 1, {1, 0, 0});
        // Joints 1 and 2 sit 1 m beyond their parent link's centre, which is itself 1 m from its
        // own joint, so successive joints are 2 m apart.
        params.joints[1].parentLinkFromJoint.translation = {1, 0, 0};
        params.joints[2].parentLinkFromJoint.translation = {1, 0, 0};
        return Create(params);
    }
    // No name is given, which is why the expected refusals speak of "an unnamed rigid actor".
    Actor* Rigid() {
        RigidActorParams params;
        params.shape = Cube();
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // Each step is 0.01 s, so `Steps(300)` covers 3 s.
    void Steps(int n) {
        for (int i = 0; i < n; ++i) scene->Step(0.01);
    }
};

// Every case runs against one chain with three transmissions and one rigid actor. The checks after
// the loop then show that the refusals, taken together, changed nothing.
TEST_F(Transmissions, OperationsRefuseWithTheirMessages) {
    Actor* chain = MixedChain();
    Actor* rigid = Rigid();
    const int n = chain->GetNumDofs();  // 1 + 3 + 1
    ASSERT_EQ(n, 5);
    Error setup;
    // Linear transmissions and tendons share one index sequence, hence 0, 1 and 2 for the three
    // additions. The last has no joints and is still accepted, whereas a tendon without elements
    // is refused below.
    ASSERT_EQ(AddLinearTransmission(chain, Linear({0, 2}, {1, -1}), setup), 0);
    ASSERT_EQ(AddSpatialTendon(chain, Tendon({Waypoint(0, 0, 0.6f, 0), Waypoint(2, 0, 0.6f, 0)}), setup), 1);
    ASSERT_EQ(AddLinearTransmission(chain, Linear({}, {}), setup), 2);
    ASSERT_TRUE(setup.IsOK()) << setup.message;

    float values[2] = {7, 7};
    // `call` checks its own return value, -1 from a refused addition and 0 from a refused query,
    // while the loop compares the message.
    struct Case {
        const char* name;
        std::function<void(Error&)> call;
        const char* message;
    };
    // Some cases break several rules, and their messages pin which is reported first. Joints {1,
    // -1} name the spherical joint 1, not the invalid -1 after it, and a muscle of zeros is
    // reported by its deflated equilibrium length.
    const Case cases[] = {
        {"null actor", [&](Error& e) { EXPECT_EQ(AddLinearTransmission(nullptr, Linear({0}, {1}), e), -1); },
         "Invalid actor"},
        {"linear on a rigid actor", [&](Error& e) { EXPECT_EQ(AddLinearTransmission(rigid, Linear({0}, {1}), e), -1); },
         "AddLinearTransmission is currently only supported for articulated actors. The actor given is an unnamed "
         "rigid actor; the call needs an articulated actor."},
        {"tendon on a rigid actor",
         [&](Error& e) { EXPECT_EQ(AddSpatialTendon(rigid, Tendon({Waypoint(0, 0, 0, 0)}), e), -1); },
         "AddSpatialTendon is currently only supported for articulated actors. The actor given is an unnamed "
         "rigid actor; the call needs an articulated actor."},
        {"actuator on a rigid actor",
         [&](Error& e) { AttachForceControlActuator(rigid, 0, ForceControlActuatorParams{1, false}, e); },
         "Transmissions are currently only supported for articulated actors. The actor given is an unnamed rigid "
         "actor; the call needs an articulated actor."},
        {"displacement of a rigid actor", [&](Error& e) { EXPECT_EQ(GetTransmissionDisplacement(rigid, 0, e), 0); },
         "Transmissions are currently only supported for articulated actors. The actor given is an unnamed rigid "
         "actor; the call needs an articulated actor."},
        {"counts differ", [&](Error& e) { EXPECT_EQ(AddLinearTransmission(chain, Linear({0, 2}, {1}), e), -1); },
         "Inconsistent numbers of joints and coefficients in linear transmission parameters"},
        {"joint out of range", [&](Error& e) { EXPECT_EQ(AddLinearTransmission(chain, Linear({0, 3}, {1, 1}), e), -1); },
         "Invalid joint index given in linear transmission parameters"},
        {"spherical joint", [&](Error& e) { EXPECT_EQ(AddLinearTransmission(chain, Linear({1, -1}, {1, 1}), e), -1); },
         "Linear transmission can only be routed through single-DoF joints."},
        {"empty tendon", [&](Error& e) { EXPECT_EQ(AddSpatialTendon(chain, Tendon({}), e), -1); },
         "A spatial tendon must have at least one element"},
        {"pulley on a joint out of range",
         [&](Error& e) { EXPECT_EQ(AddSpatialTendon(chain, Tendon({Joint(-1, 1)}), e), -1); },
         "Invalid joint index given in spatial tendon linear-joint element"},
        {"pulley on a spherical joint", [&](Error& e) { EXPECT_EQ(AddSpatialTendon(chain, Tendon({Joint(1, 1)}), e), -1); },
         "Spatial tendon linear-joint elements can only be routed through single-DoF joints."},
        {"NaN pulley", [&](Error& e) { EXPECT_EQ(AddSpatialTendon(chain, Tendon({Joint(0, kNaN)}), e), -1); },
         "Spatial tendon linear-joint coefficient must be finite"},
        {"waypoint off the links",
         [&](Error& e) { EXPECT_EQ(AddSpatialTendon(chain, Tendon({Waypoint(3, 0, 0, 0), Waypoint(0, 0, 0, 0)}), e), -1); },
         "Invalid waypoint link index given in spatial tendon parameters"},
        {"NaN waypoint",
         [&](Error& e) { EXPECT_EQ(AddSpatialTendon(chain, Tendon({Waypoint(0, 0, kNaN, 0), Waypoint(1, 0, 0, 0)}), e), -1); },
         "Spatial tendon waypoint local position must be finite"},
        {"isolated waypoints",
         [&](Error& e) {
             // The pulley term between the waypoints parts them, so neither has a waypoint next to
             // it although the tendon holds two.
             EXPECT_EQ(AddSpatialTendon(chain, Tendon({Waypoint(0, 0, 0, 0), Joint(0, 1), Waypoint(1, 0, 0, 0)}), e), -1);
         },
         "Each spatial tendon waypoint must be adjacent to another waypoint; an isolated waypoint forms no segment"},
        {"single waypoint", [&](Error& e) { EXPECT_EQ(AddSpatialTendon(chain, Tendon({Waypoint(0, 0, 0, 0)}), e), -1); },
         "Each spatial tendon waypoint must be adjacent to another waypoint; an isolated waypoint forms no segment"},
        {"negative index", [&](Error& e) { EXPECT_EQ(GetTransmissionDisplacement(chain, -1, e), 0); },
         "Invalid transmission index. Index -1 was given; the actor has 3 transmissions."},
        {"index past the end",
         [&](Error& e) { AttachDisplacementControlActuator(chain, 3, DisplacementControlActuatorParams{}, e); },
         "Invalid transmission index. Index 3 was given; the actor has 3 transmissions."},
        {"no actuator", [&](Error& e) { GetTransmissionActuatorStateVariables(chain, 0, Span<float>(values, 1), e); },
         "Transmission has no actuator attached"},
        {"no actuator to count", [&](Error& e) { EXPECT_EQ(GetNumTransmissionActuatorStateVariables(chain, 1, e), 0); },
         "Transmission has no actuator attached"},
        {"negative force", [&](Error& e) { AttachForceControlActuator(chain, 0, ForceControlActuatorParams{-1, false}, e); },
         "Actuator force must be positive: the force given is -1; a negative force needs "
         "ForceControlActuatorParams::allowNegativeForce."},
        {"muscle of zeros",
         [&](Error& e) { AttachMcKibbenActuator(chain, 0, McKibbenActuatorParams{1, 0, 0, 0, 0, 0}, e); },
         "Deflated equilibrium length must be positive: the value given is 0."},
        {"NaN stiffness",
         [&](Error& e) { AttachDisplacementControlActuator(chain, 0, DisplacementControlActuatorParams{0, kNaN, 0, false}, e); },
         "Actuator stiffness must be finite: the value given is nan."},
        {"short Jacobian",
         [&](Error& e) {
             // One entry short: 4 for 5 degrees of freedom. The 7s must survive, so the size has
             // to be checked before anything is written.
             std::vector<float> out(size_t(n - 1), 7.0f);
             GetTransmissionDisplacementJacobian(chain, 0, Span<float>(out.data(), out.size()), e);
             EXPECT_EQ(out, std::vector<float>(size_t(n - 1), 7.0f));
         },
         "Transmission displacement Jacobian size must equal Actor::GetNumDofs()."},
    };
    for (const Case& c : cases) {
        // A fresh Error per case is needed, because a set one keeps its first message and would
        // hide the later refusals.
        Error e;
        c.call(e);
        // The whole text is compared, so rewording a message in the library means changing it here
        // too.
        EXPECT_STREQ(e.message, c.message) << c.name;
    }
    // none of the refusals added anything or attached an actuator
    Error error;
    // Index 3 follows the three transmissions of the setup; had any refused addition left an entry
    // behind, this would be higher.
    EXPECT_EQ(AddLinearTransmission(chain, Linear({2}, {1}), error), 3);
    EXPECT_EQ(chain->GetNumDofs(), n);
    // Several cases tried to attach an actuator to transmission 0 with bad values, and it must
    // still have none.
    EXPECT_EQ(GetNumTransmissionActuatorStateVariables(chain, 0, error), 0);
    EXPECT_STREQ(error.message, "Transmission has no actuator attached");

    // two state variables for a one-variable actuator
    Error wrong;
    // A force actuator has one state variable, so this attachment succeeds and the two values
    // passed next have the wrong count.
    AttachForceControlActuator(chain, 0, ForceControlActuatorParams{2, false}, wrong);
    ASSERT_TRUE(wrong.IsOK());
    SetTransmissionActuatorStateVariables(chain, 0, Span<const float>(values, 2), wrong);
    EXPECT_STREQ(wrong.message, "Incorrect number of state variables for the transmission's actuator");
    // an error already set is left alone
    Error earlier;
    // The parameters used next would be accepted with a clean Error; -1 and the unchanged message
    // show that the call stops at the error already there.
    earlier.SetFirstError("earlier", __FILE__, __LINE__);
    EXPECT_EQ(AddLinearTransmission(chain, Linear({0}, {1}), earlier), -1);
    EXPECT_STREQ(earlier.message, "earlier");
}

TEST_F(Transmissions, StateVariablesAndDisplacements) {
    Actor* chain = MixedChain();
    Error error;
    // Displacement is the sum of coefficient times angle: with joint 0 at 0.3 and joint 2 at 0.5,
    // 2 × 0.3 - 1 × 0.5 = 0.1.
    const int linear = AddLinearTransmission(chain, Linear({0, 2}, {2, -1}), error);
    // One value per degree of freedom: entry 0 is joint 0, entries 1 to 3 the spherical joint,
    // entry 4 joint 2.
    std::vector<float> pose = {0.3f, 0, 0, 0, 0.5f};
    chain->SetArticulatedPoseFromJoints(Span<const float>(pose.data(), pose.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_NEAR(GetTransmissionDisplacement(chain, linear, error), 0.1f, 1e-6f);
    // Filling with 9 shows that the zeros of the spherical joint are written, not merely left. The
    // coefficients 2 and -1 land at degrees of freedom 0 and 4, not at joint indices 0 and 2.
    std::vector<float> g(5, 9.0f);
    GetTransmissionDisplacementJacobian(chain, linear, Span<float>(g.data(), g.size()), error);
    EXPECT_EQ(g, (std::vector<float>{2, 0, 0, 0, -1}));

    // The muscle's one state variable is its pressure, the first parameter, so 3 is read back
    // before anything is set.
    AttachMcKibbenActuator(chain, linear, McKibbenActuatorParams{3, 1, 0.5f, 2, 10, 0.2f}, error);
    EXPECT_EQ(GetNumTransmissionActuatorStateVariables(chain, linear, error), 1);
    float p = 0;
    GetTransmissionActuatorStateVariables(chain, linear, Span<float>(&p, 1), error);
    EXPECT_EQ(p, 3);
    // 4.5 is exact in binary and differs from the attached 3, so an exact comparison proves that
    // the set value replaced it.
    const float next = 4.5f;
    SetTransmissionActuatorStateVariables(chain, linear, Span<const float>(&next, 1), error);
    GetTransmissionActuatorStateVariables(chain, linear, Span<float>(&p, 1), error);
    EXPECT_EQ(p, 4.5f);
    // replacing the actuator starts from the new record
    AttachForceControlActuator(chain, linear, ForceControlActuatorParams{-2, true}, error);
    GetTransmissionActuatorStateVariables(chain, linear, Span<float>(&p, 1), error);
    EXPECT_EQ(p, -2);
    ASSERT_TRUE(error.IsOK()) << error.message;

    // a pulley term next to a waypoint on neither of its joint's links is only warned about
    test::LogCapture log;
    // Joint 2 joins links 1 and 2 while the waypoints are on link 0, which draws the warning but
    // not a refusal. The 1 m segment between them is left out of the displacement read below,
    // which is just 0.5 × the 0.5 rad of joint 2 = 0.25.
    EXPECT_EQ(AddSpatialTendon(chain, Tendon({Waypoint(0, 0, 0, 0), Waypoint(0, 0, 1, 0), Joint(2, 0.5f)}), error), 1);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    // Fatal, because the next line reads the first entry and there may be none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Spatial tendon linear-joint element at routing index 2 (joint index 2) is adjacent to "
                           "waypoint at routing index 1 (link index 0), which is on neither the joint's parent link "
                           "(1) nor child link (2).\n");
    // both waypoints on one link: only the pulley term moves
    EXPECT_NEAR(GetTransmissionDisplacement(chain, 1, error), 0.25f, 1e-6f);
}

// E = 0.5 k (θ - θt)^2 + m g r sin θ for a link of mass m whose centre is r from a revolute joint
// about z, under gravity -g y: at rest where k (θ - θt) + m g r cos θ = 0.
TEST_F(Transmissions, RevoluteJointSettlesWhereActuatorAndGravityBalance) {
    // A single link on a base joint leaves one unknown angle, so the resting pose can be worked
    // out apart from the solver.
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    Actor* arm = Create(params);
    Error error;
    // With coefficient 1 the displacement is the joint angle itself, so the actuator's target and
    // stiffness act directly in radians and N m per radian.
    const int t = AddLinearTransmission(arm, Linear({0}, {1}), error);
    const double k = 1e5, target = 0.5;
    AttachDisplacementControlActuator(arm, t, DisplacementControlActuatorParams{float(target), float(k), 2e4f, true},
                                      error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // 3 s is long against damping over stiffness, 2e4 / 1e5 = 0.2 s, so the arm has come to rest
    // when its angle is read.
    Steps(300);
    // The mass is read from the link's component, so the expected angle follows whatever the shape
    // and the default density give.
    const double m = Registry().get<CRigidBodyInertia>(Links(arm).actors[0]).mass;
    // Gravity points along -y, and the negation makes g positive as the balance above expects.
    const double g = -scene->GetGravity()[1], r = 1;
    // Newton's method on the balance equation, started at the target. The divisor is the
    // derivative k - m g r sin θ, which stays near k because m g r is about 0.09 k, so 30 rounds
    // are ample.
    double theta = target;
    for (int i = 0; i < 30; ++i)
        theta -= (k * (theta - target) + m * g * r * std::cos(theta)) / (k - m * g * r * std::sin(theta));
    float angle = 0;
    arm->GetArticulatedPose(Span<float>(&angle, 1), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the sag m g r / k is 0.09 rad: a wrong sign of either force misses by that much
    EXPECT_NEAR(angle, theta, 1e-3);
    // The transmission must report the same angle as the pose, its coefficient being 1.
    EXPECT_NEAR(GetTransmissionDisplacement(arm, t, error), angle, 1e-6f);
}

// The routed length of the finger below, from its two joint angles in the plane: link 0's centre
// 1 m from the base joint, the middle joint 2 m out along link 0, link 1's centre 1 m beyond it.
double FingerLength(double a0, double a1) {
    // Turns a point local to a link by the link's angle and moves it to the link's origin in the
    // plane.
    const auto at = [](Eigen::Vector2d origin, double angle, double x, double y) {
        return Eigen::Vector2d(origin + Eigen::Rotation2Dd(angle) * Eigen::Vector2d(x, y));
    };
    // The second joint angle is relative to link 0, so everything on link 1 turns by a0 + a1.
    const Eigen::Vector2d c0 = at({0, 0}, a0, 1, 0), joint = at({0, 0}, a0, 2, 0), c1 = at(joint, a0 + a1, 1, 0);
    // The tendon's four waypoints in routing order, two on each link, 0.6 m to the -y side of the
    // link centres.
    const Eigen::Vector2d p[4] = {at(c0, a0, -0.4, -0.6), at(c0, a0, 0.4, -0.6), at(c1, a0 + a1, -0.4, -0.6),
                                  at(c1, a0 + a1, 0.4, -0.6)};
    // 0.6 a0 is the pulley term. With both angles zero the segments are 0.8, 1.2 and 0.8 m, 2.8 m
    // in all. The first and last join points of one link and never change, so bending the middle
    // joint shows in the middle one alone.
    return 0.6 * a0 + (p[1] - p[0]).norm() + (p[2] - p[1]).norm() + (p[3] - p[2]).norm();
}

// Two light links on revolute joints about z, each held straight by a spring on its joint (a
// linear transmission), closed by a constant tension in a tendon along their -y side with a pulley
// term at the base joint: both joints flex towards -y until each spring balances the tension's
// moment, k θ_i + F ∂ℓ/∂θ_i = 0.
TEST_F(Transmissions, TendonClosesATwoLinkFinger) {
    // Without gravity the springs and the tendon are all that load the joints, which is what the
    // balance equation assumes.
    scene->SetGravity({0, 0, 0});
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    params.joints[1].parentLinkFromJoint.translation = {1, 0, 0};
    // A low density keeps the links' inertia small beside the springs, so the finger settles
    // within the steps below.
    for (ArticulatedLinkParams& link : params.links) link.density = 1;
    Actor* finger = Create(params);
    // The pulley term comes first, beside a waypoint on link 0, the child link of its joint. These
    // numbers must agree with those in FingerLength, which repeats them by hand.
    const std::vector<RoutingElement> routing = {Joint(0, 0.6f), Waypoint(0, -0.4f, -0.6f, 0), Waypoint(0, 0.4f, -0.6f, 0),
                                                 Waypoint(1, -0.4f, -0.6f, 0), Waypoint(1, 0.4f, -0.6f, 0)};
    Error error;
    const int tendon = AddSpatialTendon(finger, Tendon(routing), error);
    // The finger is still straight, so the displacement is zero although the routed length is 2.8
    // m: it counts the change from the straight pose.
    EXPECT_NEAR(GetTransmissionDisplacement(finger, tendon, error), 0, 1e-6f);
    const float tension = 100, k = 200;
    AttachForceControlActuator(finger, tendon, ForceControlActuatorParams{tension, false}, error);
    // One spring per joint, each a transmission of its own that pulls its angle back to 0 with
    // stiffness k; the tendon keeps the index it was given before them.
    for (const int joint : {0, 1}) {
        const int spring = AddLinearTransmission(finger, Linear({joint}, {1}), error);
        AttachDisplacementControlActuator(finger, spring, DisplacementControlActuatorParams{0, k, 40, true}, error);
    }
    ASSERT_TRUE(error.IsOK()) << error.message;
    // 5 s, against 40 / 200 = 0.2 s of damping over stiffness.
    Steps(500);
    float angles[2] = {};
    finger->GetArticulatedPose(Span<float>(angles, 2), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Both angles must be clearly negative before the balance is checked. Turning the base joint
    // carries all waypoints round together, so the length changes with a0 by the pulley term
    // alone, 0.6 m per radian: 100 × 0.6 = 60 N m against k = 200 puts that joint near -0.3 rad.
    EXPECT_LT(angles[0], -0.1f);
    EXPECT_LT(angles[1], -0.1f);
    // the moments from central differences of the planar length; each term is some 60 N m, so a
    // wrong sign or lever arm misses by far more than the tolerance
    const double d = 1e-5;
    // Done in double on the independent planar formula: with a step of 1e-5, float rounding would
    // swamp the difference.
    const double g0 = (FingerLength(angles[0] + d, angles[1]) - FingerLength(angles[0] - d, angles[1])) / (2 * d);
    const double g1 = (FingerLength(angles[0], angles[1] + d) - FingerLength(angles[0], angles[1] - d)) / (2 * d);
    // Spring moment plus tension times gradient must cancel; at the base joint that is about 200 ×
    // -0.3 + 100 × 0.6 = 0.
    EXPECT_NEAR(k * angles[0] + tension * g0, 0, 0.3);
    EXPECT_NEAR(k * angles[1] + tension * g1, 0, 0.3);
    // 2.8 is the routed length of the straight finger, 0.8 + 1.2 + 0.8, taken off because the
    // displacement starts from zero there.
    EXPECT_NEAR(GetTransmissionDisplacement(finger, tendon, error), FingerLength(angles[0], angles[1]) - 2.8, 1e-5);
    // the stored gradient, as of the last step
    float g[2] = {};
    // Compared with the differences taken at the final pose, which works because the finger is at
    // rest and its last step hardly moved it.
    GetTransmissionDisplacementJacobian(finger, tendon, Span<float>(g, 2), error);
    EXPECT_NEAR(g[0], g0, 1e-4);
    EXPECT_NEAR(g[1], g1, 1e-4);
}

// A run is captured midway, continued, put back and continued again; both continuations must match
// to the bit, not just closely.
TEST_F(Transmissions, ActuatorStateRestoresBitwise) {
    Actor* chain = MixedChain();
    Error error;
    const int t = AddSpatialTendon(chain, Tendon({Waypoint(0, 0, 0.6f, 0), Waypoint(2, 0, 0.6f, 0)}), error);
    // The target has no short binary form, so a restore that rounded it or passed it through text
    // with few digits would show in the bits.
    AttachDisplacementControlActuator(chain, t, DisplacementControlActuatorParams{-0.1234567f, 5e4f, 1e3f, false}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Stepping first puts the chain in motion, so the capture has to carry velocities as well as
    // the pose for the replay to match.
    Steps(3);
    DynamicArray<uint8_t> blob;
    capture::CaptureState(Registry(), blob, error);
    // These five steps are the reference run; their final pose is kept before the state is
    // disturbed.
    Steps(5);
    std::vector<float> expected(size_t(chain->GetNumDofs()));
    chain->GetArticulatedPose(Span<float>(expected.data(), expected.size()), error);

    // Changing the target after the capture gives the restore something to undo; without it, an
    // actuator the capture missed would still hold the right value.
    const float other = 0.75f;
    SetTransmissionActuatorStateVariables(chain, t, Span<const float>(&other, 1), error);
    capture::RestoreState(Registry(), Span<const uint8_t>(blob.data(), blob.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    float target = 0;
    GetTransmissionActuatorStateVariables(chain, t, Span<float>(&target, 1), error);
    // The same literal as at attachment, compared as bytes, since equality of floats would also
    // accept 0 for -0.
    const float captured = -0.1234567f;
    EXPECT_EQ(std::memcmp(&target, &captured, sizeof(float)), 0);
    // The same number of steps as the reference run, from the restored state; anything that
    // affects the motion and was not restored would separate the two poses.
    Steps(5);
    std::vector<float> again(expected.size());
    chain->GetArticulatedPose(Span<float>(again.data(), again.size()), error);
    EXPECT_EQ(std::memcmp(again.data(), expected.data(), expected.size() * sizeof(float)), 0);
}

// A state captured before a transmission was added leaves its actuator as it is, and the captures
// after that restore carry the actuator's state again.
TEST_F(Transmissions, OlderStateKeepsLaterActuators) {
    Actor* chain = MixedChain();
    Error error;
    DynamicArray<uint8_t> before;
    // Taken while the chain has no transmission, so this blob holds nothing about the actuator
    // attached next.
    capture::CaptureState(Registry(), before, error);
    const int t = AddLinearTransmission(chain, Linear({0}, {1}), error);
    AttachForceControlActuator(chain, t, ForceControlActuatorParams{2, false}, error);
    // The scene now has more than the blob describes. The restore must succeed all the same and
    // not reset or remove the force of 2.
    capture::RestoreState(Registry(), Span<const uint8_t>(before.data(), before.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Starting at 0 means that the 2 expected below has to come from the read.
    float force = 0;
    GetTransmissionActuatorStateVariables(chain, t, Span<float>(&force, 1), error);
    EXPECT_EQ(force, 2);
    DynamicArray<uint8_t> after;
    // This second capture is made after the older restore and must include the actuator with its
    // force of 2.
    capture::CaptureState(Registry(), after, error);
    // Moving the force to 5 makes the final 2 proof that the restore wrote it, not that it was
    // never changed.
    const float other = 5;
    SetTransmissionActuatorStateVariables(chain, t, Span<const float>(&other, 1), error);
    capture::RestoreState(Registry(), Span<const uint8_t>(after.data(), after.size()), error);
    GetTransmissionActuatorStateVariables(chain, t, Span<float>(&force, 1), error);
    EXPECT_EQ(force, 2);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

}  // namespace tavik_transmission_test
}  // namespace tavik
