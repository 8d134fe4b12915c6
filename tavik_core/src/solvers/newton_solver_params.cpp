/*
 * Keeps a Newton solve's records in order: it clears the status, warns about settings that clash,
 * and turns scene-level parameters into one island's solver parameters. GetIslandNewtonParams
 * copies them over, sends the time limit through SecondsToNanoseconds and settles the choices that
 * depend on the island's size. NewtonSolver::SetParams runs WarnInconsistentNewtonParams on a
 * record before storing it, and SolveFrom calls Reset before its first iteration. The warnings
 * alter no value, so a setting that was warned about is still used as given.
 */
#include <tavik_core/solvers/newton_solver_params.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log_once.h>

#include <algorithm>
#include <cmath>

namespace tavik {

template <typename Scalar>
void NewtonSolverStatus<Scalar>::Reset(int numDofs) {
    initialObjective = 0;
    objective = 0;
    initialResNorm = 0;
    prevResNorm = 0;
    resNorm = 0;
    actorInitialResNorms.clear();
    actorLastResNorms.clear();
    actorConvergence.clear();
    netFarActors.clear();
    netCorrected = false;
    step.Resize(numDofs);
    // An infinite step cannot pass for a small one before the first linear solve; SolveFrom zeroes
    // the vector ahead of each solve.
    step.Fill(std::numeric_limits<Scalar>::infinity());
    iter = 0;
    lineSearchIter = 0;
    totalLineSearchIter = 0;
    totalLinearIter = 0;
    stepImproved = false;
    farFromConvergence = false;
    withinRoundingFloor = false;
    nearRoundingFloor = false;
    linearSolveFailed = false;
    // Infinity is neutral for the std::min with which SolveFrom folds in each earlier iterate's
    // norm, starting at the second iterate.
    leastEarlierResNorm = std::numeric_limits<Scalar>::infinity();
    floorResNorm = 0;
    searchBound = 0;
    actorsFloor = 0;
    itersSinceDResidual = 0;
    stoppingReason.clear();
    convergence = ConvergenceStatus::None;
    maxConsistencyRatio = 0;
    startTime = std::chrono::system_clock::now();
}

// Reset is defined in this source file, so another Scalar needs its own instantiation here to
// link.
template struct NewtonSolverStatus<float>;

// Truncates towards zero: 0.5 s gives 500000000. Zero, negative, NaN and infinite input all give
// 0, which the solver reads as no time limit.
int64_t SecondsToNanoseconds(double seconds) {
    const double ns = seconds * 1e9;
    // The negated comparison also catches NaN. Finiteness is tested on the seconds, not the
    // product, so a huge finite input whose product overflows to infinity still reaches the clamp
    // below.
    if (!(ns > 0) || !std::isfinite(seconds)) return 0;
    // 2^63, the first double past the int64 range
    constexpr double kLimit = 9223372036854775808.0;
    // Casting a double outside the int64 range is undefined, so it saturates first: 1e10 s is 1e19
    // ns, above about 9.22e18, and gives the maximum.
    if (ns >= kLimit) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(ns);
}

void WarnInconsistentNewtonParams(const NewtonSolverParams& params) {
    const bool eisenstatWalker13 = params.linearToleranceStrategy == LinearToleranceStrategy::EisenstatWalker1 ||
                                   params.linearToleranceStrategy == LinearToleranceStrategy::EisenstatWalker3;
    if (eisenstatWalker13 && params.lParams.normType != LinearSolverConvergenceNorm::ResidualL2)
        LogOnce(LogChannel::Warning, [] {
            return std::string(
            "Inconsistent solver settings: Eisenstat-Walker Choices #1 and #3 require using the L2-norm of the "
            "residual to monitor convergence of the linear solver.");
        });
    const bool quasiNewton =
        params.solverType == NonLinearSolverType::BFGS || params.solverType == NonLinearSolverType::SR1;
    // With a period of 1 the count since the last assembly is already 1 at the next iteration, so
    // SolveFrom assembles the matrix again and adds no low-rank update. A period of 4 leaves room
    // for three updates between assemblies.
    if (quasiNewton && params.dResidualAssemblyPeriod == 1)
        LogOnce(LogChannel::Warning, [] {
            return std::string(
            "Inconsistent solver settings: Quasi-Newton methods require dResidualAssemblyPeriod > 1. Using "
            "dResidualAssemblyPeriod = 1 is equivalent to using Newton's method.");
        });
    if (params.solverType != NonLinearSolverType::Newton &&
        params.linearToleranceStrategy != LinearToleranceStrategy::Constant)
        LogOnce(LogChannel::Warning, [] {
            return std::string(
            "Suboptimal solver settings: When using a Quasi-Newton method, the linear tolerance strategy "
            "(linearToleranceStrategy) should be set to 'Constant' with a relatively loose linear relative "
            "tolerance. Adaptive linear tolerance strategies are designed for Newton's method.");
        });
    const LineSearchParams& ls = params.lsParams;
    // a NaN fails none of the comparisons and draws no warning
    if (ls.alpha <= 0 || ls.alpha >= 1)
        LogOnce(LogChannel::Warning, [&] { return Format("Line search alpha (%g) is invalid. Valid range is (0, 1).", double(ls.alpha)); });
    if (ls.wolfe1 <= 0 || ls.wolfe1 >= 1)
        LogOnce(LogChannel::Warning, 
            [&] { return Format("First Wolfe coefficient (%g) is invalid. Valid range is (0, 1).", double(ls.wolfe1)); });
    // The lower bound is the first coefficient itself, and both ends are excluded: 0.1 for both
    // draws the warning, 0.1 and 0.9 do not.
    if (ls.wolfe2 >= 1 || ls.wolfe2 <= ls.wolfe1)
        LogOnce(LogChannel::Warning, [&] {
            return Format("Second Wolfe coefficient (%g) is invalid. Valid range is (wolfe1, 1).", double(ls.wolfe2));
        });
}

namespace solver {

// Writes into the caller's record in place. Fields not assigned here, such as consistencyResDRes,
// keep the values the record came with.
void GetIslandNewtonParams(int islandDofs, const SolverParams& params, NewtonSolverParams& outNewtonParams) {
    const NonLinearSolverParams& nl = params.nonLinearSolver;
    const LinearSolverParams& l = params.linearSolver;
    const ExperimentalEvalParams& eval = params.experimentalEval;
    NewtonSolverParams& out = outNewtonParams;
    out.solverType = nl.solverType;
    out.dResidualAssemblyPeriod = nl.dResidualAssemblyPeriod;
    out.maxIter = nl.maxIter;
    // the scene stores the value unchecked: a negative or non-finite limit means none
    if (!(std::isfinite(nl.maxElapsedTimeSeconds) && nl.maxElapsedTimeSeconds >= 0))
        LogOnce(LogChannel::Warning, [&] {
            return Format(
                "Maximum elapsed time (NonLinearSolverParams::maxElapsedTimeSeconds = %g) must be finite and not "
                "negative. The Newton solver runs without a time limit.",
                nl.maxElapsedTimeSeconds);
        });
    // A limit rejected above needs no branch of its own, as the conversion already maps it to 0.
    out.maxElapsedTime = SecondsToNanoseconds(nl.maxElapsedTimeSeconds);
    out.convergenceMode = nl.convergenceMode;
    out.absTol = nl.absTol;
    out.relTol = nl.relTol;
    out.relStepTol = nl.relStepTol;
    out.stopIfNoImprovement = nl.stopIfNoImprovement;
    out.psdProjMode = nl.psdProjMode;
    out.gradientDescentFallback = nl.gradientDescentFallback;
    out.fittedSaturationHessian = eval.fittedSaturationHessian;
    out.explosionControl = nl.explosionControl;
    out.absDivTol = nl.absDivTol;
    out.relDivTol = nl.relDivTol;
    // The values are matched by position, so their order must follow that of LineSearchParams.
    out.lsParams = {nl.lineSearchType,   nl.lineSearchMaxIter, nl.lineSearchAlpha,
                    nl.lineSearchWolfe1, nl.lineSearchWolfe2,  nl.lineSearchMaxRelIncrease};
    out.linearToleranceStrategy = nl.linearToleranceStrategy;
    out.verbosity = nl.verbosity;
    out.consistencyResNorm = eval.consistencyResNorm;
    out.consistencyResNormStep = eval.consistencyResNormStep;

    KrylovSolverParams& lin = out.lParams;
    lin.absTol = l.absTol;
    lin.relTol = l.relTol;
    lin.relDivTol = l.relDivTol;
    lin.restartSize = l.restartSize;
    lin.solverType = l.solverType;
    lin.preconditionerType = l.preconditionerType;
    lin.normType = l.normType;
    lin.abortIfNotSpd = l.abortIfNotSpd;
    lin.verbosity = l.verbosity;
    // Runs after the plain copies so that its choices replace them. An island of exactly
    // kMaxFactoredAutoDofs is still factored, without a preconditioner; a larger one keeps the
    // configured preconditioner for CG.
    if (l.solverType == LinearSolverType::Auto) {
        // small islands factor, large ones iterate
        if (islandDofs > kMaxFactoredAutoDofs) {
            lin.solverType = LinearSolverType::CG;
        } else {
            lin.solverType = LinearSolverType::LDLT;
            lin.preconditionerType = PreconditionerType::None;
        }
    }
    // -1 asks for a limit by size: 300 degrees of freedom give 300 iterations, 6000 give 1000. Any
    // other value is taken as it is, so -2 gets as far as the check below.
    lin.maxIter = l.maxIter == -1 ? std::min(islandDofs, 1000) : l.maxIter;
    TAVIK_CHECK(outNewtonParams.lParams.maxIter >= 0, "Maximum number of linear solver iterations must not be negative.");
}

}  // namespace solver

}  // namespace tavik
