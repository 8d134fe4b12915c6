/*
 * Checks the object through which callers drive a constraint: setters, target updates, views of
 * limits and forces, queries and error texts. The fixture creates test actors and fills the
 * constraint's registry components by hand in place of a real initializer. Tests then call the
 * object and mostly read the components straight from the registry, so that the stored state is
 * seen without the object's own getters. Some also destroy neighbouring constraints, which shifts
 * component storage, and check that views handed out earlier stay put.
 */
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_target.h>

#include <world/tavik_query_components.h>
#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <support/test_actor_kind.h>

#include <tavik/constraint.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik::tavik_constraint_interface_test {

using V3 = NdArray<float, 3>;
using Kind = ConstraintType;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The creation targets and limits the fixtures start from.
constexpr float kDofTarget = 0.25f;
// The components all differ, as do the rotations of the two targets below, so a swapped axis or a
// value from the wrong target shows up in a comparison.
constexpr V3 kPointTarget{1, 2, 3};
const Quaternion kRotationTarget = Normalize(Quaternion{0, 0.6f, 0, 0.8f});
const TransformRT kTransformTarget{Normalize(Quaternion{0.6f, 0, 0, 0.8f}), {4, 5, 6}};

// A driven kind keeps its target twice under the same value type: the current one, which the
// setters write, and the one below from the start of the stage, which only `UpdateOldTarget`
// changes in these tests.
template <typename T>
using Current = CConstraintTarget<T, TimeStep::Current>;
template <typename T>
using Old = CConstraintTarget<T, TimeStep::StageStart>;

// Kinds not listed count as having one actor, so a new kind between two actors has to be added
// here, or the fixture gives it a single one.
bool HasTwoActors(Kind kind) {
    switch (kind) {
        case Kind::JointRotationRange:
        case Kind::JointRotationTracking:
        case Kind::RigidPrismaticJoint:
        case Kind::RigidSphericalJoint:
        case Kind::DeformableNodeToRigid:
        case Kind::DeformableNodeToDeformableNode:
        case Kind::RodElementRotationToRigid:
            return true;
        default:
            return false;
    }
}

template <typename T>
void EmplaceTargets(entt::registry& registry, entt::entity e, const T& value) {
    // Both copies start out equal, so a later difference between them shows that a call wrote to
    // just one. EnTT's `emplace` requires that the entity doesn't have the component yet, so an
    // entity can be filled only once.
    registry.emplace<Current<T>>(e).value = value;
    registry.emplace<Old<T>>(e).value = value;
}

// What each kind's initializer leaves on the entity, as far as the constraint object reads it:
// the record, the target pair of the driven kinds and the limits of the range kinds (offset by
// `limitOffset`, so that fixtures of one kind hold different limits).
void FillKind(entt::registry& registry, entt::entity e, Kind kind, const std::vector<entt::entity>& actors,
              float limitOffset) {
    // The record goes on every kind, and the switch below adds the part that depends on the kind.
    // Damping is not set here; the test of the gains relies on its default of 0.
    CConstraintInfo& info = registry.emplace<CConstraintInfo>(e);
    info.type = kind;
    info.actors = actors;
    // The actor's index leads its list, so the lists of two actors differ: actor 0 gets {0, 3, 4,
    // 5} and actor 1 gets {1, 3, 4, 5}.
    for (size_t a = 0; a < actors.size(); ++a) info.actorDofs.push_back({int(a), 3, 4, 5});
    info.actorTargets.resize(actors.size());
    info.stiffness = 1e6f;
    info.saturation = -1;
    switch (kind) {
        case Kind::ArticulatedSingleDofRange: {
            auto& data = registry.emplace<CConstraintData<Kind::ArticulatedSingleDofRange>>(e);
            data.minValue = -1 + limitOffset;
            data.maxValue = 1 + limitOffset;
            break;
        }
        case Kind::Articulated3dRotationRange: {
            auto& data = registry.emplace<CConstraintData<Kind::Articulated3dRotationRange>>(e);
            data.minValues = V3{-1 + limitOffset, -2 + limitOffset, -3 + limitOffset};
            data.maxValues = V3{1 + limitOffset, 2 + limitOffset, 3 + limitOffset};
            break;
        }
        case Kind::JointRotationRange: {
            auto& data = registry.emplace<CConstraintData<Kind::JointRotationRange>>(e);
            data.minAngles = V3{-0.1f + limitOffset, -0.2f + limitOffset, -0.3f + limitOffset};
            data.maxAngles = V3{0.1f + limitOffset, 0.2f + limitOffset, 0.3f + limitOffset};
            break;
        }
        // For the driven kinds, the C++ type of the target decides which pair of components the
        // entity gets: a float, a point, a transform or a quaternion. The tests later judge the
        // setters by which pair they write to.
        case Kind::ArticulatedSingleDofTarget: EmplaceTargets(registry, e, kDofTarget); break;
        case Kind::RigidPivotPosition:
        case Kind::DeformableNodePosition: EmplaceTargets(registry, e, kPointTarget); break;
        case Kind::RigidPivotToRigidTarget: EmplaceTargets(registry, e, kTransformTarget); break;
        case Kind::Articulated3dRotationTarget:
        case Kind::JointRotationTracking:
        case Kind::RigidPivotRotation:
        case Kind::RodElementRotationToRigid: EmplaceTargets(registry, e, kRotationTarget); break;
        // The remaining joints get neither target nor limits, which is what the tests of
        // unsupported calls need.
        default: break;
    }
}

// The min and max limits in the kind's data component.
std::vector<std::vector<float>> StoredLimits(const entt::registry& registry, entt::entity e, Kind kind) {
    const auto both = [](const V3& a, const V3& b) {
        return std::vector<std::vector<float>>{{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
    };
    // To be called for the three range kinds only: another kind would end up in the default
    // branch, where `get` requires a component it doesn't have.
    switch (kind) {
        case Kind::ArticulatedSingleDofRange: {
            const auto& data = registry.get<CConstraintData<Kind::ArticulatedSingleDofRange>>(e);
            return {{*data.minValue}, {*data.maxValue}};
        }
        case Kind::Articulated3dRotationRange: {
            const auto& data = registry.get<CConstraintData<Kind::Articulated3dRotationRange>>(e);
            return both(*data.minValues, *data.maxValues);
        }
        default: {
            const auto& data = registry.get<CConstraintData<Kind::JointRotationRange>>(e);
            return both(*data.minAngles, *data.maxAngles);
        }
    }
}

// Works on the scene and registry of the base fixture. Constraints are made through
// `NewConstraint`, and their components are read through `Component`, which goes around the object
// under test.
class ConstraintInterfaceTest : public test::TestActorSceneFixture {
protected:
    // A constraint of `kind` on new test actors, filled as its initializer would.
    Constraint* NewConstraint(Kind kind, float limitOffset = 0) {
        std::vector<entt::entity> actors = {NewActor()};
        if (HasTwoActors(kind)) actors.push_back(NewActor());
        Error error;
        // The filling function captures by value, so it doesn't depend on the locals of this
        // method.
        Constraint* constraint = scene->CreateConstraintImpl(
            [=](entt::registry& registry, entt::entity e, Error&) { FillKind(registry, e, kind, actors, limitOffset); },
            error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return constraint;
    }
    static entt::entity EntityOf(const Constraint* constraint) {
        // The low 32 bits of the constraint's handle are its entity in the registry.
        return static_cast<entt::entity>(static_cast<uint32_t>(constraint->GetHandle().value));
    }
    template <typename T>
    T& Component(const Constraint* constraint) {
        // Returns a reference into the registry's storage: it shows later writes too, but
        // destroying a constraint with the same component can put another one's data in its place.
        // The component must exist.
        return Registry().get<T>(EntityOf(constraint));
    }
};

// One call of the object; a null message means the call must succeed.
struct MessageCase {
    const char* name;
    Kind kind;
    std::function<void(Constraint&, Error&)> call;
    const char* message;
};

// Each row runs on a constraint of its own, so what one call stores can't influence the next row.
TEST_F(ConstraintInterfaceTest, EveryMessageOfTheObject) {
    // `tiny` is not zero but, at 5e-7, shorter than the 1e-6 that normalizing needs, so it gets
    // the same refusal as a true zero, with its own numbers in the text.
    const Quaternion zero{0, 0, 0, 0}, tiny{0, 0, 0, 5e-7f}, nanQ{kNaN, 0, 0, 1}, infQ{0, 0, kInf, 1};
    // There is no tolerance around zero: a stiffness of -1e-30 is refused, while 1e-45f, which
    // rounds to the smallest positive float, is accepted. Negative zero passes for damping because
    // it isn't less than zero, but it is refused for saturation because it equals zero.
    const MessageCase cases[] = {
        {"stiffness -1e-30", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetStiffness(-1e-30f, e); },
         "Stiffness must be non-negative and finite."},
        {"stiffness inf", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetStiffness(kInf, e); },
         "Stiffness must be non-negative and finite."},
        {"stiffness NaN", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetStiffness(kNaN, e); },
         "Stiffness must be non-negative and finite."},
        {"damping -1", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetDamping(-1, e); },
         "Damping must be non-negative and finite."},
        {"damping -inf", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetDamping(-kInf, e); },
         "Damping must be non-negative and finite."},
        {"saturation NaN", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetSaturation(kNaN, e); },
         "Saturation must be finite."},
        {"saturation inf", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetSaturation(kInf, e); },
         "Saturation must be finite."},
        {"saturation 0", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetSaturation(0, e); },
         "Saturation must not be zero. Use any negative value to disable saturation or a positive value to enable "
         "it."},
        {"saturation -0", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetSaturation(-0.0f, e); },
         "Saturation must not be zero. Use any negative value to disable saturation or a positive value to enable "
         "it."},
        {"force before registering", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.GetConstraintForce(e); },
         "If you registered for the query, then the results should be available after the next simulation step."},
        {"position NaN", Kind::RigidPivotPosition,
         [](Constraint& c, Error& e) { c.SetTargetPosition({0, kNaN, 0}, e); }, "Target position must be finite."},
        {"position on a DoF target", Kind::ArticulatedSingleDofTarget,
         [](Constraint& c, Error& e) { c.SetTargetPosition({0, 0, 0}, e); }, "Constraint type has no position "
                                                                             "target: this constraint is of "
                                                                             "kind ArticulatedSingleDofTarget."},
        {"position on a rotation target", Kind::RigidPivotRotation,
         [](Constraint& c, Error& e) { c.SetTargetPosition({0, 0, 0}, e); }, "Constraint type has no position "
                                                                             "target: this constraint is of "
                                                                             "kind RigidPivotRotation."},
        {"rotation NaN", Kind::RigidPivotRotation, [=](Constraint& c, Error& e) { c.SetTargetRotation(nanQ, e); },
         "Target quaternion must be finite."},
        {"rotation inf", Kind::RigidPivotRotation, [=](Constraint& c, Error& e) { c.SetTargetRotation(infQ, e); },
         "Target quaternion must be finite."},
        {"rotation zero", Kind::RigidPivotRotation, [=](Constraint& c, Error& e) { c.SetTargetRotation(zero, e); },
         "Target quaternion must be non-zero. The quaternion (0, 0, 0, 0) is 0 long, at most 1e-06: too short "
         "to normalize."},
        {"rotation 5e-7", Kind::RigidPivotRotation, [=](Constraint& c, Error& e) { c.SetTargetRotation(tiny, e); },
         "Target quaternion must be non-zero. The quaternion (0, 0, 0, 5e-07) is 5e-07 long, at most 1e-06: "
         "too short to normalize."},
        {"rotation on a position target", Kind::RigidPivotPosition,
         [](Constraint& c, Error& e) { c.SetTargetRotation({0, 0, 0, 1}, e); },
         "Constraint type has no rotation target: this constraint is of kind RigidPivotPosition."},
        {"DoF value inf", Kind::ArticulatedSingleDofTarget, [](Constraint& c, Error& e) { c.SetTargetDofValue(kInf, e); },
         "Target DoF value must be finite."},
        {"DoF value on a position target", Kind::RigidPivotPosition,
         [](Constraint& c, Error& e) { c.SetTargetDofValue(1, e); }, "Component component not found: this "
                                                                     "constraint is of kind "
                                                                     "RigidPivotPosition; the call needs an "
                                                                     "ArticulatedSingleDofTarget constraint."},
        {"DoF value on a rotation range", Kind::Articulated3dRotationRange,
         [](Constraint& c, Error& e) { c.SetTargetDofValue(1, e); }, "Component component not found: this "
                                                                     "constraint is of kind "
                                                                     "Articulated3dRotationRange; the call "
                                                                     "needs an ArticulatedSingleDofTarget "
                                                                     "constraint."},
        {"old target of a range", Kind::ArticulatedSingleDofRange, [](Constraint& c, Error& e) { c.UpdateOldTarget(e); },
         "Constraint type has no old target: this constraint is of kind ArticulatedSingleDofRange."},
        {"old target of a joint", Kind::RigidSphericalJoint, [](Constraint& c, Error& e) { c.UpdateOldTarget(e); },
         "Constraint type has no old target: this constraint is of kind RigidSphericalJoint."},
        {"reference rotation NaN", Kind::JointRotationTracking,
         [=](Constraint& c, Error& e) { c.SetReferenceRotations({0, 0, 0, 1}, nanQ, e); },
         "Reference rotations must be finite."},
        {"reference rotation A zero", Kind::JointRotationTracking,
         [=](Constraint& c, Error& e) { c.SetReferenceRotations(tiny, {0, 0, 0, 1}, e); },
         "Reference quaternions must be non-zero. The quaternion (0, 0, 0, 5e-07) is 5e-07 long, at most "
         "1e-06: too short to normalize."},
        {"reference rotation B zero", Kind::RodElementRotationToRigid,
         [=](Constraint& c, Error& e) { c.SetReferenceRotations({0, 0, 0, 1}, zero, e); },
         "Reference quaternions must be non-zero. The quaternion (0, 0, 0, 0) is 0 long, at most 1e-06: too "
         "short to normalize."},
        {"reference rotations of a pivot rotation", Kind::RigidPivotRotation,
         [](Constraint& c, Error& e) { c.SetReferenceRotations({0, 0, 0, 1}, {0, 0, 0, 1}, e); },
         "Constraint must have a relative rotation target: this constraint is of kind RigidPivotRotation; the "
         "call needs a JointRotationTracking or RodElementRotationToRigid constraint."},
        {"min values of a prismatic joint", Kind::RigidPrismaticJoint,
         [](Constraint& c, Error& e) { EXPECT_TRUE(c.GetMinValues(e).empty()); },
         "Constraint type does not support min values: this constraint is of kind RigidPrismaticJoint; the "
         "call needs an Articulated3dRotationRange, ArticulatedSingleDofRange or JointRotationRange constraint."},
        {"max values of a target", Kind::RigidPivotPosition,
         [](Constraint& c, Error& e) { EXPECT_TRUE(c.GetMaxValues(e).empty()); },
         "Constraint type does not support max values: this constraint is of kind RigidPivotPosition; the call "
         "needs an Articulated3dRotationRange, ArticulatedSingleDofRange or JointRotationRange constraint."},
        // accepted values
        {"stiffness subnormal", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetStiffness(1e-45f, e); },
         nullptr},
        {"damping -0", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetDamping(-0.0f, e); }, nullptr},
        {"saturation -1", Kind::RigidPivotPosition, [](Constraint& c, Error& e) { c.SetSaturation(-1, e); }, nullptr},
        {"DoF value", Kind::ArticulatedSingleDofTarget, [](Constraint& c, Error& e) { c.SetTargetDofValue(-3, e); },
         nullptr},
        {"old target of a transform", Kind::RigidPivotToRigidTarget,
         [](Constraint& c, Error& e) { c.UpdateOldTarget(e); }, nullptr},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Constraint* constraint = NewConstraint(c.kind);
        ASSERT_NE(constraint, nullptr);
        Error error;
        c.call(*constraint, error);
        if (c.message == nullptr) {
            EXPECT_TRUE(error.IsOK()) << error.message;
        } else {
            EXPECT_STREQ(error.message, c.message);
        }
        // with an error already set, the call reports nothing new
        Error earlier;
        earlier.SetFirstError("earlier", __FILE__, __LINE__);
        // The call is repeated on the same constraint, so the rows that expect an empty view check
        // it both with a fresh error and with one already held.
        c.call(*constraint, earlier);
        EXPECT_STREQ(earlier.message, "earlier");
    }
}

// One table drives all three gains; `set` and `get` hide which gain a row is about. A refused
// value must leave the old one in place as well as report an error.
TEST_F(ConstraintInterfaceTest, GainsAreStoredOnlyWhenValidAndNoErrorIsHeld) {
    struct Case {
        const char* name;
        std::function<void(Constraint&, float, Error&)> set;
        std::function<float(const Constraint&)> get;
        // What a new constraint holds, checked first so that the table can't drift away from the
        // fixture.
        float before;
        float value;
        bool stored;
    };
    const auto setStiffness = [](Constraint& c, float v, Error& e) { c.SetStiffness(v, e); };
    const auto setDamping = [](Constraint& c, float v, Error& e) { c.SetDamping(v, e); };
    const auto setSaturation = [](Constraint& c, float v, Error& e) { c.SetSaturation(v, e); };
    const auto stiffness = [](const Constraint& c) { return c.GetStiffness(); };
    const auto damping = [](const Constraint& c) { return c.GetDamping(); };
    const auto saturation = [](const Constraint& c) { return c.GetSaturation(); };
    // A finite negative saturation is kept as given: -7 is read back as -7 and isn't turned into
    // -1.
    const Case cases[] = {
        {"stiffness -0", setStiffness, stiffness, 1e6f, -0.0f, true},
        {"stiffness -1e-30", setStiffness, stiffness, 1e6f, -1e-30f, false},
        {"stiffness 5", setStiffness, stiffness, 1e6f, 5, true},
        {"stiffness NaN", setStiffness, stiffness, 1e6f, kNaN, false},
        {"damping 0.5", setDamping, damping, 0, 0.5f, true},
        {"damping -2", setDamping, damping, 0, -2, false},
        {"saturation -1", setSaturation, saturation, -1, -1, true},
        {"saturation -7", setSaturation, saturation, -1, -7, true},
        {"saturation 0.001", setSaturation, saturation, -1, 0.001f, true},
        {"saturation 0", setSaturation, saturation, -1, 0, false},
        {"saturation -inf", setSaturation, saturation, -1, -kInf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Constraint* constraint = NewConstraint(Kind::RigidPivotPosition);
        ASSERT_EQ(c.get(*constraint), c.before);
        Error error;
        c.set(*constraint, c.value, error);
        EXPECT_EQ(error.IsOK(), c.stored);
        // A refused row expects the old value, so the comparison below never meets the NaN that
        // was passed in.
        const float expected = c.stored ? c.value : c.before;
        EXPECT_EQ(c.get(*constraint), expected);
        // -0.0 equals 0.0 in the check above, so the sign is compared as well: a stiffness of -0.0
        // is read back with its sign.
        EXPECT_EQ(std::signbit(c.get(*constraint)), std::signbit(expected));
        // a valid value is not stored while an earlier error is held
        Error earlier;
        earlier.SetFirstError("earlier", __FILE__, __LINE__);
        // 3 is valid for each of the three gains and is expected in no row, so reading it back
        // would mean that the held error was ignored.
        c.set(*constraint, 3, earlier);
        EXPECT_EQ(c.get(*constraint), expected);
    }
}

// Compares component by component. q and -q describe the same rotation but count as different
// here, so the expected value needs the sign that the code produces. A tolerance of 0 asks for
// equality.
void ExpectQuaternion(const Quaternion& actual, const Quaternion& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

// Each setter must change the current target and leave the one from the start of the stage as it
// was created. One error object serves all the valid calls, so it has to stay clear until the
// refused ones at the end.
TEST_F(ConstraintInterfaceTest, TargetSettersWriteOnlyTheCurrentTarget) {
    // a point target
    Constraint* pivot = NewConstraint(Kind::RigidPivotPosition);
    Error error;
    pivot->SetTargetPosition({-1, 0.5f, 9}, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(Component<Current<V3>>(pivot).value, (V3{-1, 0.5f, 9}));
    EXPECT_EQ(Component<Old<V3>>(pivot).value, kPointTarget);

    // a rotation target is normalized: (0, 0, 0, 2) becomes the identity
    Constraint* rotation = NewConstraint(Kind::RigidPivotRotation);
    rotation->SetTargetRotation({0, 0, 0, 2}, error);
    EXPECT_TRUE(error.IsOK());
    ExpectQuaternion(Component<Current<Quaternion>>(rotation).value, {0, 0, 0, 1}, 0);
    rotation->SetTargetRotation({3, 0, 4, 0}, error);
    // |q| = 5, divided by 5 + 2^-126: within a float rounding of (0.6, 0, 0.8, 0)
    ExpectQuaternion(Component<Current<Quaternion>>(rotation).value, {0.6f, 0, 0.8f, 0}, 1e-7f);
    EXPECT_EQ(Component<Old<Quaternion>>(rotation).value, kRotationTarget);

    // a DoF target
    Constraint* dof = NewConstraint(Kind::ArticulatedSingleDofTarget);
    dof->SetTargetDofValue(-3, error);
    EXPECT_EQ(Component<Current<float>>(dof).value, -3.0f);
    EXPECT_EQ(Component<Old<float>>(dof).value, kDofTarget);

    // a refused value changes nothing
    pivot->SetTargetPosition({kInf, 0, 0}, error);
    rotation->SetTargetRotation({0, 0, 0, 0}, error);
    EXPECT_EQ(Component<Current<V3>>(pivot).value, (V3{-1, 0.5f, 9}));
    ExpectQuaternion(Component<Current<Quaternion>>(rotation).value, {0.6f, 0, 0.8f, 0}, 1e-7f);
}

// This kind's target is a transform, so it takes both a position and a rotation, and each setter
// may write only its own half.
TEST_F(ConstraintInterfaceTest, PivotToTargetSettersTouchOnlyTheirHalfOfTheTransform) {
    Constraint* constraint = NewConstraint(Kind::RigidPivotToRigidTarget);
    Error error;
    constraint->SetTargetPosition({7, 8, 9}, error);
    EXPECT_TRUE(error.IsOK());
    // Bound by reference, so the checks after the next setter and after the update read the
    // component as it is then, not a copy from here.
    const TransformRT& target = Component<Current<TransformRT>>(constraint).value;
    EXPECT_EQ(target.translation, (V3{7, 8, 9}));
    EXPECT_EQ(target.rotation, kTransformTarget.rotation);

    constraint->SetTargetRotation({0, 0, 2, 0}, error);
    EXPECT_TRUE(error.IsOK());
    // (0, 0, 2, 0) is 2 long and normalizes to exactly (0, 0, 1, 0), so no tolerance is needed.
    ExpectQuaternion(target.rotation, {0, 0, 1, 0}, 0);
    EXPECT_EQ(target.translation, (V3{7, 8, 9}));
    EXPECT_EQ(Component<Old<TransformRT>>(constraint).value, kTransformTarget);

    // the old target catches up, rotation and translation
    constraint->UpdateOldTarget(error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(Component<Old<TransformRT>>(constraint).value, target);
}

TEST_F(ConstraintInterfaceTest, UpdateOldTargetCopiesTheCurrentTargetOfEachType) {
    // The kind with a transform target is left out: it accepts both a position and a rotation, so
    // the count of accepted calls below would be 2 instead of 1.
    for (Kind kind : {Kind::ArticulatedSingleDofTarget, Kind::RigidPivotPosition, Kind::DeformableNodePosition,
                      Kind::Articulated3dRotationTarget, Kind::JointRotationTracking, Kind::RigidPivotRotation,
                      Kind::RodElementRotationToRigid}) {
        SCOPED_TRACE(int(kind));
        Constraint* constraint = NewConstraint(kind);
        // each kind takes one of the three; the others report, each into its own record
        Error dof, position, rotation;
        // The values differ from those the constraint was created with; otherwise an update that
        // copied nothing would go unnoticed.
        constraint->SetTargetDofValue(5, dof);
        constraint->SetTargetPosition({-5, 6, 7}, position);
        constraint->SetTargetRotation({1, 1, 1, 1}, rotation);
        // Adding up the three results catches a kind that takes none of the setters as well as one
        // that takes two.
        EXPECT_EQ(int(dof.IsOK()) + int(position.IsOK()) + int(rotation.IsOK()), 1);
        Error update;
        constraint->UpdateOldTarget(update);
        EXPECT_TRUE(update.IsOK()) << update.message;
        const entt::entity e = EntityOf(constraint);
        // Just one of the three lookups finds a component, the one of the kind's own target type,
        // and the other two branches are skipped.
        if (auto* f = Registry().try_get<Current<float>>(e)) {
            EXPECT_EQ(Registry().get<Old<float>>(e).value, f->value);
        }
        if (auto* p = Registry().try_get<Current<V3>>(e)) {
            EXPECT_EQ(Registry().get<Old<V3>>(e).value, p->value);
        }
        if (auto* q = Registry().try_get<Current<Quaternion>>(e)) {
            EXPECT_EQ(Registry().get<Old<Quaternion>>(e).value, q->value);
            ExpectQuaternion(q->value, {0.5f, 0.5f, 0.5f, 0.5f}, 1e-7f);
        }
    }
}

TEST_F(ConstraintInterfaceTest, ReferenceRotationsSetTheRelativeRotationTarget) {
    // rotations about z by α and β: B relative to A is the rotation by β − α
    const auto aboutZ = [](float angle, float scale) {
        // A unit quaternion holds the sine and cosine of half the angle; `scale` then sets its
        // length.
        return Quaternion{0, 0, scale * std::sin(angle / 2), scale * std::cos(angle / 2)};
    };
    struct Case {
        Quaternion a, b, relative;
    };
    const Case cases[] = {
        {{0, 0, 0, 3}, {0, 0, 0, 3}, {0, 0, 0, 1}},
        {aboutZ(0.3f, 1), aboutZ(0.3f, 1), {0, 0, 0, 1}},
        {aboutZ(0.2f, 2), aboutZ(1.0f, 0.5f), aboutZ(0.8f, 1)},
        {aboutZ(1.5f, 1), {0, 0, 0, 1}, aboutZ(-1.5f, 1)},
    };
    for (Kind kind : {Kind::JointRotationTracking, Kind::RodElementRotationToRigid}) {
        for (const Case& c : cases) {
            Constraint* constraint = NewConstraint(kind);
            Error error;
            constraint->SetReferenceRotations(c.a, c.b, error);
            EXPECT_TRUE(error.IsOK()) << error.message;
            // a few float roundings in the normalizations and the product
            ExpectQuaternion(Component<Current<Quaternion>>(constraint).value, c.relative, 2e-7f);
            // The reference rotations feed the current target only; the old one keeps its created
            // value.
            EXPECT_EQ(Component<Old<Quaternion>>(constraint).value, kRotationTarget);
        }
    }
}

// The views aren't copies: writing through one changes the limits that the constraint stores. A
// single-DoF range gives views of one element, the two rotation ranges views of three.
TEST_F(ConstraintInterfaceTest, LimitViewsAddressTheStoredLimits) {
    struct Case {
        Kind kind;
        std::vector<float> min, max;
    };
    const Case cases[] = {
        {Kind::ArticulatedSingleDofRange, {-1}, {1}},
        {Kind::Articulated3dRotationRange, {-1, -2, -3}, {1, 2, 3}},
        {Kind::JointRotationRange, {-0.1f, -0.2f, -0.3f}, {0.1f, 0.2f, 0.3f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        Constraint* constraint = NewConstraint(c.kind);
        Error error;
        const Span<float> min = constraint->GetMinValues(error);
        const Span<float> max = constraint->GetMaxValues(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(std::vector<float>(min.begin(), min.end()), c.min);
        EXPECT_EQ(std::vector<float>(max.begin(), max.end()), c.max);
        // written through the views, read by the kind's data
        std::vector<float> expectedMin = c.min, expectedMax = c.max;
        // Each lower limit drops by 10, so -1 becomes -11, and the chained assignment records the
        // same number as expected.
        for (size_t i = 0; i < min.size(); ++i) min[i] = expectedMin[i] = c.min[i] - 10;
        // Only the last upper limit changes: {1, 2, 3} becomes {1, 2, 42}. If the two views were
        // mixed up or overlapped, the comparison with both stored lists would fail.
        max[max.size() - 1] = expectedMax.back() = 42;
        EXPECT_EQ(StoredLimits(Registry(), EntityOf(constraint), c.kind), (std::vector<std::vector<float>>{expectedMin, expectedMax}));
        // the same storage on every call
        EXPECT_EQ(constraint->GetMinValues(error).data(), min.data());
    }
}

// A caller may keep a view while other constraints of the kind come and go; it must neither move
// nor change its numbers while its own constraint exists.
TEST_F(ConstraintInterfaceTest, ALimitViewOutlivesTheDestructionOfOtherConstraintsOfItsKind) {
    for (Kind kind : {Kind::ArticulatedSingleDofRange, Kind::Articulated3dRotationRange, Kind::JointRotationRange}) {
        SCOPED_TRACE(int(kind));
        std::vector<Constraint*> constraints;
        // Offsets of 0, 100, 200 and 300 give each constraint limits of its own, so a view that
        // slid onto a neighbour would show the wrong numbers.
        for (int i = 0; i < 4; ++i) constraints.push_back(NewConstraint(kind, 100.0f * float(i)));
        // the last one's component is the one swap-and-pop removal would move into a freed slot
        Constraint* held = constraints.back();
        Error error;
        const Span<float> min = held->GetMinValues(error);
        const Span<float> max = held->GetMaxValues(error);
        const std::vector<float> minBefore(min.begin(), min.end()), maxBefore(max.begin(), max.end());
        for (int i = 0; i < 3; ++i) scene->DestroyConstraint(constraints[size_t(i)]);
        // more of the kind after the removals, into the slots the removals freed
        for (int i = 0; i < 3; ++i) NewConstraint(kind, 1000);
        EXPECT_EQ(std::vector<float>(min.begin(), min.end()), minBefore);
        EXPECT_EQ(std::vector<float>(max.begin(), max.end()), maxBefore);
        // Unchanged numbers could also come from a view of abandoned memory. A write that shows up
        // in a newly fetched view rules that out.
        min[0] = -77;
        EXPECT_EQ(held->GetMinValues(error)[0], -77.0f);
        EXPECT_EQ(held->GetMinValues(error).data(), min.data());
        EXPECT_EQ(held->GetMaxValues(error).data(), max.data());
        scene->DestroyConstraint(held);
    }
}

// No step runs here. The test itself puts numbers into the query's component, so what the getter
// returns can be traced to them.
TEST_F(ConstraintInterfaceTest, ConstraintForceIsTheQueryResultAndOutlivesOtherConstraints) {
    Constraint* first = NewConstraint(Kind::RigidSphericalJoint);
    Constraint* held = NewConstraint(Kind::RigidSphericalJoint);
    for (Constraint* c : {first, held}) {
        Error error;
        // A handle of 0 means that the registration failed.
        EXPECT_NE(c->RegisterQuery(QueryType::ConstraintForce, error), 0u);
        EXPECT_TRUE(error.IsOK()) << error.message;
        // registered, but no step has filled it yet
        EXPECT_TRUE(c->GetConstraintForce(error).empty());
        EXPECT_STREQ(error.message,
                     "If you registered for the query, then the results should be available after the next "
                     "simulation step.");
    }
    // what the step writes
    for (float v : {1.0f, 2.0f, 3.0f}) Component<CQueryConstraintForce>(held).force.emplace_back(v);
    Component<CQueryConstraintForce>(first).force.emplace_back(-1.0f);
    Error error;
    const Span<const float> force = held->GetConstraintForce(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(force.size(), 3u);
    // `first` was created earlier, so its removal can move the held constraint's component into
    // the freed slot. The view taken before must still show the same numbers at the same address.
    scene->DestroyConstraint(first);
    EXPECT_EQ(std::vector<float>(force.begin(), force.end()), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(held->GetConstraintForce(error).data(), force.data());
}

// Registering a type that this constraint doesn't support gives 0 and an error. For a supported
// one the result component exists from registration on, and cancelling the only registration
// removes it again.
TEST_F(ConstraintInterfaceTest, QueriesOnAConstraint) {
    Constraint* constraint = NewConstraint(Kind::RigidPivotPosition);
    EXPECT_TRUE(constraint->IsQuerySupported(QueryType::ConstraintForce));
    EXPECT_TRUE(constraint->IsQuerySupported(QueryType::SdfDistances));
    EXPECT_FALSE(constraint->IsQuerySupported(QueryType::NodePositions));
    Error error;
    EXPECT_EQ(constraint->RegisterQuery(QueryType::NodePositions, error), 0u);
    EXPECT_FALSE(error.IsOK());
    // The refusal stays in `error`, so that object can't serve a call that is expected to succeed.
    Error ok;
    const QueryHandle handle = constraint->RegisterQuery(QueryType::ConstraintForce, ok);
    EXPECT_EQ(GetQueryType(handle), QueryType::ConstraintForce);
    EXPECT_TRUE(Registry().all_of<CQueryConstraintForce>(EntityOf(constraint)));
    constraint->CancelQuery(handle);
    EXPECT_FALSE(Registry().all_of<CQueryConstraintForce>(EntityOf(constraint)));
}

TEST_F(ConstraintInterfaceTest, ActorsAndTheirDofs) {
    // Created first so that the joint's record has a slot in front of it, which is freed further
    // down.
    Constraint* other = NewConstraint(Kind::RigidSphericalJoint);
    Constraint* joint = NewConstraint(Kind::RigidSphericalJoint);
    ASSERT_EQ(joint->GetNumActors(), 2);
    const Span<const int> dofs = joint->GetActorDofs(1);
    // The leading 1 comes from `FillKind` and shows that the list belongs to the second actor.
    EXPECT_EQ(std::vector<int>(dofs.begin(), dofs.end()), (std::vector<int>{1, 3, 4, 5}));
    // the list stays where it is when the record moves into the slot of a destroyed constraint
    scene->DestroyConstraint(other);
    EXPECT_EQ(std::vector<int>(dofs.begin(), dofs.end()), (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(joint->GetActorDofs(1).data(), dofs.data());
    EXPECT_NE(joint->GetActor(0), nullptr);
    // The nearest indices outside on either side: with two actors the valid ones are 0 and 1.
    for (int index : {-1, 2}) {
        SCOPED_TRACE(index);
        // Both captures live for one index, so each pass has to produce its own two warnings, in
        // the order of the two calls.
        test::AssertCapture asserts;
        test::LogCapture log;
        EXPECT_TRUE(joint->GetActorDofs(index).empty());
        EXPECT_EQ(joint->GetActor(index), nullptr);
        // the caller's slip: a warning each, no failed check
        EXPECT_TRUE(asserts.Reports().empty());
        const std::string range =
            " actor index " + std::to_string(index) + " is outside 0..1 of this constraint's actors.\n";
        EXPECT_EQ(log.Texts(LogChannel::Warning),
                  (std::vector<std::string>{"Constraint::GetActorDofs:" + range, "Constraint::GetActor:" + range}));
    }
}

}  // namespace tavik::tavik_constraint_interface_test
