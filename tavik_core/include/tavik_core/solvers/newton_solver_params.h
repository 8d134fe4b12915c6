#pragma once
// Settings and status of the Newton solver of an island: the settings record the solver consumes
// (NewtonSolverParams with its line-search settings), made from the scene's public SolverParams by
// GetIslandNewtonParams, and the status record that is both the running state of one solve (read
// and written by the stop criteria and the line searches) and its result.
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/solver_params.h>
#include <tavik/state_enums.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/solvers/krylov_solver_params.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace tavik {

struct LineSearchParams {
    LineSearchType type = LineSearchType::ResidualNorm;
    int32_t maxIter = 4;         // trials, at least 1 (unless `None`)
    float alpha = 0.5f;          // backtracking factor, expected in (0, 1)
    float wolfe1 = 1e-4f;        // sufficient-decrease coefficient c1, expected in (0, 1)
    float wolfe2 = 0.9f;         // curvature coefficient c2, expected in (wolfe1, 1)
    float maxRelIncrease = 0;    // relative objective increase that `Simple` tolerates

    friend bool operator==(const LineSearchParams&, const LineSearchParams&) = default;
};

struct NewtonSolverParams {
    NonLinearSolverType solverType = NonLinearSolverType::Newton;
    int32_t dResidualAssemblyPeriod = 1;
    int32_t maxIter = 4;
    int64_t maxElapsedTime = 0;  // nanoseconds; 0: no limit
    NonLinearSolverConvergenceMode convergenceMode = NonLinearSolverConvergenceMode::PerActorWeighted;
    float absTol = 0.001f;
    float relTol = 1e-6f;
    float relStepTol = 10 * std::numeric_limits<float>::epsilon();
    bool stopIfNoImprovement = false;
    PsdProjectionMode psdProjMode = PsdProjectionMode::Always;
    bool gradientDescentFallback = false;
    SaturationHessianParams fittedSaturationHessian;
    bool explosionControl = true;
    float absDivTol = 1e9f;
    float relDivTol = 1e4f;
    LineSearchParams lsParams;
    LinearToleranceStrategy linearToleranceStrategy = LinearToleranceStrategy::EisenstatWalker2;
    VerbosityLevel verbosity = VerbosityLevel::Warning;
    // finite-difference checks at the top of each iteration (debugging aids)
    bool consistencyResDRes = false;
    int32_t consistencyResDResEntries = 10;
    float consistencyResDResStep = 1e-4f;
    bool consistencyResNorm = false;
    float consistencyResNormStep = 1e-4f;
    KrylovSolverParams lParams;

    friend bool operator==(const NewtonSolverParams&, const NewtonSolverParams&) = default;
};

template <typename Scalar>
struct NewtonSolverStatus {
    double initialObjective = 0;
    double objective = 0;  // at the current iterate
    Scalar initialResNorm = 0;
    Scalar prevResNorm = 0;
    Scalar resNorm = 0;
    // per actor entry, PerActorWeighted mode only: weighted norm at iteration 0 and at the last
    // test, last outcome
    DynamicArray<Scalar> actorInitialResNorms;
    DynamicArray<Scalar> actorLastResNorms;
    DynamicArray<ConvergenceStatus> actorConvergence;
    // the actor entries (indices of the problem's actorResiduals), PerActorWeighted mode only,
    // whose entries the last test found within their floors but whose net residual far from its
    // tolerance, from iteration 0 on: the next step corrects their translations (net_correction.h)
    DynamicArray<int32_t> netFarActors;
    // the step being searched carries such a correction: a residual-norm search takes a trial
    // whose norm stays within kRoundingFloorSlack of the current one as no worse (the entries'
    // rounding makes that norm)
    bool netCorrected = false;
    // solution of the last linear solve, one entry per DOF; +infinity before the first
    Matrix<Scalar, -1, 1> step;
    int32_t iter = 0;  // iterations begun
    int32_t lineSearchIter = 0;
    int32_t totalLineSearchIter = 0;
    int32_t totalLinearIter = 0;
    bool stepImproved = false;  // the last step's line search accepted
    int32_t itersSinceDResidual = 0;
    DynamicString stoppingReason;
    ConvergenceStatus convergence = ConvergenceStatus::None;  // never None on return
    // the last residual test found a residual above ten times its tolerance: a limit that ends the
    // solve then reports NotConverged instead of Stopped
    bool farFromConvergence = false;
    // the last residual test found every residual converged or within its rounding floors, which
    // it has not reached yet: the next step's search takes a trial near them as no worse, and a
    // limit that ends the solve reports Converged
    bool withinRoundingFloor = false;
    // the last residual test found every residual converged, within its rounding floors or within
    // kRoundingFloorSlack of a floor under its tolerance: a limit that ends the solve then reports
    // Converged, though neither the test nor the search takes such a residual as at its floor
    bool nearRoundingFloor = false;
    // the step to the last iterate came from a linear solve that failed (its Krylov and direct
    // solves both, with no retry left): that iterate is no Newton step's, so the solve does not
    // end Converged (NotConverged instead). A failed solve that a retry recovered took no step.
    bool linearSolveFailed = false;
    // the least residual norm of the tests before the last one (+infinity after one test): a solve
    // whose last norm is well below it was still gaining when it stopped
    Scalar leastEarlierResNorm = std::numeric_limits<Scalar>::infinity();
    // resNorm when the solve first came within its rounding floors, 0 before: the trials it takes
    // as no worse stay within kRoundingFloorSlack of it
    Scalar floorResNorm = 0;
    // the residual norm up to which this iteration's residual-norm search takes a trial as no
    // worse (NonMonotoneSearchBound, line_search.h); 0: only the current norm
    Scalar searchBound = 0;
    // the rounding floor of the residual norm from the actors' own magnitudes (their inertia and
    // forces at the rounding of their state), at the last residual test: a residual-norm search
    // takes a trial below it as no worse, as no float step tells such norms apart
    Scalar actorsFloor = 0;
    Scalar maxConsistencyRatio = 0;
    std::chrono::system_clock::time_point startTime;

    // The state at the start of a solve of `numDofs` DOFs: numbers 0, arrays and reason empty,
    // `step` all +infinity, startTime now.
    void Reset(int numDofs);
};

extern template struct NewtonSolverStatus<float>;

// maxElapsedTimeSeconds in nanoseconds, truncated toward zero; values <= 0 and non-finite ones give
// 0 (no limit), finite values beyond the int64 range saturate to its largest value.
int64_t SecondsToNanoseconds(double seconds);

// Warnings on inconsistent settings, each logged on the Warning channel once per process (the
// first time its condition holds) whatever the verbosity; the settings stay usable unchanged.
void WarnInconsistentNewtonParams(const NewtonSolverParams& params);

namespace solver {

// Islands up to this many DOFs factor their system when the linear solver type is `Auto`.
inline constexpr int kMaxFactoredAutoDofs = 50;

// Fills every field of `outNewtonParams` from the scene's settings for an island of `islandDofs`
// DOFs, except the three consistencyResDRes fields and the lParams fields without a public
// counterpart (recycling and preconditioner reuse), which keep their values. Linear `Auto` becomes
// CG above 50 DOFs, else LDLT without preconditioner; linear maxIter -1 becomes min(DOFs, 1000), and
// a negative result is a failed check. A negative or non-finite maxElapsedTimeSeconds is logged as a
// warning once per process and means no time limit.
void GetIslandNewtonParams(int islandDofs, const SolverParams& params, NewtonSolverParams& outNewtonParams);

}  // namespace solver

}  // namespace tavik
