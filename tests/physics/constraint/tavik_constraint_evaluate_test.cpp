// A constraint's value as the application asks for it, and the evaluation by kind behind it.
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_evaluation.h>
#include <constraint/tavik_constraint_target.h>
#include <rigid/tavik_rigid_components.h>

#include <tavik/constraint.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <support/assert_capture.h>
#include <support/constraint_scenes.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tavik::tavik_constraint_evaluate_test {

using V3 = NdArray<float, 3>;

// Adds a handle-based lookup for constraints to the scene fixture. Declaring EntityOf here would
// hide the base overload that takes an actor, so the using-declaration brings that one back; the
// range test needs it.
class ConstraintEvaluate : public test::ConstraintScene {
protected:
    // The entity is the low 32 bits of the handle value, which lets the tests reach the
    // constraint's components directly.
    entt::entity EntityOf(const Constraint* c) { return entt::entity(uint32_t(c->GetHandle().value)); }
    using ConstraintScene::EntityOf;
};

// Compares sizes before it indexes. A failed ASSERT_EQ leaves only this helper, so the calling
// test carries on; the name tells which constraint was at fault.
void ExpectValues(const DynamicArray<float>& values, std::vector<float> expected, const char* name) {
    ASSERT_EQ(values.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(values[i], expected[i], 2e-6f) << name << " " << i;
}

TEST_F(ConstraintEvaluate, ValuesOfTheRigidKinds) {
    Actor* a = Cube({0, 0, 0});
    Actor* b = Cube({3, 0, 0});
    Actor* c = Cube({0, 5, 0});
    Error error;
    RigidSphericalJointConstraintParams spherical;
    spherical.actorA = a->GetHandle();
    spherical.actorB = b->GetHandle();
    // The anchors come to x = 0 + 1 = 1 on A and x = 3 - 1 = 2 on B. The value is A's anchor minus
    // B's, hence -1.
    spherical.localPosA = {1, 0, 0};
    spherical.localPosB = {-1, 0, 0};
    Constraint* joint = scene->CreateRigidSphericalJointConstraint(spherical, error);
    RigidPivotPositionConstraintParams pivot;
    pivot.actor = c->GetHandle();
    // The cube stands at y = 5 and the target at y = 1, so the pivot value is 5 - 1 = 4.
    pivot.targetPosition = {0, 1, 0};
    Constraint* pin = scene->CreateRigidPivotPositionConstraint(pivot, error);
    JointRotationTrackingConstraintParams tracking;
    tracking.actorA = a->GetHandle();
    tracking.actorB = c->GetHandle();
    Constraint* track = scene->CreateJointRotationTrackingConstraint(tracking, error);
    RigidPrismaticJointConstraintParams prismatic;
    prismatic.actorA = a->GetHandle();
    prismatic.actorB = b->GetHandle();
    // The cubes stand 3 apart along x, across the free y axis, yet the expected value is zero: the
    // offset at creation does not count as an error.
    prismatic.freeAxis = {0, 1, 0};
    Constraint* slide = scene->CreateRigidPrismaticJointConstraint(prismatic, error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    // The kinds are compared as plain numbers, so renumbering the enumeration fails here even if
    // every name still matches.
    EXPECT_EQ(joint->GetType(), ConstraintType(11));
    EXPECT_EQ(pin->GetType(), ConstraintType(7));
    EXPECT_EQ(track->GetType(), ConstraintType(6));
    EXPECT_EQ(slide->GetType(), ConstraintType(10));
    ExpectValues(joint->Evaluate(), {-1, 0, 0}, "spherical");
    ExpectValues(pin->Evaluate(), {0, 4, 0}, "pivot");
    // both hold at creation
    ExpectValues(track->Evaluate(), {0, 0, 0}, "tracking");
    ExpectValues(slide->Evaluate(), {0, 0, 0}, "prismatic");

    // a new target changes the current value only
    Error targetError;
    // The cube at (0, 5, 0) less the new target (0, 5, 1) gives (0, 0, -1).
    pin->SetTargetPosition({0, 5, 1}, targetError);
    ExpectValues(pin->Evaluate(), {0, 0, -1}, "pivot moved");
    std::array<float, 3> old{};
    bool active = false;
    // The stage-start instance still reads the old target with y = 1, so it yields 5 - 1 = 4 after
    // the change. The empty spans ask for no Jacobian.
    EvalConstraint<TimeStep::StageStart>(Registry(), EntityOf(pin), {old.data(), 3}, {}, {}, active);
    EXPECT_NEAR(old[1], 4, 1e-6f);
    EXPECT_TRUE(active);
}

TEST_F(ConstraintEvaluate, RangeValuesGrowOnlyOutsideTheRange) {
    Actor* a = Cube({0, 0, 0});
    Actor* b = Cube({1, 0, 0});
    JointRotationRangeConstraintParams range;
    range.actorA = a->GetHandle();
    range.actorB = b->GetHandle();
    // Only z gets limits that the test's angles can leave.
    range.angleRangeZ = {-0.1f, 0.2f};
    Error error;
    Constraint* limit = scene->CreateJointRotationRangeConstraint(range, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // This is a reference into the registry. Writing its rotation changes what the next evaluation
    // reads, with no simulation step in between.
    auto& frame = Registry().get<CRigidState<TimeStep::Current>>(EntityOf(b)).value;
    struct Case {
        float angle;
        float value;
        bool active;
    };
    // The value is the distance past the nearer limit and is positive on both sides: 0.5 - 0.2 =
    // 0.3 above, -0.1 - (-0.4) = 0.3 below.
    for (const Case& c : std::vector<Case>{{0.15f, 0, false}, {0.5f, 0.3f, true}, {-0.4f, 0.3f, true}}) {
        // A unit quaternion about z holds the sine and cosine of half the angle. A is not turned,
        // so this is also the relative rotation.
        frame.rotation = {0, 0, std::sin(c.angle / 2), std::cos(c.angle / 2)};
        std::array<float, 3> values{};
        std::array<float, 18> J{};
        // Starts as the opposite of the expected flag, so an evaluation that leaves the flag
        // unwritten fails the test.
        bool active = !c.active;
        EvalConstraint<TimeStep::Current>(Registry(), EntityOf(limit), {values.data(), 3}, {J.data(), 18}, {},
                                          active);
        EXPECT_EQ(active, c.active) << c.angle;
        EXPECT_NEAR(values[2], c.value, 2e-6f) << c.angle;
        // B's z rotation column: +1 above the range, −1 below
        const float sign = c.angle > 0.2f ? 1.0f : (c.angle < -0.1f ? -1.0f : 0.0f);
        EXPECT_NEAR(J[2 * 6 + 5], sign, 1e-2f) << c.angle;
        ExpectValues(limit->Evaluate(), {0, 0, c.value}, "range");
    }
}

// The spans: only as many values as given are written, a Jacobian span too short for the block is
// refused whole, and a kind without a target leaves the target span alone.
TEST_F(ConstraintEvaluate, SpansAreWrittenOnlyWhereTheyFit) {
    Actor* a = Cube({0, 0, 0});
    Actor* b = Cube({3, 0, 0});
    RigidSphericalJointConstraintParams spherical;
    spherical.actorA = a->GetHandle();
    spherical.actorB = b->GetHandle();
    spherical.localPosA = {1, 0, 0};
    Error error;
    const entt::entity e = EntityOf(scene->CreateRigidSphericalJointConstraint(spherical, error));
    ASSERT_TRUE(error.IsOK()) << error.message;

    // The 7s mark slots that must stay untouched. With a span of one value, only x = 1 - 3 = -2
    // may be written.
    std::array<float, 2> two{7, 7};
    std::array<float, 36> J{};
    std::array<float, 9> Jt;
    Jt.fill(5);
    bool active = false;
    EvalConstraint<TimeStep::Current>(Registry(), e, {two.data(), 1}, {J.data(), 36}, {Jt.data(), 9}, active);
    EXPECT_EQ(two[0], -2.0f);
    EXPECT_EQ(two[1], 7.0f);
    // 3 x 12, row-major: [I | −[r_A]× | −I | [r_B]×]
    EXPECT_EQ(J[0], 1.0f);
    // Columns 0 to 5 belong to A and 6 to 11 to B. Index 12 + 7 is row 1, column 7, on the
    // diagonal of B's -I block, and 12 + 8 lies just off it.
    EXPECT_EQ(J[6], -1.0f);
    EXPECT_EQ(J[12 + 7], -1.0f);
    EXPECT_EQ(J[12 + 8], 0.0f);
    EXPECT_TRUE(active);
    for (float v : Jt) EXPECT_EQ(v, 5.0f);

    // values empty, Jacobian still produced
    std::array<float, 36> only{};
    EvalConstraint<TimeStep::Current>(Registry(), e, {}, {only.data(), 36}, {}, active);
    EXPECT_EQ(only[0], 1.0f);

    // Collects the failed checks from here on in order, so the message indices below follow the
    // order of the calls.
    test::AssertCapture capture;
    std::array<float, 3> values{9, 9, 9};
    // One float short of the 3 x 12 block. The value span would fit, but its 9s must survive as
    // well.
    std::array<float, 35> shortJ;
    shortJ.fill(3);
    EvalConstraint<TimeStep::Current>(Registry(), e, {values.data(), 3}, {shortJ.data(), 35}, {}, active);
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "The constraint Jacobian needs 36 floats.");
    for (float v : values) EXPECT_EQ(v, 9.0f);
    for (float v : shortJ) EXPECT_EQ(v, 3.0f);

    // an unknown kind stops at its check and writes nothing
    Registry().get<CConstraintInfo>(e).type = ConstraintType(16);
    EvalConstraint<TimeStep::Current>(Registry(), e, {values.data(), 3}, {}, {}, active);
    Registry().get<CConstraintInfo>(e).type = ConstraintType::None;
    EvalConstraint<TimeStep::Current>(Registry(), e, {values.data(), 3}, {}, {}, active);
    const std::vector<std::string> messages = capture.Messages();
    // One report comes from the short Jacobian and one from each of the two kinds set by hand.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], "Unhandled constraint type");
    EXPECT_EQ(messages[2], "Invalid constraint type");
    EXPECT_EQ(capture.Reports()[2].expression, "false");
    for (float v : values) EXPECT_EQ(v, 9.0f);
    // The component was altered in place, so the kind it was created with is put back before the
    // fixture ends.
    Registry().get<CConstraintInfo>(e).type = ConstraintType::RigidSphericalJoint;
}

}  // namespace tavik::tavik_constraint_evaluate_test
