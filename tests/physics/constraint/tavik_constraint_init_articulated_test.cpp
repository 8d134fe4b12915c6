// The joint kinds on a hand-built articulated actor (its shape's joint table, pose layout and
// reduced poses): what their initializers accept and store, and how they evaluate.
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_evaluation.h>
#include <constraint/tavik_constraint_init.h>
#include <constraint/tavik_constraint_target.h>

#include <articulated/tavik_articulated_components.h>
#include <world/tavik_common_components.h>
#include <shape/tavik_shape.h>

#include <tavik/constraint.h>

#include <support/constraint_scenes.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik::tavik_constraint_init_articulated_test {

using J = ArticulatedJointType;

// Joints: free (DoFs 0-5, pose 0-6), revolute (6, pose 7), prismatic (7, pose 8), spherical
// (8-10, pose 9-12), hard (none).
class ArticulatedConstraintInit : public test::ConstraintScene {
protected:
    // The base set-up has to run first, since the registry used here belongs to its scene. The
    // rest attaches by hand the components that the joint kinds read: the actor tag, the shape
    // with its joint table, the pose layout and the poses of both time steps.
    void SetUp() override {
        ConstraintScene::SetUp();
        actor = Registry().create();
        Registry().emplace<TagArticulatedActor>(actor);
        Error ignored;
        auto shape = std::make_shared<ArticulatedBodyShape>(ArticulatedActorParams{}, ignored);
        // Replaces the shape's joint data with a table written here, so the default parameters
        // above and the error they may yield do not matter.
        shape->_jointsData = std::make_unique<JointsData>();
        JointsData& joints = *shape->_jointsData;
        joints.jointTypes = {J::Free, J::Revolute, J::Prismatic, J::Spherical, J::Hard};
        joints.jointAxes = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}};
        // Each entry holds the first DoF, then the number of translations and of rotations. The
        // starts are running sums: 0, 0 + 6 = 6, 6 + 1 = 7, 7 + 1 = 8 and 8 + 3 = 11.
        const std::vector<ArticulatedDofInfo> dofs{{0, 3, 3}, {6, 0, 1}, {7, 1, 0}, {8, 0, 3}, {11, 0, 0}};
        for (const ArticulatedDofInfo& d : dofs) joints.dofInfos.emplace_back(d);
        Registry().emplace<CArticulatedBodyShape>(actor).shape = shape;
        auto& layout = Registry().emplace<CArticulatedJointPoseInfo>(actor).value;
        // Same scheme for the pose, but a 3D rotation takes four quaternion entries instead of
        // three DoFs. From the second joint on, pose indices therefore run ahead of DoF indices:
        // the revolute joint has DoF 6 but pose entry 7.
        for (const ArticulatedPoseInfo& p : std::vector<ArticulatedPoseInfo>{{0, 3, 4}, {7, 0, 1}, {8, 1, 0},
                                                                             {9, 0, 4}, {13, 0, 0}})
            layout.emplace_back(p);
        for (VectorXf* pose : {&Registry().emplace<CArticulatedReducedPose<TimeStep::Current>>(actor).value,
                               &Registry().emplace<CArticulatedReducedPose<TimeStep::StageStart>>(actor).value}) {
            // 7 + 1 + 1 + 4 + 0 = 13 entries, the same in both time steps.
            pose->Resize(13);
            // All zeros would not be a rotation, so the w entries are set to 1 afterwards, which
            // makes both quaternions the identity.
            for (int i = 0; i < 13; ++i) (*pose)(i, 0) = 0.0f;
            (*pose)(6, 0) = 1.0f;   // the free joint's quaternion w
            (*pose)(12, 0) = 1.0f;  // the spherical joint's
        }
    }
    // The actor was not created through the scene, so its handle is put together from the scene's
    // handle and the entity.
    ActorHandle Handle() { return MakeHandle<ActorHandle>(scene->GetHandle(), actor); }
    entt::entity EntityOf(const Constraint* c) { return entt::entity(uint32_t(c->GetHandle().value)); }
    // Takes a pose index, not a DoF index, and changes the current pose only; the stage-start pose
    // stays as set up.
    void SetPose(int i, float v) { Registry().get<CArticulatedReducedPose<TimeStep::Current>>(actor).value(i, 0) = v; }

    entt::entity actor = entt::null;
};

TEST_F(ArticulatedConstraintInit, SingleDofKindsNameOneCoordinateOfATranslationOrOneAngleJoint) {
    struct Case {
        int joint, dof;
        const char* message;  // null: accepted
        int expectedDof;
    };
    const char* notSingle = "ArticulatedSingleDofTargetConstraint must affect a translation or 1D joint";
    const char* wrongDof = "Wrong dof index for ArticulatedSingleDofTargetConstraint";
    // The expected DoF is the joint's first DoF plus the index within it, so joint 2 with index 0
    // gives 7. On the free joint, indices 0 to 2 are translations and are accepted, while 3 would
    // be one angle of a 3D rotation and is refused. Spherical and hard joints have no coordinate
    // that qualifies, whatever the index.
    const std::vector<Case> cases{
        {1, 0, nullptr, 6},   {1, 1, wrongDof, 0},  {2, 0, nullptr, 7},  {0, 2, nullptr, 2},
        {0, 3, wrongDof, 0},  {3, 0, notSingle, 0}, {4, 0, notSingle, 0}, {5, 0, "The joint id is not valid", 0},
        {-1, 0, "The joint id is not valid", 0},    {1, -1, wrongDof, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.joint) + "/" + std::to_string(c.dof));
        ArticulatedSingleDofTargetConstraintParams p;
        p.actor = Handle();
        p.jointIndex = c.joint;
        p.dofIndex = c.dof;
        p.targetValue = 1.0f;
        Error error;
        Constraint* constraint = scene->CreateArticulatedSingleDofTargetConstraint(p, error);
        if (c.message) {
            EXPECT_EQ(constraint, nullptr);
            EXPECT_STREQ(error.message, c.message);
            continue;
        }
        ASSERT_NE(constraint, nullptr) << error.message;
        const CConstraintInfo& info = Registry().get<CConstraintInfo>(EntityOf(constraint));
        EXPECT_EQ(info.actorDofs, (std::vector<std::vector<int>>{{c.expectedDof}}));
        // The target is listed under the same index as the DoF it drives.
        EXPECT_EQ(info.actorTargets, (std::vector<std::vector<int>>{{c.expectedDof}}));
        // Destroyed at once, so that no constraint from one case is left over for the next.
        scene->DestroyConstraint(constraint);
    }
    // the range kind checks the same with its own messages, and stores the limits as given
    ArticulatedSingleDofRangeConstraintParams range;
    range.actor = Handle();
    // Joint 3 is the spherical one, which offers no translation and no single angle.
    range.jointIndex = 3;
    Error error;
    EXPECT_EQ(scene->CreateArticulatedSingleDofRangeConstraint(range, error), nullptr);
    EXPECT_STREQ(error.message, "ArticulatedSingleDofRangeConstraint must affect a translation or 1D joint");
    range.jointIndex = 1;
    range.minValue = -0.5f;
    range.maxValue = 0.25f;
    // A fresh error, since the first one still holds the refusal.
    Error ok;
    Constraint* limit = scene->CreateArticulatedSingleDofRangeConstraint(range, ok);
    ASSERT_NE(limit, nullptr) << ok.message;
    const auto& data = Registry().get<CConstraintData<ConstraintType::ArticulatedSingleDofRange>>(EntityOf(limit));
    EXPECT_EQ(*data.minValue, -0.5f);
    EXPECT_EQ(*data.maxValue, 0.25f);
}

TEST_F(ArticulatedConstraintInit, RefusalsInTheOrderOfTheChecks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Error error;
    ArticulatedSingleDofTargetConstraintParams target;
    target.actor = Handle();
    // The stiffness below is negative as well. The message names the target, which shows that the
    // target is checked before the stiffness.
    target.targetValue = nan;
    target.stiffness = -1;
    EXPECT_EQ(scene->CreateArticulatedSingleDofTargetConstraint(target, error), nullptr);
    EXPECT_STREQ(error.message, "Target DoF must be finite.");

    Articulated3dRotationTargetConstraintParams rotation;
    rotation.actor = Handle();
    rotation.target = {0, 0, 0, 0};
    Error zero;
    EXPECT_EQ(scene->CreateArticulated3dRotationTargetConstraint(rotation, zero), nullptr);
    EXPECT_STREQ(zero.message, "Target quaternion must be non-zero. The quaternion (0, 0, 0, 0) is 0 long, at "
                               "most 1e-06: too short to normalize.");
    // A length of 2 is accepted as a rotation, so the call gets past the quaternion check and is
    // refused for the revolute joint instead.
    rotation.target = {0, 0, 0, 2};
    rotation.jointIndex = 1;
    Error revolute;
    EXPECT_EQ(scene->CreateArticulated3dRotationTargetConstraint(rotation, revolute), nullptr);
    EXPECT_STREQ(revolute.message,
                 "Articulated3dRotationTargetConstraint must affect a joint with 3D rotation (spherical or free)");

    // a rigid body is no articulated actor
    Articulated3dRotationRangeConstraintParams range;
    range.actor = Cube({0, 0, 0})->GetHandle();
    Error type;
    EXPECT_EQ(scene->CreateArticulated3dRotationRangeConstraint(range, type), nullptr);
    EXPECT_STREQ(type.message, "Invalid actor type");
    range.actor = Handle();
    // The prismatic joint has no rotation at all, and is refused with the same wording as the
    // revolute one above, under the range kind's name.
    range.jointIndex = 2;
    Error prismatic;
    EXPECT_EQ(scene->CreateArticulated3dRotationRangeConstraint(range, prismatic), nullptr);
    EXPECT_STREQ(prismatic.message,
                 "Articulated3dRotationRangeConstraint must affect a joint with 3D rotation (spherical or free)");
    // None of the refused calls may leave a constraint behind.
    EXPECT_EQ(scene->GetNumConstraints(), 0);
}

TEST_F(ArticulatedConstraintInit, JointKindsEvaluateTheirCoordinates) {
    Error error;
    ArticulatedSingleDofTargetConstraintParams target;
    target.actor = Handle();
    target.jointIndex = 1;
    target.targetValue = 1.0f;
    const entt::entity t = EntityOf(scene->CreateArticulatedSingleDofTargetConstraint(target, error));
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Pose entry 7 belongs to the revolute joint. The value is coordinate minus target, 0.25 - 1 =
    // -0.75, so its slope is 1 by the coordinate and -1 by the target.
    SetPose(7, 0.25f);
    std::array<float, 1> c{}, Jq{}, Jt{};
    bool active = false;
    EvalConstraint<TimeStep::Current>(Registry(), t, {c.data(), 1}, {Jq.data(), 1}, {Jt.data(), 1}, active);
    EXPECT_FLOAT_EQ(c[0], -0.75f);
    EXPECT_EQ(Jq[0], 1.0f);
    EXPECT_EQ(Jt[0], -1.0f);
    EXPECT_TRUE(active);

    ArticulatedSingleDofRangeConstraintParams range;
    range.actor = Handle();
    range.jointIndex = 2;
    range.minValue = -0.1f;
    range.maxValue = 0.2f;
    Constraint* limit = scene->CreateArticulatedSingleDofRangeConstraint(range, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    struct Case {
        float q, value, slope;
    };
    // Inside the range both value and slope are zero. Outside, the value is the distance past the
    // limit, 0.5 - 0.2 = 0.3 or -0.1 - (-0.4) = 0.3, and the slope's sign tells which limit was
    // passed.
    for (const Case& k : std::vector<Case>{{0.0f, 0, 0}, {0.5f, 0.3f, 1}, {-0.4f, 0.3f, -1}}) {
        // Pose entry 8 is the prismatic joint's displacement.
        SetPose(8, k.q);
        std::array<float, 1> v{}, d{};
        EvalConstraint<TimeStep::Current>(Registry(), EntityOf(limit), {v.data(), 1}, {d.data(), 1}, {}, active);
        EXPECT_NEAR(v[0], k.value, 1e-6f) << k.q;
        EXPECT_EQ(d[0], k.slope) << k.q;
        // The flag is set only beyond a limit, unlike for the target kind above, which was active
        // with a plain offset.
        EXPECT_EQ(active, k.slope != 0) << k.q;
        EXPECT_EQ(limit->Evaluate().size(), 1u);
    }

    // the spherical joint: identity gives zero; a turn of 0.3 about x beyond a range of 0.2
    Articulated3dRotationRangeConstraintParams rotationRange;
    rotationRange.actor = Handle();
    rotationRange.jointIndex = 3;
    // The y and z limits are wide enough to play no part; only x can be exceeded.
    rotationRange.minValues = {-0.2f, -1, -1};
    rotationRange.maxValues = {0.2f, 1, 1};
    Constraint* cone = scene->CreateArticulated3dRotationRangeConstraint(rotationRange, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The spherical joint starts at DoF 8 and has three, while its quaternion fills pose entries 9
    // to 12.
    EXPECT_EQ(Registry().get<CConstraintInfo>(EntityOf(cone)).actorDofs[0], (std::vector<int>{8, 9, 10}));
    DynamicArray<float> v = cone->Evaluate();
    ASSERT_EQ(v.size(), 3u);
    for (float x : v) EXPECT_EQ(x, 0.0f);
    // a negative w gives the same rotation
    SetPose(9, -std::sin(0.15f));
    // Both entries are negated, so the quaternion still means a turn of 0.3 about x. Taking the
    // angle from the negative w as it stands would give about 6.28 - 0.3 = 5.98 instead.
    SetPose(12, -std::cos(0.15f));
    v = cone->Evaluate();
    // The turn goes 0.3 - 0.2 = 0.1 past the upper limit.
    EXPECT_NEAR(v[0], 0.1f, 1e-6f);
    EXPECT_NEAR(v[1], 0.0f, 1e-7f);

    Articulated3dRotationTargetConstraintParams rotation;
    rotation.actor = Handle();
    rotation.jointIndex = 3;
    rotation.target = {0, 0, 0, 2};
    Constraint* follow = scene->CreateArticulated3dRotationTargetConstraint(rotation, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    using OldRotation = CConstraintTarget<Quaternion, TimeStep::StageStart>;
    // The target of length 2 is stored normalized, and creation fills the stage-start target too,
    // so the old target is valid before any step has run.
    EXPECT_EQ(Registry().get<OldRotation>(EntityOf(follow)).value, (Quaternion{0, 0, 0, 1}));
    v = follow->Evaluate();
    // The pose still holds the turn of 0.3 from above. Against the identity target the whole angle
    // counts, with no range taken off.
    EXPECT_NEAR(v[0], 0.3f, 1e-6f);
}

}  // namespace tavik::tavik_constraint_init_articulated_test
