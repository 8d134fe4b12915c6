#include <solvers/snle_test_problem.h>
#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace tavik {
namespace snle_problem_consistency_test {

using test::AnalyticProblem;
using test::AnalyticProblemOptions;
using test::LogCapture;
using test::Quadratic;
using test::Quartic;

AnalyticProblemOptions OneActor(int n) {
    AnalyticProblemOptions options;
    options.actorSizes = {n};
    return options;
}

// The six numbers of the summary line.
std::vector<double> Summary(const std::string& line) {
    std::vector<double> v(6);
    EXPECT_EQ(std::sscanf(line.c_str(), "res ratio: %le (%le / %le). Dres ratio: %le (%le / %le)", &v[0], &v[1],
                          &v[2], &v[3], &v[4], &v[5]),
              6)
        << line;
    return v;
}

// Index, analytical and finite-difference values of a "res" line (j = -1) or a "Dres" line.
struct Entry {
    int i = -1, j = -1;
    double analytical = 0, finiteDifference = 0;
};
Entry Parse(const std::string& line) {
    Entry e;
    if (std::sscanf(line.c_str(), "res ( %d ) | Analytical: %le, Finite Difference: %le", &e.i, &e.analytical,
                    &e.finiteDifference) == 3)
        return e;
    EXPECT_EQ(std::sscanf(line.c_str(), "Dres ( %d,%d ) | Analytical: %le, Finite Difference: %le", &e.j, &e.i,
                          &e.analytical, &e.finiteDifference),
              4)
        << line;
    return e;
}

const std::vector<float> kStart = {0.5f, -1.25f, 1.5f};
const std::vector<double> kB = {1.0, -0.5, 2.0};

std::vector<test::ScalarFunction> Functions() { return {Quartic(kB[0]), Quartic(kB[1]), Quartic(kB[2])}; }

TEST(SnleProblemConsistency, ResDResLinesMatchAFiniteDifferenceReference) {
    AnalyticProblem fixture(OneActor(3), Functions(), kStart);
    const float h = 0.01f;
    LogCapture log;
    fixture.Problem().ConsistencyCheckResDRes(h, 2);
    const std::vector<std::string> lines = log.Texts(LogChannel::Info);
    // DOFs 0 and 1: their residual entry, then the DResidual column's first two rows; then the summary
    ASSERT_EQ(lines.size(), 7u);
    const std::vector<std::pair<int, int>> order = {{0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    for (size_t k = 0; k < order.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        const Entry e = Parse(lines[k]);
        const auto [i, j] = order[k];
        ASSERT_EQ(e.i, i);
        ASSERT_EQ(e.j, j);
        // the reference: the perturbed points as the float state reaches them, values in double
        const test::ScalarFunction f = Quartic(kB[i]);
        const float x = kStart[i];
        const float xp = x + h / 2, xm = x + -h / 2;
        if (j < 0) {
            EXPECT_EQ(float(e.analytical), float(f.dphi(x)));
            const double d = (f.phi(xp) - f.phi(xm)) / double(h);
            EXPECT_NEAR(e.finiteDifference, d, 1e-9 * std::abs(d) + 1e-12);
            // central differences: the error is h^2/24 phi'''' = h^2 / 4 here, plus float rounding of x
            EXPECT_NEAR(e.finiteDifference, f.dphi(x), 1e-4);
        } else {
            const double analytical = i == j ? f.ddphi(x) : 0.0;
            EXPECT_EQ(float(e.analytical), float(analytical));
            const float fd = i == j ? (1.0f / h) * (float(f.dphi(xp)) - float(f.dphi(xm))) : 0.0f;
            EXPECT_NEAR(e.finiteDifference, fd, 1e-6 * std::abs(fd));
            EXPECT_NEAR(e.finiteDifference, analytical, 1e-2);
        }
    }
    const std::vector<double> summary = Summary(lines[6]);
    // consistent up to the differences' truncation and rounding
    EXPECT_LT(summary[0], 1e-4);
    EXPECT_LT(summary[3], 1e-3);
    EXPECT_NEAR(summary[0], summary[1] / summary[2], 1e-4 * summary[0]);
    double resNorm = 0;
    for (int i = 0; i < 3; ++i) resNorm += Quartic(kB[i]).dphi(kStart[i]) * Quartic(kB[i]).dphi(kStart[i]);
    EXPECT_NEAR(summary[2], std::sqrt(resNorm), 1e-4 * std::sqrt(resNorm));
}

TEST(SnleProblemConsistency, RatiosMeasureADeliberateInconsistency) {
    // a residual twice the gradient is off by half of itself, and the derivative of that residual
    // is twice the DResidual; a DResidual three times the residual's derivative is off by 2/3
    struct Case {
        float residualScale, dresidualScale;
        double resRatio, dresRatio;
    };
    for (const Case& c : {Case{2, 1, 0.5, 1.0}, Case{1, 3, 0.0, 2.0 / 3}}) {
        AnalyticProblem fixture(OneActor(3), Functions(), kStart);
        fixture.residualScale = c.residualScale;
        fixture.dresidualScale = c.dresidualScale;
        LogCapture log;
        fixture.Problem().ConsistencyCheckResDRes(0.01f, 0);
        const std::vector<std::string> lines = log.Texts(LogChannel::Info);
        ASSERT_EQ(lines.size(), 1u);
        const std::vector<double> summary = Summary(lines[0]);
        EXPECT_NEAR(summary[0], c.resRatio, 1e-3);
        EXPECT_NEAR(summary[3], c.dresRatio, 1e-3);
    }
}

TEST(SnleProblemConsistency, ResDResRestoresTheSolutionAndLeavesTheCachesStale) {
    AnalyticProblem fixture(OneActor(3), Functions(), kStart);
    SnleProblem<float>& p = fixture.Problem();
    LogCapture log;
    // more entries than DOFs: everything printed
    p.ConsistencyCheckResDRes(0.01f, 10);
    EXPECT_EQ(log.Texts(LogChannel::Info).size(), 3u * 4u + 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.GetSolution()(i), kStart[i]);
    EXPECT_TRUE(p.HasSolutionChangedSinceLastAssembly());
    // the increment is the last unit vector
    EXPECT_EQ(p.GetIncrement()(0), 0);
    EXPECT_EQ(p.GetIncrement()(2), 1);
    // a residual and a DResidual, then objective and residual on both sides of every DOF
    EXPECT_EQ(fixture.assemblies, 2 + 4 * 3);
    EXPECT_FALSE(fixture.requests[1].psdProjection);
    EXPECT_EQ(fixture.requests[1].fittedSaturationHessian, (SaturationHessianParams{false, false, false}));
    EXPECT_EQ(fixture.newIncrementCalls, 6);
    EXPECT_EQ(fixture.newSolutionCalls, 6);
    // the next update re-assembles
    p.UpdateResidual();
    EXPECT_EQ(fixture.assemblies, 2 + 4 * 3 + 1);
}

TEST(SnleProblemConsistency, ResDResWithoutDofsOrWithTheInfoChannelOff) {
    {
        AnalyticProblem empty(OneActor(0), Functions());
        LogCapture log;
        empty.Problem().ConsistencyCheckResDRes(0.01f, 5);
        // the log appends the line end
        EXPECT_EQ(log.Texts(LogChannel::Info),
                  std::vector<std::string>{
                      "res ratio: 0.0000e+00 (0.0000e+00 / 0.0000e+00). Dres ratio: 0.0000e+00 (0.0000e+00 / "
                      "0.0000e+00)\n"});
    }
    AnalyticProblem fixture(OneActor(3), Functions(), kStart);
    LogCapture log;
    EnableLogChannel(LogChannel::Info, false);
    fixture.Problem().ConsistencyCheckResDRes(0.01f, 5);
    const float ratio = fixture.Problem().ConsistencyCheckResNorm(0.01f, VerbosityLevel::Verbose);
    EnableLogChannel(LogChannel::Info, true);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(fixture.assemblies, 2 + 4 * 3 + 3);
    EXPECT_LT(ratio, 1e-3f);
}

TEST(SnleProblemConsistency, ResNormComparesTheDirectionalDerivativeWithTheNorm) {
    struct Case {
        float residualScale;
        double ratio, tolerance;
    };
    // the derivative along r/|r| of the objective is |g| when r = g; r = 2 g doubles the norm only
    for (const Case& c : {Case{1, 0, 1e-4}, Case{2, 0.5, 1e-4}}) {
        AnalyticProblem fixture(OneActor(3), Functions(), kStart);
        fixture.residualScale = c.residualScale;
        SnleProblem<float>& p = fixture.Problem();
        LogCapture log;
        const float ratio = p.ConsistencyCheckResNorm(0.01f, VerbosityLevel::Verbose);
        EXPECT_NEAR(ratio, c.ratio, c.tolerance);
        const std::vector<std::string> lines = log.Texts(LogChannel::Info);
        ASSERT_EQ(lines.size(), 1u);
        double s = 0, d = 0, error = 0, logged = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(),
                              "\nConsistencyCheckResNorm: ||res|| = %le, finite diff = %le, error = %le, ratio = %le\n",
                              &s, &d, &error, &logged),
                  4);
        double norm = 0;
        for (int i = 0; i < 3; ++i) norm += std::pow(c.residualScale * Quartic(kB[i]).dphi(kStart[i]), 2);
        EXPECT_NEAR(s, std::sqrt(norm), 1e-6 * std::sqrt(norm));
        EXPECT_NEAR(error, std::abs(s - d), 1e-6 * s);
        EXPECT_NEAR(logged, ratio, 1e-4 * ratio + 1e-9);
        // the solution is back, the increment is minus the scaled residual, the caches are stale
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p.GetSolution()(i), kStart[i]);
        EXPECT_NEAR(p.GetIncrement()(0), -0.005 * c.residualScale * Quartic(kB[0]).dphi(kStart[0]) / s, 1e-8);
        EXPECT_TRUE(p.HasSolutionChangedSinceLastAssembly());
        EXPECT_EQ(fixture.assemblies, 3);
    }
}

TEST(SnleProblemConsistency, ResNormOfAZeroResidualIsOneAndQuietBelowVerbose) {
    AnalyticProblem fixture(OneActor(2), {Quadratic(1.0, 0.0)}, {0.0f, 0.0f});
    LogCapture log;
    EXPECT_EQ(fixture.Problem().ConsistencyCheckResNorm(0.01f, VerbosityLevel::Warning), 1.0f);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(fixture.Problem().GetIncrement()(0), 0.0f);
}

}  // namespace snle_problem_consistency_test
}  // namespace tavik
