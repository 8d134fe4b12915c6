/*
 * Refuses solver settings that are out of range, before a solve can run on them. Nothing is
 * clamped or corrected: the parameters are read only, and the result is the Error. Small helpers
 * each test one kind of range and word the message, and the public functions apply them field by
 * field. Since the Error keeps its first message, the order of the checks decides what the caller
 * gets to read. For SolverParams the enumerations form a first stage that must pass before the
 * values are looked at.
 */
#include <scene/tavik_solver_params_check.h>

#include <tavik/solver_enums.h>
#include <tavik_core/solvers/linear_solver.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace tavik::solver_params_check {

namespace {

// Negative (other than -0.0), infinite or NaN.
bool IsNegativeOrNotFinite(double value) { return !(value >= 0.0) || std::isinf(value); }

// Outside the `count` items of its enum; a negative value too.
template <typename Enum>
bool IsOutside(Enum value, int count) {
    // The unsigned cast covers both ends with one comparison: -1 turns into 4294967295, which is
    // above any count. With a count of 3, the values 0, 1 and 2 pass and 3 is outside.
    return static_cast<uint32_t>(value) >= static_cast<uint32_t>(count);
}

// Errors raised through here all carry this one source line, so the message has to name the field
// itself.
void Refuse(std::string message, Error& error) { error.SetFirstError(std::move(message), __FILE__, __LINE__); }

// The bound itself passes: a value of 0 with least 1 is refused as "(0) must be at least 1", while
// 1 is accepted.
void AtLeast(int32_t value, int32_t least, const char* field, Error& error) {
    if (value < least) Refuse(Format("%s (%d) must be at least %d.", field, value, least), error);
}

// -0.0 and positive subnormals pass; `zero` says what 0 means, when it means something.
void NonNegativeFinite(double value, const char* field, Error& error, const char* zero = "") {
    if (IsNegativeOrNotFinite(value))
        Refuse(Format("%s (%g) must be finite and not negative%s.", field, value, zero), error);
}

// Strictly between two bounds (a NaN never is).
void Between(double value, double low, double high, const char* range, const char* field, Error& error) {
    // Both bounds are excluded, so for (0, 1) the values 0 and 1 are refused. The number is
    // printed beside the bound it broke: 0 beside low, 1.5 beside high. A NaN fails the comparison
    // with low and is therefore printed beside high.
    if (!(value > low && value < high))
        Refuse(Format("%s (%s) must be within %s.", field, FormatBeside(value, value <= low ? low : high).c_str(),
                      range),
               error);
}

// At least `least` (above 0), infinity included: an infinite bound turns its test off. A value a
// float rounding below `least` prints with the digits that tell it from the bound.
void DivergenceBound(double value, double least, const char* field, Error& error) {
    // A least of 0 switches to a strict test: 0 is refused and the smallest positive value passes.
    // With a least of 1, exactly 1 passes and 0.5 does not. Infinity meets both forms and NaN
    // neither, so no separate test for them is needed.
    const bool ok = least > 0 ? value >= least : value > 0;
    if (!ok)
        Refuse(Format("%s (%s) must be %s %g (infinity: no such divergence test).", field,
                      FormatBeside(value, least).c_str(), least > 0 ? "at least" : "above", least > 0 ? least : 0.0),
               error);
}

// Takes the last valid enumerator, where IsOutside takes a count: with a last value of 3, the
// value 3 passes and 4 is refused. Negative values wrap to large unsigned ones and are refused as
// well.
template <typename Enum>
void EnumUpTo(Enum value, Enum last, const char* what, const char* field, const char* items, Error& error) {
    if (static_cast<uint32_t>(value) > static_cast<uint32_t>(last))
        Refuse(Format("Invalid %s (%s = %d): valid are %s.", what, field, static_cast<int>(value), items), error);
}

// Text for the message only; the test itself compares with VerbosityLevel::Verbose, so the two
// have to be changed together.
constexpr const char* kVerbosityItems = "0 (Silent) to 3 (Verbose)";

// The enumeration ranges; every failure is offered, the first one is kept.
void CheckEnums(const SolverParams& params, Error& error) {
    // There is no early return between the tests: if both the non-linear solver type and the
    // linear norm type are bad, the solver type is reported because it is offered first.
    const NonLinearSolverParams& nl = params.nonLinearSolver;
    const LinearSolverParams& l = params.linearSolver;
    if (IsOutside(nl.solverType, kNonLinearSolverTypeCount))
        error.SetFirstError("Invalid non-linear solver type (NonLinearSolverParams::solverType).", __FILE__,
                            __LINE__);
    if (IsOutside(nl.psdProjMode, kPsdProjectionModeCount))
        error.SetFirstError("Invalid PSD projection mode (NonLinearSolverParams::psdProjMode).", __FILE__, __LINE__);
    if (IsOutside(nl.lineSearchType, kLineSearchTypeCount))
        error.SetFirstError("Invalid line search type (NonLinearSolverParams::lineSearchType).", __FILE__, __LINE__);
    if (IsOutside(nl.linearToleranceStrategy, kLinearToleranceStrategyCount))
        error.SetFirstError(
            "Invalid strategy for adaptive linear solver tolerance (NonLinearSolverParams::linearToleranceStrategy).",
            __FILE__, __LINE__);
    if (IsOutside(nl.convergenceMode, kNonLinearSolverConvergenceModeCount))
        error.SetFirstError("Invalid non-linear solver convergence mode (NonLinearSolverParams::convergenceMode).",
                            __FILE__, __LINE__);
    if (IsOutside(l.solverType, kLinearSolverTypeCount))
        error.SetFirstError("Invalid linear solver type (LinearSolverParams::solverType).", __FILE__, __LINE__);
    if (IsOutside(l.preconditionerType, kPreconditionerTypeCount))
        error.SetFirstError("Invalid preconditioner type (LinearSolverParams::preconditionerType).", __FILE__,
                            __LINE__);
    if (IsOutside(l.normType, kLinearSolverConvergenceNormCount))
        error.SetFirstError("Invalid linear solver norm type (LinearSolverParams::normType).", __FILE__, __LINE__);
    if (IsOutside(params.integrationMethod, kIntegrationMethodCount))
        error.SetFirstError("Invalid time integration method.", __FILE__, __LINE__);
    EnumUpTo(nl.verbosity, VerbosityLevel::Verbose, "verbosity level", "NonLinearSolverParams::verbosity",
             kVerbosityItems, error);
    EnumUpTo(l.verbosity, VerbosityLevel::Verbose, "verbosity level", "LinearSolverParams::verbosity",
             kVerbosityItems, error);
    EnumUpTo(params.experimentalEval.frictionModel, CoulombFrictionModel::CinfRegularized, "Coulomb friction model",
             "ExperimentalEvalParams::frictionModel", "0 (C1Regularized) and 1 (CinfRegularized)", error);
}

void CheckLinearValues(const LinearSolverParams& l, Error& error) {
    // Reads solverType as a valid enumerator, which holds because CheckSolverParams stops after a
    // failed CheckEnums.
    if (IsGpuSolverType(l.solverType) && !IsCudaAvailable())
        error.SetFirstError(
            "CUDA solvers require building with CUDA. To build with CUDA, include the CUDA dependencies in your "
            "build setup and define TAVIK_USE_CUDA=1",
            __FILE__, __LINE__);
    // Lets -1 through, as it stands for a limit taken from the island's DOF count. 0 passes here
    // too and is refused later in CheckRemainingValues, so -2 and 0 end in different messages.
    if (l.maxIter < -1)
        error.SetFirstError(
            "Maximum number of linear solver iterations (LinearSolverParams::maxIter) must not be negative.",
            __FILE__, __LINE__);
    if (IsNegativeOrNotFinite(l.absTol))
        error.SetFirstError(
            "Linear solver absolute tolerance (LinearSolverParams::absTol) must be non-negative and finite.",
            __FILE__, __LINE__);
    if (IsNegativeOrNotFinite(l.relTol))
        error.SetFirstError(
            "Linear solver relative tolerance (LinearSolverParams::relTol) must be non-negative and finite.",
            __FILE__, __LINE__);
}

// The fields the first checks leave, in declaration order.
void CheckRemainingValues(const SolverParams& params, Error& error) {
    const NonLinearSolverParams& nl = params.nonLinearSolver;
    const LinearSolverParams& l = params.linearSolver;
    AtLeast(nl.dResidualAssemblyPeriod, 1, "NonLinearSolverParams::dResidualAssemblyPeriod", error);
    NonNegativeFinite(nl.maxElapsedTimeSeconds, "NonLinearSolverParams::maxElapsedTimeSeconds", error,
                      " (0: no time limit)");
    NonNegativeFinite(nl.relStepTol, "NonLinearSolverParams::relStepTol", error);
    // The least of 0 asks for a bound strictly above 0, unlike the relative bounds below, which
    // may equal their least of 1.
    DivergenceBound(nl.absDivTol, 0, "NonLinearSolverParams::absDivTol", error);
    // a factor below 1 would call a solve diverged whose residual falls too slowly
    DivergenceBound(nl.relDivTol, 1, "NonLinearSolverParams::relDivTol", error);
    // 0 is enough here because it matters only without a line search; when one is chosen,
    // CheckValues has already offered an error for anything below 1.
    AtLeast(nl.lineSearchMaxIter, 0, "NonLinearSolverParams::lineSearchMaxIter", error);
    Between(nl.lineSearchAlpha, 0, 1, "(0, 1)", "NonLinearSolverParams::lineSearchAlpha", error);
    Between(nl.lineSearchWolfe1, 0, 1, "(0, 1)", "NonLinearSolverParams::lineSearchWolfe1", error);
    // The lower bound is the first Wolfe factor, so the two must be in rising order: with 0.1 as
    // the first, 0.9 passes while 0.1 and 0.05 are refused. That factor is checked just before, so
    // if it is bad itself, its own message is the one kept.
    Between(nl.lineSearchWolfe2, nl.lineSearchWolfe1, 1, "(lineSearchWolfe1, 1)",
            "NonLinearSolverParams::lineSearchWolfe2", error);
    NonNegativeFinite(nl.lineSearchMaxRelIncrease, "NonLinearSolverParams::lineSearchMaxRelIncrease", error);
    DivergenceBound(l.relDivTol, 1, "LinearSolverParams::relDivTol", error);
    // Closes the gap that CheckLinearValues leaves between -1 and 1; together they accept -1 and
    // anything from 1 up.
    if (l.maxIter == 0)
        Refuse("LinearSolverParams::maxIter (0) must be -1 (the island's DOF count, at most 1000) or at least 1.",
               error);
    AtLeast(l.restartSize, 1, "LinearSolverParams::restartSize", error);
    const float step = params.experimentalEval.consistencyResNormStep;
    // The negated comparison catches NaN along with 0 and negative steps; infinity is greater than
    // 0 and needs its own test.
    if (!(step > 0) || std::isinf(step))
        Refuse(Format("ExperimentalEvalParams::consistencyResNormStep (%g) must be positive and finite.", double(step)),
               error);
}

// The values; every failure is offered, the first one is kept.
void CheckValues(const SolverParams& params, Error& error) {
    const NonLinearSolverParams& nl = params.nonLinearSolver;
    // Linear settings come first, so a negative linear absTol is reported ahead of a non-linear
    // maxIter of 0.
    CheckLinearValues(params.linearSolver, error);
    if (nl.maxIter < 1)
        error.SetFirstError("At least 1 non-linear solver iteration (NonLinearSolverParams::maxIter) is required.",
                            __FILE__, __LINE__);
    if (IsNegativeOrNotFinite(nl.absTol))
        error.SetFirstError(
            "Non-linear solver absolute tolerance (NonLinearSolverParams::absTol) must be non-negative and finite.",
            __FILE__, __LINE__);
    if (IsNegativeOrNotFinite(nl.relTol))
        error.SetFirstError(
            "Non-linear solver relative tolerance (NonLinearSolverParams::relTol) must be non-negative and finite.",
            __FILE__, __LINE__);
    // The count matters only when a line search runs: with LineSearchType::None, 0 iterations are
    // accepted.
    if (nl.lineSearchType != LineSearchType::None && nl.lineSearchMaxIter < 1)
        error.SetFirstError(
            "At least 1 line search iteration (NonLinearSolverParams::lineSearchMaxIter) is required. To run without "
            "line search, use 'LineSearchType::None'.",
            __FILE__, __LINE__);
    // Each flag is accepted alone; only the two together are refused.
    if (params.experimentalEval.implicitNormalForceForDissipation && params.experimentalEval.explicitNormals)
        error.SetFirstError("implicitNormalForceForDissipation = true with explicitNormals = true is not supported.",
                            __FILE__, __LINE__);
    // Comes last so that the messages above win when several fields are wrong.
    CheckRemainingValues(params, error);
}

}  // namespace

// An Error that is already set on entry stays as it is, and the value stage is then skipped. The
// caller has to test the Error before it uses the parameters.
void CheckSolverParams(const SolverParams& params, Error& error) {
    CheckEnums(params, error);
    if (!error.IsOK()) return;
    CheckValues(params, error);
}

// Runs straight through without stages, since no later test here depends on an earlier one. A
// lineSearchMaxIter of 0 is refused outright, while SolverParams accepts it when the line search
// is off.
void CheckIKSolverParams(const experimental::IKSolverParams& params, Error& error) {
    // the scene's Newton solve takes the first four and the last two with the Armijo line search
    AtLeast(params.maxIter, 1, "IKSolverParams::maxIter", error);
    EnumUpTo(params.verbosity, VerbosityLevel::Verbose, "verbosity level", "IKSolverParams::verbosity",
             kVerbosityItems, error);
    NonNegativeFinite(params.absTol, "IKSolverParams::absTol", error);
    NonNegativeFinite(params.relTol, "IKSolverParams::relTol", error);
    NonNegativeFinite(params.positionTolerance, "IKSolverParams::positionTolerance", error);
    NonNegativeFinite(params.rotationTolerance, "IKSolverParams::rotationTolerance", error);
    AtLeast(params.lineSearchMaxIter, 1, "IKSolverParams::lineSearchMaxIter", error);
    NonNegativeFinite(params.maxElapsedTimeSeconds, "IKSolverParams::maxElapsedTimeSeconds", error,
                      " (0: no time limit)");
}

// Works like the inverse-kinematics check, in one pass with the first failure kept. The tolerances
// may be 0, but fdEpsilon may not.
void CheckBackPropagationSolverParams(const diffsim::BackPropagationSolverParams& params, Error& error) {
    EnumUpTo(params.verbosity, VerbosityLevel::Verbose, "verbosity level", "BackPropagationSolverParams::verbosity",
             kVerbosityItems, error);
    // The message spells out the valid modes by hand while the test uses the enum's count, so a
    // new mode needs a change to the text too.
    if (IsOutside(params.convergenceMode, kNonLinearSolverConvergenceModeCount))
        Refuse(Format("Invalid non-linear solver convergence mode (BackPropagationSolverParams::convergenceMode = %d): "
                      "valid are 0 (Global) and 1 (PerActorWeighted).",
                      static_cast<int>(params.convergenceMode)),
               error);
    AtLeast(params.maxIter, 1, "BackPropagationSolverParams::maxIter", error);
    NonNegativeFinite(params.absTol, "BackPropagationSolverParams::absTol", error);
    NonNegativeFinite(params.relTol, "BackPropagationSolverParams::relTol", error);
    NonNegativeFinite(params.linearAbsTol, "BackPropagationSolverParams::linearAbsTol", error);
    // the differences' first step: 0 would divide by itself
    if (!(params.fdEpsilon > 0) || std::isinf(params.fdEpsilon))
        Refuse(Format("BackPropagationSolverParams::fdEpsilon (%g) must be positive and finite.",
                      double(params.fdEpsilon)),
               error);
}

}  // namespace tavik::solver_params_check
