// Ranges and targets of constraints and articulated joints that would give a wrong answer,
// refused where they are given, and the values at their bounds accepted (the table's rule is
// `ExpectEachRefused`'s).
#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/constraint.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/misuse_chain.h>
#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace tavik::tavik_constraint_refusals_test {
namespace {

using test::Misuse;
using test::World;

// Ordered comparisons with NaN are false, so a plain "lower above upper" test would let it pass;
// that is why NaN has rows of its own beside the reversed ranges.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Stands for an open end: -inf as a lower bound or +inf as an upper bound leaves that side
// unlimited. The other two placements are the wrong-sided cases in the tables.
constexpr float kInf = std::numeric_limits<float>::infinity();

using MakeBetween = std::function<Constraint*(Scene&, ActorHandle, ActorHandle, Error&)>;

// `make` between the table's falling box and a second box beside it: made or refused as expected;
// what is made steps once and goes with the second box.
Misuse BetweenBoxes(const char* name, MakeBetween make, const char* message) {
    // `made` is worked out when the row is built, so a null message means "must be accepted" and a
    // text means "must be refused". `make` is captured by value because the row runs after this
    // function has returned.
    return {name,
            [make, made = message == nullptr](World& w, Error& error) {
                // Building the second box reports into its own Error, so a setup failure is never
                // taken for the refusal under test, which goes to `error`.
                Error setup;
                RigidActorParams params = World::BoxParams(*w.context, 0.2f, setup);
                params.worldFromLocal.translation = {0.5f, 0, 0};
                Actor* other = w.scene->CreateRigidActor(params, setup);
                // A failed ASSERT leaves only this lambda, so nothing after it runs on a null box.
                ASSERT_NE(other, nullptr) << setup.message;
                Constraint* constraint = make(*w.scene, w.box->GetHandle(), other->GetHandle(), error);
                // An EXPECT rather than an ASSERT, so that the clean-up below still runs when the
                // outcome is the wrong one.
                EXPECT_EQ(constraint != nullptr, made);
                if (constraint != nullptr) {
                    // One step puts an accepted constraint through the solver, so that a bound
                    // such as [0, 0] is used and not merely stored.
                    w.scene->Step(0.01);
                    // The constraint goes before the second box, one of the two actors whose
                    // handles it was offered.
                    w.scene->DestroyConstraint(constraint);
                }
                w.scene->DestroyActor(other->GetHandle());
            },
            message};
}

Misuse RotationRange(const char* name, NdArray<float, 2> x, NdArray<float, 2> z, const char* message) {
    // A row puts the range under test on one axis and gives the other a plain one, mostly [-1, 1],
    // so the refusal can only come from the axis the message names. Both ranges are captured by
    // value, since the constraint is made later, when the row runs.
    return BetweenBoxes(
        name,
        [x, z](Scene& scene, ActorHandle a, ActorHandle b, Error& error) {
            JointRotationRangeConstraintParams params;
            params.actorA = a;
            params.actorB = b;
            params.angleRangeX = x;
            params.angleRangeZ = z;
            return scene.CreateJointRotationRangeConstraint(params, error);
        },
        message);
}

// An absent limit is an open side, which the messages print as an infinity: no minimum with a NaN
// maximum is reported as [-inf, nan]. Passing kNaN or kInf gives a limit that is present and holds
// that value, which is not the same as std::nullopt.
Misuse Prismatic(const char* name, std::optional<float> min, std::optional<float> max, const char* message) {
    return BetweenBoxes(
        name,
        [min, max](Scene& scene, ActorHandle a, ActorHandle b, Error& error) {
            RigidPrismaticJointConstraintParams params;
            params.actorA = a;
            params.actorB = b;
            // The joint slides along x, the direction in which BetweenBoxes places the second box,
            // at x = 0.5.
            params.freeAxis = {1, 0, 0};
            params.min = min;
            params.max = max;
            return scene.CreateRigidPrismaticJointConstraint(params, error);
        },
        message);
}

// A null message marks a range that must be accepted; some texts are only a part of the full
// message. [-1, -inf] is also reversed, yet the open-end message is expected, so that check has to
// win over the order check. For [inf, inf] the order check would find nothing, as neither end is
// above the other. std::nextafter(1.0f, 2.0f) is 1 + 2^-23, about 1.00000012, so that range is
// reversed by the smallest step a float can show there.
std::vector<Misuse> RigidRanges() {
    return {
        RotationRange("a rotation range [1, -1]", {1, -1}, {-1, 1},
                      "JointRotationRangeConstraintParams::angleRangeX (rad) [1, -1] is not a range: the lower end is "
                      "above the upper. Nothing is created."),
        RotationRange("a NaN rotation range end", {-1, 1}, {kNaN, 1},
                      "JointRotationRangeConstraintParams::angleRangeZ (rad) [nan, 1] is not a range: an end is NaN."),
        RotationRange("a rotation range open on the wrong side", {-1, -kInf}, {-1, 1},
                      "angleRangeX (rad) [-1, -inf] is not a range: an open end is -inf below or +inf above."),
        RotationRange("an empty rotation range [0.5, 0.5]", {0.5f, 0.5f}, {-1, 1}, nullptr),
        // printed with the digits that tell the ends apart, not as [1, 1]
        RotationRange("a rotation range reversed by a float step", {std::nextafter(1.0f, 2.0f), 1}, {-1, 1},
                      "JointRotationRangeConstraintParams::angleRangeX (rad) [1.0000001, 1] is not a range: the lower "
                      "end is above the upper. Nothing is created."),
        RotationRange("a rotation range open below", {-1, 1}, {-kInf, 1}, nullptr),
        Prismatic("prismatic limits [1, -1] (kept message)", 1.0f, -1.0f, "Wrong limits for prismatic joint"),
        Prismatic("a NaN prismatic minimum", kNaN, 1.0f,
                  "RigidPrismaticJointConstraintParams [min, max] (m) [nan, 1] is not a range: an end is NaN."),
        Prismatic("a NaN prismatic maximum alone", std::nullopt, kNaN, "[-inf, nan] is not a range: an end is NaN."),
        Prismatic("a prismatic minimum of +inf", kInf, std::nullopt, "[inf, inf] is not a range: an open end"),
        Prismatic("prismatic limits [0, 0]", 0.0f, 0.0f, nullptr),
        BetweenBoxes(
            "a NaN pivot target transform",
            [](Scene& scene, ActorHandle a, ActorHandle, Error& error) {
                RigidPivotToRigidTargetConstraintParams params;
                // This kind ties one actor to a target in space, so the second handle is left
                // unnamed and the second box merely stands by.
                params.actor = a;
                // One bad component is enough: the rest of the transform keeps its defaults, so
                // the refusal is due to the rotation's w alone.
                params.targetTransform.rotation.w = kNaN;
                return scene.CreateRigidPivotToRigidTargetConstraint(params, error);
            },
            "Target transform values must be finite."),
    };
}

using Use = std::function<void(Scene&, Actor&, Error&)>;

// The chain (joint 1 spherical) after `edit`, made or refused as expected; `use` runs on it when made (a `message`
// is then its refusal), and what is made steps once and is destroyed.
Misuse OnChain(const char* name, std::function<void(ArticulatedActorParams&)> edit, const char* message,
               Use use = {}) {
    // `made` covers three cases. With no message the chain must be made; with a message and no
    // `use` the chain itself must be refused; with a message and a `use` the chain must still be
    // made, because the text is then the refusal of what `use` does.
    return {name,
            [edit, use, made = message == nullptr || use](World& w, Error& error) {
                ArticulatedActorParams params = test::HangingChain(w, ArticulatedJointType::Spherical);
                // Called without a test for emptiness, and an empty std::function throws when
                // called, so rows that change nothing pass a lambda with an empty body.
                edit(params);
                // The chain's creation and `use` share `error`, so the row's message can come from
                // either stage.
                Actor* chain = w.scene->CreateArticulatedActor(params, error);
                EXPECT_EQ(chain != nullptr, made);
                // The normal way out for a row whose chain is refused: there is nothing to step or
                // destroy.
                if (chain == nullptr) return;
                // `use` defaults to an empty function, hence the test before the call.
                if (use) use(*w.scene, *chain, error);
                // The helpers in this file that build a `use` destroy their constraint before
                // returning, so this step runs on the chain and its joint limits alone.
                w.scene->Step(0.01);
                w.scene->DestroyActor(chain->GetHandle());
            },
            message};
}

// Limits are triples, one value per axis. The rows for the revolute joint 0 put its angle in the
// third component, as in {0, 0, 1}, while the spherical joint 1 uses all three. std::nullopt
// leaves that limit unset.
Misuse JointLimits(const char* name, int joint, std::optional<NdArray<float, 3>> min,
                   std::optional<NdArray<float, 3>> max, const char* message) {
    // No `use` is passed, so a message here is the refusal of the chain's creation.
    return OnChain(
        name,
        [joint, min, max](ArticulatedActorParams& p) {
            // The index is not checked and must name a joint of the chain; the rows pass 0 or 1.
            p.joints[size_t(joint)].minLimit = min;
            p.joints[size_t(joint)].maxLimit = max;
        },
        message);
}

// Works on joint 0, the revolute one, because the range is a single pair of numbers. Nothing is
// asserted here: a refusal shows in `error` and as a null constraint.
Use SingleDofRange(float min, float max) {
    return [min, max](Scene& scene, Actor& chain, Error& error) {
        ArticulatedSingleDofRangeConstraintParams params;
        params.actor = chain.GetHandle();
        params.jointIndex = 0;
        params.minValue = min;
        params.maxValue = max;
        // An accepted constraint is destroyed at once, while the chain it refers to still exists;
        // OnChain destroys the chain afterwards.
        if (Constraint* c = scene.CreateArticulatedSingleDofRangeConstraint(params, error)) scene.DestroyConstraint(c);
    };
}

// Joint 1 is the spherical one, so it takes a range per axis. The axes are judged one by one: {-1,
// -1, 0.5} to {1, 1, -0.5} is in order on x and y and is refused for z, which the message names.
Use RotationRange3d(NdArray<float, 3> min, NdArray<float, 3> max) {
    return [min, max](Scene& scene, Actor& chain, Error& error) {
        Articulated3dRotationRangeConstraintParams params;
        params.actor = chain.GetHandle();
        params.jointIndex = 1;
        params.minValues = min;
        params.maxValues = max;
        if (Constraint* c = scene.CreateArticulated3dRotationRangeConstraint(params, error)) scene.DestroyConstraint(c);
    };
}

// The same numbers meet two rules. [1, -1] as joint limits is corrected and the chain is made,
// whereas [1, -1] as the range of a constraint is refused. The JointLimits rows are decided when
// the chain is created, the OnChain rows when the constraint is created on an unedited chain.
std::vector<Misuse> ArticulatedRanges() {
    const auto none = [](ArticulatedActorParams&) {};
    return {
        // reversed joint limits are exchanged and an infinite one opens its side (AutoCorrect)
        JointLimits("a revolute joint limited to [1, -1]", 0, NdArray<float, 3>{0, 0, 1}, NdArray<float, 3>{0, 0, -1},
                    nullptr),
        JointLimits("a revolute minimum of +inf", 0, NdArray<float, 3>{0, 0, kInf}, std::nullopt, nullptr),
        JointLimits("a NaN revolute limit", 0, NdArray<float, 3>{0, 0, kNaN}, std::nullopt,
                    "NaN value detected in joint limits."),
        JointLimits("a spherical limit reversed in y", 1, NdArray<float, 3>{-1, 1, -1}, NdArray<float, 3>{1, 0, 1},
                    nullptr),
        JointLimits("a revolute joint locked at [0.5, 0.5]", 0, NdArray<float, 3>{0, 0, 0.5f},
                    NdArray<float, 3>{0, 0, 0.5f}, nullptr),
        JointLimits("a revolute joint open above", 0, NdArray<float, 3>{0, 0, -1}, NdArray<float, 3>{0, 0, kInf},
                    nullptr),
        JointLimits("a spherical joint limited on x alone", 1, NdArray<float, 3>{-1, -kInf, -kInf},
                    NdArray<float, 3>{1, kInf, kInf}, nullptr),
        OnChain("a single-DoF range [1, -1]", none,
                "ArticulatedSingleDofRangeConstraintParams [minValue, maxValue] [1, -1] is not a range: the lower end "
                "is above the upper.",
                SingleDofRange(1, -1)),
        OnChain("a NaN single-DoF range end", none, "[nan, 1] is not a range: an end is NaN.", SingleDofRange(kNaN, 1)),
        OnChain("a single-DoF range open on both sides", none, nullptr, SingleDofRange(-kInf, kInf)),
        OnChain("a 3D rotation range reversed in z", none,
                "Articulated3dRotationRangeConstraintParams [minValues, maxValues] z (rad) [0.5, -0.5] is not a range",
                RotationRange3d({-1, -1, 0.5f}, {1, 1, -0.5f})),
        OnChain("a 3D rotation range with a NaN", none, "x (rad) [nan, 1] is not a range: an end is NaN.",
                RotationRange3d({kNaN, -1, -1}, {1, 1, 1})),
        OnChain("a 3D rotation range at zero width", none, nullptr, RotationRange3d({0, 0, 0}, {0, 0, 0})),
    };
}

// `call` on a 3D rotation target of the chain's spherical joint 1, made first.
Use OnRotationTarget(std::function<void(Constraint&, Error&)> call) {
    // The target is created with its default rotation, which must be accepted, before `call` gets
    // it.
    return [call](Scene& scene, Actor& chain, Error& error) {
        Articulated3dRotationTargetConstraintParams params;
        params.actor = chain.GetHandle();
        params.jointIndex = 1;
        // Kept apart from `error`, so that only what `call` reports is compared with the row's
        // message.
        Error setup;
        Constraint* target = scene.CreateArticulated3dRotationTargetConstraint(params, setup);
        // On failure only this lambda ends; OnChain still steps and destroys the chain.
        ASSERT_NE(target, nullptr) << setup.message;
        call(*target, error);
        scene.DestroyConstraint(target);
    };
}

// The quaternion rows sit on either side of the 1e-6 limit: a length of 1e-7 is at most 1e-6 and
// is refused, while 1e-5 is above it and is normalized. The other rows ask a 3D rotation target
// for something that belongs to another kind of object.
std::vector<Misuse> ConstraintCalls() {
    const auto none = [](ArticulatedActorParams&) {};
    return {
        OnChain("a DoF target value for a spherical joint's target (kept message)", none,
                "Component component not found: this constraint is of kind Articulated3dRotationTarget; the call needs "
                "an ArticulatedSingleDofTarget constraint.",
                OnRotationTarget([](Constraint& c, Error& error) { c.SetTargetDofValue(0.5f, error); })),
        OnChain("contact points asked of a constraint (kept message)", none,
                "Contact queries are only supported for actors with contact sample points. QueryType::ContactPoints "
                "was registered on a constraint (of kind Articulated3dRotationTarget), which answers "
                "QueryType::ConstraintForce.",
                OnRotationTarget([](Constraint& c, Error& error) {
                    // The returned handle is checked as well as the message: a refused
                    // registration has to give handle 0.
                    EXPECT_EQ(c.RegisterQuery(QueryType::ContactPoints, error), QueryHandle(0));
                })),
        OnChain("a target quaternion 1e-7 long (kept message)", none,
                "Target quaternion must be non-zero. The quaternion (0, 0, 0, 1e-07) is 1e-07 long, at most 1e-06: "
                "too short to normalize.",
                OnRotationTarget(
                    [](Constraint& c, Error& error) { c.SetTargetRotation({0, 0, 0, 1e-7f}, error); })),
        OnChain("a target quaternion 1e-5 long, normalized", none, nullptr,
                OnRotationTarget(
                    [](Constraint& c, Error& error) { c.SetTargetRotation({0, 1e-5f, 0, 0}, error); })),
        OnChain("a 3D rotation target made 1e-7 long (kept message)", none,
                "Target quaternion must be non-zero. The quaternion (1e-07, 0, 0, 0) is 1e-07 long",
                [](Scene& scene, Actor& chain, Error& error) {
                    Articulated3dRotationTargetConstraintParams params;
                    params.actor = chain.GetHandle();
                    params.jointIndex = 1;
                    // The length rule holds at creation too. OnRotationTarget can't serve here, as
                    // it asserts that the target is made, so this row creates its own and expects
                    // null.
                    params.target = {1e-7f, 0, 0, 0};
                    EXPECT_EQ(scene.CreateArticulated3dRotationTargetConstraint(params, error), nullptr);
                }),
    };
}

TEST(ConstraintRefusals, RangesOfRigidKinds) { test::ExpectEachRefused(RigidRanges()); }

TEST(ConstraintRefusals, ArticulatedJointLimitsAndRanges) { test::ExpectEachRefused(ArticulatedRanges()); }

TEST(ConstraintRefusals, CallsOnAConstraintOfAnotherKind) { test::ExpectEachRefused(ConstraintCalls()); }

}  // namespace
}  // namespace tavik::tavik_constraint_refusals_test
