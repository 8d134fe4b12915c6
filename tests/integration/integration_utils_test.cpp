/*
 * Checks the coefficient tables of eight time integration methods and what is computed from them.
 * Building a method's parameters gives its step weights, stage matrix, solution weights and stage
 * times, along with the inverse matrix and step-end weights derived from these. A state is then
 * set from the parameters, a stage index and a step size. Table entries are compared exactly and
 * derived values within a tolerance. Unknown methods and stages are tested under an assert
 * capture, which collects the reports for comparison.
 */
#include <gtest/gtest.h>
#include <tavik_core/integration/integration_utils.h>

#include "support/assert_capture.h"

#include <Eigen/Dense>

#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace integration_utils_test {

using RowVector = TimeIntegratorParams::RowVector;

// Reads the row as one contiguous run of Cols() floats.
std::vector<float> ToStd(const RowVector& v) { return std::vector<float>(v.data(), v.data() + v.Cols()); }

// Goes through element access, so the result is row by row whatever the storage order: a 2x2
// matrix becomes (0,0), (0,1), (1,0), (1,1). The tables below are written in that order.
std::vector<float> ToStd(const TimeIntegratorParams::StageMatrix& m) {
    std::vector<float> values;
    for (int i = 0; i < m.Rows(); ++i)
        for (int j = 0; j < m.Cols(); ++j) values.push_back(m(i, j));
    return values;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance,
                const std::string& what) {
    // Guards the indexing of expected in the loop. A fatal failure leaves only this helper, and
    // the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " entry " << i;
}

const double kSqrt2 = std::sqrt(2.0);
const double kSqrt3 = std::sqrt(3.0);

// The method table as the single-precision constants it is made of, and the derived quantities as
// their closed forms (DIRK33 from the float table itself, by Eigen in double precision).
struct MethodCase {
    IntegrationMethod method;
    int numSteps;
    // One weight per previous step, numSteps in all, and each set sums to 1 up to rounding. BDF2
    // has 4/3 and -1/3, BDF3 has 18/11, -9/11 and 2/11.
    std::vector<float> stepWeights;
    // Scales the step size for the multi-step methods, 2/3 for BDF2 and 6/11 for BDF3, and is 1
    // for the others.
    float stepSizeFactor;
    int numStages;
    // The square stage matrix row by row, numStages * numStages entries. It is lower triangular
    // with one repeated diagonal value, so a stage depends only on itself and earlier stages.
    std::vector<float> stageWeights;
    std::vector<float> solutionWeights;
    // Fractions of the step, equal to the row sums of the stage matrix up to rounding. For DIRK23
    // the second is -0.577350259 + 0.788675129, about 0.2113249.
    std::vector<float> stageTimes;
};

// Nine significant digits are enough to name one float exactly, which the equality checks on the
// tables rely on. Shortening a constant could select a neighbouring float.
const float g2 = 0.292893231f;
const float r2 = 0.707106769f;
const float g3 = 0.788675129f;
const float g = 0.435866535f, p = 0.282066762f, q = 1.20849669f, r = -0.644363284f, t = 0.717933297f;

// In DIRK22 and DIRK33 the solution weights repeat the last row of the stage matrix, so the last
// stage is already the step end. In DIRK23 and SymplecticDIRK22 they differ from it, and the
// step-end weights mix both stages.
const MethodCase kMethods[] = {
    {IntegrationMethod::BackwardEuler, 1, {1}, 1, 1, {1}, {1}, {1}},
    {IntegrationMethod::BDF2, 2, {1.33333337f, -0.333333343f}, 0.666666687f, 1, {1}, {1}, {1}},
    {IntegrationMethod::BDF3, 3, {1.63636363f, -0.818181813f, 0.181818187f}, 0.545454562f, 1, {1}, {1}, {1}},
    {IntegrationMethod::DIRK22, 1, {1}, 1, 2, {g2, 0, r2, g2}, {r2, g2}, {g2, 1}},
    {IntegrationMethod::DIRK23, 1, {1}, 1, 2, {g3, 0, -0.577350259f, g3}, {0.5f, 0.5f}, {g3, 0.211324871f}},
    {IntegrationMethod::DIRK33, 1, {1}, 1, 3, {g, 0, 0, p, g, 0, q, r, g}, {q, r, g}, {g, t, 1}},
    {IntegrationMethod::SymplecticDIRK12, 1, {1}, 1, 1, {0.5f}, {1}, {0.5f}},
    {IntegrationMethod::SymplecticDIRK22, 1, {1}, 1, 2, {0.25f, 0, 0.5f, 0.25f}, {0.5f, 0.5f}, {0.25f, 0.75f}},
};

TEST(IntegrationMethods, StageCountsByMethod) {
    // Indexed by the numeric value of the method, so the order here is tied to the order of the
    // enum.
    const int expected[] = {1, 1, 1, 2, 2, 3, 1, 2};
    for (int m = 0; m < 8; ++m) EXPECT_EQ(GetNumIntegrationStages(IntegrationMethod(m)), expected[m]) << m;
}

TEST(IntegrationMethods, RecordsHoldTheTablesExactly) {
    for (const MethodCase& c : kMethods) {
        const TimeIntegratorParams params = CreateTimeIntegratorParams(c.method);
        SCOPED_TRACE(int(c.method));
        EXPECT_EQ(params.numSteps, c.numSteps);
        // Plain vector equality, with no tolerance: a change in the last bit of one entry fails
        // the test.
        EXPECT_EQ(ToStd(params.stepWeights), c.stepWeights);
        EXPECT_EQ(params.stepSizeFactor, c.stepSizeFactor);
        EXPECT_EQ(params.numStages, c.numStages);
        EXPECT_EQ(params.stageWeights.Rows(), c.numStages);
        EXPECT_EQ(ToStd(params.stageWeights), c.stageWeights);
        EXPECT_EQ(ToStd(params.solutionWeights), c.solutionWeights);
        EXPECT_EQ(ToStd(params.stageTimes), c.stageTimes);
    }
}

// the shared record of each method is the built one, entry for entry, and the same object on every
// call; an unknown method gets the empty record and the message
TEST(IntegrationMethods, SharedRecordsEqualTheBuiltOnes) {
    for (int m = 0; m < 8; ++m) {
        const TimeIntegratorParams built = CreateTimeIntegratorParams(IntegrationMethod(m));
        const TimeIntegratorParams& shared = GetTimeIntegratorParams(IntegrationMethod(m));
        SCOPED_TRACE(m);
        // Two calls must give the same address, not just equal content.
        EXPECT_EQ(&shared, &GetTimeIntegratorParams(IntegrationMethod(m)));
        EXPECT_EQ(shared.numSteps, built.numSteps);
        EXPECT_EQ(shared.stepSizeFactor, built.stepSizeFactor);
        EXPECT_EQ(shared.numStages, built.numStages);
        EXPECT_EQ(ToStd(shared.stepWeights), ToStd(built.stepWeights));
        EXPECT_EQ(ToStd(shared.stageWeights), ToStd(built.stageWeights));
        EXPECT_EQ(ToStd(shared.stageWeightsInverse), ToStd(built.stageWeightsInverse));
        EXPECT_EQ(ToStd(shared.solutionWeights), ToStd(built.solutionWeights));
        EXPECT_EQ(ToStd(shared.stepEndWeights), ToStd(built.stepEndWeights));
        EXPECT_EQ(ToStd(shared.stageTimes), ToStd(built.stageTimes));
    }
    // Created after the loop, so its reports come only from the unknown method below. The value 8
    // is the first one past the eight methods.
    test::AssertCapture capture;
    const TimeIntegratorParams& unknown = GetTimeIntegratorParams(IntegrationMethod(8));
    EXPECT_EQ(unknown.numStages, 0);
    EXPECT_EQ(unknown.stageWeights.Rows(), 0);
    const std::vector<test::AssertReport> reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Time integration method (8) not supported.");
}

// the DIRK33 constants are the method's own: p + γ is exactly t, and q + r + γ is 0.99999994
TEST(IntegrationMethods, Dirk33ConstantsAreNotRoundedClosedForms) {
    const TimeIntegratorParams params = CreateTimeIntegratorParams(IntegrationMethod::DIRK33);
    const auto& A = params.stageWeights;
    EXPECT_EQ(A(1, 0) + A(1, 1), params.stageTimes(1));
    // The parentheses fix the order of the float additions, since another order may round
    // differently. The result is the largest float below 1, while the table gives this stage the
    // time 1.
    EXPECT_EQ((A(2, 0) + A(2, 1)) + A(2, 2), 0.99999994f);
    // The closed form is about 0.28206674 and the table has 0.282066762, one float apart.
    // Computing the entry instead of storing it would therefore break the exact comparisons.
    EXPECT_NE(A(1, 0), float((1 - 0.4358665215) / 2));
}

// A⁻¹ and b A⁻¹ against their closed forms; DIRK33 against Eigen's inverse of the same float table
TEST(IntegrationMethods, DerivedInverseAndStepEndWeights) {
    struct Derived {
        IntegrationMethod method;
        std::vector<double> inverse;
        std::vector<double> stepEnd;
    };
    // For two stages with diagonal d and lower entry l, the inverse has 1/d on the diagonal and
    // -l/d² below it. SymplecticDIRK22 has d = 0.25 and l = 0.5, which gives 4 and -8. Its
    // step-end weights are then 0.5 * 4 + 0.5 * -8 = -2 and 0.5 * 4 = 2.
    const Derived cases[] = {
        {IntegrationMethod::BackwardEuler, {1}, {1}},
        {IntegrationMethod::BDF2, {1}, {1}},
        {IntegrationMethod::BDF3, {1}, {1}},
        {IntegrationMethod::DIRK22, {2 + kSqrt2, 0, -(4 + 3 * kSqrt2), 2 + kSqrt2}, {0, 1}},
        {IntegrationMethod::DIRK23, {3 - kSqrt3, 0, 0.9282032, 3 - kSqrt3}, {(3 * kSqrt3 - 3) / 2, (3 - kSqrt3) / 2}},
        {IntegrationMethod::SymplecticDIRK12, {2}, {2}},
        {IntegrationMethod::SymplecticDIRK22, {4, 0, -8, 4}, {-2, 2}},
    };
    for (const Derived& c : cases) {
        const TimeIntegratorParams params = CreateTimeIntegratorParams(c.method);
        const std::string name = std::to_string(int(c.method));
        // entries up to about 8.2 built from float constants: a few units of their last place
        ExpectNear(ToStd(params.stageWeightsInverse), c.inverse, 3e-6, "inverse of " + name);
        ExpectNear(ToStd(params.stepEndWeights), c.stepEnd, 3e-6, "step end of " + name);
    }
    const TimeIntegratorParams dirk33 = CreateTimeIntegratorParams(IntegrationMethod::DIRK33);
    // The float entries are widened without loss, so the reference is the inverse of the same
    // table, and its own double-precision rounding is far below the 1e-5 allowed.
    Eigen::Matrix3d A;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A(i, j) = dirk33.stageWeights(i, j);
    const Eigen::Matrix3d inverse = A.inverse();
    const Eigen::RowVector3d b(q, r, g);
    // Eigen stores by columns: the transpose's storage is the inverse row by row
    const Eigen::Matrix3d transposed = inverse.transpose();
    const std::vector<double> expected(transposed.data(), transposed.data() + 9);
    ExpectNear(ToStd(dirk33.stageWeightsInverse), expected, 1e-5, "DIRK33 inverse");
    // The corner entry depends on all the entries of the lower triangle: (p * r - q * g) / g³. A
    // fixed number checks it without Eigen.
    EXPECT_NEAR(dirk33.stageWeightsInverse(2, 0), -8.556128, 1e-5);
    const Eigen::RowVector3d stepEnd = b * inverse;
    ExpectNear(ToStd(dirk33.stepEndWeights), {stepEnd(0), stepEnd(1), stepEnd(2)}, 1e-5, "DIRK33 step end");
    // the last stage is the step end, up to rounding
    ExpectNear(ToStd(dirk33.stepEndWeights), {0, 0, 1}, 1e-5, "DIRK33 step end");
}

// the stage view at dt = 0.01 (0.00999999978 in single precision)
TEST(IntegrationMethods, StageStateAtOneHundredthOfASecond) {
    struct Stage {
        IntegrationMethod method;
        int stage;
        // The step size times stepSizeFactor times the diagonal entry of the stage. For BDF2 that
        // is 0.01 * 0.666666687 * 1.
        float stageStepSize;
        // One weight per earlier stage, so stage 0 has none. The weights are the stage's row left
        // of the diagonal times the inverse of the earlier stages' block. DIRK22 stage 1 gives
        // 0.707106769 / 0.292893231, about 2.41421 or 1 + √2.
        std::vector<double> stageStart;
    };
    const float dt = 0.01f;
    const Stage cases[] = {
        {IntegrationMethod::BackwardEuler, 0, dt, {}},
        {IntegrationMethod::BDF2, 0, 0.00666666683f, {}},
        {IntegrationMethod::BDF3, 0, dt * 0.545454562f, {}},
        {IntegrationMethod::DIRK22, 0, dt * g2, {}},
        {IntegrationMethod::DIRK22, 1, dt * g2, {1 + kSqrt2}},
        {IntegrationMethod::DIRK23, 1, dt * g3, {1 - kSqrt3}},
        {IntegrationMethod::DIRK33, 1, dt * g, {0.6471402}},
        {IntegrationMethod::DIRK33, 2, dt * g, {3.7293299, -1.4783500}},
        {IntegrationMethod::SymplecticDIRK12, 0, dt * 0.5f, {}},
        {IntegrationMethod::SymplecticDIRK22, 1, dt * 0.25f, {2}},
    };
    for (const Stage& c : cases) {
        const TimeIntegratorParams params = CreateTimeIntegratorParams(c.method);
        // A new state for each case, so nothing set by an earlier method can hide a value that Set
        // failed to write.
        TimeIntegratorState state;
        state.Set(params, c.stage, dt);
        const std::string name = std::to_string(int(c.method)) + " stage " + std::to_string(c.stage);
        EXPECT_EQ(state.stageStepSize, c.stageStepSize) << name;
        EXPECT_EQ(state.stageIndex, c.stage) << name;
        EXPECT_EQ(state.numSteps, params.numSteps) << name;
        EXPECT_EQ(state.numStages, params.numStages) << name;
        EXPECT_EQ(ToStd(state.stepWeights), ToStd(params.stepWeights)) << name;
        EXPECT_EQ(ToStd(state.stepEndWeights), ToStd(params.stepEndWeights)) << name;
        ExpectNear(ToStd(state.stageStartWeights), c.stageStart, 1e-5, name);
    }
}

// a stage of unchanged lengths reuses the state's storage
TEST(IntegrationMethods, StateVectorsKeepTheirStorage) {
    const TimeIntegratorParams params = CreateTimeIntegratorParams(IntegrationMethod::BDF3);
    TimeIntegratorState state;
    state.Set(params, 0, 0.01f);
    // Noted after the first Set, which gives the vectors their lengths; the second call uses the
    // same method and stage, so these lengths stay.
    const float* stepWeights = state.stepWeights.data();
    const float* stepEnd = state.stepEndWeights.data();
    state.Set(params, 0, 0.02f);
    EXPECT_EQ(state.stepWeights.data(), stepWeights);
    EXPECT_EQ(state.stepEndWeights.data(), stepEnd);
    // Shows that the second Set did its work: the step size follows the new 0.02 while the storage
    // stays.
    EXPECT_EQ(state.stageStepSize, 0.02f * 0.545454562f);
}

TEST(IntegrationMethods, UnknownMethodIsReportedAndGivesTheEmptyRecord) {
    test::AssertCapture capture;
    const TimeIntegratorParams params = CreateTimeIntegratorParams(IntegrationMethod(8));
    EXPECT_EQ(params.numSteps, 0);
    EXPECT_EQ(params.stepSizeFactor, 0.0f);
    EXPECT_EQ(params.numStages, 0);
    EXPECT_EQ(params.stepWeights.Cols(), 0);
    EXPECT_EQ(params.stageWeights.Rows(), 0);
    EXPECT_EQ(params.stageWeightsInverse.Rows(), 0);
    EXPECT_EQ(params.stepEndWeights.Cols(), 0);
    EXPECT_EQ(GetNumIntegrationStages(IntegrationMethod(8)), 0);
    // A negative value needs its own check, because a test against the upper end alone would let
    // it through.
    EXPECT_EQ(GetNumIntegrationStages(IntegrationMethod(-1)), 0);
    const std::vector<test::AssertReport> reports = capture.Reports();
    // Three failing calls, three reports, in call order: the builder first, then the two stage
    // counts. Adding a failing call above shifts the indices below.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].expression, "false");
    EXPECT_EQ(reports[0].message, "Time integration method (8) not supported.");
    EXPECT_EQ(reports[1].message, "Time integration method (8) not supported.");
    EXPECT_EQ(reports[2].message, "Time integration method (-1) not supported.");
}

// a stage outside the method is refused and leaves the state as it was
TEST(IntegrationMethods, StageOutsideTheMethodLeavesTheState) {
    test::AssertCapture capture;
    const TimeIntegratorParams params = CreateTimeIntegratorParams(IntegrationMethod::DIRK22);
    TimeIntegratorState state;
    // Stage 1 is the last valid one of the two-stage DIRK22, and stage 2 in the next call is the
    // first outside it.
    state.Set(params, 1, 0.01f);
    // The step size differs from the first call, so a write made before the refusal would show up
    // in stageStepSize.
    state.Set(params, 2, 0.5f);
    // Exactly one report also proves that the valid call before it raised none.
    EXPECT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(state.stageIndex, 1);
    EXPECT_EQ(state.stageStepSize, 0.01f * g2);
}

}  // namespace integration_utils_test
}  // namespace tavik
