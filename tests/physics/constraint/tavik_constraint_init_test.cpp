// Creating the rigid kinds through the scene: what each refusal reports and leaves behind, and the
// records an accepted constraint starts with.
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_init.h>
#include <constraint/tavik_constraint_scatter.h>
#include <constraint/tavik_constraint_target.h>
#include <rigid/tavik_rigid_components.h>

#include <tavik/constraint.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <support/constraint_scenes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik::tavik_constraint_init_test {

using V3 = NdArray<float, 3>;
// Used as a bad gain or position in the refusals, but also as a legal open end of an angle range
// further down.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives the tests two dynamic cubes 0.3 apart along x and a way to count what the registry holds.
// Constraints are made through the scene's create calls, and their records are then read from the
// registry under the entity taken from the constraint's handle. Tests that need a rotated or
// static body add their own cube on top of these two.
class ConstraintInit : public test::ConstraintScene {
protected:
    void SetUp() override {
        // The base class has to set up first, since the cubes are added to its scene.
        ConstraintScene::SetUp();
        a = Cube({0, 0, 0});
        b = Cube({0.3f, 0, 0});
    }

    // every component the registry holds, over all storages
    size_t ComponentCount() {
        // Sums the sizes of all component pools. A pool that exists but is empty adds nothing, so
        // creating a pool on the way to a refusal does not change the count, while a component
        // left behind does.
        size_t n = 0;
        for (auto [id, storage] : Registry().storage()) n += storage.size();
        return n;
    }

    // Filled in by SetUp for each test and not deleted here.
    Actor* a = nullptr;
    Actor* b = nullptr;
};

// One row of the refusal table: how to attempt the creation, and the exact text it must report.
struct Refusal {
    std::string name;
    // The scene and both handles are passed in when the row runs, not captured, so rows can be
    // written without the fixture's state. A row is free to ignore either handle.
    std::function<Constraint*(SceneImpl&, ActorHandle, ActorHandle, Error&)> create;
    const char* message;
};

// A record with nothing but its two actors set; the other fields keep their defaults, so a test
// changes just what it is about.
RigidSphericalJointConstraintParams Spherical(ActorHandle a, ActorHandle b) {
    RigidSphericalJointConstraintParams p;
    p.actorA = a;
    p.actorB = b;
    return p;
}

// Makes a table row out of a small edit to an otherwise valid spherical joint. The edit is
// captured by value because the returned function outlives this call.
template <typename P>
std::function<Constraint*(SceneImpl&, ActorHandle, ActorHandle, Error&)> SphericalWith(P edit) {
    // The handles are filled in first and the edit runs last, so what the edit writes is what the
    // scene sees.
    return [edit](SceneImpl& s, ActorHandle a, ActorHandle b, Error& e) {
        RigidSphericalJointConstraintParams p = Spherical(a, b);
        edit(p);
        return s.CreateRigidSphericalJointConstraint(p, e);
    };
}

// Runs the table against one scene. Several rows carry two faults at once, and the message
// expected then fixes which check comes first.
TEST_F(ConstraintInit, RefusalsReportTheFirstFailingCheckAndLeaveNothing) {
    const std::vector<Refusal> cases{
        {"default record",
         [](SceneImpl& s, ActorHandle, ActorHandle, Error& e) {
             return s.CreateRigidSphericalJointConstraint({}, e);
         },
         "Invalid ActorHandle."},
        {"one default handle",
         [](SceneImpl& s, ActorHandle a, ActorHandle, Error& e) {
             // A is valid and B is left at its default, so one good handle does not hide the bad
             // one.
             return s.CreateRigidSphericalJointConstraint(Spherical(a, {}), e);
         },
         "Invalid ActorHandle."},
        {"A = B",
         [](SceneImpl& s, ActorHandle a, ActorHandle, Error& e) {
             return s.CreateRigidSphericalJointConstraint(Spherical(a, a), e);
         },
         "Constrained objects cannot be the same"},
        {"saturation NaN", SphericalWith([](auto& p) { p.saturation = kNaN; }), "Constraint saturation must be finite."},
        {"saturation 0", SphericalWith([](auto& p) { p.saturation = 0.0f; }),
         "Constraint saturation must not be zero. Use any negative value to disable saturation or a positive value to "
         "enable it."},
        {"saturation -0", SphericalWith([](auto& p) { p.saturation = -0.0f; }),
         "Constraint saturation must not be zero. Use any negative value to disable saturation or a positive value to "
         "enable it."},
        {"stiffness -1", SphericalWith([](auto& p) { p.stiffness = -1.0f; }),
         "Constraint stiffness must be non-negative and finite."},
        {"stiffness inf", SphericalWith([](auto& p) { p.stiffness = kInf; }),
         "Constraint stiffness must be non-negative and finite."},
        {"stiffness NaN", SphericalWith([](auto& p) { p.stiffness = kNaN; }),
         "Constraint stiffness must be non-negative and finite."},
        {"damping -1e-30", SphericalWith([](auto& p) { p.damping = -1e-30f; }),
         "Constraint damping must be non-negative and finite."},
        {"NaN localPosA and stiffness -1",
         SphericalWith([](auto& p) {
             // The position and the stiffness are both bad; the position must be the one reported.
             p.localPosA = {kNaN, 0, 0};
             p.stiffness = -1.0f;
         }),
         "Local position A must be finite."},
        {"infinite localPosB", SphericalWith([](auto& p) { p.localPosB = {0, 0, -kInf}; }),
         "Local position B must be finite."},
        {"prismatic min 1 > max 0",
         [](SceneImpl& s, ActorHandle a, ActorHandle b, Error& e) {
             RigidPrismaticJointConstraintParams p;
             p.actorA = a;
             p.actorB = b;
             // A usable axis, so that the check of the limits is reached.
             p.freeAxis = {1, 0, 0};
             p.min = 1.0f;
             p.max = 0.0f;
             return s.CreateRigidPrismaticJointConstraint(p, e);
         },
         "Wrong limits for prismatic joint"},
        {"prismatic zero axis before the limits",
         [](SceneImpl& s, ActorHandle a, ActorHandle b, Error& e) {
             // The free axis is left at its default of zero and the limits are reversed as well.
             // The axis is reported, so it is checked before the limits.
             RigidPrismaticJointConstraintParams p;
             p.actorA = a;
             p.actorB = b;
             p.min = 1.0f;
             p.max = 0.0f;
             return s.CreateRigidPrismaticJointConstraint(p, e);
         },
         "Free axis must be non-zero and finite. The axis (0, 0, 0) is 0 long, at most 1e-06: too short to normalize."},
        // not zero, yet too short: the text names the axis and its length
        {"prismatic axis 1e-7 long",
         [](SceneImpl& s, ActorHandle a, ActorHandle b, Error& e) {
             RigidPrismaticJointConstraintParams p;
             p.actorA = a;
             p.actorB = b;
             // The length 1e-7 is under the 1e-6 limit named in the message, although the vector
             // is not zero.
             p.freeAxis = {0, 1e-7f, 0};
             return s.CreateRigidPrismaticJointConstraint(p, e);
         },
         "Free axis must be non-zero and finite. The axis (0, 1e-07, 0) is 1e-07 long, at most 1e-06: too short to "
         "normalize."},
        {"range NaN frame",
         [](SceneImpl& s, ActorHandle a, ActorHandle b, Error& e) {
             JointRotationRangeConstraintParams p;
             p.actorA = a;
             p.actorB = b;
             p.refFrameRotVec = {0, kNaN, 0};
             return s.CreateJointRotationRangeConstraint(p, e);
         },
         "Reference frame rotation vector must be finite."},
        {"tracking A = B",
         [](SceneImpl& s, ActorHandle a, ActorHandle, Error& e) {
             JointRotationTrackingConstraintParams p;
             p.actorA = a;
             p.actorB = a;
             return s.CreateJointRotationTrackingConstraint(p, e);
         },
         "Constrained objects cannot be the same"},
        {"pivot target inf then local NaN",
         [](SceneImpl& s, ActorHandle a, ActorHandle, Error& e) {
             RigidPivotPositionConstraintParams p;
             p.actor = a;
             // Both points are bad, and the target is reported ahead of the local position.
             p.targetPosition = {kInf, 0, 0};
             p.localPosition = {kNaN, 0, 0};
             return s.CreateRigidPivotPositionConstraint(p, e);
         },
         "Target position must be finite."},
        {"pivot to target NaN local",
         [](SceneImpl& s, ActorHandle a, ActorHandle, Error& e) {
             RigidPivotToRigidTargetConstraintParams p;
             p.actor = a;
             p.localPosition = {0, kNaN, 0};
             return s.CreateRigidPivotToRigidTargetConstraint(p, e);
         },
         "Local position must be finite."},
        {"pivot rotation NaN local",
         [](SceneImpl& s, ActorHandle a, ActorHandle, Error& e) {
             RigidPivotRotationConstraintParams p;
             p.actor = a;
             p.localRotation = {0, 0, kNaN};
             return s.CreateRigidPivotRotationConstraint(p, e);
         },
         "Local rotation must be finite."},
        {"pivot rotation default handle",
         [](SceneImpl& s, ActorHandle, ActorHandle, Error& e) {
             return s.CreateRigidPivotRotationConstraint({}, e);
         },
         "Invalid ActorHandle."},
    };
    // Taken after the two cubes exist and before the first row. The same number serves for all
    // rows because no row may leave anything behind.
    const size_t components = ComponentCount();
    for (const Refusal& c : cases) {
        Error error;
        EXPECT_EQ(c.create(*scene, a->GetHandle(), b->GetHandle(), error), nullptr) << c.name;
        // Stops the test if no error was set, since comparing the text would then tell nothing.
        ASSERT_FALSE(error.IsOK()) << c.name;
        EXPECT_STREQ(error.message, c.message) << c.name;
        EXPECT_EQ(scene->GetNumConstraints(), 0) << c.name;
        // Catches a half-built constraint entity or a component left on an actor, even of a type
        // this test does not name.
        EXPECT_EQ(ComponentCount(), components) << c.name;
        // An accepted constraint is listed on its bodies through this component, so its absence
        // shows that a refused one was not linked to the actor.
        EXPECT_FALSE(Registry().all_of<CConstraintMemberInfo>(EntityOf(a))) << c.name;
    }
}

// The counterpart of the refusals: values right at the limits that must be accepted and read back
// unchanged.
TEST_F(ConstraintInit, GainsAtTheirEdgesPass) {
    struct Case {
        float stiffness, damping, saturation;
    };
    // Negative zero is not less than zero, so it passes as a stiffness or damping. 1e-45f rounds
    // to the smallest positive float. For saturation just zero itself is refused: 1e-30 switches
    // it on and −1e-30 leaves it off.
    for (const Case& c : std::vector<Case>{{-0.0f, -0.0f, -1.0f}, {1e-45f, 0.0f, 1e-30f}, {0.0f, 5.0f, -1e-30f}}) {
        RigidSphericalJointConstraintParams p = Spherical(a->GetHandle(), b->GetHandle());
        p.stiffness = c.stiffness;
        p.damping = c.damping;
        p.saturation = c.saturation;
        Error error;
        Constraint* constraint = scene->CreateRigidSphericalJointConstraint(p, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // −0.0 and 0.0 compare equal, so the sign bit is needed to see that a negative zero was
        // stored as given.
        EXPECT_TRUE(std::signbit(constraint->GetStiffness()) == std::signbit(c.stiffness));
        EXPECT_EQ(constraint->GetSaturation(), c.saturation);
        scene->DestroyConstraint(constraint);
    }
}

// Checks the full set of records that creation writes: the general info, the pivots, the marker
// components on the constraint's entity, and the link back from the body.
TEST_F(ConstraintInit, SphericalJointStoresPivotsFromTheCentresOfMass) {
    // an off-centre mass: the pivots are kept relative to it
    Registry().get<CRigidBodyInertia>(EntityOf(b)).centerOfMass = Simd<float, 4>::Set(0.01f, 0.02f, 0.03f, 0);
    RigidSphericalJointConstraintParams p = Spherical(a->GetHandle(), b->GetHandle());
    p.localPosA = {0.15f, 0, 0};
    p.localPosB = {-0.15f, 0, 0};
    Error error;
    Constraint* constraint = scene->CreateRigidSphericalJointConstraint(p, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The low 32 bits of the handle's value are the entity under which the constraint's components
    // are stored.
    const entt::entity e = entt::entity(uint32_t(constraint->GetHandle().value));
    const CConstraintInfo& info = Registry().get<CConstraintInfo>(e);
    EXPECT_EQ(info.type, ConstraintType::RigidSphericalJoint);
    EXPECT_EQ(info.name, "RigidSphericalJointConstraint");
    EXPECT_EQ(info.actors, (std::vector<entt::entity>{EntityOf(a), EntityOf(b)}));
    // The joint uses all six DoFs of both bodies. Both lists start at 0 because the numbers are
    // local to each actor.
    EXPECT_EQ(info.actorDofs, (std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}}));
    EXPECT_FALSE(info.hasMixedLinks);
    const auto& data = Registry().get<CConstraintData<ConstraintType::RigidSphericalJoint>>(e);
    // Cube A's mass centre is read back and not assumed to be the origin.
    const V3 com = {Registry().get<CRigidBodyInertia>(EntityOf(a)).centerOfMass[0],
                    Registry().get<CRigidBodyInertia>(EntityOf(a)).centerOfMass[1],
                    Registry().get<CRigidBodyInertia>(EntityOf(a)).centerOfMass[2]};
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(data.pivotA[i], p.localPosA[i] - com[i]);
    // Local position less mass centre: −0.15 − 0.01 = −0.16, then 0 − 0.02 and 0 − 0.03.
    EXPECT_FLOAT_EQ(data.pivotB[0], -0.16f);
    EXPECT_FLOAT_EQ(data.pivotB[1], -0.02f);
    EXPECT_FLOAT_EQ(data.pivotB[2], -0.03f);
    EXPECT_TRUE(Registry().all_of<CConstraintGlobalSparsityCache>(e));
    EXPECT_TRUE(Registry().all_of<TagEnsureEntityInCompound>(e));
    // The link goes both ways: the body lists the constraint, once.
    EXPECT_EQ(Registry().get<CConstraintMemberInfo>(EntityOf(b)).constraints, std::vector<entt::entity>{e});
}

// The free axis in A's frame is turned onto +z: identity along +z, a half turn about x along −z,
// and in general a rotation taking it exactly there.
TEST_F(ConstraintInit, PrismaticAxisRotationTurnsTheAxisOntoZ) {
    // An arbitrary tilt of A, so that mixing up the world frame and A's frame changes the result.
    const Quaternion qA = Normalize({0.1f, 0.3f, -0.2f, 0.9f});
    Actor* turned = Cube({0, 1, 0}, false, 0.05f, qA);
    struct Case {
        V3 axisInA;
    };
    // −z is the special case: it points opposite to the target, so the cross product that would
    // give the turning axis vanishes. The last axis has length √0.5, about 0.71, and shows that
    // the input need not be of unit length.
    for (const V3& axisInA : std::vector<V3>{{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0.3f, -0.4f, 0.5f}}) {
        RigidPrismaticJointConstraintParams p;
        p.actorA = turned->GetHandle();
        p.actorB = b->GetHandle();
        // The parameter is given in world space, so the axis is turned out of A's frame here and
        // creation has to turn it back.
        p.freeAxis = Rotate(qA, axisInA);  // world
        // Only the upper limit is set, which leaves the lower one for the check that it stays
        // absent.
        p.max = 2.0f;
        Error error;
        Constraint* constraint = scene->CreateRigidPrismaticJointConstraint(p, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const entt::entity e = entt::entity(uint32_t(constraint->GetHandle().value));
        const auto& data = Registry().get<CConstraintData<ConstraintType::RigidPrismaticJoint>>(e);
        // A rotation keeps lengths, so the axis must be made a unit vector before its image can be
        // compared with (0, 0, 1).
        const float len = std::sqrt(axisInA[0] * axisInA[0] + axisInA[1] * axisInA[1] + axisInA[2] * axisInA[2]);
        const V3 onZ = Rotate(data.axisRotation, {axisInA[0] / len, axisInA[1] / len, axisInA[2] / len});
        EXPECT_NEAR(onZ[0], 0, 2e-6f);
        EXPECT_NEAR(onZ[1], 0, 2e-6f);
        EXPECT_NEAR(onZ[2], 1, 2e-6f);
        // A half turn about x is the quaternion (1, 0, 0, 0). A half turn about y would also take
        // −z to +z, so the check above would not tell the two apart.
        if (axisInA[2] == -1) {
            EXPECT_NEAR(data.axisRotation.x, 1, 1e-6f);
            EXPECT_NEAR(data.axisRotation.w, 0, 1e-6f);
        }
        // B's centre relative to A's, in A's frame, turned by the same rotation
        const V3 rel = Rotate(Conjugate(qA), {0.3f, -1.0f, 0});
        const V3 expected = Rotate(data.axisRotation, rel);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(data.restOffset[i], expected[i], 2e-6f);
        EXPECT_EQ(data.max, std::optional<float>(2.0f));
        // A limit that was not given is kept as absent and not replaced by some large number.
        EXPECT_FALSE(data.min.has_value());
        const CConstraintInfo& info = Registry().get<CConstraintInfo>(e);
        // B takes part with its translation alone: DoFs 0 to 2 are translation, 3 to 5 rotation.
        EXPECT_EQ(info.actorDofs[1], (std::vector<int>{0, 1, 2}));
        // Removed at the end of the pass, so the cubes carry no constraint from one axis to the
        // next.
        scene->DestroyConstraint(constraint);
    }
}

TEST_F(ConstraintInit, RotationKindsStoreFramesAndTargetsRelativeToA) {
    // A is turned about z and B about x. These rotations do not commute, so a product taken in the
    // wrong order would show.
    const Quaternion qA = Normalize({0, 0, 0.3f, 0.95f});
    const Quaternion qB = Normalize({0.2f, 0, 0, 0.98f});
    Actor* A = Cube({0, 2, 0}, false, 0.05f, qA);
    Actor* B = Cube({0, 3, 0}, false, 0.05f, qB);
    JointRotationTrackingConstraintParams tracking;
    tracking.actorA = A->GetHandle();
    tracking.actorB = B->GetHandle();
    tracking.refFrameRotVec = {0.4f, 0, 0};
    Error error;
    const entt::entity t =
        entt::entity(uint32_t(scene->CreateJointRotationTrackingConstraint(tracking, error)->GetHandle().value));
    ASSERT_TRUE(error.IsOK()) << error.message;
    // B's rotation seen from A: the inverse of A's rotation times B's. The target begins at the
    // bodies' current relative pose, so creating the constraint asks for no motion.
    const Quaternion relative = Normalize(Multiply(Conjugate(qA), qB));
    // Both time slots must start equal, or the target would seem to have moved during the first
    // step.
    for (const Quaternion& target :
         {Registry().get<CConstraintTarget<Quaternion, TimeStep::Current>>(t).value,
          Registry().get<CConstraintTarget<Quaternion, TimeStep::StageStart>>(t).value}) {
        EXPECT_NEAR(target.x, relative.x, 1e-6f);
        EXPECT_NEAR(target.z, relative.z, 1e-6f);
        EXPECT_NEAR(target.w, relative.w, 1e-6f);
    }
    // the frame is the world rotation 0.4 rad about x, seen from A
    const Quaternion frame = Registry().get<CConstraintData<ConstraintType::JointRotationTracking>>(t).refFrame;
    // Applying A's rotation to the stored frame undoes the change of frame. For 0.4 rad about x
    // the quaternion holds the half angle, so x is sin 0.2 and w is cos 0.2.
    const Quaternion world = Multiply(qA, frame);
    EXPECT_NEAR(world.x, std::sin(0.2f), 1e-6f);
    EXPECT_NEAR(world.w, std::cos(0.2f), 1e-6f);

    JointRotationRangeConstraintParams range;
    range.actorA = A->GetHandle();
    range.actorB = B->GetHandle();
    range.angleRangeX = {-0.5f, 0.25f};  // stored as given
    // An infinite end leaves that side open; it is accepted and stored as it is.
    range.angleRangeZ = {-kInf, 1.0f};
    range.rangeAroundRest = false;
    const entt::entity r =
        entt::entity(uint32_t(scene->CreateJointRotationRangeConstraint(range, error)->GetHandle().value));
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto& data = Registry().get<CConstraintData<ConstraintType::JointRotationRange>>(r);
    // With rangeAroundRest off the rest rotation is the identity, although A and B are in fact
    // turned against each other.
    EXPECT_EQ(data.restRotation, Quaternion{});
    EXPECT_EQ((*data.minAngles)[0], -0.5f);
    EXPECT_EQ((*data.maxAngles)[0], 0.25f);
    EXPECT_EQ((*data.minAngles)[2], -kInf);
    // An angle range acts on rotation alone, so A contributes DoFs 3 to 5.
    EXPECT_EQ(Registry().get<CConstraintInfo>(r).actorDofs[0], (std::vector<int>{3, 4, 5}));
}

// A static body has no centre-of-mass frame of its own: joints may name it (it stays where it is),
// the pivot kinds, which move their one body, may not.
TEST_F(ConstraintInit, StaticBodiesJoinJointsButCarryNoPivot) {
    Actor* ground = Cube({0, 1, 0}, true);
    RigidSphericalJointConstraintParams joint = Spherical(ground->GetHandle(), a->GetHandle());
    // From the ground's centre at (0, 1, 0) this puts the joint's point at (0, 0.5, 0), half a
    // unit above cube a's centre.
    joint.localPosA = {0, -0.5f, 0};
    Error error;
    Constraint* hang = scene->CreateRigidSphericalJointConstraint(joint, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const DynamicArray<float> c = hang->Evaluate();
    EXPECT_FLOAT_EQ(c[1], 0.5f);  // (0, 0.5, 0) − the origin
    RigidPivotPositionConstraintParams pin;
    pin.actor = ground->GetHandle();
    // The same static body that was just accepted by the joint is refused here because of its
    // type.
    EXPECT_EQ(scene->CreateRigidPivotPositionConstraint(pin, error), nullptr);
    EXPECT_STREQ(error.message, "Invalid actor type for this handle");
}

TEST_F(ConstraintInit, PivotKindsStoreTheirTargets) {
    RigidPivotRotationConstraintParams rotation;
    rotation.actor = b->GetHandle();
    // 0.5 rad about y, so the quaternion's y and w are the sine and cosine of the half angle,
    // 0.25.
    rotation.targetRotation = {0, 0.5f, 0};
    rotation.localRotation = {0, 0, 1e-12f};
    Error error;
    const entt::entity e =
        entt::entity(uint32_t(scene->CreateRigidPivotRotationConstraint(rotation, error)->GetHandle().value));
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Quaternion target = Registry().get<CConstraintTarget<Quaternion, TimeStep::Current>>(e).value;
    EXPECT_NEAR(target.y, std::sin(0.25f), 1e-7f);
    EXPECT_NEAR(target.w, std::cos(0.25f), 1e-7f);
    // below 1e-9 rad: (v/2, 1), not normalised
    const Quaternion local = Registry().get<CConstraintData<ConstraintType::RigidPivotRotation>>(e).localRotation;
    // Halving a float is exact at this size, so this can be compared without a tolerance.
    EXPECT_EQ(local.z, 0.5e-12f);
    EXPECT_EQ(local.w, 1.0f);
    // This kind has rotation targets and no translation ones, hence 3 to 5.
    EXPECT_EQ(Registry().get<CConstraintInfo>(e).actorTargets[0], (std::vector<int>{3, 4, 5}));

    RigidPivotToRigidTargetConstraintParams toTarget;
    toTarget.actor = a->GetHandle();
    toTarget.targetTransform = {Normalize({1, 0, 0, 1}), {1, 2, 3}};
    const entt::entity f =
        entt::entity(uint32_t(scene->CreateRigidPivotToRigidTargetConstraint(toTarget, error)->GetHandle().value));
    ASSERT_TRUE(error.IsOK()) << error.message;
    using OldTransform = CConstraintTarget<TransformRT, TimeStep::StageStart>;
    // The stage-start slot begins at the given target too, and the transform is stored unchanged,
    // so it is compared exactly.
    EXPECT_EQ(Registry().get<OldTransform>(f).value, toTarget.targetTransform);
    // Three for the translation and three for the rotation.
    EXPECT_EQ(Registry().get<CConstraintInfo>(f).GetNumTargets(), 6);
    // Neither constraint was destroyed, so the scene holds both.
    EXPECT_EQ(scene->GetNumConstraints(), 2);
}

}  // namespace tavik::tavik_constraint_init_test
