// The method tables and the per-stage state derived from them.
#include <tavik_core/integration/integration_utils.h>

#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavik {

namespace {

using RowVector = TimeIntegratorParams::RowVector;
using StageMatrix = TimeIntegratorParams::StageMatrix;

// `to` takes `from` unless it already holds the same bits: the state an actor sets for the same
// stage of the same method step after step keeps its vectors, for a comparison of a few values.
void AssignUnlessSame(RowVector& to, const RowVector& from) {
    const int n = from.Size();
    if (to.Rows() != from.Rows() || to.Cols() != from.Cols()) {
        to = from;
        return;
    }
    // entry by entry: the few weights of a method cost less than a call to memcmp
    for (int i = 0; i < n; ++i) {
        if (std::bit_cast<std::uint32_t>(to.data()[i]) != std::bit_cast<std::uint32_t>(from.data()[i])) {
            to = from;
            return;
        }
    }
}

// One row of the method table, matrices row by row. The single-precision constants are the
// method's own: the DIRK33 entries p, r and t are not the roundings of their closed forms.
struct MethodRow {
    int numSteps;
    std::array<float, 3> stepWeights;
    float stepSizeFactor;
    int numStages;
    std::array<float, 9> stageWeights;
    std::array<float, 3> solutionWeights;
    std::array<float, 3> stageTimes;
};

// γ₂ = 1 - 1/√2, γ₃ = (3 + √3)/6; the DIRK33 diagonal γ with its p, q, r and t
constexpr float kGamma2 = 0.292893231f;
constexpr float kInvSqrt2 = 0.707106769f;
constexpr float kGamma3 = 0.788675129f;
constexpr float kGamma = 0.435866535f;
constexpr float kP = 0.282066762f;
constexpr float kQ = 1.20849669f;
constexpr float kR = -0.644363284f;
constexpr float kT = 0.717933297f;

constexpr auto kMethods = std::to_array<MethodRow>({
    // BackwardEuler
    {1, {1}, 1.0f, 1, {1}, {1}, {1}},
    // BDF2: 4/3, -1/3 and 2/3
    {2, {1.33333337f, -0.333333343f}, 0.666666687f, 1, {1}, {1}, {1}},
    // BDF3: 18/11, -9/11, 2/11 and 6/11
    {3, {1.63636363f, -0.818181813f, 0.181818187f}, 0.545454562f, 1, {1}, {1}, {1}},
    // DIRK22
    {1, {1}, 1.0f, 2, {kGamma2, 0, kInvSqrt2, kGamma2}, {kInvSqrt2, kGamma2}, {kGamma2, 1}},
    // DIRK23: -1/√3 and (3 - √3)/6
    {1, {1}, 1.0f, 2, {kGamma3, 0, -0.577350259f, kGamma3}, {0.5f, 0.5f}, {kGamma3, 0.211324871f}},
    // DIRK33
    {1, {1}, 1.0f, 3, {kGamma, 0, 0, kP, kGamma, 0, kQ, kR, kGamma}, {kQ, kR, kGamma}, {kGamma, kT, 1}},
    // SymplecticDIRK12: the implicit midpoint rule
    {1, {1}, 1.0f, 1, {0.5f}, {1}, {0.5f}},
    // SymplecticDIRK22: two implicit midpoint half steps
    {1, {1}, 1.0f, 2, {0.25f, 0, 0.5f, 0.25f}, {0.5f, 0.5f}, {0.25f, 0.75f}},
});
static_assert(kMethods.size() == kIntegrationMethodCount, "one row per integration method, in item order");
// the histories and stages of the integration bundles have room for this many values
static_assert(std::ranges::all_of(kMethods,
                                  [](const MethodRow& row) {
                                      constexpr int room = int(IntegrationBundle<float>::kReservedValues);
                                      return row.numSteps <= room && row.numStages <= room;
                                  }),
              "an integration method keeps more values than the bundles have room for");

RowVector MakeRowVector(const float* values, int count) {
    RowVector v;
    v.Resize(1, count);
    for (int j = 0; j < count; ++j) v(0, j) = values[j];
    return v;
}

bool IsKnownMethod(IntegrationMethod method) {
    return int(method) >= 0 && int(method) < int(kMethods.size());
}

}  // namespace

TimeIntegratorParams::TimeIntegratorParams(int numSteps_, const RowVector& stepWeights_, float stepSizeFactor_,
                                           int numStages_, const StageMatrix& stageWeights_,
                                           const RowVector& solutionWeights_, const RowVector& stageTimes_)
    : numSteps(numSteps_),
      stepWeights(stepWeights_),
      stepSizeFactor(stepSizeFactor_),
      numStages(numStages_),
      stageWeights(stageWeights_),
      stageWeightsInverse(Inverse(stageWeights_)),
      solutionWeights(solutionWeights_),
      stepEndWeights(solutionWeights_ * stageWeightsInverse),
      stageTimes(stageTimes_) {}

TimeIntegratorParams CreateTimeIntegratorParams(const IntegrationMethod& method) {
    if (!IsKnownMethod(method)) {
        TAVIK_ASSERT(false, "Time integration method (%i) not supported.", int(method));
        return {};
    }
    const MethodRow& row = kMethods[size_t(method)];
    const int n = row.numStages;
    StageMatrix A;
    A.Resize(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A(i, j) = row.stageWeights[size_t(i * n + j)];
    return TimeIntegratorParams(row.numSteps, MakeRowVector(row.stepWeights.data(), row.numSteps), row.stepSizeFactor,
                                n, A, MakeRowVector(row.solutionWeights.data(), n),
                                MakeRowVector(row.stageTimes.data(), n));
}

const TimeIntegratorParams& GetTimeIntegratorParams(IntegrationMethod method) {
    static const std::array<TimeIntegratorParams, kMethods.size()> s_params = [] {
        std::array<TimeIntegratorParams, kMethods.size()> params;
        for (size_t m = 0; m < params.size(); ++m) params[m] = CreateTimeIntegratorParams(IntegrationMethod(m));
        return params;
    }();
    static const TimeIntegratorParams s_empty;
    if (!IsKnownMethod(method)) {
        TAVIK_ASSERT(false, "Time integration method (%i) not supported.", int(method));
        return s_empty;
    }
    return s_params[size_t(method)];
}

int GetNumIntegrationStages(IntegrationMethod method) {
    if (!IsKnownMethod(method)) {
        TAVIK_ASSERT(false, "Time integration method (%i) not supported.", int(method));
        return 0;
    }
    return kMethods[size_t(method)].numStages;
}

void TimeIntegratorState::Set(const TimeIntegratorParams& params, int s, float dt) {
    TAVIK_ASSERT(s >= 0 && s < params.numStages, "Stage index (%i) outside the method's %i stages.", s,
                 params.numStages);
    if (s < 0 || s >= params.numStages) return;
    const TimeIntegratorParams::StageMatrix& A = params.stageWeights;
    // the factor product first, then the step
    stageStepSize = dt * (params.stepSizeFactor * A(s, s));
    stageIndex = s;
    numSteps = params.numSteps;
    numStages = params.numStages;
    AssignUnlessSame(stepWeights, params.stepWeights);
    // entry j = Σₖ<ₛ A[s][k] A⁻¹[k][j]: the first s entries of row s of A times the leading s x s block
    if (s == 0) {
        stageStartWeights.Resize(0);
    } else {
        stageStartWeights = A.Block(s, 0, 1, s) * params.stageWeightsInverse.Block(0, 0, s, s);
    }
    AssignUnlessSame(stepEndWeights, params.stepEndWeights);
}

}  // namespace tavik
