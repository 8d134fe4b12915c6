#pragma once
// Settings of one linear solver as the Newton iteration hands them over. The island step makes
// them from the scene's LinearSolverParams: `Auto` and `maxIter` -1 are resolved before a solver
// sees them, and the single-precision tolerances are widened to double.
#include <tavik/solver_enums.h>

#include <cstdint>

namespace tavik {

struct KrylovSolverParams {
    double absTol = static_cast<double>(1e-9f);
    double relTol = static_cast<double>(1e-5f);
    double relDivTol = 1e10;
    int32_t maxIter = 1000;  // at least 0
    int32_t restartSize = 1000;
    LinearSolverType solverType = LinearSolverType::CG;  // never Auto
    PreconditionerType preconditionerType = PreconditionerType::Jacobi;
    LinearSolverConvergenceNorm normType = LinearSolverConvergenceNorm::PreconditionedResidualL2;
    // Subspace recycling: vectors kept from the previous subspace, new vectors collected per
    // solve, and the second algorithm (not available; refused by the recycling solver).
    int32_t maxRetainedVectors = 32;
    int32_t binCapacity = 8;
    bool useAlternativeAlgorithm = false;
    bool abortIfNotSpd = false;
    // How many changed matrices one preconditioner may serve; 1 rebuilds or refreshes it for each.
    int32_t preconditionerRecyclingPeriod = 1;
    VerbosityLevel verbosity = VerbosityLevel::Warning;

    friend bool operator==(const KrylovSolverParams&, const KrylovSolverParams&) = default;
};

}  // namespace tavik
