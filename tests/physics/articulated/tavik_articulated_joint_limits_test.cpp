// Joint limits of prismatic, revolute and spherical joints, lower only, upper only, both and
// neither: a load toward an open side moves the joint as free motion, one toward a limited side
// stops it past the limit by the penalty's sink, and the limits read back as given with open sides
// infinite, also through a scene description.
#include "support/context_fixtures.h"
#include "support/cube_mesh.h"
#include "support/scratch_dir.h"

#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/prefab_export.h>
#include <tavik/prefab_import.h>
#include <tavik/constraint.h>
#include <tavik/scene.h>
#include <tavik/state_enums.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_joint_limits_test {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kG = 9.81, kMass = 1, kSide = 0.1, kLever = 0.5;
// the rotor: a cube turning about its centre, so that no point of it is carried along a chord
constexpr double kRotorSide = 0.5, kTorque = 0.25;
constexpr double kH = 0.01;
// asymmetric ends, so that a limit read or applied on the wrong side shows
constexpr float kLower = -0.05f, kUpper = 0.08f;

// A one-link actor on joint `type`: a prismatic slider along y under gravity, or a rotor turning
// about z (a revolute joint, or a spherical one on its z component) without gravity, driven by a
// DoF torque. `push` +1 or -1 loads the joint toward its upper or lower side.
// The limits bound the joint's coordinate along y or about z.
struct Rig {
    Actor* actor = nullptr;
    int32_t dof = 0;     // the coordinate loaded
    double load = 0;     // N or N m along it
};

bool IsSlider(ArticulatedJointType type) { return type == ArticulatedJointType::Prismatic; }

// a cube of side s about its centre has m s^2 / 6 about any axis through it
double JointInertia(ArticulatedJointType type) { return IsSlider(type) ? kMass : kMass * kRotorSide * kRotorSide / 6; }

// The limit vector of bound `value` on the loaded coordinate, `open` elsewhere on a spherical joint.
NdArray<float, 3> LimitVector(ArticulatedJointType type, float value, float open) {
    if (type == ArticulatedJointType::Spherical) return {open, open, value};
    return IsSlider(type) ? NdArray<float, 3>{0, value, 0} : NdArray<float, 3>{0, 0, value};
}

Rig MakeRig(test::ContextOwner& owner, Scene& scene, ArticulatedJointType type, std::optional<float> lower,
            std::optional<float> upper, int push, float limitStiffness, float limitDamping) {
    Error error;
    const bool slider = IsSlider(type);
    scene.SetGravity({0, slider ? float(push * kG) : 0.0f, 0});
    ArticulatedLinkParams link;
    link.shape = test::CubeMesh(*owner.context, float(slider ? kSide : kRotorSide), error);
    link.mass = float(kMass);
    ArticulatedJointParams joint;
    joint.type = type;
    if (type != ArticulatedJointType::Spherical) joint.axis = slider ? NdArray<float, 3>{0, 1, 0} : NdArray<float, 3>{0, 0, 1};
    if (lower) joint.minLimit = LimitVector(type, *lower, -kInf);
    if (upper) joint.maxLimit = LimitVector(type, *upper, kInf);
    joint.limitStiffness = limitStiffness;
    joint.limitDamping = limitDamping;
    ArticulatedActorParams params;
    params.links.push_back(link);
    params.joints.push_back(joint);
    Rig rig;
    rig.actor = scene.CreateArticulatedActor(params, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    if (rig.actor == nullptr) return rig;
    rig.dof = type == ArticulatedJointType::Spherical ? 2 : 0;
    rig.load = push * (slider ? kMass * kG : kTorque);
    if (!slider) {
        const float torque = float(rig.load);
        rig.actor->SetExternalForcesOnDofs(Span<const int32_t>(&rig.dof, 1), Span<const float>(&torque, 1), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    return rig;
}

float Coordinate(const Rig& rig) {
    Error error;
    float q = 0;
    rig.actor->GetDofPositions(Span<const int32_t>(&rig.dof, 1), Span<float>(&q, 1), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return q;
}

struct LimitCase {
    const char* name;
    ArticulatedJointType type;
    std::optional<float> lower, upper;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class JointLimits : public testing::TestWithParam<LimitCase> {};

// The joint's limits as the shape tables and the per-DoF readback give them: given limits as given,
// open sides as infinities; a spherical joint's present limit keeps its open components as the
// largest finite float.
void ExpectLimitsAsGiven(const LimitCase& c, const Actor& actor, float stiffness) {
    const float big = std::numeric_limits<float>::max();
    const NdArray<float, 3> lower = c.lower ? LimitVector(c.type, *c.lower, -big) : LimitVector(c.type, -kInf, -kInf);
    const NdArray<float, 3> upper = c.upper ? LimitVector(c.type, *c.upper, big) : LimitVector(c.type, kInf, kInf);
    Error error;
    const ArticulatedShapeInfo info = actor.GetArticulatedShapeInfo(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(info.jointMinLimits.size(), 1u);
    const bool sphere = c.type == ArticulatedJointType::Spherical;
    for (size_t k = 0; k < 3; ++k) {
        // an absent limit of a one-value joint is infinite in every component
        EXPECT_EQ(info.jointMinLimits[0][k], c.lower || sphere ? lower[k] : -kInf) << k;
        EXPECT_EQ(info.jointMaxLimits[0][k], c.upper || sphere ? upper[k] : kInf) << k;
    }
    std::vector<NdArray<float, 2>> limits(size_t(actor.GetNumDofs()));
    actor.GetArticulatedJointLimits(Span<NdArray<float, 2>>(limits.data(), limits.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (size_t j = 0; j < limits.size(); ++j) {
        const size_t k = sphere ? j : size_t(IsSlider(c.type) ? 1 : 2);
        EXPECT_EQ(limits[j][0], lower[k]) << j;
        EXPECT_EQ(limits[j][1], upper[k]) << j;
    }
    const Span<Constraint* const> constraints = actor.GetArticulatedJointLimitConstraints(error);
    ASSERT_EQ(constraints.size(), c.lower || c.upper ? 1u : 0u);
    if (!constraints.empty()) {
        EXPECT_EQ(constraints[0]->GetStiffness(), stiffness);
    }
}

TEST_P(JointLimits, ReadBackAsGivenWithOpenSidesInfinite) {
    test::ContextOwner owner(0);
    Scene& scene = *owner.context->CreateScene("limits");
    const Rig rig = MakeRig(owner, scene, GetParam().type, GetParam().lower, GetParam().upper, 1, 300, 0);
    ASSERT_NE(rig.actor, nullptr);
    ExpectLimitsAsGiven(GetParam(), *rig.actor, 300);
}

// A scene description written and read back makes the same limits.
TEST_P(JointLimits, KeptThroughASceneDescription) {
    test::ContextOwner owner(0);
    Scene& scene = *owner.context->CreateScene("limits");
    ASSERT_NE(MakeRig(owner, scene, GetParam().type, GetParam().lower, GetParam().upper, 1, 300, 0).actor, nullptr);
    test::ScratchDir folder("joint_limits");
    Error error;
    prefab::ExportScene(&scene, "copy", folder.Path().string(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Scene* copy = owner.context->CreateScene("copy");
    const std::string dir = folder.File("copy");
    prefab::AddToScene(dir + "/copy.tavik_scene", dir, copy, prefab::PrefabParams(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Actor* actor = nullptr;
    copy->ForEachActor([&](Actor* a) {
        if (a->GetType() == ActorType::Articulated) actor = a;
    });
    ASSERT_NE(actor, nullptr);
    ExpectLimitsAsGiven(GetParam(), *actor, GetParam().lower || GetParam().upper ? 300 : 100);
}

// Toward an open side the coordinate follows backward Euler's exact sum for a constant
// acceleration a from rest, q_n = a h^2 n (n + 1) / 2 (= a t^2 / 2 + a h t / 2), for 0.5 s; toward
// a limit it follows the same sum until it reaches the limit and comes to rest where the penalty
// k (limit - q) balances the load: limit + load / k.
TEST_P(JointLimits, FreeOnAnOpenSideAndStoppedOnALimitedOne) {
    const LimitCase& c = GetParam();
    constexpr float k = 100;  // the default limitStiffness
    for (int push : {-1, 1}) {
        SCOPED_TRACE(push > 0 ? "pushed up" : "pushed down");
        test::ContextOwner owner(0);
        Scene& scene = *owner.context->CreateScene("limits");
        const std::optional<float> limit = push > 0 ? c.upper : c.lower;
        // the penalty spring critically damped, 2 sqrt(k I), so that the rest comes within seconds
        const float d = float(2 * std::sqrt(k * JointInertia(c.type)));
        const Rig rig = MakeRig(owner, scene, c.type, c.lower, c.upper, push, k, d);
        ASSERT_NE(rig.actor, nullptr);
        const double a = rig.load / JointInertia(c.type);
        const int freeSteps = 50, restSteps = 400;
        for (int n = 1; n <= freeSteps; ++n) {
            const double free = 0.5 * a * kH * kH * n * (n + 1);
            if (limit && std::fabs(free) >= std::fabs(*limit)) break;
            scene.Step(kH);
            // float coordinates and Newton's stop: a part in 1e4 and 1e-6 m or rad; a turning link
            // trails the angle's sum by a further 0.024 q^2 of it (measured, 1.25e-4 at 0.072 rad,
            // the same for both joints that turn), allowed as 0.03 q^2
            const double turning = IsSlider(c.type) ? 0.0 : 0.03 * free * free;
            ASSERT_NEAR(Coordinate(rig), free, (1e-4 + turning) * std::fabs(free) + 1e-6) << "step " << n;
        }
        if (!limit) continue;
        for (int n = 0; n < restSteps; ++n) scene.Step(kH);
        const double sink = rig.load / k;
        // settled to a part in 1e3 of the sink; a missing or doubled sink breaks this
        EXPECT_NEAR(Coordinate(rig), *limit + sink, 1e-3 * std::fabs(sink));
    }
}

INSTANTIATE_TEST_SUITE_P(
    OneSidedTwoSidedAndNone, JointLimits,
    testing::Values(LimitCase{"PrismaticLowerOnly", ArticulatedJointType::Prismatic, kLower, std::nullopt},
                    LimitCase{"PrismaticUpperOnly", ArticulatedJointType::Prismatic, std::nullopt, kUpper},
                    LimitCase{"PrismaticBoth", ArticulatedJointType::Prismatic, kLower, kUpper},
                    LimitCase{"PrismaticNeither", ArticulatedJointType::Prismatic, std::nullopt, std::nullopt},
                    LimitCase{"RevoluteLowerOnly", ArticulatedJointType::Revolute, kLower, std::nullopt},
                    LimitCase{"RevoluteUpperOnly", ArticulatedJointType::Revolute, std::nullopt, kUpper},
                    LimitCase{"RevoluteBoth", ArticulatedJointType::Revolute, kLower, kUpper},
                    LimitCase{"RevoluteNeither", ArticulatedJointType::Revolute, std::nullopt, std::nullopt},
                    LimitCase{"SphericalLowerOnly", ArticulatedJointType::Spherical, kLower, std::nullopt},
                    LimitCase{"SphericalUpperOnly", ArticulatedJointType::Spherical, std::nullopt, kUpper},
                    LimitCase{"SphericalBoth", ArticulatedJointType::Spherical, kLower, kUpper},
                    LimitCase{"SphericalNeither", ArticulatedJointType::Spherical, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// A 1 kg arm of lever kLever on a revolute joint about z, level at its stop under gravity (-y),
// pressing m g L = 4.9 N m on it: on a lower stop at 0 with the arm along +x, on an upper stop at 0
// with it along -x. It rests where the penalty balances gravity's torque, k s = m g L cos s for the
// sink s, solved here by bisection in double precision.
struct StopCase {
    float stiffness;
    int side;  // -1 the lower stop, +1 the upper one
};

double ArmSink(double k) {
    double low = 0, high = 1;
    for (int i = 0; i < 100; ++i) {
        const double s = (low + high) / 2;
        (k * s < kMass * kG * kLever * std::cos(s) ? low : high) = s;
    }
    return (low + high) / 2;
}

void PrintTo(const StopCase& c, std::ostream* out) { *out << "k " << c.stiffness << (c.side < 0 ? ", lower" : ", upper"); }

class ArmOnItsStop : public testing::TestWithParam<StopCase> {};

TEST_P(ArmOnItsStop, SinksByTheTorqueOverTheStiffness) {
    const StopCase& c = GetParam();
    test::ContextOwner owner(0);
    Scene& scene = *owner.context->CreateScene("arm");
    scene.SetGravity({0, float(-kG), 0});
    Error error;
    ArticulatedLinkParams link;
    link.shape = test::CubeMesh(*owner.context, float(kSide), error);
    link.mass = float(kMass);
    link.parentJointFromLink.translation = {float(-c.side * kLever), 0, 0};
    ArticulatedJointParams joint;
    joint.type = ArticulatedJointType::Revolute;
    joint.axis = {0, 0, 1};
    (c.side < 0 ? joint.minLimit : joint.maxLimit) = NdArray<float, 3>{0, 0, 0};
    joint.limitStiffness = c.stiffness;
    joint.limitDamping = float(2 * std::sqrt(c.stiffness * kMass * (kSide * kSide / 6 + kLever * kLever)));
    ArticulatedActorParams params;
    params.links.push_back(link);
    params.joints.push_back(joint);
    Actor* arm = scene.CreateArticulatedActor(params, error);
    ASSERT_NE(arm, nullptr) << error.message;
    for (int n = 0; n < 300; ++n) scene.Step(kH);
    const double sink = c.side * Coordinate(Rig{arm, 0, 0});
    // settled and solved to a part in 1e3; the small-angle m g L / k differs by 1e-3 at k = 100
    EXPECT_NEAR(sink, ArmSink(c.stiffness), 1e-3 * ArmSink(c.stiffness));
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.6g", sink);
    RecordProperty("sink_rad", digits);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndStiff, ArmOnItsStop,
                         testing::Values(StopCase{100, -1}, StopCase{100, 1}, StopCase{1e4f, -1}, StopCase{1e4f, 1}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.side < 0 ? "Lower" : "Upper") +
                                    (info.param.stiffness > 100 ? "Stiff" : "Default");
                         });

}  // namespace tavik_articulated_joint_limits_test
}  // namespace tavik
