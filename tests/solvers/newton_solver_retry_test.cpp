#include <solvers/snle_test_problem.h>
#include <support/log_capture.h>
#include <tavik_core/solvers/newton_solver.h>
#include <tavik_core/utils/log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace newton_solver_retry_test {

using test::AnalyticProblem;
using test::AnalyticProblemOptions;
using test::LogCapture;
using test::LogLine;

// On the double well's hump: curvature 3 x0^2 - 1 < 0, so the plain Newton step climbs toward 0.
const float kX0 = 0.3f;
const char* const kSolverFile = "tavik_core/src/solvers/newton_solver.cpp";

AnalyticProblemOptions OneActor(int n) {
    AnalyticProblemOptions options;
    options.actorSizes = {n};
    return options;
}

// Dense direct solves and the Armijo search, which rejects every scale of a step up the hump; a
// global test that the few iterations run never meet; settings that draw no once-only warning.
NewtonSolverParams RetryParams(PsdProjectionMode mode, int maxIter) {
    NewtonSolverParams params;
    params.convergenceMode = NonLinearSolverConvergenceMode::Global;
    params.absTol = 1e-7f;
    params.maxIter = maxIter;
    params.psdProjMode = mode;
    params.lsParams.type = LineSearchType::Armijo;
    params.lParams.solverType = LinearSolverType::LDLT;
    params.lParams.preconditionerType = PreconditionerType::None;
    params.lParams.normType = LinearSolverConvergenceNorm::ResidualL2;
    params.lParams.verbosity = VerbosityLevel::Silent;
    params.verbosity = VerbosityLevel::Silent;
    return params;
}

// The residual and curvature the fixture assembles at x (double, rounded to float once).
float Residual(double c, float x) { return float(test::DoubleWell(c).dphi(x)); }
float Curvature(double c, float x) { return float(test::DoubleWell(c).ddphi(x)); }

// Texts of the lines the solver logged on `channel`.
std::vector<std::string> SolverTexts(const LogCapture& log, LogChannel channel) {
    std::vector<std::string> texts;
    for (const LogLine& line : log.Lines())
        if (line.channel == channel && line.file == kSolverFile) texts.push_back(line.text);
    return texts;
}

size_t Count(const std::vector<std::string>& texts, const std::string& text) {
    size_t n = 0;
    for (const std::string& t : texts) n += t == text ? 1 : 0;
    return n;
}

const std::string kRetryLine =
    "\n\t\tUnable to take a valid step. DResidual update, globally fitted Hessian, and/or PSD projection possible. "
    "Retrying step.\n\n";

std::string LastTryLine(float dx) {
    return Format("\n\t\tUnable to take Newton-Raphson step with improvement. This was the last try in this "
                  "Newton-Raphson iteration. Taking step without improvement (|dx|=%.5e).\n\n",
                  double(dx));
}

TEST(NewtonSolverRetry, AFailedSearchRollsBackUnlessItIsTheLastTry) {
    struct Case {
        LineSearchType type;
        bool lastTry;
        float increment;
    };
    // 20: far past the well, objective and residual grow at every scale 1, 1/2, 1/4, 1/8; 0.5:
    // into the well, where each trial's residual is above the start's by at most 1.9 times (the
    // last 1.15, which a last try keeps) while the objective falls
    const Case cases[] = {{LineSearchType::Armijo, false, 20},
                          {LineSearchType::ResidualNorm, false, 20},
                          {LineSearchType::ResidualNorm, false, 0.5f},
                          {LineSearchType::ResidualNorm, true, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " lastTry " << c.lastTry << " increment " << c.increment);
        AnalyticProblem fixture(OneActor(1), {test::DoubleWell(1)}, {kX0});
        SnleProblem<float>& problem = fixture.Problem();
        AssemblyParams request;
        request.assemObj = request.assemRes = true;
        problem.UpdateObjResDRes(request);
        problem.GetIncrement()(0) = c.increment;
        NewtonSolverParams params = RetryParams(PsdProjectionMode::Always, 1);
        params.lsParams.type = c.type;
        params.verbosity = VerbosityLevel::Verbose;
        NewtonSolver solver(params);
        NewtonSolverStatus<float> status;
        status.Reset(1);
        const double f0 = problem.GetObjective();
        status.objective = f0;
        status.totalLineSearchIter = 3;
        LogCapture log;

        EXPECT_FALSE(solver.TakeStep(problem, status, c.lastTry));
        EXPECT_EQ(status.lineSearchIter, 4);
        EXPECT_EQ(status.totalLineSearchIter, 7);
        const float last = c.increment / 8;
        EXPECT_EQ(problem.GetIncrement()(0), last);
        EXPECT_EQ(SolverTexts(log, LogChannel::Info),
                  std::vector<std::string>{
                      Format("\n\tFinished line-search without improvement after 4 iter, |dx|=%.5e\n\n", double(last))});
        EXPECT_EQ(status.objective, f0);
        if (c.lastTry) {
            // the last trial point stays, announced to no one, its residual assembled there
            EXPECT_EQ(fixture.Solution()(0), double(kX0 + last));
            EXPECT_EQ(fixture.newSolutionCalls, 0);
            EXPECT_EQ(problem.GetResidual()(0), Residual(1, kX0 + last));
            EXPECT_GT(std::abs(problem.GetResidual()(0)), std::abs(Residual(1, kX0)));
        } else {
            // the exact start, announced as a new solution, with objective and residual assembled there
            EXPECT_EQ(fixture.Solution()(0), double(kX0));
            EXPECT_EQ(fixture.newSolutionCalls, 1);
            const AssemblyParams& assembled = fixture.requests.back();
            EXPECT_TRUE(assembled.assemObj && assembled.assemRes && !assembled.assemDRes);
            EXPECT_EQ(fixture.assembledAt.back(), std::vector<float>{kX0});
            EXPECT_EQ(problem.GetResidual()(0), Residual(1, kX0));
            EXPECT_DOUBLE_EQ(status.objective, fixture.Objective(Eigen::VectorXd::Constant(1, kX0)));
        }
    }
}

TEST(NewtonSolverRetry, ALastTryHalvesATrialThatRaisedResidualAndObjective) {
    // phi = x^2 / 2 from x0 = 1, the increment away from the minimum: every trial raises residual
    // and objective, the search's last (an eighth) by 1 + increment / 8 times the start's residual;
    // the last try halves it on while that passes 1.5 (4 from a start within its rounding floors)
    struct Case {
        float increment;
        bool withinFloors;
        float solution;  // after the try
        int newSolutions;
    };
    const Case cases[] = {
        {1.6f, false, 1.2f, 0},  // within 1.5 times: the last trial stays
        {8, false, 1.5f, 0},     // 2 times, halved once
        {8, true, 2, 0},         // within 4 times
        {40, true, 3.5f, 0},     // 6 times, halved once
        {1e9f, false, 1, 1},     // 8.45 times after 24 halvings: the start is restored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "increment " << c.increment << " within floors " << c.withinFloors);
        AnalyticProblem fixture(OneActor(1), {test::Quadratic(1, 0)}, {1.0f});
        SnleProblem<float>& problem = fixture.Problem();
        AssemblyParams request;
        request.assemRes = true;
        problem.UpdateObjResDRes(request);
        problem.GetIncrement()(0) = c.increment;
        NewtonSolverParams params = RetryParams(PsdProjectionMode::Always, 1);
        params.lsParams.type = LineSearchType::ResidualNorm;
        NewtonSolver solver(params);
        NewtonSolverStatus<float> status;
        status.Reset(1);
        status.withinRoundingFloor = c.withinFloors;

        EXPECT_FALSE(solver.TakeStep(problem, status, true));
        EXPECT_FLOAT_EQ(float(fixture.Solution()(0)), c.solution);
        EXPECT_EQ(problem.GetResidual()(0), float(fixture.Solution()(0)));
        EXPECT_EQ(fixture.newSolutionCalls, c.newSolutions);
    }
}

TEST(NewtonSolverRetry, ASolveRetriesFromTheRestoredIterateWithAProjectedDResidual) {
    AnalyticProblem fixture(OneActor(1), {test::DoubleWell(1)}, {kX0});
    NewtonSolver solver(RetryParams(PsdProjectionMode::IfFailRetry, 1));
    const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());

    // assembly 0 at x0; four rejected trials; the roll-back; the projected DResidual; the
    // accepted full step; the explosion control's residual
    const std::vector<AssemblyParams>& r = fixture.requests;
    ASSERT_EQ(r.size(), 9u);
    EXPECT_TRUE(r[0].assemObj && r[0].assemRes && r[0].assemDRes && !r[0].psdProjection);
    for (size_t i = 1; i <= 4; ++i) EXPECT_TRUE(r[i].assemObj && !r[i].assemRes && !r[i].assemDRes) << i;
    EXPECT_TRUE(r[5].assemObj && r[5].assemRes && !r[5].assemDRes);
    EXPECT_TRUE(!r[6].assemObj && !r[6].assemRes && r[6].assemDRes && r[6].psdProjection);
    EXPECT_EQ(fixture.assembledAt[5], std::vector<float>{kX0});
    EXPECT_EQ(fixture.assembledAt[6], std::vector<float>{kX0});
    EXPECT_EQ(fixture.newSolutionCalls, 1);

    // the projected step goes downhill by r / |r'| from x0, taken whole
    const float step = Residual(1, kX0) / std::abs(Curvature(1, kX0));
    EXPECT_FLOAT_EQ(float(fixture.Solution()(0)), kX0 - step);
    EXPECT_TRUE(status.stepImproved);
    EXPECT_EQ(status.iter, 1);
    EXPECT_EQ(status.lineSearchIter, 0);
    EXPECT_EQ(status.totalLineSearchIter, 4);
    EXPECT_EQ(status.convergence, ConvergenceStatus::NotConverged);
    EXPECT_EQ(status.stoppingReason, "Maximum iterations");
    EXPECT_LT(status.objective, status.initialObjective);
    EXPECT_DOUBLE_EQ(status.objective, fixture.Objective(fixture.Solution()));
}

TEST(NewtonSolverRetry, ProjectionOfEachAssemblyFollowsThePsdMode) {
    // (projected, all saturation Hessians fitted) of every DResidual assembly, in order
    using Flags = std::pair<bool, bool>;
    struct Case {
        PsdProjectionMode mode;
        std::vector<Flags> assemblies;
        size_t retries;
        size_t lastTries;
        bool improved;  // the second iteration's step
    };
    const Case cases[] = {
        // projected from the start: every step goes downhill at once
        {PsdProjectionMode::Always, {{true, false}, {true, false}}, 0, 0, true},
        // only the retry projects; the next iteration, past the hump, starts unprojected again
        {PsdProjectionMode::IfFailRetry, {{false, false}, {true, true}, {false, false}}, 1, 0, true},
        // from the first retry on, every assembly projects
        {PsdProjectionMode::IfFailAlways, {{false, false}, {true, true}, {true, false}}, 1, 0, true},
        // the retry can only fit the saturation Hessians: both iterations end on their last trial
        {PsdProjectionMode::Never, {{false, false}, {false, true}, {false, false}, {false, true}}, 2, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        AnalyticProblem fixture(OneActor(1), {test::DoubleWell(1)}, {kX0});
        NewtonSolverParams params = RetryParams(c.mode, 2);
        params.verbosity = VerbosityLevel::Verbose;
        NewtonSolver solver(params);
        LogCapture log;
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());

        std::vector<Flags> assemblies;
        for (const AssemblyParams& request : fixture.requests) {
            if (!request.assemDRes) continue;
            const SaturationHessianParams& s = request.fittedSaturationHessian;
            assemblies.emplace_back(request.psdProjection, s.contactFriction && s.jointFriction && s.constraintSaturation);
        }
        EXPECT_EQ(assemblies, c.assemblies);
        const std::vector<std::string> info = SolverTexts(log, LogChannel::Info);
        EXPECT_EQ(Count(info, kRetryLine), c.retries);
        size_t lastTries = 0;
        for (const std::string& text : info) lastTries += text.find("This was the last try") != std::string::npos;
        EXPECT_EQ(lastTries, c.lastTries);
        EXPECT_EQ(status.iter, 2);
        EXPECT_EQ(status.stoppingReason, "Maximum iterations");
        EXPECT_EQ(status.stepImproved, c.improved);
        // downhill into the right well, or still on the hump's slope
        if (c.improved) {
            EXPECT_GT(fixture.Solution()(0), 1 / std::sqrt(3.0));
        } else {
            EXPECT_LT(fixture.Solution()(0), double(kX0));
        }
    }
}

TEST(NewtonSolverRetry, WithoutProjectionTheLastTrialOfTheExhaustedRetryStays) {
    AnalyticProblem fixture(OneActor(1), {test::DoubleWell(1)}, {kX0});
    NewtonSolverParams params = RetryParams(PsdProjectionMode::Never, 1);
    params.verbosity = VerbosityLevel::Verbose;
    NewtonSolver solver(params);
    LogCapture log;
    const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());

    // the plain step climbs: dx = -r / r' > 0 toward the hump, and an eighth of it stays
    const float dx = -Residual(1, kX0) / Curvature(1, kX0);
    EXPECT_LT(dx, 0.0f);
    EXPECT_FLOAT_EQ(float(fixture.Solution()(0)), kX0 + 0.125f * dx);
    EXPECT_FALSE(status.stepImproved);
    EXPECT_EQ(status.totalLineSearchIter, 8);
    // only the first attempt was rolled back
    EXPECT_EQ(fixture.newSolutionCalls, 1);
    const std::vector<std::string> info = SolverTexts(log, LogChannel::Info);
    EXPECT_EQ(Count(info, kRetryLine), 1u);
    // |dx| of the line is the increment the last trial was made with
    EXPECT_EQ(fixture.increments.back(), std::vector<float>{fixture.increments.front()[0] * 0.125f});
    EXPECT_EQ(Count(info, LastTryLine(std::abs(fixture.increments.back()[0]))), 1u);
}

TEST(NewtonSolverRetry, NoImprovementEndsTheSolveAfterAnExhaustedRetry) {
    AnalyticProblem fixture(OneActor(1), {test::DoubleWell(1)}, {kX0});
    NewtonSolverParams params = RetryParams(PsdProjectionMode::Never, 10);
    params.stopIfNoImprovement = true;
    NewtonSolver solver(params);
    const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
    EXPECT_EQ(status.convergence, ConvergenceStatus::NotConverged);
    EXPECT_EQ(status.stoppingReason, "No improvement");
    EXPECT_EQ(status.iter, 1);
}

TEST(NewtonSolverRetry, GradientDescentFallbackAfterTheExhaustedRetry) {
    struct Case {
        const char* name;
        double c;       // scale of the double well
        bool fallback;  // gradientDescentFallback
        bool improved;
        float scale;        // of the last direction tried: -r (fallback) or the Newton step
        int lineSearchIter;  // over the solve
        int newSolutions;    // roll-backs
    };
    const Case cases[] = {
        {"descent accepted whole", 1, true, true, 1, 8, 2},
        // -r overshoots the steep well at every scale, the last trial's residual 174 times the
        // start's: halved twice more, to 1.4 times
        {"descent rejected", 100, true, false, 0.03125f, 12, 2},
        {"no fallback", 1, false, false, 0.125f, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticProblem fixture(OneActor(1), {test::DoubleWell(c.c)}, {kX0});
        NewtonSolverParams params = RetryParams(PsdProjectionMode::Never, 1);
        params.gradientDescentFallback = c.fallback;
        NewtonSolver solver(params);
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
        EXPECT_EQ(solver.GetWorkspace().residual.Rows(), c.fallback ? 1 : 0);

        const Eigen::VectorXd x0 = Eigen::VectorXd::Constant(1, kX0);
        const double direction =
            c.fallback ? -fixture.Gradient(x0)(0) : -fixture.Gradient(x0)(0) / fixture.Hessian(x0)(0, 0);
        EXPECT_NEAR(fixture.Solution()(0), kX0 + c.scale * direction, 1e-5 * std::max(1.0, std::abs(direction)));
        EXPECT_EQ(status.stepImproved, c.improved);
        EXPECT_EQ(status.totalLineSearchIter, c.lineSearchIter);
        EXPECT_EQ(fixture.newSolutionCalls, c.newSolutions);
        EXPECT_EQ(status.convergence, ConvergenceStatus::NotConverged);
        if (c.improved) {
            EXPECT_LT(status.objective, status.initialObjective);
        }
    }
}

TEST(NewtonSolverRetry, LinearSolverFailureLines) {
    // diag(1, 3) against the residual (1, 1), minimum at (-1, -1/3)
    const std::vector<test::ScalarFunction> quadratics = {test::Quadratic(1, -1), test::Quadratic(3, -1)};
    const std::string aborted = "\n\tLinear solver aborted after 1 iterations due to non-PSD matrix.\n";
    struct Case {
        const char* name;
        bool doubleWell;  // else the quadratics
        int linearMaxIter;
        bool abortIfNotSpd;
        PsdProjectionMode mode;
        VerbosityLevel verbosity;
        std::vector<std::pair<LogChannel, std::string>> lines;
    };
    // CG cut off by its iteration limit hands the system to a direct solve, which converges, so
    // none of these draws the line of a failed linear solve
    const Case cases[] = {
        {"not converged, projected retry", false, 1, false, PsdProjectionMode::Always, VerbosityLevel::Warning, {}},
        {"not converged, verbose", false, 1, false, PsdProjectionMode::Always, VerbosityLevel::Verbose, {}},
        {"not converged, error level", false, 1, false, PsdProjectionMode::Always, VerbosityLevel::Error, {}},
        {"not converged, silent", false, 1, false, PsdProjectionMode::Always, VerbosityLevel::Silent, {}},
        // the iteration limit, not the curvature, stopped CG
        {"exhausted with abortIfNotSpd", false, 1, true, PsdProjectionMode::IfFailRetry, VerbosityLevel::Verbose, {}},
        // negative curvature on the hump, then the projected retry converges
        {"non-PSD abort", true, 1000, true, PsdProjectionMode::IfFailRetry, VerbosityLevel::Verbose,
         {{LogChannel::Info, aborted}}},
        {"non-PSD abort, warning level", true, 1000, true, PsdProjectionMode::IfFailRetry, VerbosityLevel::Warning,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticProblem fixture(OneActor(c.doubleWell ? 1 : 2),
                                c.doubleWell ? std::vector<test::ScalarFunction>{test::DoubleWell(1)} : quadratics,
                                c.doubleWell ? std::vector<float>{kX0} : std::vector<float>{0, 0});
        NewtonSolverParams params = RetryParams(c.mode, 1);
        params.lParams.solverType = LinearSolverType::CG;
        params.lParams.maxIter = c.linearMaxIter;
        params.lParams.abortIfNotSpd = c.abortIfNotSpd;
        params.verbosity = c.verbosity;
        NewtonSolver solver(params);
        LogCapture log;
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());

        std::vector<std::pair<LogChannel, std::string>> lines;
        for (const LogLine& line : log.Lines()) {
            if (line.file != kSolverFile) continue;
            if (line.text.find("didn't converge") != std::string::npos ||
                line.text.find("due to non-PSD") != std::string::npos)
                lines.emplace_back(line.channel, line.text);
        }
        EXPECT_EQ(lines, c.lines);
        // the direct solve lands on the quadratics' minimum; the projected retry goes downhill
        EXPECT_TRUE(status.stepImproved);
        if (c.doubleWell) {
            EXPECT_GT(fixture.Solution()(0), double(kX0));
        } else {
            EXPECT_FLOAT_EQ(float(fixture.Solution()(0)), -1.0f);
            EXPECT_FLOAT_EQ(float(fixture.Solution()(1)), -1.0f / 3);
        }
    }
}

}  // namespace newton_solver_retry_test
}  // namespace tavik
