/*
 * Pins down the Newton solver's settings and the way scene settings turn into them: default
 * values, the status reset, the conversion of seconds to nanoseconds, the warnings about clashing
 * settings, and the forcing term that sets how tightly a linear solve runs. Scene settings pass
 * through GetIslandNewtonParams, which takes the island's DoF count and writes into a
 * NewtonSolverParams the caller owns, so the fields it leaves alone keep what the caller put
 * there. Warnings come once per process, which ties the tests together: a test that triggered one
 * of them earlier would use up the line that a later test waits for.
 */
#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <tavik_core/solvers/newton_forcing_term.h>
#include <tavik_core/solvers/newton_solver_params.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavik {
namespace newton_solver_params_test {

using test::AssertCapture;
using test::LogCapture;

// Compares exactly, floats included, so changing a default in the params means changing it here
// too. The warning test below also leans on these values: its cases alter one or two fields and
// count on the rest to raise no second warning.
TEST(NewtonSolverParams, Defaults) {
    const NewtonSolverParams p;
    EXPECT_EQ(p.solverType, NonLinearSolverType::Newton);
    EXPECT_EQ(p.dResidualAssemblyPeriod, 1);
    EXPECT_EQ(p.maxIter, 4);
    // Zero stands for no time limit, not for a solve that stops at once; an invalid limit from the
    // scene is turned into this same value.
    EXPECT_EQ(p.maxElapsedTime, 0);
    EXPECT_EQ(p.convergenceMode, NonLinearSolverConvergenceMode::PerActorWeighted);
    EXPECT_EQ(p.absTol, 0.001f);
    EXPECT_EQ(p.relTol, 1e-6f);
    // Ten times float's machine epsilon of 1.1920929e-7.
    EXPECT_EQ(p.relStepTol, 1.1920929e-6f);
    EXPECT_FALSE(p.stopIfNoImprovement);
    EXPECT_EQ(p.psdProjMode, PsdProjectionMode::Always);
    EXPECT_FALSE(p.gradientDescentFallback);
    EXPECT_EQ(p.fittedSaturationHessian, (SaturationHessianParams{true, false, true}));
    EXPECT_TRUE(p.explosionControl);
    EXPECT_EQ(p.absDivTol, 1e9f);
    EXPECT_EQ(p.relDivTol, 1e4f);
    EXPECT_EQ(p.lsParams.type, LineSearchType::ResidualNorm);
    EXPECT_EQ(p.lsParams.maxIter, 4);
    EXPECT_EQ(p.lsParams.alpha, 0.5f);
    EXPECT_EQ(p.lsParams.wolfe1, 1e-4f);
    EXPECT_EQ(p.lsParams.wolfe2, 0.9f);
    EXPECT_EQ(p.lsParams.maxRelIncrease, 0);
    EXPECT_EQ(p.linearToleranceStrategy, LinearToleranceStrategy::EisenstatWalker2);
    EXPECT_EQ(p.verbosity, VerbosityLevel::Warning);
    EXPECT_FALSE(p.consistencyResDRes);
    EXPECT_EQ(p.consistencyResDResEntries, 10);
    EXPECT_EQ(p.consistencyResDResStep, 1e-4f);
    EXPECT_FALSE(p.consistencyResNorm);
    EXPECT_EQ(p.consistencyResNormStep, 1e-4f);
    // the solver's own linear defaults, whatever the public ones are
    EXPECT_EQ(p.lParams.solverType, LinearSolverType::CG);
    EXPECT_EQ(p.lParams.preconditionerType, PreconditionerType::Jacobi);
    EXPECT_EQ(p.lParams.preconditionerRecyclingPeriod, 1);
    // The field is a double that holds the float 1e-5f widened. The double literal 1e-5 is a
    // slightly different number, so comparing with it would fail.
    EXPECT_EQ(p.lParams.relTol, double(1e-5f));
}

// Dirties the fields first, since on a fresh status a Reset that skipped one of them would go
// unnoticed. The argument is the number of entries the step vector gets, here 3.
TEST(NewtonSolverStatus, ResetStartsASolve) {
    NewtonSolverStatus<float> s;
    s.iter = 3;
    s.resNorm = 2;
    s.objective = 4;
    s.actorConvergence.resize(2);
    s.stoppingReason = "Converged";
    s.convergence = ConvergenceStatus::Converged;
    s.stepImproved = true;
    s.maxConsistencyRatio = 0.5f;
    // Read before the call, so a start time left over from the status's construction would be too
    // early to pass.
    const auto before = std::chrono::system_clock::now();
    s.Reset(3);
    EXPECT_GE(s.startTime, before);
    EXPECT_EQ(s.iter, 0);
    EXPECT_EQ(s.resNorm, 0);
    EXPECT_EQ(s.objective, 0);
    EXPECT_TRUE(s.actorConvergence.empty());
    EXPECT_TRUE(s.stoppingReason.empty());
    EXPECT_EQ(s.convergence, ConvergenceStatus::None);
    EXPECT_FALSE(s.stepImproved);
    EXPECT_EQ(s.maxConsistencyRatio, 0);
    // Stops the test on a wrong size, because the loop below reads three entries and must not run
    // past a shorter vector.
    ASSERT_EQ(s.step.Rows(), 3);
    // Infinity lies above every finite tolerance, so a step not yet computed cannot pass for a
    // tiny one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.step(i), std::numeric_limits<float>::infinity());
}

TEST(NewtonSolverParams, SecondsToNanosecondsTruncatesAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        double seconds;
        int64_t ns;
    };
    // Infinity and 1e300 part ways here: a finite value too large to hold saturates, while NaN,
    // either infinity and a negative value give 0, which the solver settings read as no limit.
    for (const Case& c : {Case{0.25, 250000000}, Case{0, 0}, Case{1.9e-9, 1}, Case{0.9e-9, 0}, Case{-1, 0},
                          Case{nan, 0}, Case{inf, 0}, Case{-inf, 0}, Case{9.2e9, 9200000000000000000},
                          Case{9.3e9, max}, Case{1e300, max}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(SecondsToNanoseconds(c.seconds), c.ns);
    }
}

// The nonlinear values set here all differ from the ones in the Defaults test, so a field that is
// not carried over keeps its default and fails its check. A new scene setting needs a value here
// that is not its default, and a matching check below.
TEST(NewtonSolverParams, IslandSettingsFromTheSceneSettings) {
    SolverParams scene;
    NonLinearSolverParams& nl = scene.nonLinearSolver;
    nl.solverType = NonLinearSolverType::SR1;
    nl.dResidualAssemblyPeriod = 3;
    nl.maxIter = 7;
    // Changes unit as well as name on the way: 0.25 s arrives as 250000000 ns in maxElapsedTime.
    nl.maxElapsedTimeSeconds = 0.25;
    nl.convergenceMode = NonLinearSolverConvergenceMode::Global;
    nl.absTol = 0.5f;
    nl.relTol = 0.25f;
    nl.relStepTol = 0.125f;
    nl.stopIfNoImprovement = true;
    nl.psdProjMode = PsdProjectionMode::IfFailRetry;
    nl.gradientDescentFallback = true;
    nl.explosionControl = false;
    nl.absDivTol = 3;
    nl.relDivTol = 5;
    // The scene keeps the line search settings flat beside the others; they arrive in the nested
    // lsParams.
    nl.lineSearchMaxIter = 9;
    nl.lineSearchAlpha = 0.75f;
    nl.lineSearchWolfe1 = 0.01f;
    nl.lineSearchWolfe2 = 0.5f;
    nl.lineSearchMaxRelIncrease = 0.1f;
    nl.lineSearchType = LineSearchType::WolfeStrong;
    nl.linearToleranceStrategy = LinearToleranceStrategy::Constant;
    nl.verbosity = VerbosityLevel::Verbose;
    LinearSolverParams& l = scene.linearSolver;
    l.solverType = LinearSolverType::GMRES;
    l.preconditionerType = PreconditionerType::ILU0;
    l.normType = LinearSolverConvergenceNorm::ResidualL2;
    l.absTol = 0.1f;
    l.relTol = 0.2f;
    l.relDivTol = 30;
    l.maxIter = 17;
    l.restartSize = 23;
    l.abortIfNotSpd = true;
    l.verbosity = VerbosityLevel::Silent;
    // Each flag is the opposite of its default {true, false, true}, so one that is missed or
    // swapped with its neighbour shows up. These experimental settings sit in their own scene
    // struct but land directly in the Newton params.
    scene.experimentalEval.fittedSaturationHessian = {false, true, false};
    scene.experimentalEval.consistencyResNorm = true;
    scene.experimentalEval.consistencyResNormStep = 0.01f;

    NewtonSolverParams out;
    // fields the scene has no counterpart for keep their values
    out.consistencyResDRes = true;
    out.consistencyResDResEntries = 3;
    out.consistencyResDResStep = 0.5f;
    out.lParams.maxRetainedVectors = 5;
    out.lParams.binCapacity = 6;
    out.lParams.useAlternativeAlgorithm = true;
    out.lParams.preconditionerRecyclingPeriod = 4;
    // An island of 40 DoFs is small enough for Auto to pick LDLT, yet the GMRES, ILU0 and 17
    // iterations named above must come through, since a size based choice applies to settings left
    // open.
    solver::GetIslandNewtonParams(40, scene, out);

    EXPECT_EQ(out.solverType, NonLinearSolverType::SR1);
    EXPECT_EQ(out.dResidualAssemblyPeriod, 3);
    EXPECT_EQ(out.maxIter, 7);
    EXPECT_EQ(out.maxElapsedTime, 250000000);
    EXPECT_EQ(out.convergenceMode, NonLinearSolverConvergenceMode::Global);
    EXPECT_EQ(out.absTol, 0.5f);
    EXPECT_EQ(out.relTol, 0.25f);
    EXPECT_EQ(out.relStepTol, 0.125f);
    EXPECT_TRUE(out.stopIfNoImprovement);
    EXPECT_EQ(out.psdProjMode, PsdProjectionMode::IfFailRetry);
    EXPECT_TRUE(out.gradientDescentFallback);
    EXPECT_EQ(out.fittedSaturationHessian, (SaturationHessianParams{false, true, false}));
    EXPECT_FALSE(out.explosionControl);
    EXPECT_EQ(out.absDivTol, 3);
    EXPECT_EQ(out.relDivTol, 5);
    EXPECT_EQ(out.lsParams.type, LineSearchType::WolfeStrong);
    EXPECT_EQ(out.lsParams.maxIter, 9);
    EXPECT_EQ(out.lsParams.alpha, 0.75f);
    EXPECT_EQ(out.lsParams.wolfe1, 0.01f);
    EXPECT_EQ(out.lsParams.wolfe2, 0.5f);
    EXPECT_EQ(out.lsParams.maxRelIncrease, 0.1f);
    EXPECT_EQ(out.linearToleranceStrategy, LinearToleranceStrategy::Constant);
    EXPECT_EQ(out.verbosity, VerbosityLevel::Verbose);
    EXPECT_TRUE(out.consistencyResNorm);
    EXPECT_EQ(out.consistencyResNormStep, 0.01f);
    EXPECT_TRUE(out.consistencyResDRes);
    EXPECT_EQ(out.consistencyResDResEntries, 3);
    EXPECT_EQ(out.consistencyResDResStep, 0.5f);

    const KrylovSolverParams& k = out.lParams;
    EXPECT_EQ(k.solverType, LinearSolverType::GMRES);
    EXPECT_EQ(k.preconditionerType, PreconditionerType::ILU0);
    EXPECT_EQ(k.normType, LinearSolverConvergenceNorm::ResidualL2);
    // The scene stores floats and the linear params doubles, so the expected value is the widened
    // float: double(0.1f) is not equal to 0.1.
    EXPECT_EQ(k.absTol, double(0.1f));
    EXPECT_EQ(k.relTol, double(0.2f));
    EXPECT_EQ(k.relDivTol, 30.0);
    EXPECT_EQ(k.maxIter, 17);
    EXPECT_EQ(k.restartSize, 23);
    EXPECT_TRUE(k.abortIfNotSpd);
    EXPECT_EQ(k.verbosity, VerbosityLevel::Silent);
    EXPECT_EQ(k.maxRetainedVectors, 5);
    EXPECT_EQ(k.binCapacity, 6);
    EXPECT_TRUE(k.useAlternativeAlgorithm);
    EXPECT_EQ(k.preconditionerRecyclingPeriod, 4);
}

// Auto switches between 50 and 51 DoFs: up to 50 the island gets the direct LDLT, which needs no
// preconditioner, so PerActor is replaced by None; from 51 it gets CG with PerActor kept. An
// explicit solver is left as it is at any of the sizes tried, as MINRES is at 12 DoFs.
TEST(NewtonSolverParams, AutoLinearSolverAndIterationsFollowTheIslandSize) {
    struct Case {
        int dofs;
        LinearSolverType type;
        // In the scene, -1 asks for as many iterations as the island has DoFs, at most 1000: 51
        // DoFs give 51, and 2500 give 1000. The cap does not touch an explicit count, so 2000
        // stays 2000 even for 12 DoFs.
        int maxIter;
        LinearSolverType solver;
        PreconditionerType preconditioner;
        int resolvedMaxIter;
    };
    // the public default preconditioner is PerActor
    for (const Case& c : {Case{50, LinearSolverType::Auto, -1, LinearSolverType::LDLT, PreconditionerType::None, 50},
                          Case{51, LinearSolverType::Auto, -1, LinearSolverType::CG, PreconditionerType::PerActor, 51},
                          Case{2500, LinearSolverType::Auto, -1, LinearSolverType::CG, PreconditionerType::PerActor,
                               1000},
                          Case{12, LinearSolverType::MINRES, -1, LinearSolverType::MINRES,
                               PreconditionerType::PerActor, 12},
                          Case{12, LinearSolverType::CG, 2000, LinearSolverType::CG, PreconditionerType::PerActor,
                               2000}}) {
        SCOPED_TRACE(c.dofs);
        SolverParams scene;
        scene.linearSolver.solverType = c.type;
        scene.linearSolver.maxIter = c.maxIter;
        NewtonSolverParams out;
        solver::GetIslandNewtonParams(c.dofs, scene, out);
        EXPECT_EQ(out.lParams.solverType, c.solver);
        EXPECT_EQ(out.lParams.preconditionerType, c.preconditioner);
        EXPECT_EQ(out.lParams.maxIter, c.resolvedMaxIter);
    }
    AssertCapture asserts;
    SolverParams scene;
    // Any negative count other than -1 is an error, not another way to ask for the automatic one.
    // The assert tests the output field, so -1 has to be resolved before it is reached.
    scene.linearSolver.maxIter = -5;
    NewtonSolverParams out;
    solver::GetIslandNewtonParams(10, scene, out);
    ASSERT_EQ(asserts.Reports().size(), 1u);
    EXPECT_EQ(asserts.Reports()[0].expression, "outNewtonParams.lParams.maxIter >= 0");
    EXPECT_EQ(asserts.Reports()[0].message, "Maximum number of linear solver iterations must not be negative.");
}

// The only test of this binary that converts an invalid time limit: its warning is once per process.
TEST(NewtonSolverParams, AnInvalidTimeLimitMeansNoneWithOneWarning) {
    LogCapture log;
    // The order matters: the one warning quotes the value that raised it, so -4 has to come first
    // for the text expected below. NaN and infinity then add no line but still have to give 0.
    for (double seconds : {-4.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SolverParams scene;
        scene.nonLinearSolver.maxElapsedTimeSeconds = seconds;
        NewtonSolverParams out;
        // A nonzero start shows that the conversion writes the 0, where a default of 0 would hide
        // a skipped assignment.
        out.maxElapsedTime = 5;
        solver::GetIslandNewtonParams(10, scene, out);
        EXPECT_EQ(out.maxElapsedTime, 0);
    }
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Maximum elapsed time (NonLinearSolverParams::maxElapsedTimeSeconds = -4) must "
                                       "be finite and not negative. The Newton solver runs without a time limit.\n"});
}

// The only test of this binary that meets these settings: each warning is logged once per process.
TEST(NewtonSolverParams, InconsistentSettingsAreWarnedOncePerProcess) {
    struct Case {
        const char* warning;
        // Changes default params just enough to raise this case's warning and no other. The BFGS
        // case sets Constant to keep the adaptive tolerance warning out, and the SR1 case sets a
        // period of 2 to keep the period warning out. The last case's 1e-5 lies inside (0, 1) but
        // below the default wolfe1 of 1e-4, which is the lower bound for wolfe2.
        std::function<void(NewtonSolverParams&)> set;
    };
    const std::vector<Case> cases = {
        {"Inconsistent solver settings: Eisenstat-Walker Choices #1 and #3 require using the L2-norm of the residual "
         "to monitor convergence of the linear solver.",
         [](NewtonSolverParams& p) { p.linearToleranceStrategy = LinearToleranceStrategy::EisenstatWalker3; }},
        {"Inconsistent solver settings: Quasi-Newton methods require dResidualAssemblyPeriod > 1. Using "
         "dResidualAssemblyPeriod = 1 is equivalent to using Newton's method.",
         [](NewtonSolverParams& p) {
             p.solverType = NonLinearSolverType::BFGS;
             p.linearToleranceStrategy = LinearToleranceStrategy::Constant;
         }},
        {"Suboptimal solver settings: When using a Quasi-Newton method, the linear tolerance strategy "
         "(linearToleranceStrategy) should be set to 'Constant' with a relatively loose linear relative tolerance. "
         "Adaptive linear tolerance strategies are designed for Newton's method.",
         [](NewtonSolverParams& p) {
             p.solverType = NonLinearSolverType::SR1;
             p.dResidualAssemblyPeriod = 2;
         }},
        {"Line search alpha (1) is invalid. Valid range is (0, 1).", [](NewtonSolverParams& p) { p.lsParams.alpha = 1; }},
        {"First Wolfe coefficient (0) is invalid. Valid range is (0, 1).",
         [](NewtonSolverParams& p) { p.lsParams.wolfe1 = 0; }},
        {"Second Wolfe coefficient (1e-05) is invalid. Valid range is (wolfe1, 1).",
         [](NewtonSolverParams& p) { p.lsParams.wolfe2 = 1e-5f; }},
    };
    LogCapture log;
    // The defaults and NaN coefficients have to stay silent. This runs ahead of the cases because
    // a warning raised here would already be spent when its own case came up.
    WarnInconsistentNewtonParams(NewtonSolverParams());
    NewtonSolverParams nan;
    nan.lsParams.alpha = nan.lsParams.wolfe1 = nan.lsParams.wolfe2 = std::numeric_limits<float>::quiet_NaN();
    WarnInconsistentNewtonParams(nan);
    EXPECT_TRUE(log.Lines().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        NewtonSolverParams p;
        c.set(p);
        const size_t before = log.Lines().size();
        // Called twice on the same params: the count below allows one new line, so the second call
        // must add nothing.
        WarnInconsistentNewtonParams(p);
        WarnInconsistentNewtonParams(p);
        const std::vector<test::LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back().channel, LogChannel::Warning);
        EXPECT_EQ(lines.back().text, std::string(c.warning) + "\n");
    }
    EXPECT_EQ(log.Lines().size(), cases.size());
}

TEST(NewtonForcingTerm, EisenstatWalkerChoices) {
    // Raises to the power in double and rounds to float once; the result is compared with
    // EXPECT_FLOAT_EQ, which allows a few units in the last place.
    const auto pow = [](double a, double b) { return float(std::pow(a, b)); };
    const double phi = 1.618034;
    struct Case {
        const char* name;
        LinearToleranceStrategy strategy;
        // At k = 0 there is no previous residual to divide by, so choices 1 and 2 start from 0.01.
        // In "1 stays loose" the inputs differ from the row above in etaPrev alone, 0.2 for 1e-3,
        // and that lifts the result from 0.002 to the 0.01 cap.
        ForcingTermInputs in;  // etaPrev, k, |r_k|, |r_(k-1)|, last linear |r|, relTol
        // For choice 2, a residual ratio of 0.5 gives 0.9 * 0.5^1.618, about 0.29, cut to 0.01,
        // and a ratio of 1e-6 gives about 2e-10, raised to 100 eps. For choice 3 at k = 3,
        // sqrt(1e-6) = 0.001 is less than 1/5 and wins; at k = 0, sqrt(4) = 2 loses to 1/2.
        float eta;
    };
    const std::vector<Case> cases = {
        {"1 at the first iteration", LinearToleranceStrategy::EisenstatWalker1, {1e-5f, 0, 1, 0, 0, 0}, 0.01f},
        {"2 at the first iteration", LinearToleranceStrategy::EisenstatWalker2, {1e-5f, 0, 1, 0, 0, 0}, 0.01f},
        // | |r_k| - |r_(k-1) + J s| | / |r_(k-1)|
        {"1", LinearToleranceStrategy::EisenstatWalker1, {1e-3f, 2, 0.05f, 1, 0.048f, 0}, 0.05f - 0.048f},
        {"1 stays loose", LinearToleranceStrategy::EisenstatWalker1, {0.2f, 2, 0.05f, 1, 0.048f, 0}, 0.01f},
        // 0.9 (|r_k| / |r_(k-1)|)^phi
        {"2", LinearToleranceStrategy::EisenstatWalker2, {0.01f, 1, 0.01f, 1, 0, 0}, 0.9f * pow(0.01f, phi)},
        {"2 at most 0.01", LinearToleranceStrategy::EisenstatWalker2, {0.01f, 1, 0.5f, 1, 0, 0}, 0.01f},
        {"2 at least 100 eps", LinearToleranceStrategy::EisenstatWalker2, {1e-5f, 1, 1e-6f, 1, 0, 0}, 1.1920929e-5f},
        // max(relTol, min(sqrt|r_k|, 1 / (k + 2)))
        {"3", LinearToleranceStrategy::EisenstatWalker3, {0.5f, 3, 1e-6f, 1, 0, 1e-5f}, 0.001f},
        {"3 at the first iteration", LinearToleranceStrategy::EisenstatWalker3, {0.5f, 0, 4, 0, 0, 1e-5f}, 0.5f},
        {"3 bounded by relTol", LinearToleranceStrategy::EisenstatWalker3, {0.5f, 3, 1e-12f, 1, 0, 1e-5f}, 1e-5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<float> eta = NewtonForcingTerm(c.strategy, c.in);
        // Ends the test on an empty result, since the next line dereferences it.
        ASSERT_TRUE(eta.has_value());
        EXPECT_FLOAT_EQ(*eta, c.eta);
    }
    // A constant strategy yields no forcing term at all, an empty optional and not a number, even
    // when the inputs would allow one to be computed.
    EXPECT_FALSE(NewtonForcingTerm(LinearToleranceStrategy::Constant, {0.5f, 3, 1, 1, 1, 1}).has_value());
    AssertCapture asserts;
    // A value that names no strategy reports an assert and still returns 0.01, the starting value
    // of choices 1 and 2, so the caller gets a usable tolerance where execution goes on after the
    // assert.
    EXPECT_EQ(NewtonForcingTerm(LinearToleranceStrategy(4), {}), 0.01f);
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Invalid linear tolerance strategy."});
}

}  // namespace newton_solver_params_test
}  // namespace tavik
