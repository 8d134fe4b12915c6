#pragma once
// What the solve of one island reports per integration stage; the scene condenses these into
// its solver statistics after each step.
#include <tavik/dynamic_array.h>

#include <cstdint>

namespace tavik {

// One stage of an island's last step.
struct StageSolverStats {
    float residualNorm = 0;            // at the end of the stage's Newton solve
    int32_t numIterations = 0;            // Newton iterations
    float maxConsistencyRatio = 0;        // 0 when the consistency check did not run
    int32_t numLineSearchIterations = 0;  // summed over the solve
    // false where the solve stopped short of convergence with more iterations unlikely to help: it
    // stopped before its iteration limit (no step improved on the residual), or reached it with the
    // residual no longer falling
    bool settlesWithMoreIterations = true;
    // its last Newton step came from a linear solve that failed (NewtonSolverStatus::linearSolveFailed)
    bool lastStepFromFailedLinearSolve = false;
};

// On every island entity: one entry per integration stage of its last step.
struct CIslandSolverStats {
    DynamicArray<StageSolverStats> stageStats;
};

}  // namespace tavik
