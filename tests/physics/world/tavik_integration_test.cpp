#include <gtest/gtest.h>
#include <world/tavik_integration.h>

#include "support/assert_capture.h"
#include "support/counting_allocator.h"
#include "support/vectors.h"

#include <Eigen/Geometry>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tavik {
namespace tavik_integration_test {

using test::Values;
using integration::TimeTarget;
using integration::details::ApplyTimeIntegration;
using integration::details::ResizeIntegrationStages;
using integration::details::RunPreStep;
using Displacements = VectorComponent<float, DisplacementVectorMetadata<DisplacementLayer::Default>>;
using RowVector = TimeIntegratorState::RowVector;

constexpr float kPi = std::numbers::pi_v<float>;

RowVector Row(std::initializer_list<float> values) {
    RowVector v;
    v.Resize(int(values.size()));
    int i = 0;
    for (float x : values) v(i++) = x;
    return v;
}

Displacements Vec(std::initializer_list<float> values) { return {Values(values)}; }

std::vector<float> ToStd(const VectorXf& v) { return std::vector<float>(v.data(), v.data() + v.Rows()); }

// a state with the given history and stage weights
TimeIntegratorState State(int numSteps, std::initializer_list<float> stepWeights, int numStages,
                          std::initializer_list<float> stageStart, std::initializer_list<float> stepEnd) {
    TimeIntegratorState s;
    s.numSteps = numSteps;
    s.stepWeights = Row(stepWeights);
    s.numStages = numStages;
    s.stageStartWeights = Row(stageStart);
    s.stepEndWeights = Row(stepEnd);
    return s;
}

// ---- history ---------------------------------------------------------------------------------

// a value of each container kind that carries one number, so that histories read as lists
template <typename T>
T Marked(float mark);
template <>
Displacements Marked(float mark) {
    return Vec({mark, -mark, 2 * mark});
}
template <>
TransformRTContainer Marked(float mark) {
    TransformRTContainer c;
    c.value.translation = {mark, 0, 0};
    return c;
}
template <>
RodPoseContainer Marked(float mark) {
    RodPoseContainer c;
    c.value.displacements = Values({mark, 0, 0, 0, 1, 0, 0, 0});
    c.value.frameAxes.resize(2);
    c.value.frameAxes[1] = {0, mark, 0};
    return c;
}

float MarkOf(const Displacements& v) { return v.value(0); }
float MarkOf(const TransformRTContainer& c) { return c.value.translation[0]; }
float MarkOf(const RodPoseContainer& c) {
    EXPECT_EQ(c.value.frameAxes[1][1], c.value.displacements(0)) << "pose parts travel together";
    return c.value.displacements(0);
}

template <typename Values>
std::vector<float> Marks(const Values& values) {
    std::vector<float> marks;
    for (const auto& v : values) marks.push_back(MarkOf(v));
    return marks;
}

template <typename T>
class IntegrationHistory : public ::testing::Test {};
using HistoryContainers = ::testing::Types<Displacements, TransformRTContainer, RodPoseContainer>;
TYPED_TEST_SUITE(IntegrationHistory, HistoryContainers);

// history before the step, numSteps, the history after storing 9 as the newest value
TYPED_TEST(IntegrationHistory, ShiftKeepsTheNewestNumStepsValues) {
    struct Case {
        std::vector<float> before;
        int numSteps;
        std::vector<float> after;
    };
    const Case cases[] = {
        {{}, 1, {9}},        {{}, 2, {9}},           {{1}, 1, {9}},          {{1}, 2, {9, 1}},
        {{1}, 3, {9, 1}},    {{1, 2}, 1, {9}},       {{1, 2}, 2, {9, 1}},    {{1, 2}, 3, {9, 1, 2}},
        {{1, 2, 3}, 3, {9, 1, 2}}, {{1, 2, 3}, 1, {9}}, {{1, 2, 3}, 2, {9, 1}},
    };
    for (const Case& c : cases) {
        test::AssertCapture capture;
        IntegrationBundle<TypeParam> bundle;
        for (float mark : c.before) bundle.prevSteps.emplace_back(Marked<TypeParam>(mark));
        TimeIntegratorState state;
        state.numSteps = c.numSteps;
        RunPreStep<TypeParam>(state, Marked<TypeParam>(9), bundle);
        EXPECT_EQ(Marks(bundle.prevSteps), c.after) << c.before.size() << " values, numSteps " << c.numSteps;
        // one value short is the most a step may meet
        EXPECT_EQ(capture.Reports().empty(), int(c.before.size()) + 1 >= c.numSteps);
    }
}

TYPED_TEST(IntegrationHistory, StagesTakeTheMethodsCount) {
    IntegrationStepValues<TypeParam> step;
    TimeIntegratorState state;
    // a new actor: one copy of the previous value
    state.numStages = 1;
    ResizeIntegrationStages<TypeParam>(state, Marked<TypeParam>(5), step);
    EXPECT_EQ(Marks(step.stages), (std::vector<float>{5}));
    // growing keeps what is there and appends copies of the value
    step.stages[0] = Marked<TypeParam>(1);
    state.numStages = 3;
    ResizeIntegrationStages<TypeParam>(state, Marked<TypeParam>(7), step);
    EXPECT_EQ(Marks(step.stages), (std::vector<float>{1, 7, 7}));
    // shrinking drops from the back
    state.numStages = 1;
    ResizeIntegrationStages<TypeParam>(state, Marked<TypeParam>(8), step);
    EXPECT_EQ(Marks(step.stages), (std::vector<float>{1}));
}

TEST(IntegrationHistoryReport, TooShortAHistoryIsReportedAndStillShifted) {
    test::AssertCapture capture;
    IntegrationBundle<Displacements> bundle;
    bundle.prevSteps.emplace_back(Vec({1, 1, 1}));
    TimeIntegratorState state;
    state.numSteps = 3;
    RunPreStep<Displacements>(state, Vec({2, 2, 2}), bundle);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "isize(integration.prevSteps) + 1 >= intState.numSteps");
    EXPECT_EQ(capture.Reports()[0].message, "Insufficient previous steps for the time integrator.");
    EXPECT_EQ(Marks(bundle.prevSteps), (std::vector<float>{2, 1}));
}

// the newest value is copied into the storage it replaces: a full history shifts without allocation
TEST(IntegrationHistoryReport, FullVectorHistoryShiftsWithoutAllocation) {
    test::CountingAllocator allocator;
    {
        IntegrationBundle<Displacements> bundle;
        for (float mark : {1.0f, 2.0f, 3.0f}) {
            Displacements v{VectorXf(VectorXf(), &allocator)};
            v.value = Values({mark, 0, 0, 0});
            bundle.prevSteps.emplace_back(std::move(v));
        }
        TimeIntegratorState state;
        state.numSteps = 3;
        const Displacements newest = Vec({9, 0, 0, 0});
        allocator.ClearCalls();
        RunPreStep<Displacements>(state, newest, bundle);
        EXPECT_TRUE(allocator.Calls().empty());
        EXPECT_EQ(Marks(bundle.prevSteps), (std::vector<float>{9, 1, 2}));
        EXPECT_EQ(ToStd(bundle.prevSteps[0].value), (std::vector<float>{9, 0, 0, 0}));
    }
}

// ---- the three operations on vectors -------------------------------------------------------

using PreviousSlice = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, TimeStep::Previous>;

// the public step start takes the Previous slice of the container's own metadata only
static_assert(integration::TimeIntegrationCompatible<PreviousSlice, Displacements, Displacements>);
static_assert(!integration::TimeIntegrationCompatible<
              CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, TimeStep::Current>,
              Displacements, Displacements>);
static_assert(!integration::TimeIntegrationCompatible<
              CTimeSlice<float, VelocityVectorMetadata<DisplacementLayer::Default>, TimeStep::Previous>, Displacements,
              Displacements>);

TEST(IntegrationVectors, StepStartOfTheBdfsCombinesTheHistory) {
    struct Case {
        const char* name;
        TimeIntegratorState state;
        std::vector<float> history;  // x0 (the previous value) is stored by the step start
        float expected;              // for x0 = 1
    };
    // BDF2: 4/3 x0 - 1/3 x-1; BDF3: 18/11 x0 - 9/11 x-1 + 2/11 x-2; one step: x0
    const Case cases[] = {
        {"backward Euler", State(1, {1}, 1, {}, {1}), {}, 1.0f},
        {"BDF2", State(2, {4.0f / 3, -1.0f / 3}, 1, {}, {1}), {4}, 4.0f / 3 - 4.0f / 3},
        {"BDF3", State(3, {18.0f / 11, -9.0f / 11, 2.0f / 11}, 1, {}, {1}), {4, -2},
         18.0f / 11 - 36.0f / 11 - 4.0f / 11},
    };
    for (const Case& c : cases) {
        IntegrationBundle<Displacements> bundle;
        IntegrationStepValues<Displacements> step(3);
        for (float x : c.history) bundle.prevSteps.emplace_back(Vec({x, 2 * x, -x}));
        PreviousSlice previous;
        previous.value = Values({1, 2, -1});
        integration::ApplyTimeIntegrationStepStart(c.state, bundle, step, previous);
        // each entry is the same combination scaled by 1, 2 and -1; a few roundings of values near 4
        EXPECT_NEAR(step.stepStart.value(0), c.expected, 2e-6f) << c.name;
        EXPECT_NEAR(step.stepStart.value(1), 2 * c.expected, 4e-6f) << c.name;
        EXPECT_NEAR(step.stepStart.value(2), -c.expected, 2e-6f) << c.name;
        EXPECT_EQ(step.stages.size(), 1u) << c.name;
        EXPECT_EQ(bundle.prevSteps.size(), size_t(c.state.numSteps)) << c.name;
        EXPECT_EQ(bundle.prevSteps[0].value(0), 1.0f) << c.name;
    }
}

// a bundle made without a count still gets a step start of the previous value's length
TEST(IntegrationVectors, StepStartTakesThePreviousLength) {
    IntegrationBundle<Displacements> bundle;
    IntegrationStepValues<Displacements> step;
    PreviousSlice previous;
    previous.value = Values({3, 4, 5, 6, 7});
    integration::ApplyTimeIntegrationStepStart(State(1, {1}, 1, {}, {1}), bundle, step, previous);
    EXPECT_EQ(ToStd(step.stepStart.value), ToStd(previous.value));
}

TEST(IntegrationVectors, TargetsCopyOrCombine) {
    struct Case {
        const char* name;
        TimeIntegratorState state;
        std::vector<float> stageStart;  // of stepStart 1 and stages 3, 5
        std::vector<float> stepEnd;
    };
    const Case cases[] = {
        // one stage of weight 1: the stage start is the step start, the step end stage 0
        {"backward Euler", State(1, {1}, 1, {}, {1}), {1}, {3}},
        // the implicit midpoint: 2 Y0 - x0
        {"implicit midpoint", State(1, {1}, 1, {}, {2}), {1}, {5}},
        // two stages with stage-1 weight 1 + √2 and step end (0, 1)
        {"DIRK22 stage 1", State(1, {1}, 2, {2.41421356f}, {0, 1}), {1 + 2.41421356f * 2}, {5}},
        // SymplecticDIRK22 stage 1: weights (2) and (-2, 2)
        {"two midpoint halves", State(1, {1}, 2, {2}, {-2, 2}), {5}, {1 - 2 * 2 + 2 * 4}},
    };
    for (const Case& c : cases) {
        IntegrationStepValues<Displacements> step;
        step.stepStart = Vec({1});
        step.stages.emplace_back(Vec({3}));
        step.stages.emplace_back(Vec({5}));
        Displacements out = Vec({-7});
        ApplyTimeIntegration<TimeTarget::StageStart>(std::monostate{}, c.state, step, out);
        EXPECT_FLOAT_EQ(out.value(0), c.stageStart[0]) << c.name;
        ApplyTimeIntegration<TimeTarget::StepEnd>(std::monostate{}, c.state, step, out);
        EXPECT_FLOAT_EQ(out.value(0), c.stepEnd[0]) << c.name;
    }
}

// every length is combined in blocks of 8, 4 and 1 with the same fused update as a plain loop, and
// nothing past the result's length is written
TEST(IntegrationVectors, KernelMatchesAPlainLoopForEveryLength) {
    for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17, 29}) {
        std::vector<Displacements> entries(3);
        VectorXf base;
        base.Resize(n + 1);
        for (int i = 0; i <= n; ++i) {
            base(i) = std::sin(float(i));
            for (int j = 0; j < 3; ++j) {
                entries[size_t(j)].value.Resize(n + 1);
                entries[size_t(j)].value(i) = std::cos(float(i * 3 + j)) * float(j + 1);
            }
        }
        const RowVector w = Row({0.3f, -1.7f, 2.9f});
        VectorXf out;
        out.Resize(n + 1);
        out(n) = 42.0f;
        integration::details::AddWeightedDifferences<Displacements>(
            std::monostate{}, base, Span<const Displacements>(entries.data(), 3), w, {1, 3},
            integration::VectorXfView(out.data(), n));
        for (int i = 0; i < n; ++i) {
            float expected = base(i);
            for (int j = 1; j < 3; ++j) expected = std::fma(w(j), entries[size_t(j)].value(i) - base(i), expected);
            EXPECT_EQ(out(i), expected) << "n " << n << ", entry " << i;
        }
        EXPECT_EQ(out(n), 42.0f) << "n " << n;
    }
}

// ---- rigid velocities --------------------------------------------------------------------------

RigidBodyVelContainer Velocity(float base) {
    RigidBodyVelContainer v;
    v.value.vcom = Simd<float, 4>::Set(base, base + 1, base + 2, base + 3);
    v.value.omega = Simd<float, 4>::Set(base + 4, base + 5, base + 6, base + 7);
    v.value.vsym[0] = Simd<float, 4>::Set(base + 8, base + 9, base + 10, base + 11);
    v.value.vsym[1] = Simd<float, 4>::Set(base + 12, base + 13, base + 14, base + 15);
    v.value.isVSymDirty = true;
    return v;
}

std::vector<float> Floats(const RigidBodyVel& v) {
    std::vector<float> f;
    for (const Simd<float, 4>& s : {v.vcom, v.omega, v.vsym[0], v.vsym[1]})
        for (int i = 0; i < 4; ++i) f.push_back(s[i]);
    return f;
}

TEST(IntegrationRigidVelocities, AllSixteenFloatsCombineAndTheFormIsClean) {
    IntegrationStepValues<RigidBodyVelContainer> step;
    step.stepStart = Velocity(1);
    step.stages.emplace_back(Velocity(10));
    step.stages.emplace_back(Velocity(-20));
    RigidBodyVelContainer out;
    ApplyTimeIntegration<TimeTarget::StepEnd>(std::monostate{}, State(1, {1}, 2, {}, {0.5f, -2}), step, out);
    const std::vector<float> result = Floats(out.value);
    for (int i = 0; i < 16; ++i) {
        const float x = 1.0f + float(i);
        // stepStart + 0.5 (10 - 1) - 2 (-20 - 1), on integers: exact
        EXPECT_EQ(result[size_t(i)], x + 0.5f * 9 - 2.0f * -21) << i;
    }
    EXPECT_FALSE(out.value.isVSymDirty);
    // the copy paths copy the whole record, flag included
    ApplyTimeIntegration<TimeTarget::StepEnd>(std::monostate{}, State(1, {1}, 1, {}, {1}), step, out);
    EXPECT_EQ(Floats(out.value), Floats(Velocity(10).value));
    EXPECT_TRUE(out.value.isVSymDirty);
}

// ---- rigid transforms ----------------------------------------------------------------------------

Quaternion FromEigen(const Eigen::Quaternionf& q) { return {q.x(), q.y(), q.z(), q.w()}; }
Eigen::Quaternionf ToEigen(const Quaternion& q) { return {q.w, q.x, q.y, q.z}; }

TransformRTContainer Transform(const Eigen::Quaternionf& q, NdArray<float, 3> t) {
    TransformRTContainer c;
    c.value.rotation = FromEigen(q.normalized());
    c.value.translation = t;
    return c;
}

// the angle between two unit quaternions as rotations
float AngleBetween(const Quaternion& a, const Eigen::Quaternionf& b) { return ToEigen(a).angularDistance(b); }

TEST(IntegrationTransforms, RotationsCombineOnTheLeftInTheTangentSpace) {
    const Eigen::Quaternionf base(Eigen::AngleAxisf(0.8f, Eigen::Vector3f(1, 2, -1).normalized()));
    const Eigen::AngleAxisf d1(0.6f, Eigen::Vector3f(0, 0, 1));
    const Eigen::AngleAxisf d2(-0.4f, Eigen::Vector3f(1, 1, 0).normalized());
    // entries are world-frame rotations applied on the left of the base
    const std::vector<TransformRTContainer> entries = {Transform(Eigen::Quaternionf(d1) * base, {1, 2, 3}),
                                                       Transform(Eigen::Quaternionf(d2) * base, {-1, 0, 5})};
    const TransformRTContainer b = Transform(base, {0.5f, 0.5f, 0.5f});
    const RowVector w = Row({0.7f, -1.3f});
    TransformRTContainer out;
    integration::details::AddWeightedDifferences(std::monostate{}, b, Span<const TransformRTContainer>(entries), w,
                                                 {0, 2}, out);
    // oracle: exp(Σ wⱼ log dⱼ) on the left of the base
    const Eigen::Vector3f g = 0.7f * d1.angle() * d1.axis() - 1.3f * d2.angle() * d2.axis();
    const Eigen::Quaternionf expected = Eigen::Quaternionf(Eigen::AngleAxisf(g.norm(), g.normalized())) * base;
    // a handful of single-precision roundings on angles near 1
    EXPECT_LT(AngleBetween(out.value.rotation, expected), 2e-6f);
    EXPECT_NEAR(ToEigen(out.value.rotation).norm(), 1.0f, 1e-6f);
    const float tx[] = {0.5f + 0.7f * 0.5f - 1.3f * -1.5f, 0.5f + 0.7f * 1.5f - 1.3f * -0.5f,
                        0.5f + 0.7f * 2.5f - 1.3f * 4.5f};
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(out.value.translation[i], tx[i], 1e-6f) << i;
    // on the right of the base the result would differ: the composition order matters
    const Eigen::Quaternionf onTheRight = base * Eigen::Quaternionf(Eigen::AngleAxisf(g.norm(), g.normalized()));
    EXPECT_GT(AngleBetween(out.value.rotation, onTheRight), 0.1f);
}

TEST(IntegrationTransforms, ANegatedQuaternionIsTheSameRotation) {
    const Eigen::Quaternionf base(Eigen::AngleAxisf(2.0f, Eigen::Vector3f(0, 1, 0)));
    const std::vector<TransformRTContainer> entries = {Transform(Eigen::Quaternionf(Eigen::Vector4f(-base.coeffs())), {2, 0, 0})};
    TransformRTContainer out;
    integration::details::AddWeightedDifferences(std::monostate{}, Transform(base, {0, 0, 0}),
                                                 Span<const TransformRTContainer>(entries), Row({0.5f}), {0, 1}, out);
    EXPECT_LT(AngleBetween(out.value.rotation, base), 1e-6f);
    EXPECT_EQ(out.value.translation, (NdArray<float, 3>{1, 0, 0}));
}

// BDF2 step start of a rigid actor whose older rotation is the base turned by 90° about z
TEST(IntegrationTransforms, Bdf2StepStartExtrapolatesTheRotation) {
    const Eigen::Quaternionf x0(Eigen::AngleAxisf(0.5f, Eigen::Vector3f(1, 0, 0)));
    const Eigen::Quaternionf turn(Eigen::AngleAxisf(kPi / 2, Eigen::Vector3f(0, 0, 1)));
    IntegrationBundle<TransformRTContainer> bundle;
    IntegrationStepValues<TransformRTContainer> step;
    bundle.prevSteps.emplace_back(Transform(turn * x0, {3, 0, 0}));
    const TransformRTContainer previous = Transform(x0, {0, 0, 0});
    integration::details::ApplyTimeIntegrationStepStart<std::monostate, TransformRTContainer>(
        std::monostate{}, State(2, {1.33333337f, -0.333333343f}, 1, {}, {1}), bundle, step, previous);
    const Eigen::Quaternionf expected = Eigen::Quaternionf(Eigen::AngleAxisf(-kPi / 6, Eigen::Vector3f(0, 0, 1))) * x0;
    EXPECT_LT(AngleBetween(step.stepStart.value.rotation, expected), 2e-6f);
    EXPECT_NEAR(step.stepStart.value.translation[0], -1.0f, 1e-6f);
    EXPECT_EQ(Marks(bundle.prevSteps), (std::vector<float>{0, 3}));
}

TEST(IntegrationTransforms, ATinyIncrementUsesTheFirstOrderExponential) {
    const Eigen::Quaternionf base(Eigen::AngleAxisf(1.0f, Eigen::Vector3f(0, 0, 1)));
    // a rotation of 2e-6 rad about x; weight 1e-4 brings it below 1e-9 rad
    const Eigen::Quaternionf d(Eigen::AngleAxisf(2e-6f, Eigen::Vector3f(1, 0, 0)));
    const std::vector<TransformRTContainer> entries = {Transform(d * base, {0, 0, 0})};
    TransformRTContainer out;
    integration::details::AddWeightedDifferences(std::monostate{}, Transform(base, {0, 0, 0}),
                                                 Span<const TransformRTContainer>(entries), Row({1e-4f}), {0, 1}, out);
    EXPECT_LT(AngleBetween(out.value.rotation, base), 1e-6f);
    EXPECT_NEAR(ToEigen(out.value.rotation).norm(), 1.0f, 1e-7f);
}

// ---- articulated reduced poses -------------------------------------------------------------------

// Free, Revolute, Hard, Spherical and Prismatic joints: pose 7 + 1 + 0 + 4 + 1 = 13, DoFs 6 + 1 + 0 + 3 + 1 = 11
struct ArticulatedLayout {
    std::vector<ArticulatedJointType> types = {ArticulatedJointType::Free, ArticulatedJointType::Revolute,
                                               ArticulatedJointType::Hard, ArticulatedJointType::Spherical,
                                               ArticulatedJointType::Prismatic};
    std::vector<ArticulatedDofInfo> dofs = {{0, 3, 3}, {6, 0, 1}, {7, 0, 0}, {7, 0, 3}, {10, 1, 0}};
    std::vector<ArticulatedPoseInfo> poses = {{0, 3, 4}, {7, 0, 1}, {8, 0, 0}, {8, 0, 4}, {12, 1, 0}};

    integration::ArticulatedIntegrationMetadata Metadata() const { return {types, dofs, poses}; }
};

ArticulatedPose Pose(NdArray<float, 3> t, const Eigen::Quaternionf& q1, float angle, const Eigen::Quaternionf& q2,
                     float slide) {
    const Eigen::Quaternionf a = q1.normalized();
    const Eigen::Quaternionf b = q2.normalized();
    return {Values({t[0], t[1], t[2], a.x(), a.y(), a.z(), a.w(), angle, b.x(), b.y(), b.z(), b.w(), slide})};
}

Eigen::Quaternionf QuaternionAt(const ArticulatedPose& p, int offset) {
    return {p.value(offset + 3), p.value(offset), p.value(offset + 1), p.value(offset + 2)};
}

TEST(IntegrationArticulated, JointsCombineOnTheirOwnGroups) {
    const ArticulatedLayout layout;
    const Eigen::Quaternionf r1(Eigen::AngleAxisf(0.3f, Eigen::Vector3f(0, 1, 0)));
    const Eigen::Quaternionf r2(Eigen::AngleAxisf(1.1f, Eigen::Vector3f(1, 0, 1).normalized()));
    const Eigen::AngleAxisf d1(0.5f, Eigen::Vector3f(1, 0, 0));
    const Eigen::AngleAxisf d2(-0.9f, Eigen::Vector3f(0, 1, 1).normalized());
    const ArticulatedPose base = Pose({1, 2, 3}, r1, 0.25f, r2, -1);
    const std::vector<ArticulatedPose> entries = {
        Pose({2, 2, 3}, Eigen::Quaternionf(d1) * r1, 0.75f, Eigen::Quaternionf(d2) * r2, 1),
        Pose({1, 0, 3}, Eigen::Quaternionf(d2) * r1, -0.25f, Eigen::Quaternionf(d1) * r2, 0)};
    const RowVector w = Row({0.5f, 2});
    ArticulatedPose out;
    integration::details::AddWeightedDifferences(layout.Metadata(), base, Span<const ArticulatedPose>(entries), w,
                                                 {0, 2}, out);
    ASSERT_EQ(out.value.Rows(), 13);
    // linear and one-value entries: base + Σ w (entry - base)
    EXPECT_NEAR(out.value(0), 1 + 0.5f * 1, 1e-6f);
    EXPECT_NEAR(out.value(1), 2 + 2.0f * -2, 1e-6f);
    EXPECT_NEAR(out.value(7), 0.25f + 0.5f * 0.5f + 2.0f * -0.5f, 1e-6f);
    EXPECT_NEAR(out.value(12), -1 + 0.5f * 2 + 2.0f * 1, 1e-6f);
    // quaternions: exp(Σ w log d) on the left, unit length
    const auto expected = [&](const Eigen::AngleAxisf& a, const Eigen::AngleAxisf& b, const Eigen::Quaternionf& r) {
        const Eigen::Vector3f g = 0.5f * a.angle() * a.axis() + 2.0f * b.angle() * b.axis();
        return Eigen::Quaternionf(Eigen::AngleAxisf(g.norm(), g.normalized())) * r;
    };
    EXPECT_LT(QuaternionAt(out, 3).angularDistance(expected(d1, d2, r1)), 3e-6f);
    EXPECT_LT(QuaternionAt(out, 8).angularDistance(expected(d2, d1, r2)), 3e-6f);
    EXPECT_NEAR(QuaternionAt(out, 3).norm(), 1.0f, 1e-6f);
    EXPECT_NEAR(QuaternionAt(out, 8).norm(), 1.0f, 1e-6f);
}


TEST(IntegrationArticulated, StageTargetsUseTheBodyLayout) {
    const ArticulatedLayout layout;
    const Eigen::Quaternionf r(Eigen::AngleAxisf(0.3f, Eigen::Vector3f(0, 1, 0)));
    const Eigen::AngleAxisf d(0.5f, Eigen::Vector3f(1, 0, 0));
    IntegrationStepValues<ArticulatedPose> step;
    step.stepStart = Pose({0, 0, 0}, r, 1, r, 2);
    step.stages.emplace_back(Pose({1, 0, 0}, Eigen::Quaternionf(d) * r, 2, r, 2));
    ArticulatedPose out;
    // the implicit midpoint's step end: 2 Y0 - x0 on the group
    ApplyTimeIntegration<TimeTarget::StepEnd>(layout.Metadata(), State(1, {1}, 1, {}, {2}), step, out);
    EXPECT_NEAR(out.value(0), 2.0f, 1e-6f);
    EXPECT_NEAR(out.value(7), 3.0f, 1e-6f);
    const Eigen::Quaternionf twice = Eigen::Quaternionf(Eigen::AngleAxisf(1.0f, Eigen::Vector3f(1, 0, 0))) * r;
    EXPECT_LT(QuaternionAt(out, 3).angularDistance(twice), 2e-6f);
    EXPECT_LT(QuaternionAt(out, 8).angularDistance(r), 1e-6f);
}

// ---- rod poses -----------------------------------------------------------------------------------

// a straight open rod of three nodes along x: two elements
struct StraightRod {
    std::vector<NdArray<float, 3>> rest = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};

    static RodPoseContainer Pose(std::vector<float> displacements, std::vector<NdArray<float, 3>> axes) {
        RodPoseContainer c;
        c.value.displacements.Resize(int(displacements.size()));
        for (size_t i = 0; i < displacements.size(); ++i) c.value.displacements(int(i)) = displacements[i];
        c.value.frameAxes.assign(axes.begin(), axes.end());
        return c;
    }
};

void ExpectAxis(const NdArray<float, 3>& actual, const Eigen::Vector3f& expected, float tolerance) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[int(i)], tolerance) << "component " << i;
}

TEST(IntegrationRodPoses, TwistTurnsTheAxisAboutTheTangentAndEntryAxesAreIgnored) {
    const StraightRod rod;
    const RodPoseContainer base = StraightRod::Pose(std::vector<float>(12, 0.0f), {{0, 1, 0}, {0, 0, 1}});
    // element 0 twists by π/2, element 1 keeps its tangent and twist; the entry's axes are garbage
    std::vector<float> u(12, 0.0f);
    u[3] = kPi / 2;
    const std::vector<RodPoseContainer> entries = {StraightRod::Pose(u, {{5, 5, 5}, {-3, 2, 1}})};
    RodPose out;
    integration::details::AddWeightedDifferences(rod.rest, base.value, Span<const RodPoseContainer>(entries),
                                                 Row({1}), {0, 1}, out);
    // right-handed quarter turn about x takes y to z
    ExpectAxis(out.frameAxes[0], {0, 0, 1}, 1e-6f);
    ExpectAxis(out.frameAxes[1], {0, 0, 1}, 0.0f);
    EXPECT_FLOAT_EQ(out.displacements(3), kPi / 2);
}

TEST(IntegrationRodPoses, AxesFollowTheTangentByParallelTransport) {
    const StraightRod rod;
    const RodPoseContainer base = StraightRod::Pose(std::vector<float>(12, 0.0f), {{0, 1, 0}, {0, 0.6f, 0.8f}});
    // node 1 moves up by 1: element 0 turns 45° toward y, element 1 45° toward -y; weight 0.5 gives
    // half of that displacement
    std::vector<float> u(12, 0.0f);
    u[5] = 2.0f;
    const std::vector<RodPoseContainer> entries = {StraightRod::Pose(u, {{0, 1, 0}, {0, 0, 1}})};
    RodPose out;
    integration::details::AddWeightedDifferences(rod.rest, base.value, Span<const RodPoseContainer>(entries),
                                                 Row({0.5f}), {0, 1}, out);
    // oracle: the shortest rotation from the old tangent to the new one
    const Eigen::Vector3f oldTangent(1, 0, 0);
    const Eigen::Vector3f t0 = Eigen::Vector3f(1, 1, 0).normalized();
    const Eigen::Vector3f t1 = Eigen::Vector3f(1, -1, 0).normalized();
    ExpectAxis(out.frameAxes[0], Eigen::Quaternionf::FromTwoVectors(oldTangent, t0) * Eigen::Vector3f(0, 1, 0), 1e-6f);
    ExpectAxis(out.frameAxes[1], Eigen::Quaternionf::FromTwoVectors(oldTangent, t1) * Eigen::Vector3f(0, 0.6f, 0.8f),
               1e-6f);
    // the transported axis stays perpendicular to the new tangent
    const NdArray<float, 3>& a = out.frameAxes[0];
    EXPECT_NEAR(a[0] * t0.x() + a[1] * t0.y() + a[2] * t0.z(), 0.0f, 1e-6f);
}


// the rod's own step: a one-step copy keeps the whole pose, and the stage targets go through the
// rod kernel with the rest positions
TEST(IntegrationRodPoses, StepOperationsOnTheRodBundle) {
    const StraightRod rod;
    IntegrationBundle<RodPoseContainer> bundle;
    IntegrationStepValues<RodPoseContainer> step;
    std::vector<float> u(12, 0.0f);
    u[7] = 0.5f;
    const RodPoseContainer previous = StraightRod::Pose(u, {{0, 1, 0}, {0, 0, 1}});
    integration::details::ApplyTimeIntegrationStepStart<integration::RodIntegrationMetadata, RodPoseContainer>(
        rod.rest, State(1, {1}, 2, {}, {}), bundle, step, previous);
    EXPECT_EQ(ToStd(step.stepStart.value.displacements), u);
    EXPECT_EQ(step.stepStart.value.frameAxes[1], (NdArray<float, 3>{0, 0, 1}));
    ASSERT_EQ(step.stages.size(), 2u);
    // stage 1 of two midpoint halves: stepStart + 2 (stage 0 - stepStart) twists element 1 by 2 x π/4
    step.stages[0].value.displacements(7) = 0.5f + kPi / 4;
    RodPoseContainer stageStart;
    ApplyTimeIntegration<TimeTarget::StageStart>(integration::RodIntegrationMetadata(rod.rest),
                                                 State(1, {1}, 2, {2}, {-2, 2}), step, stageStart);
    EXPECT_FLOAT_EQ(stageStart.value.displacements(7), 0.5f + kPi / 2);
    ExpectAxis(stageStart.value.frameAxes[0], {0, 1, 0}, 0.0f);
    ExpectAxis(stageStart.value.frameAxes[1], {0, -1, 0}, 1e-6f);
}

// ---- registry operations -------------------------------------------------------------------------

// The registry calls the operations use: components of one entity looked up by type, and the
// registry context's scene time.
class FakeRegistry {
public:
    static constexpr int kEntity = 7;

    template <typename C>
    void Add(C& component) {
        _components[std::type_index(typeid(C))] = &component;
    }
    template <typename C>
    C* try_get(int entity) {
        const auto it = _components.find(std::type_index(typeid(C)));
        return entity == kEntity && it != _components.end() ? static_cast<C*>(it->second) : nullptr;
    }

    struct Context {
        CSceneTime* time = nullptr;
        template <typename T>
        T* find() {
            return time;
        }
    };
    Context& ctx() { return _context; }

private:
    std::unordered_map<std::type_index, void*> _components;
    Context _context;
};

TEST(IntegrationRegistry, InvalidatingClearsEveryHistoryAndRelaxesTheBounds) {
    CIntegrationRigidStates states;
    CRigidPoseStep poseStep;
    CIntegrationRigidVels velocities;
    CIntegrationArticulatedJointVels jointVels;
    CIntegrationRodPoses rodPoses;
    CConservativeStepBounds bounds;
    bounds.needsNextStepRelaxation = false;
    states.prevSteps.emplace_back(Marked<TransformRTContainer>(1));
    poseStep.stages.emplace_back(Marked<TransformRTContainer>(2));
    poseStep.stepStart = Marked<TransformRTContainer>(3);
    velocities.prevSteps.emplace_back();
    jointVels.value.resize(2);
    for (auto& link : jointVels.value) link.prevSteps.emplace_back();
    rodPoses.prevSteps.emplace_back(Marked<RodPoseContainer>(4));
    const size_t capacity = states.prevSteps.capacity();

    FakeRegistry registry;
    registry.Add(states);
    registry.Add(poseStep);
    registry.Add(velocities);
    registry.Add(jointVels);
    registry.Add(rodPoses);
    registry.Add(bounds);
    // another entity is left alone
    InvalidateActorStepHistory(registry, FakeRegistry::kEntity + 1);
    EXPECT_EQ(states.prevSteps.size(), 1u);
    EXPECT_FALSE(bounds.needsNextStepRelaxation);

    InvalidateActorStepHistory(registry, FakeRegistry::kEntity);
    EXPECT_TRUE(states.prevSteps.empty());
    EXPECT_EQ(states.prevSteps.capacity(), capacity);
    EXPECT_TRUE(velocities.prevSteps.empty());
    for (auto& link : jointVels.value) EXPECT_TRUE(link.prevSteps.empty());
    EXPECT_TRUE(rodPoses.prevSteps.empty());
    EXPECT_TRUE(bounds.needsNextStepRelaxation);
    // the step start and the stages stay
    EXPECT_EQ(Marks(poseStep.stages), (std::vector<float>{2}));
    EXPECT_EQ(MarkOf(poseStep.stepStart), 3.0f);
}

TEST(IntegrationRegistry, AnEntityMissingSomeComponentsHasTheOthersHandled) {
    // bounds without any bundle: still relaxed
    CConservativeStepBounds bounds;
    bounds.needsNextStepRelaxation = false;
    FakeRegistry onlyBounds;
    onlyBounds.Add(bounds);
    InvalidateActorStepHistory(onlyBounds, FakeRegistry::kEntity);
    EXPECT_TRUE(bounds.needsNextStepRelaxation);
    // one bundle without bounds: still cleared
    CIntegrationRodPoses rodPoses;
    rodPoses.prevSteps.emplace_back(Marked<RodPoseContainer>(4));
    FakeRegistry onlyRodPoses;
    onlyRodPoses.Add(rodPoses);
    InvalidateActorStepHistory(onlyRodPoses, FakeRegistry::kEntity);
    EXPECT_TRUE(rodPoses.prevSteps.empty());
}


TEST(IntegrationRegistry, StageStateUsesTheSceneStepInSinglePrecision) {
    CTimeIntegratorState state;
    CSceneTime time;
    time._deltaSeconds = 0.01;
    FakeRegistry registry;
    registry.Add(state);
    registry.ctx().time = &time;
    const TimeIntegratorParams params = CreateTimeIntegratorParams(IntegrationMethod::BDF2);
    // the unlisted-component entity 3 is skipped
    const int actors[] = {3, FakeRegistry::kEntity};
    solver::SetTimeIntegratorState(registry, Span<const int>(actors), params, 0);
    EXPECT_EQ(state.stageStepSize, 0.00666666683f);
    EXPECT_EQ(state.numSteps, 2);
    // no actors: the scene time is not needed
    registry.ctx().time = nullptr;
    solver::SetTimeIntegratorState(registry, Span<const int>(), params, 0);
}

// ---- the schemes as a whole ------------------------------------------------------------------

using Velocities = VectorComponent<float, VelocityVectorMetadata<DisplacementLayer::Default>>;
template <typename T, TimeStep S>
using Slice = CTimeSlice<float, T, S>;

// x' = v, v' = -k x + g, or the first-order y' = -y in x alone; exact solutions for the checks
struct Problem {
    const char* name;
    bool firstOrder;
    float k, g, x0, v0;

    double X(double time) const {
        if (firstOrder) return x0 * std::exp(-time);
        if (k == 0) return x0 + v0 * time + 0.5 * g * time * time;
        return x0 * std::cos(time) + v0 * std::sin(time);  // k = 1, g = 0
    }
    double V(double time) const {
        if (firstOrder) return -x0 * std::exp(-time);
        if (k == 0) return v0 + g * time;
        return -x0 * std::sin(time) + v0 * std::cos(time);
    }
    // the implicit stage: Y = z + h f(Y), solved in closed form
    void SolveStage(float h, float zx, float zv, float& yx, float& yv) const {
        if (firstOrder) {
            yx = zx / (1 + h);
            yv = -yx;
            return;
        }
        yv = (zv + h * (g - k * zx)) / (1 + h * h * k);
        yx = zx + h * yv;
    }
};

// Integrates to `steps` x dt with the bundle operations as the actor kinds use them; multi-step
// methods start from an exact history. Returns the largest error of x at the step ends.
double IntegrationError(IntegrationMethod method, const Problem& p, float dt, int steps) {
    using DisplacementMeta = DisplacementVectorMetadata<DisplacementLayer::Default>;
    using VelocityMeta = VelocityVectorMetadata<DisplacementLayer::Default>;
    const TimeIntegratorParams params = CreateTimeIntegratorParams(method);
    IntegrationBundle<Displacements> xb;
    IntegrationBundle<Velocities> vb;
    IntegrationStepValues<Displacements> xStep(1);
    IntegrationStepValues<Velocities> vStep(1);
    for (int j = 1; j < params.numSteps; ++j) {
        xb.prevSteps.emplace_back(Vec({float(p.X(-j * double(dt)))}));
        vb.prevSteps.emplace_back(Velocities{Values({float(p.V(-j * double(dt)))})});
    }
    Slice<DisplacementMeta, TimeStep::Previous> xPrev;
    Slice<DisplacementMeta, TimeStep::StageStart> xStart;
    Slice<DisplacementMeta, TimeStep::Current> x;
    Slice<VelocityMeta, TimeStep::Previous> vPrev;
    Slice<VelocityMeta, TimeStep::StageStart> vStart;
    Slice<VelocityMeta, TimeStep::Current> v;
    for (auto* s : {&xPrev.value, &xStart.value, &x.value, &vPrev.value, &vStart.value, &v.value}) s->Resize(1);
    xPrev.value(0) = p.x0;
    vPrev.value(0) = p.v0;
    TimeIntegratorState state;
    double maxError = 0;
    for (int step = 0; step < steps; ++step) {
        for (int s = 0; s < params.numStages; ++s) {
            state.Set(params, s, dt);
            if (s == 0) {
                integration::ApplyTimeIntegrationStepStart(state, xb, xStep, xPrev);
                integration::ApplyTimeIntegrationStepStart(state, vb, vStep, vPrev);
            }
            ApplyTimeIntegration<TimeTarget::StageStart>(std::monostate{}, state, xStep, xStart);
            ApplyTimeIntegration<TimeTarget::StageStart>(std::monostate{}, state, vStep, vStart);
            float yx = 0, yv = 0;
            p.SolveStage(state.stageStepSize, xStart.value(0), vStart.value(0), yx, yv);
            xStep.stages[size_t(s)].value(0) = yx;
            vStep.stages[size_t(s)].value(0) = yv;
        }
        ApplyTimeIntegration<TimeTarget::StepEnd>(std::monostate{}, state, xStep, x);
        ApplyTimeIntegration<TimeTarget::StepEnd>(std::monostate{}, state, vStep, v);
        xPrev.value = x.value;
        vPrev.value = v.value;
        maxError = std::max(maxError, std::abs(double(x.value(0)) - p.X(double(dt) * (step + 1))));
    }
    return maxError;
}

struct OrderCase {
    IntegrationMethod method;
    int order;
};
const OrderCase kOrders[] = {
    {IntegrationMethod::BackwardEuler, 1}, {IntegrationMethod::BDF2, 2},   {IntegrationMethod::BDF3, 3},
    {IntegrationMethod::DIRK22, 2},        {IntegrationMethod::DIRK23, 3}, {IntegrationMethod::DIRK33, 3},
    {IntegrationMethod::SymplecticDIRK12, 2}, {IntegrationMethod::SymplecticDIRK22, 2},
};

// halving the step divides the error at a fixed time by about 2^order
TEST(IntegrationSchemes, EachMethodReachesItsOrder) {
    const Problem problems[] = {{"decay y' = -y", true, 0, 0, 1, 0}, {"oscillator x'' = -x", false, 1, 0, 1, 0.5f}};
    for (const Problem& p : problems) {
        for (const OrderCase& c : kOrders) {
            // dt 0.2 and 0.1 over 4 s: in the asymptotic range, and the errors (above 8e-6) stay far
            // above the float rounding of 40 steps
            const double coarse = IntegrationError(c.method, p, 0.2f, 20);
            const double fine = IntegrationError(c.method, p, 0.1f, 40);
            const double ratio = coarse / fine;
            const double expected = std::pow(2.0, c.order);
            EXPECT_GT(ratio, 0.8 * expected) << p.name << ", method " << int(c.method) << ": " << coarse << " / " << fine;
            EXPECT_LT(ratio, 1.25 * expected) << p.name << ", method " << int(c.method) << ": " << coarse << " / " << fine;
        }
    }
}

// a free fall under constant gravity: backward Euler is first order, every method of higher order
// follows the parabola up to float rounding
TEST(IntegrationSchemes, ConstantAccelerationFall) {
    const Problem fall = {"fall", false, 0, -9.8f, 2, 3};
    for (const OrderCase& c : kOrders) {
        const double coarse = IntegrationError(c.method, fall, 0.1f, 20);
        const double fine = IntegrationError(c.method, fall, 0.05f, 40);
        if (c.order == 1) {
            // the error is g t dt / 2: 0.98 at dt = 0.1, halved at 0.05
            EXPECT_NEAR(coarse, 0.98, 1e-3);
            EXPECT_NEAR(coarse / fine, 2.0, 1e-2);
        } else {
            // positions of about 10 after 40 steps of float arithmetic
            EXPECT_LT(fine, 2e-4) << int(c.method);
            EXPECT_LT(coarse, 2e-4) << int(c.method);
        }
    }
}

// a body spinning at a constant rate: every method follows exp(ω t) q0 exactly up to rounding,
// rotations being combined on the group
TEST(IntegrationSchemes, ConstantSpinStaysOnTheRotationGroup) {
    const Eigen::Vector3f omega(0.3f, -1.1f, 0.6f);
    const Eigen::Quaternionf q0(Eigen::AngleAxisf(0.4f, Eigen::Vector3f(1, 0, 0)));
    const float dt = 0.05f;
    const auto exact = [&](double time) {
        return Eigen::Quaternionf(Eigen::AngleAxisf(float(omega.norm() * time), omega.normalized())) * q0;
    };
    for (const OrderCase& c : kOrders) {
        const TimeIntegratorParams params = CreateTimeIntegratorParams(c.method);
        IntegrationBundle<TransformRTContainer> bundle;
        IntegrationStepValues<TransformRTContainer> poseStep;
        for (int j = 1; j < params.numSteps; ++j) bundle.prevSteps.emplace_back(Transform(exact(-j * double(dt)), {}));
        TransformRTContainer previous = Transform(q0, {});
        TransformRTContainer stageStart;
        TransformRTContainer current;
        TimeIntegratorState state;
        for (int step = 0; step < 40; ++step) {
            for (int s = 0; s < params.numStages; ++s) {
                state.Set(params, s, dt);
                if (s == 0)
                    integration::details::ApplyTimeIntegrationStepStart<std::monostate, TransformRTContainer>(
                        std::monostate{}, state, bundle, poseStep, previous);
                ApplyTimeIntegration<TimeTarget::StageStart>(std::monostate{}, state, poseStep, stageStart);
                // Y = exp(h ω) z
                const Eigen::Vector3f turn = state.stageStepSize * omega;
                poseStep.stages[size_t(s)].value.rotation = FromEigen(
                    Eigen::Quaternionf(Eigen::AngleAxisf(turn.norm(), turn.normalized())) * ToEigen(stageStart.value.rotation));
            }
            ApplyTimeIntegration<TimeTarget::StepEnd>(std::monostate{}, state, poseStep, current);
            previous = current;
        }
        // 2.6 rad after 40 steps of float rotations
        EXPECT_LT(AngleBetween(current.value.rotation, exact(40 * double(dt))), 2e-5f) << int(c.method);
    }
}

}  // namespace tavik_integration_test
}  // namespace tavik
