/*
 * Exercises two passes over an articulated description: AutoCorrect, which edits it in place to
 * fill in names, scale axes and rotations to unit length and order the limits, and Validate, which
 * judges it. Most cases take a valid two-link description or a single joint and change a little of
 * it, so that the message read back belongs to that change. Refusals arrive through an Error,
 * which keeps the first one it gets, while warnings go to the log and leave the Error OK.
 * Correction comes before validation where both are used, because Validate refuses empty names and
 * axes that are not of unit length.
 */
#include <articulated/tavik_articulated_actor_params.h>

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_actor_params_test {

// NaN and infinity need separate rows because they are not treated alike: AutoCorrect takes an
// infinite limit along the joint's axis as an open end but refuses a NaN.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A valid two-link description: a Free root and a Revolute child about z, both links shapeless.
ArticulatedActorParams TwoLinks() {
    // Links and joints go in pairs by index: joint i attaches link i to its parent, which is why
    // both arrays are resized together. Link 0 keeps the default parent of -1, as the root must.
    ArticulatedActorParams params;
    params.links.resize(2);
    params.joints.resize(2);
    params.links[0].name = "root";
    params.links[1].name = "arm";
    params.links[1].parentLink = 0;
    params.joints[0].name = "float";
    // The type has to be set, since a joint starts out as Invalid and would be refused.
    params.joints[0].type = ArticulatedJointType::Free;
    params.joints[1].name = "hinge";
    params.joints[1].type = ArticulatedJointType::Revolute;
    // The default axis is zero, which a Revolute joint may not have, while the Free root can keep
    // it.
    params.joints[1].axis = {0, 0, 1};
    return params;
}

// Turns the outcome into text, with an empty string for success, so that accepted and refused
// cases fit in one table. Warnings do not show up here; tests that care about them capture the
// log.
std::string ValidateMessage(const ArticulatedActorParams& params) {
    Error error;
    Validate(params, error);
    return error.IsOK() ? "" : error.message;
}

// The order of the rules matters where one change breaks two of them. Clearing the links also
// makes the counts differ, 0 against 2, yet only the missing link is reported. Two links both
// named "" are reported as duplicates, not as empty.
TEST(ArticulatedActorParams, ValidateReportsTheFirstBrokenRule) {
    struct Case {
        const char* message;
        // Changes a fresh valid description, so a row has to set up everything its rule depends
        // on, such as a non-zero shape handle for the mass rules.
        std::function<void(ArticulatedActorParams&)> breakIt;
    };
    // A parent must come before its child: for link 1, a parent of 1 is out of range although two
    // links exist, and so is -2, but -1 is accepted and makes it a further root. Negative zero is
    // treated by the wording of each rule: a density of -0 is refused because it is not positive,
    // a cycle stiffness of -0 is accepted because it is not negative.
    const Case cases[] = {
        {"", [](ArticulatedActorParams&) {}},
        {"Expected at least one link.", [](ArticulatedActorParams& p) { p.links.clear(); }},
        {"Expected an equal number of joints and links.", [](ArticulatedActorParams& p) { p.joints.resize(3); }},
        {"World-from-root transform values must be finite.", [](ArticulatedActorParams& p) { p.worldFromRoot.translation[1] = kInf; }},
        {"World-from-root quaternion should be unit length.", [](ArticulatedActorParams& p) { p.worldFromRoot.rotation.w = 2; }},
        {"Duplicate link name.", [](ArticulatedActorParams& p) { p.links[1].name = "root"; }},
        {"Duplicate link name.", [](ArticulatedActorParams& p) { p.links[0].name = p.links[1].name = ""; }},
        {"Duplicate joint name.", [](ArticulatedActorParams& p) { p.joints[0].name = "hinge"; }},
        {"Joint has an empty name.", [](ArticulatedActorParams& p) { p.joints[1].name = ""; }},
        {"Invalid joint type.", [](ArticulatedActorParams& p) { p.joints[1].type = ArticulatedJointType::Cycle; }},
        {"Parent-link-from-joint transform values must be finite.",
         [](ArticulatedActorParams& p) { p.joints[1].parentLinkFromJoint.rotation.x = kNaN; }},
        {"Parent-link-from-joint quaternion should be unit length.",
         [](ArticulatedActorParams& p) { p.joints[1].parentLinkFromJoint.rotation = {0, 0, 0, 0}; }},
        {"Joint axis is not finite.", [](ArticulatedActorParams& p) { p.joints[0].axis = {kInf, 0, 0}; }},
        {"Joint axis should be a unit vector.", [](ArticulatedActorParams& p) { p.joints[1].axis = {0, 0, 2}; }},
        {"NaN value detected in joint limits.", [](ArticulatedActorParams& p) { p.joints[1].maxLimit = NdArray<float, 3>{0, kNaN, 0}; }},
        {"Joint friction viscous is not finite.", [](ArticulatedActorParams& p) { p.joints[1].friction.viscous = kInf; }},
        {"Joint friction coulomb is negative.", [](ArticulatedActorParams& p) { p.joints[1].friction.coulomb = -1; }},
        {"Joint friction falloffVel is not finite.", [](ArticulatedActorParams& p) { p.joints[1].friction.falloffVel = kNaN; }},
        {"Joint friction stictionExtra is negative.", [](ArticulatedActorParams& p) { p.joints[1].friction.stictionExtra = -1; }},
        {"Joint friction stribeckVel is negative.", [](ArticulatedActorParams& p) { p.joints[1].friction.stribeckVel = -1; }},
        {"Joint inertia is negative.", [](ArticulatedActorParams& p) { p.joints[1].inertia = -0.5f; }},
        {"Joint inertia is not finite.", [](ArticulatedActorParams& p) { p.joints[1].inertia = kInf; }},
        {"Joint limitStiffness is not finite.", [](ArticulatedActorParams& p) { p.joints[1].limitStiffness = kNaN; }},
        {"Joint limitStiffness is negative.", [](ArticulatedActorParams& p) { p.joints[1].limitStiffness = -1; }},
        {"Joint limitDamping is not finite.", [](ArticulatedActorParams& p) { p.joints[1].limitDamping = kInf; }},
        {"Joint limitDamping is negative.", [](ArticulatedActorParams& p) { p.joints[1].limitDamping = -1; }},
        {"Link has an empty name.", [](ArticulatedActorParams& p) { p.links[1].name = ""; }},
        {"Link name must not contain '/', '\\', or embedded NUL characters.", [](ArticulatedActorParams& p) { p.links[1].name = "a/b"; }},
        {"Link name must not contain '/', '\\', or embedded NUL characters.",
         [](ArticulatedActorParams& p) { p.links[1].name = "a\\b"; }},
        {"Link name must not contain '/', '\\', or embedded NUL characters.",
         [](ArticulatedActorParams& p) { p.links[1].name.assign("a\0b", 3); }},
        {"Root link must have parent index of -1.", [](ArticulatedActorParams& p) { p.links[0].parentLink = 0; }},
        {"Parent link index out-of-range.", [](ArticulatedActorParams& p) { p.links[1].parentLink = -2; }},
        {"Parent link index out-of-range.", [](ArticulatedActorParams& p) { p.links[1].parentLink = 1; }},
        {"", [](ArticulatedActorParams& p) { p.links[1].parentLink = -1; }},
        {"Parent-joint-from-link transform values must be finite.",
         [](ArticulatedActorParams& p) { p.links[1].parentJointFromLink.translation[2] = kNaN; }},
        {"Parent-joint-from-link quaternion should be unit length.",
         [](ArticulatedActorParams& p) { p.links[1].parentJointFromLink.rotation.w = 0.5f; }},
        // the mass rules hold only for links with a shape
        {"", [](ArticulatedActorParams& p) { p.links[1].mass = -1.0f, p.links[1].density = 5.0f; }},
        {"Link density must be positive and finite.",
         [](ArticulatedActorParams& p) { p.links[1].shape.value = 7, p.links[1].density = -0.0f; }},
        {"Link mass must be positive and finite.", [](ArticulatedActorParams& p) { p.links[1].shape.value = 7, p.links[1].mass = kInf; }},
        {"Link may specify density or mass, but not both.",
         [](ArticulatedActorParams& p) { p.links[1].shape.value = 7, p.links[1].mass = 1.0f, p.links[1].density = 2.0f; }},
        {"Link center-of-mass is not finite.",
         [](ArticulatedActorParams& p) { p.links[1].shape.value = 7, p.links[1].centerOfMass = NdArray<float, 3>{0, kNaN, 0}; }},
        {"Link moment-of-inertia tensor must be finite.",
         [](ArticulatedActorParams& p) { p.links[1].shape.value = 7, p.links[1].momentOfInertia = NdArray<float, 6>{1, 0, 0, kInf, 0, 1}; }},
        {"Cycle joint child index is out of range.", [](ArticulatedActorParams& p) { p.cycles.resize(1); }},
        {"Cycle joint parent index is out of range.",
         [](ArticulatedActorParams& p) { p.cycles.resize(1), p.cycles[0].childLink = 1, p.cycles[0].parentLink = 2; }},
        {"Cycle joint child and parent must differ.",
         [](ArticulatedActorParams& p) { p.cycles.resize(1), p.cycles[0].childLink = 1, p.cycles[0].parentLink = 1; }},
        {"Cycle joint-from-child-link transform values must be finite.",
         [](ArticulatedActorParams& p) {
             // The indices are set because the default child of -1 would be refused on its own,
             // and the transform has to be the only thing wrong.
             p.cycles.resize(1), p.cycles[0].childLink = 1, p.cycles[0].parentLink = 0;
             p.cycles[0].jointFromChildLink.translation[0] = kInf;
         }},
        {"Cycle joint-from-child-link quaternion should be unit length.",
         [](ArticulatedActorParams& p) {
             p.cycles.resize(1), p.cycles[0].childLink = 1, p.cycles[0].parentLink = 0;
             // The default rotation is the identity, so clearing w leaves a quaternion of length
             // 0.
             p.cycles[0].jointFromChildLink.rotation.w = 0;
         }},
        {"", [](ArticulatedActorParams& p) { p.cycles.resize(1), p.cycles[0].childLink = 1, p.cycles[0].parentLink = 0, p.cycles[0].stiffness = -0.0f; }},
        {"Cycle joint stiffness must be non-negative and finite.",
         [](ArticulatedActorParams& p) { p.cycles.resize(1), p.cycles[0].childLink = 1, p.cycles[0].parentLink = 0, p.cycles[0].stiffness = -1; }},
        {"Cycle joint stiffness must be non-negative and finite.",
         [](ArticulatedActorParams& p) { p.cycles.resize(1), p.cycles[0].childLink = 1, p.cycles[0].parentLink = 0, p.cycles[0].stiffness = kInf; }},
        {"", [](ArticulatedActorParams& p) { p.jointVelocities.emplace(); }},
        {"Joint velocity values must be finite.", [](ArticulatedActorParams& p) { p.jointVelocities.emplace(), p.jointVelocities->emplace_back(kNaN); }},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so one row's damage does not carry over to the next.
        ArticulatedActorParams params = TwoLinks();
        c.breakIt(params);
        EXPECT_EQ(ValidateMessage(params), c.message);
    }
    // no links reports only the first rule, whatever the joint count
    ArticulatedActorParams none;
    // Two joints and no links break the count rule as well, but the check has already stopped at
    // the first rule.
    none.joints.resize(2);
    EXPECT_EQ(ValidateMessage(none), "Expected at least one link.");
}

TEST(ArticulatedActorParams, AnUnphysicalInertiaIsAWarningOnly) {
    ArticulatedActorParams params = TwoLinks();
    // A non-zero handle is enough to make the link count as shaped. With 0 the tensor would be
    // ignored and a different warning logged.
    params.links[1].shape.value = 7;
    params.links[1].momentOfInertia = NdArray<float, 6>{1, 0, 0, 1, 0, 5};  // 5 > 1 + 1
    // The capture has to exist before Validate runs, or the warning would be missed.
    test::LogCapture log;
    EXPECT_EQ(ValidateMessage(params), "");
    // The whole list is compared, so a second warning would fail the test as much as a missing
    // one.
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Moment-of-inertia tensor of link \"arm\" is not physically valid: principal "
                                       "moments must be non-negative and satisfy the triangle inequality.\n"});
}

// One rule with the rigid body's: a negative moment is refused here, with no warning before it; a
// slender link's tensor given rotated (least moment 1e-8 of the largest, below the float entries'
// rounding) passes with neither.
TEST(ArticulatedActorParams, ALinkInertiaIsRefusedOnceOrTakenSilently) {
    ArticulatedActorParams params = TwoLinks();
    // The tensor entries are in the order xx, xy, xz, yy, yz, zz. For the first tensor below, the
    // moment about (1, 1, 0) is 0.495 - 0.505 = -0.01, and about (1, -1, 0) it is 0.495 + 0.505 =
    // 1.
    params.links[1].shape.value = 7;
    // moments -0.01, 1, 1 about (1, 1, 0)/sqrt 2, (1, -1, 0)/sqrt 2 and z
    params.links[1].momentOfInertia = NdArray<float, 6>{0.495f, -0.505f, 0, 0.495f, 0, 1};
    test::LogCapture log;
    // rfind with start 0 can match only at the beginning, so this is a prefix test. The text after
    // the bracket holds the computed moments, whose digits depend on rounding.
    EXPECT_EQ(ValidateMessage(params).rfind("Link \"arm\" moment-of-inertia tensor has principal moments (", 0), 0u)
        << ValidateMessage(params);
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
    // The moment about (1, 1, 0) is the tiny difference of two entries near 0.025, while the other
    // two moments are about 0.05. Both the sign of the small one and the triangle sum hang on that
    // difference, so a stricter check could start refusing or warning about a sound tensor.
    params.links[1].momentOfInertia = NdArray<float, 6>{0.025000005f, -0.024999995f, 0, 0.025000005f, 0, 0.05f};
    // A second capture, so that this check looks only at what is logged from here on.
    test::LogCapture quiet;
    EXPECT_EQ(ValidateMessage(params), "");
    EXPECT_TRUE(quiet.Texts(LogChannel::Warning).empty());
}

TEST(ArticulatedActorParams, MassGivenToALinkWithoutAShapeIsWarnedAsIgnored) {
    ArticulatedActorParams params = TwoLinks();
    // One of the four mass properties is enough to bring the warning, which names all four. The
    // value is a valid mass, so the warning is about the absent shape alone.
    params.links[1].mass = 1.0f;
    test::LogCapture log;
    EXPECT_EQ(ValidateMessage(params), "");
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Link \"arm\" has no shape: its mass, density, center of mass and moment of "
                                       "inertia are ignored.\n"});
    // nothing given, nothing said
    test::LogCapture quiet;
    // Shapeless links are fine in themselves; without mass properties they cause no warning.
    EXPECT_EQ(ValidateMessage(TwoLinks()), "");
    EXPECT_TRUE(quiet.Texts(LogChannel::Warning).empty());
}

// The number in a generated name is not the index of the link or joint. Names already in use are
// skipped: link 0 cannot be "link_0" because link 1 has that name, so it becomes "link_1" and link
// 2 becomes "link_2". Joints are numbered apart from links, and "hinge" uses up no number, so
// joint 2 becomes "joint_1".
TEST(ArticulatedActorParams, AutoCorrectNamesTheUnnamed) {
    ArticulatedActorParams params = TwoLinks();
    params.links.resize(3);
    params.joints.resize(3);
    params.links[0].name = "";
    params.links[1].name = "link_0";
    params.links[2].name = "";
    params.links[2].parentLink = 1;
    // The added joint needs a valid type to get through, but its axis can stay zero because it is
    // Hard.
    params.joints[2].type = ArticulatedJointType::Hard;
    params.joints[0].name = "";
    Error error;
    AutoCorrect(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(params.links[0].name, "link_1");
    EXPECT_EQ(params.links[2].name, "link_2");
    EXPECT_EQ(params.joints[0].name, "joint_0");
    EXPECT_EQ(params.joints[2].name, "joint_1");
    // The generated names also satisfy the rules of Validate on empty and duplicate names.
    EXPECT_EQ(ValidateMessage(params), "");
}

// Each row gives a joint as written and the form it is left in. An absent limit means that side is
// open, and an infinite value is turned into that form wherever possible.
TEST(ArticulatedActorParams, AutoCorrectCanonicalJoints) {
    using Limit = std::optional<NdArray<float, 3>>;
    // The largest finite float stands in for infinity when a spherical limit is open in some
    // components only. The lower limit (-1, -inf, 0) becomes (-1, -big, 0), since the other
    // components still bind and the limit cannot be dropped as a whole.
    const float big = 3.40282347e+38f;
    struct Case {
        const char* name;
        ArticulatedJointType type;
        NdArray<float, 3> axis;
        // Finite limits in reverse order are exchanged: 1 and -1 about z become -1 and 1. An
        // infinite one on the wrong side opens its side instead, so a lower limit of +inf with an
        // upper of 1 leaves just the upper one; exchanging them would turn 1 into the lower limit.
        // Spherical joints follow both rules in each component separately.
        Limit min, max;
        // Revolute and Prismatic axes are scaled to unit length, (0, 3, 0) to (0, 1, 0). Spherical
        // and Free joints have their axis set to zero.
        NdArray<float, 3> axisAfter;
        Limit minAfter, maxAfter;
        // The joint goes in with 7. It keeps that while a limit remains and returns to the default
        // of 100 once none is left. The zero-axis row is refused before that reset and keeps 7,
        // whereas the invalid type gets 100 in spite of its error.
        float stiffnessAfter;
        const char* message;
    };
    const Case cases[] = {
        {"unit axis, limits kept", ArticulatedJointType::Revolute, {0, 0, 2}, NdArray<float, 3>{0, 0, -1},
         NdArray<float, 3>{0, 0, 1}, {0, 0, 1}, NdArray<float, 3>{0, 0, -1}, NdArray<float, 3>{0, 0, 1}, 7, ""},
        {"reversed limits exchanged", ArticulatedJointType::Revolute, {0, 0, 2}, NdArray<float, 3>{0, 0, 1},
         NdArray<float, 3>{0, 0, -1}, {0, 0, 1}, NdArray<float, 3>{0, 0, -1}, NdArray<float, 3>{0, 0, 1}, 7, ""},
        {"reversed off-unit limits exchanged whole", ArticulatedJointType::Prismatic, {0, 3, 0},
         NdArray<float, 3>{0, 0.5f, 0}, NdArray<float, 3>{0, -0.25f, 0}, {0, 1, 0}, NdArray<float, 3>{0, -0.25f, 0},
         NdArray<float, 3>{0, 0.5f, 0}, 7, ""},
        {"an infinite lower limit on the wrong side opens that side", ArticulatedJointType::Revolute, {0, 0, 1},
         NdArray<float, 3>{0, 0, kInf}, NdArray<float, 3>{0, 0, 1}, {0, 0, 1}, std::nullopt, NdArray<float, 3>{0, 0, 1},
         7, ""},
        {"an infinite upper limit on the wrong side opens that side", ArticulatedJointType::Revolute, {0, 0, 1},
         std::nullopt, NdArray<float, 3>{0, 0, -kInf}, {0, 0, 1}, std::nullopt, std::nullopt, 100, ""},
        {"open upper limit dropped", ArticulatedJointType::Prismatic, {1, 0, 0}, std::nullopt,
         NdArray<float, 3>{kInf, 0, 0}, {1, 0, 0}, std::nullopt, std::nullopt, 100, ""},
        {"spherical open components", ArticulatedJointType::Spherical, {1, 2, 3}, NdArray<float, 3>{-1, -kInf, 0},
         std::nullopt, {0, 0, 0}, NdArray<float, 3>{-1, -big, 0}, std::nullopt, 7, ""},
        {"spherical reversed in a component exchanged there", ArticulatedJointType::Spherical, {},
         NdArray<float, 3>{1, -1, 0}, NdArray<float, 3>{-1, 1, 0}, {0, 0, 0}, NdArray<float, 3>{-1, -1, 0},
         NdArray<float, 3>{1, 1, 0}, 7, ""},
        {"spherical infinite components on the wrong side open", ArticulatedJointType::Spherical, {},
         NdArray<float, 3>{kInf, -1, 0}, NdArray<float, 3>{1, 1, -kInf}, {0, 0, 0}, NdArray<float, 3>{-big, -1, 0},
         NdArray<float, 3>{1, 1, big}, 7, ""},
        {"spherical limits open on the wrong side everywhere", ArticulatedJointType::Spherical, {},
         NdArray<float, 3>{kInf, kInf, kInf}, std::nullopt, {0, 0, 0}, std::nullopt, std::nullopt, 100, ""},
        {"spherical limits equal in a component", ArticulatedJointType::Spherical, {}, NdArray<float, 3>{0.5f, -1, 0},
         NdArray<float, 3>{0.5f, 1, 0}, {0, 0, 0}, NdArray<float, 3>{0.5f, -1, 0}, NdArray<float, 3>{0.5f, 1, 0}, 7,
         ""},
        {"free keeps nothing", ArticulatedJointType::Free, {1, 0, 0}, NdArray<float, 3>{-1, -1, -1}, std::nullopt,
         {0, 0, 0}, std::nullopt, std::nullopt, 100, ""},
        {"zero axis", ArticulatedJointType::Revolute, {0, 0, 0}, std::nullopt, std::nullopt, {0, 0, 0}, std::nullopt,
         std::nullopt, 7, "Joint axis must be non-zero and finite."},
        {"NaN limit", ArticulatedJointType::Spherical, {}, NdArray<float, 3>{kNaN, 0, 0}, std::nullopt, {0, 0, 0},
         NdArray<float, 3>{kNaN, 0, 0}, std::nullopt, 7, "NaN value detected in joint limits."},
        {"invalid type", ArticulatedJointType::Invalid, {}, std::nullopt, std::nullopt, {0, 0, 0}, std::nullopt,
         std::nullopt, 100, "Invalid joint type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArticulatedJointParams joint;
        joint.type = c.type;
        joint.axis = c.axis;
        joint.minLimit = c.min;
        joint.maxLimit = c.max;
        // Set in all rows, so that the last check can tell whether the joint type lets it stay.
        joint.inertia = 2.0f;
        joint.limitStiffness = 7;
        // Of length 2 in all rows, including the ones that end in an error.
        joint.parentLinkFromJoint.rotation = {0, 0, 0, 2};
        Error error;
        AutoCorrect(joint, error);
        EXPECT_EQ(std::string(error.IsOK() ? "" : error.message), c.message);
        // Holds for the refused rows too, so the rotation is scaled before the joint can be
        // refused for its type, axis or limits.
        EXPECT_EQ(joint.parentLinkFromJoint.rotation, (Quaternion{0, 0, 0, 1}));
        // The row still has its message and rotation checked above. The checks below would fail on
        // the NaN that stays in minLimit.
        if (std::string(c.name) == "NaN limit") continue;  // NaN never compares equal
        EXPECT_EQ(joint.axis, c.axisAfter);
        EXPECT_EQ(joint.minLimit, c.minAfter);
        EXPECT_EQ(joint.maxLimit, c.maxAfter);
        EXPECT_EQ(joint.limitStiffness, c.stiffnessAfter);
        // Only a Free joint loses its inertia. The refused rows keep theirs as well.
        EXPECT_EQ(joint.inertia.has_value(), c.type != ArticulatedJointType::Free);
    }
}

// For a joint with a single degree of freedom, a limit is a vector that has to lie along the axis.
// One that points elsewhere is refused instead of being projected, because the projection could
// shrink a range to nothing.
TEST(ArticulatedActorParams, LimitsOffTheAxisOfAOneValueJointAreRefused) {
    using V = NdArray<float, 3>;
    // Scales (1, 1, 0) to unit length, so the upper limit in the oblique row is exactly 0.5 along
    // the axis.
    const float r = 1.0f / std::sqrt(2.0f);
    const struct {
        ArticulatedJointType type;
        // May be given off unit length. The message quotes (0, 1, 0) for an axis of (0, 2, 0), so
        // the axis is scaled before the limits are judged against it.
        V axis;
        // The sign is taken along the axis, not along the coordinate. With axis (0, 0, -1), a
        // minLimit of +inf on z is -inf along the axis, an open lower end, and a maxLimit of -2 on
        // z is 2. An infinite component across the axis, as in (inf, 0, 1) about z, is still
        // refused.
        std::optional<V> min, max;
        const char* message;
    } rows[] = {
        // the limits of an x hinge given to a z hinge: once cut to [0, 0] on z without a word
        {ArticulatedJointType::Revolute, {0, 0, 1}, V{-0.5f, 0, 0}, V{0.5f, 0, 0},
         "Joint \"hinge\" has minLimit (-0.5, 0, 0) off its axis (0, 0, 1): a prismatic or revolute joint moves along "
         "or about its axis only, so its limits are the distance or angle along that axis times the axis."},
        {ArticulatedJointType::Prismatic, {0, 2, 0}, V{0, -1, 0}, V{0.1f, 1, 0},
         "Joint \"hinge\" has maxLimit (0.1, 1, 0) off its axis (0, 1, 0): a prismatic or revolute joint moves along "
         "or about its axis only, so its limits are the distance or angle along that axis times the axis."},
        {ArticulatedJointType::Revolute, {0, 0, 1}, std::nullopt, V{kInf, 0, 1},
         "Joint \"hinge\" has maxLimit (inf, 0, 1) off its axis (0, 0, 1): a prismatic or revolute joint moves along "
         "or about its axis only, so its limits are the distance or angle along that axis times the axis."},
        // on the axis: an oblique one, an open end along it, a spherical joint's own components
        {ArticulatedJointType::Revolute, {1, 1, 0}, V{-0.5f, -0.5f, 0}, V{0.5f * r, 0.5f * r, 0}, ""},
        {ArticulatedJointType::Prismatic, {0, 0, -1}, V{0, 0, kInf}, V{0, 0, -2}, ""},
        {ArticulatedJointType::Spherical, {}, V{-0.5f, -1, 0}, V{0.5f, 1, 0}, ""},
    };
    for (const auto& row : rows) {
        ArticulatedJointParams joint;
        // The messages quote the joint's name, so it has to be set for the texts to match.
        joint.name = DynamicString("hinge");
        joint.type = row.type;
        joint.axis = row.axis;
        joint.minLimit = row.min;
        joint.maxLimit = row.max;
        Error error;
        // This overload takes a single joint, so the rows need no links around it.
        AutoCorrect(joint, error);
        EXPECT_EQ(std::string(error.IsOK() ? "" : error.message), row.message);
    }
}

// Covers the rotations outside the joints: the root, the links and the cycle joints. It also fixes
// the order of work, joints before link frames.
TEST(ArticulatedActorParams, AutoCorrectNormalisesEveryFrameAndStopsAtAnError) {
    ArticulatedActorParams params = TwoLinks();
    params.worldFromRoot.rotation = {0, 0, 0, 2};
    params.links[1].parentJointFromLink.rotation = {0, 3, 0, 0};
    params.cycles.resize(1);
    // A zero quaternion has no direction to scale. AutoCorrect leaves it alone and reports
    // nothing; its length is for Validate to refuse.
    params.cycles[0].jointFromChildLink.rotation = {0, 0, 0, 0};
    Error error;
    AutoCorrect(params, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_EQ(params.worldFromRoot.rotation, (Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(params.links[1].parentJointFromLink.rotation, (Quaternion{0, 1, 0, 0}));
    EXPECT_EQ(params.cycles[0].jointFromChildLink.rotation, (Quaternion{0, 0, 0, 0}));  // zero stays zero

    // the first joint's error leaves later joints and the link frames as they were
    ArticulatedActorParams broken = TwoLinks();
    // Cycle is a known type but is not accepted in the joints array, where each joint attaches a
    // link to its parent.
    broken.joints[0].type = ArticulatedJointType::Cycle;
    // This axis and the link rotation below would both be scaled in a run without errors, so their
    // staying at length 2 shows where the work stopped.
    broken.joints[1].axis = {0, 0, 2};
    broken.links[1].parentJointFromLink.rotation = {0, 0, 0, 2};
    // The Error from the first half can be used again only because it was asserted to be OK; an
    // earlier message would have stayed in it.
    AutoCorrect(broken, error);
    EXPECT_STREQ(error.message, "Invalid joint type.");
    EXPECT_EQ(broken.joints[1].axis, (NdArray<float, 3>{0, 0, 2}));
    EXPECT_EQ(broken.links[1].parentJointFromLink.rotation, (Quaternion{0, 0, 0, 2}));
}

TEST(ArticulatedActorParams, FrictionAndInertiaChecks) {
    // One Error serves for two calls, because a failure in either would still be there at the
    // check.
    Error ok;
    ValidateFriction(ArticulatedJointFrictionParams{}, ok);
    // Zero is allowed: the inertia must not be negative, but it need not be positive.
    ValidateInertia(0.0f, ok);
    EXPECT_TRUE(ok.IsOK());
    Error error;
    // A NaN is not less than zero, so a sign test alone would let it through; the finiteness check
    // is what catches it.
    ValidateInertia(kNaN, error);
    EXPECT_STREQ(error.message, "Joint inertia is not finite.");
    // the first error stays
    ValidateFriction(ArticulatedJointFrictionParams{-1, 0, 0, 0, 0}, error);
    EXPECT_STREQ(error.message, "Joint inertia is not finite.");
    // A fresh Error is needed here, since the one above is already taken and would hide the new
    // message.
    Error friction;
    // The third value is falloffVel, which must not be negative, like the other friction values.
    ValidateFriction(ArticulatedJointFrictionParams{0, 0, -0.5f, 0, 0}, friction);
    EXPECT_STREQ(friction.message, "Joint friction falloffVel is negative.");
}

}  // namespace tavik_articulated_actor_params_test
}  // namespace tavik
