#include <solvers/snle_test_problem.h>
#include "support/log_capture.h"
#include <tavik_core/solvers/newton_solver.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tavik {
namespace newton_solver_test {

using test::AnalyticProblem;
using test::AnalyticProblemOptions;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Direct dense solves, a global test and settings that draw none of the once-per-process warnings.
NewtonSolverParams BaseParams(NonLinearSolverType type = NonLinearSolverType::Newton) {
    NewtonSolverParams params;
    params.solverType = type;
    params.convergenceMode = NonLinearSolverConvergenceMode::Global;
    params.absTol = 1e-5f;
    params.maxIter = 40;
    params.lParams.solverType = LinearSolverType::LDLT;
    params.lParams.preconditionerType = PreconditionerType::None;
    params.lParams.normType = LinearSolverConvergenceNorm::ResidualL2;
    if (type != NonLinearSolverType::Newton) {
        params.dResidualAssemblyPeriod = 3;
        params.linearToleranceStrategy = LinearToleranceStrategy::Constant;
    }
    return params;
}

AnalyticProblemOptions OneActor(int n) {
    AnalyticProblemOptions options;
    options.actorSizes = {n};
    return options;
}

TEST(NewtonSolver, QuarticConvergesToRootsAndReferenceWithEachMethod) {
    const std::vector<double> b = {-2.0, 0.5, 3.0};
    for (NonLinearSolverType type : {NonLinearSolverType::Newton, NonLinearSolverType::BFGS, NonLinearSolverType::SR1}) {
        SCOPED_TRACE(int(type));
        AnalyticProblem fixture(OneActor(3), {test::Quartic(b[0]), test::Quartic(b[1]), test::Quartic(b[2])},
                                {0.5f, 0.5f, 0.5f});
        const Eigen::VectorXd x0 = fixture.Solution();
        NewtonSolver solver(BaseParams(type));
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
        EXPECT_EQ(status.convergence, ConvergenceStatus::Converged);
        EXPECT_EQ(status.stoppingReason, "Converged");
        EXPECT_LE(status.resNorm, 1e-5f);
        EXPECT_GT(status.iter, 0);
        // quasi-Newton reuses the DResidual between assemblies; Newton assembles it every iteration
        int dResidualAssemblies = 0;
        for (const AssemblyParams& request : fixture.requests) dResidualAssemblies += request.assemDRes ? 1 : 0;
        if (type == NonLinearSolverType::Newton) EXPECT_EQ(dResidualAssemblies, status.iter);
        else EXPECT_LT(dResidualAssemblies, status.iter);
        const Eigen::VectorXd reference = fixture.ReferenceSolve(x0, 1e-12);
        const Eigen::VectorXd x = fixture.Solution();
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(x(i), test::QuarticRoot(b[i]), 1e-5);
            EXPECT_NEAR(x(i), reference(i), 1e-5);
        }
    }
}

// A stiff residual whose preconditioned norm starts under the linear solver's absolute tolerance
// (|P^-1 r| = b / a = 1e-10 per DOF, absTol 1e-9) still gets its Newton step, solved to the relative
// tolerance: a zero step left it where it started, every iteration reading the same residual.
TEST(NewtonSolver, AStepUnderTheLinearAbsoluteToleranceIsStillTaken) {
    for (LinearSolverType type : {LinearSolverType::CG, LinearSolverType::MINRES, LinearSolverType::GMRES}) {
        SCOPED_TRACE(int(type));
        constexpr double kStiffness = 1e12, kLoad = 100;
        AnalyticProblem fixture(OneActor(3), {test::Quadratic(kStiffness, kLoad)});
        NewtonSolverParams params = BaseParams();
        params.absTol = 1e-3f;
        params.maxIter = 4;
        params.lParams.solverType = type;
        params.lParams.preconditionerType = PreconditionerType::Jacobi;
        params.lParams.normType = LinearSolverConvergenceNorm::PreconditionedResidualL2;
        params.lParams.absTol = 1e-9;
        NewtonSolver solver(params);
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
        EXPECT_EQ(status.convergence, ConvergenceStatus::Converged);
        const Eigen::VectorXd x = fixture.Solution();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x(i), kLoad / kStiffness, 1e-5 * kLoad / kStiffness) << i;
    }
}

TEST(NewtonSolver, IslandOperatorsOnlyForKrylovSolversWithoutAssembledPreconditioner) {
    struct Case {
        LinearSolverType solver;
        PreconditionerType preconditioner;
        bool expected;
    };
    const Case cases[] = {{LinearSolverType::CG, PreconditionerType::None, true},
                          {LinearSolverType::MINRES, PreconditionerType::PerActor, true},
                          {LinearSolverType::GMRES, PreconditionerType::Jacobi, false},
                          {LinearSolverType::ParallelCG, PreconditionerType::AMG, false},
                          {LinearSolverType::LDLT, PreconditionerType::None, false},
                          {LinearSolverType::CudaCG, PreconditionerType::PerActor, false}};
    for (const Case& c : cases) {
        KrylovSolverParams params;
        params.solverType = c.solver;
        params.preconditionerType = c.preconditioner;
        EXPECT_EQ(UseIslandOperators(params), c.expected) << int(c.solver) << " " << int(c.preconditioner);
    }
}

// A solver kept from solve to solve solves as a new one does: the same assembly requests in the
// same order, and the same bits, whatever the line search, projection and method (no solve depends
// on the solves before it, so a restored state goes on as the run it was captured from).
TEST(NewtonSolver, AKeptSolverSolvesAsANewOneToTheSameBits) {
    struct Case {
        const char* name;
        LineSearchType search;
        PsdProjectionMode psd;
        NonLinearSolverType solver;
    };
    const std::vector<Case> cases = {
        {"residual norm", LineSearchType::ResidualNorm, PsdProjectionMode::Always, NonLinearSolverType::Newton},
        {"Armijo or residual norm", LineSearchType::ArmijoOrResidualNorm, PsdProjectionMode::Always,
         NonLinearSolverType::Newton},
        {"Armijo", LineSearchType::Armijo, PsdProjectionMode::Always, NonLinearSolverType::Newton},
        {"no projection", LineSearchType::ResidualNorm, PsdProjectionMode::Never, NonLinearSolverType::Newton},
        {"BFGS", LineSearchType::ResidualNorm, PsdProjectionMode::Always, NonLinearSolverType::BFGS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewtonSolverParams params = BaseParams(c.solver);
        params.lsParams.type = c.search;
        params.psdProjMode = c.psd;
        const std::vector<float> start = {0.5f, 0.5f, 0.5f};
        AnalyticProblem fixture(OneActor(3), {test::Quartic(-2.0), test::Quartic(0.5), test::Quartic(3.0)}, start);
        NewtonSolver solver(params);
        std::vector<std::vector<float>> solutions;
        std::vector<NewtonSolverStatus<float>> statuses;
        std::vector<size_t> firstRequest;
        for (int solve = 0; solve < 2; ++solve) {
            fixture.Problem().SetSolution(NewtonSolver::ConstVectorView(start.data(), 3, 1), true);
            firstRequest.push_back(fixture.requests.size());
            statuses.push_back(solver.Solve(fixture.Problem()));
            const auto x = std::as_const(fixture.Problem()).GetSolution();
            solutions.emplace_back(x.data(), x.data() + x.Rows());
        }
        firstRequest.push_back(fixture.requests.size());
        ASSERT_GE(statuses[0].iter, 3);
        EXPECT_EQ(std::memcmp(solutions[0].data(), solutions[1].data(), 3 * sizeof(float)), 0);
        EXPECT_EQ(statuses[0].iter, statuses[1].iter);
        EXPECT_EQ(std::memcmp(&statuses[0].resNorm, &statuses[1].resNorm, sizeof(float)), 0);
        EXPECT_EQ(statuses[0].objective, statuses[1].objective);
        ASSERT_EQ(firstRequest[1] - firstRequest[0], firstRequest[2] - firstRequest[1]);
        for (size_t r = 0; r < firstRequest[1] - firstRequest[0]; ++r) {
            const AssemblyParams& a = fixture.requests[firstRequest[0] + r];
            const AssemblyParams& b = fixture.requests[firstRequest[1] + r];
            EXPECT_TRUE(a.assemObj == b.assemObj && a.assemRes == b.assemRes && a.assemDRes == b.assemDRes &&
                        a.psdProjection == b.psdProjection)
                << "request " << r;
            // no trial assembles the DResidual along with its residual
            EXPECT_FALSE(b.assemRes && b.assemDRes && r > 0) << "request " << r;
        }
    }
}

TEST(NewtonSolver, AlreadyConvergedAtIterationZero) {
    AnalyticProblem fixture(OneActor(2), {test::Quadratic(2, 0)});
    NewtonSolver solver(BaseParams());
    const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
    EXPECT_EQ(status.convergence, ConvergenceStatus::Converged);
    EXPECT_EQ(status.iter, 0);
    EXPECT_EQ(status.totalLinearIter, 0);
    EXPECT_EQ(status.initialResNorm, status.resNorm);
    ASSERT_EQ(status.step.Rows(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(status.step(i), kInf);
    // one assembly and no increment: nothing was solved or stepped
    EXPECT_EQ(fixture.assemblies, 1);
    EXPECT_EQ(fixture.newIncrementCalls, 0);
}

TEST(NewtonSolver, MaxIterZeroStopsBeforeAnyStep) {
    AnalyticProblem fixture(OneActor(2), {test::Quartic(3)});
    NewtonSolverParams params = BaseParams();
    params.maxIter = 0;
    NewtonSolver solver(params);
    const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
    EXPECT_EQ(status.convergence, ConvergenceStatus::NotConverged);
    EXPECT_EQ(status.stoppingReason, "Maximum iterations");
    EXPECT_EQ(status.iter, 0);
    EXPECT_EQ(fixture.newIncrementCalls, 0);
}

// Residual 2 at x = 0 (so the first step goes to x = -2 with a unit derivative) and `after`
// everywhere else.
test::ScalarFunction Jump(double after) {
    return {[](double) { return 0.0; }, [after](double x) { return x == 0 ? -2.0 : after; },
            [](double) { return 1.0; }};
}

TEST(NewtonSolver, ExplosionAtTheRelativeBoundaryAndOnNaN) {
    struct Case {
        double after;
        ConvergenceStatus convergence;
        const char* reason;
    };
    // relDivTol 1e4 times the initial norm 2 is 20000
    const Case cases[] = {{20000, ConvergenceStatus::NotConverged, "Maximum iterations"},
                          {20001, ConvergenceStatus::Diverged, "Diverged"},
                          {kNaN, ConvergenceStatus::Diverged, "Diverged"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        AnalyticProblem fixture(OneActor(1), {Jump(c.after)});
        NewtonSolverParams params = BaseParams();
        params.maxIter = 1;
        params.relDivTol = 1e4f;
        params.lsParams.type = LineSearchType::None;
        params.verbosity = VerbosityLevel::Silent;
        NewtonSolver solver(params);
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
        EXPECT_EQ(status.initialResNorm, 2.0f);
        EXPECT_EQ(status.convergence, c.convergence);
        EXPECT_EQ(status.stoppingReason, c.reason);
        EXPECT_EQ(status.iter, 1);
        // the exploded iterate stays
        EXPECT_EQ(fixture.Solution()(0), 2.0);
    }
}

// Residual -2 at x = 0 and 0 elsewhere, with derivative d: a step off 0 solves it.
test::ScalarFunction SolvedOffZero(double d) {
    return {[](double) { return 0.0; }, [](double x) { return x == 0 ? -2.0 : 0.0; }, [d](double) { return d; }};
}

// A solve whose linear system failed is never Converged, for the island and its actor: with a
// zero derivative on the third DOF (d = 0) conjugate gradients and the direct fallback both fail
// on the inconsistent system diag(1, 1, d) x = (2, 2, 2), while with d = 1 the same solve
// converges in one step.
TEST(NewtonSolver, ASolveWhoseLinearSystemFailedIsNeverConverged) {
    for (const double d : {0.0, 1.0}) {
        SCOPED_TRACE(d);
        AnalyticProblem fixture(OneActor(3), {SolvedOffZero(1), SolvedOffZero(1), SolvedOffZero(d)});
        NewtonSolverParams params = BaseParams();
        params.convergenceMode = NonLinearSolverConvergenceMode::PerActorWeighted;
        params.maxIter = 2;
        params.linearToleranceStrategy = LinearToleranceStrategy::Constant;
        params.lParams.solverType = LinearSolverType::CG;
        params.lParams.relTol = 1e-6;
        params.verbosity = VerbosityLevel::Silent;
        test::LogCapture log;
        NewtonSolver solver(params);
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
        const bool failed = d == 0;
        EXPECT_EQ(status.linearSolveFailed, failed);
        EXPECT_EQ(status.convergence, failed ? ConvergenceStatus::NotConverged : ConvergenceStatus::Converged);
        ASSERT_EQ(status.actorConvergence.size(), 1u);
        EXPECT_EQ(status.actorConvergence[0], status.convergence);
    }
}

// Residual -1 below x = 1.5 and 0 above, derivative 1: from 0 two unit Newton steps solve it,
// while the SR1 secant between the first two iterates (equal residuals) is 0.
test::ScalarFunction FlatThenSolved() {
    return {[](double x) { return x < 1.5 ? -x : -1.5; }, [](double x) { return x < 1.5 ? -1.0 : 0.0; },
            [](double) { return 1.0; }};
}

// A failed linear solve that the Newton's retry recovers takes no step: the solve ends Converged.
// Iteration 1 first solves with the kept SR1 operator, updated to the secant 0: the direct solve of
// 0 dx = 1 fails, and the retry assembles the DResidual at x = 1 and takes the unit step to 2.
TEST(NewtonSolver, ASolveThatConvergesAfterARetryIsConverged) {
    AnalyticProblem fixture(OneActor(1), {FlatThenSolved()});
    NewtonSolverParams params = BaseParams(NonLinearSolverType::SR1);
    params.convergenceMode = NonLinearSolverConvergenceMode::PerActorWeighted;
    params.psdProjMode = PsdProjectionMode::Never;
    params.lsParams.type = LineSearchType::None;
    params.verbosity = VerbosityLevel::Silent;
    test::LogCapture log;
    NewtonSolver solver(params);
    const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
    EXPECT_FALSE(status.linearSolveFailed);
    EXPECT_EQ(status.convergence, ConvergenceStatus::Converged);
    EXPECT_EQ(status.stoppingReason, "Converged");
    ASSERT_EQ(status.actorConvergence.size(), 1u);
    EXPECT_EQ(status.actorConvergence[0], ConvergenceStatus::Converged);
    EXPECT_EQ(fixture.Solution()(0), 2.0);
    EXPECT_EQ(status.iter, 2);
    // the retry's assembly: one DResidual at x = 0, one at x = 1 (the kept operator's solve failed)
    int dResidualAssemblies = 0;
    for (const AssemblyParams& request : fixture.requests) dResidualAssemblies += request.assemDRes ? 1 : 0;
    EXPECT_EQ(dResidualAssemblies, 2);
}

// A low-rank wrapper over the dense n x n matrix `a`, with the solver's workspace sized for n.
struct UpdateSetup {
    UpdateSetup(NonLinearSolverType type, int n, std::vector<float> values) : solver(BaseParams(type)) {
        a.Resize(n, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) a(i, j) = values[size_t(j * n + i)];
        solver.GetWorkspace().Resize(size_t(n), solver.GetParams());
        const int rank = type == NonLinearSolverType::BFGS ? 4 : 2;
        op.emplace<LowRankAugmentedMatrix<linear_operator::DenseView>>(linear_operator::DenseView(a.AsConstView()),
                                                                        rank);
    }
    // s the step, y the residual change (the previous residual zero).
    void Update(const std::vector<float>& s, const std::vector<float>& y, bool psd = false) {
        NewtonSolver::Workspace& w = solver.GetWorkspace();
        for (int i = 0; i < int(s.size()); ++i) {
            w.deltaSol(i) = s[size_t(i)];
            w.residual(i) = y[size_t(i)];
            w.prevResidual(i) = 0;
        }
        solver.AddLowRankUpdate(psd, op);
    }
    LowRankAugmentedMatrix<linear_operator::DenseView>& B() {
        return std::get<LowRankAugmentedMatrix<linear_operator::DenseView>>(op);
    }
    // B s as Eigen computes it from the explicit matrix.
    Eigen::VectorXd Apply(const std::vector<float>& s) {
        const auto dense = B().GetAugmentedMatrix();
        const int n = dense.Rows();
        Eigen::VectorXd out = Eigen::VectorXd::Zero(n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) out(i) += double(dense(i, j)) * s[size_t(j)];
        return out;
    }

    NewtonSolver solver;
    Matrix<float, -1, -1> a;
    LinearOperatorVariant op;
};

TEST(NewtonSolver, Sr1SkipsAZeroStepAndEnforcesTheSecantCondition) {
    UpdateSetup setup(NonLinearSolverType::SR1, 2, {2, 0, 0, 1});
    setup.Update({0, 0}, {1, 1});
    EXPECT_EQ(setup.B().numUpdates, 0);
    const std::vector<float> s = {1, 2}, y = {3, 1};
    setup.Update(s, y);
    EXPECT_EQ(setup.B().numUpdates, 1);
    const Eigen::VectorXd Bs = setup.Apply(s);
    EXPECT_NEAR(Bs(0), y[0], 1e-5);
    EXPECT_NEAR(Bs(1), y[1], 1e-5);
}

TEST(NewtonSolver, BfgsAddsTwoTermsPerUpdateAndEnforcesTheSecantCondition) {
    UpdateSetup setup(NonLinearSolverType::BFGS, 3, {4, 1, 0, 1, 3, 0, 0, 0, 2});
    const std::vector<std::vector<float>> steps = {{1, 0, 1}, {0, 1, -1}};
    const std::vector<std::vector<float>> changes = {{5, 1, 3}, {1, 4, -1}};
    for (size_t u = 0; u < steps.size(); ++u) {
        setup.Update(steps[u], changes[u]);
        EXPECT_EQ(setup.B().numUpdates, int(2 * (u + 1)));
        const Eigen::VectorXd Bs = setup.Apply(steps[u]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(Bs(i), changes[u][size_t(i)], 1e-4);
    }
    EXPECT_EQ(setup.B().Capacity(), 4);
}

TEST(NewtonSolver, ForcingTermOfTheFirstIteration) {
    struct Case {
        LinearToleranceStrategy strategy;
        bool sqrtOfResidual;  // choice 3: min(sqrt(|r0|), 1/2)
        double expected;
    };
    const double relTol = 1e-5;
    const Case cases[] = {{LinearToleranceStrategy::Constant, false, relTol},
                          {LinearToleranceStrategy::EisenstatWalker1, false, 0.01},
                          {LinearToleranceStrategy::EisenstatWalker2, false, 0.01},
                          {LinearToleranceStrategy::EisenstatWalker3, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.strategy));
        // |r0| = 0.04 at x = 0
        AnalyticProblem fixture(OneActor(1), {test::Quartic(0.04)});
        NewtonSolverParams params = BaseParams();
        params.maxIter = 1;
        params.linearToleranceStrategy = c.strategy;
        params.lParams.relTol = relTol;
        NewtonSolver solver(params);
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
        const double expected = c.sqrtOfResidual ? double(std::min(std::sqrt(status.initialResNorm), 0.5f)) : c.expected;
        EXPECT_NEAR(solver.GetLinearSolver().GetParams().relTol, expected, 1e-7);
    }
}

// A quadratic problem (one DOF per actor, stiff springs along a chain) whose conjugate gradients are
// cut off after two iterations: the direct solve that takes over converges in one Newton step,
// through the island operator (no preconditioner) and through the condensed matrix (Jacobi) alike,
// and the fallback warns once.
TEST(NewtonSolver, AFailedKrylovSolveFallsBackToADirectOneWithOneWarning) {
    constexpr int kActors = 12;
    AnalyticProblemOptions options;
    options.actorSizes.assign(kActors, 1);
    for (int a = 0; a + 1 < kActors; ++a) options.springs.push_back({a, 0, a + 1, 0, 1e3});
    test::LogCapture log;
    for (const PreconditionerType preconditioner : {PreconditionerType::None, PreconditionerType::Jacobi}) {
        SCOPED_TRACE(int(preconditioner));
        AnalyticProblem fixture(options, {test::Quadratic(1, 1), test::Quadratic(2, -1)});
        const Eigen::VectorXd x0 = fixture.Solution();
        NewtonSolverParams params = BaseParams();
        params.absTol = 1e-3f;
        params.linearToleranceStrategy = LinearToleranceStrategy::Constant;
        params.lParams.solverType = LinearSolverType::CG;
        params.lParams.preconditionerType = preconditioner;
        params.lParams.relTol = 1e-6;
        params.lParams.maxIter = 2;
        NewtonSolver solver(params);
        const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
        EXPECT_EQ(status.convergence, ConvergenceStatus::Converged);
        EXPECT_EQ(status.iter, 1);
        EXPECT_GE(status.totalLinearIter, 2);
        const Eigen::VectorXd reference = fixture.ReferenceSolve(x0, 1e-12);
        EXPECT_LE((fixture.Solution() - reference).norm(), 1e-5 * reference.norm());
    }
    int warnings = 0;
    for (const std::string& text : log.Texts(LogChannel::Warning))
        warnings += text.find("solved by a direct LDLt factorization") != std::string::npos ? 1 : 0;
    // once per process: an earlier test of the binary may have drawn it
    EXPECT_LE(warnings, 1);
}

// A lone dense actor block is factored in place by LDLT, with no condensed copy; the same island
// stored as compressed rows of every entry goes through the condensation. Both solves take the
// same iterations to the same bits, for block sizes of each condensed form (compressed rows, 3 x 3
// and 4 x 4 blocks).
TEST(NewtonSolver, ALoneDenseBlockSolvesToTheBitsOfItsCondensedForm) {
    for (const int n : {1, 5, 6, 8, 10, 12}) {
        std::vector<test::ScalarFunction> functions;
        for (int i = 0; i < n; ++i) functions.push_back(test::Quartic(3.0 + 0.7 * i));
        const auto solve = [&](test::BlockKind kind, std::vector<uint32_t>& bits) {
            AnalyticProblemOptions options = OneActor(n);
            options.kinds = {kind};
            options.fullPatterns = true;
            AnalyticProblem fixture(options, functions, std::vector<float>(size_t(n), 0.5f));
            NewtonSolver solver(BaseParams());
            const NewtonSolverStatus<float> status = solver.Solve(fixture.Problem());
            EXPECT_EQ(status.convergence, ConvergenceStatus::Converged) << n;
            const auto x = fixture.Problem().GetSolution();
            bits.assign(size_t(n), 0);
            std::memcpy(bits.data(), x.data(), size_t(n) * sizeof(float));
            return status.iter;
        };
        std::vector<uint32_t> inPlace, condensed;
        const int iterInPlace = solve(test::BlockKind::Dense, inPlace);
        const int iterCondensed = solve(test::BlockKind::Csr, condensed);
        EXPECT_EQ(iterInPlace, iterCondensed) << n;
        EXPECT_GT(iterInPlace, 1) << n;
        EXPECT_EQ(inPlace, condensed) << n;
    }
}

}  // namespace newton_solver_test
}  // namespace tavik
