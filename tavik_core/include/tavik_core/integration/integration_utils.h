#pragma once
// The implicit time-integration methods as numbers. Every method is written in one form: a
// step-start value combined from the ends of earlier steps (the BDF part) and a diagonally implicit
// Runge-Kutta tableau over that start; the stage-start and step-end values follow from the solved
// stage values through the tableau's inverse.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/no_copy.h>

namespace tavik {

// The numbers of one method. Built for one island step; the default is the empty record (no
// steps, no stages).
struct TimeIntegratorParams {
    using RowVector = Matrix<float, 1, -1, krylov::Direction::RowMajor>;
    using StageMatrix = Matrix<float, -1, -1, krylov::Direction::RowMajor>;

    int numSteps = 0;            // the previous step end and numSteps - 1 older values
    RowVector stepWeights;       // numSteps; entry j weighs the value j steps before the previous end
    float stepSizeFactor = 0;    // applied to the step in the implicit part of a stage
    int numStages = 0;           // implicit stages per step
    StageMatrix stageWeights;    // numStages x numStages, the tableau's A (lower triangular)
    StageMatrix stageWeightsInverse;  // numStages x numStages, A^-1
    RowVector solutionWeights;   // numStages, the tableau's b
    RowVector stepEndWeights;    // numStages, b A^-1
    RowVector stageTimes;        // numStages, the tableau's c as fractions of the step

    TimeIntegratorParams() = default;
    // Copies the given values (each matrix on its source's allocator) and derives A^-1 and b A^-1.
    TimeIntegratorParams(int numSteps, const RowVector& stepWeights, float stepSizeFactor, int numStages,
                         const StageMatrix& stageWeights, const RowVector& solutionWeights,
                         const RowVector& stageTimes);
};

// The record of `method`; a value outside the enumeration is a failed check ("Time integration method
// (%i) not supported.") and gives the empty record.
TimeIntegratorParams CreateTimeIntegratorParams(const IntegrationMethod& method);
// The same record, built once per process and shared, so a step reads it without allocating; the
// empty record after the failed check of an unknown value.
const TimeIntegratorParams& GetTimeIntegratorParams(IntegrationMethod method);

// Implicit stages per step of `method`: 1, 1, 1, 2, 2, 3, 1, 2 in item order; 0 after the failed check
// of an unknown value.
int GetNumIntegrationStages(IntegrationMethod method);

// One actor's view of the current stage: what the value-container operations read.
struct TimeIntegratorState {
    using RowVector = TimeIntegratorParams::RowVector;

    float stageStepSize = 0;      // dt x stepSizeFactor x A[s][s]
    int stageIndex = 0;           // s, from 0
    int numSteps = 0;
    RowVector stepWeights;        // numSteps
    int numStages = 0;
    RowVector stageStartWeights;  // s: combine the stages before s into the stage start
    RowVector stepEndWeights;     // numStages

    // Fills the state for stage `stageIndex` (0 <= stageIndex < params.numStages) of a step of `dt`
    // seconds. Vectors keep their storage while their length does not change.
    void Set(const TimeIntegratorParams& params, int stageIndex, float dt);
};

// The per-actor component; overwritten before every stage, never copied, not captured.
struct CTimeIntegratorState : TimeIntegratorState, NoCopy {};

}  // namespace tavik
