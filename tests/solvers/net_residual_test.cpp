#include <solvers/snle_test_problem.h>
#include <tavik_core/solvers/net_residual.h>
#include <tavik_core/solvers/newton_stop_criteria.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik {
namespace net_residual_test {

// The net of two nodes with masses 1 and 3 (weights 1 / m): along y a net force of 2 over a mass
// of 4 is an acceleration of 0.5, which the weighted norm reads in the weights' units; the
// opposite x entries and the stride's fourth DoF (a twist) add nothing. The floor is two units of
// rounding of the sum of the terms' magnitudes.
TEST(NetResidual, IsTheCentreOfMassAccelerationInTheWeightsUnits) {
    const float r[8] = {5, 1, 0, 7, -5, 1, 0, -7};
    const float w[8] = {1, 1, 1, 1, 1.0f / 3, 1.0f / 3, 1.0f / 3, 1};
    const NetResidual net = NetResidualOf(r, w, 8, 4, 0.5f);
    EXPECT_NEAR(net.norm, 2 / std::sqrt(4.0f), 1e-6f);
    EXPECT_NEAR(net.floor, std::sqrt((5.0f * 5 + 1.0f * 1) / 4), 1e-6f);
    EXPECT_EQ(NetResidualOf(r, w, 8, 2, 0.5f).norm, 0);
}

// A body of nodes whose entries' floors (1e3, a stiff body's elastic rounding) hide a load on each
// node converges only once its net residual is near its tolerance: a free fall's unresolved weight
// (1 on each node's y) ends a solve at its limit NotConverged, where an unlisted body (no net
// test) reports Converged within its floors; opposite internal forces and a net within ten times
// the tolerance converge as before.
TEST(NetResidual, HeldAgainstTheToleranceBesideTheEntriesFloors) {
    test::AnalyticProblemOptions options;
    options.actorSizes = {6};
    options.withWeights = true;
    struct Case {
        std::vector<float> r;
        bool listed;
        ConvergenceStatus outcome;
    };
    const Case cases[] = {{{0, 1, 0, 0, 1, 0}, true, ConvergenceStatus::NotConverged},
                          {{0, 1, 0, 0, 1, 0}, false, ConvergenceStatus::Converged},
                          {{0, 500, 0, 0, -500, 0}, true, ConvergenceStatus::Converged},
                          {{0, 0.5f, 0, 0, 0.5f, 0}, true, ConvergenceStatus::Converged}};
    const float eps2 = 2 * std::numeric_limits<float>::epsilon();
    Matrix<float, -1, 1> magnitudes;
    magnitudes.Resize(6);
    for (int j = 0; j < 6; ++j) magnitudes(j) = 1e3f / eps2;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r[1] << ", " << c.r[4] << (c.listed ? " listed" : ""));
        test::AnalyticProblem fixture(options, {test::Quadratic(1, 0)}, c.r);
        SnleProblem<float>& problem = fixture.Problem();
        auto x = problem.GetSolution();
        for (size_t i = 0; i < c.r.size(); ++i) x(int(i)) = c.r[i];
        problem.OnPostNewSolution();
        problem.UpdateResidual();
        problem.actorResidualEntryMagnitudes.clear();
        problem.actorResidualEntryMagnitudes.emplace_back(0, &magnitudes);
        problem.actorNodeStrides.clear();
        if (c.listed) problem.actorNodeStrides.emplace_back(0, 3);
        NewtonSolverParams params;
        params.absTol = 0.1f;
        params.relTol = 0;
        params.maxIter = 4;
        NewtonSolverStatus<float> status;
        status.iter = 4;
        const bool converged = NewtonStopCriteria::StopCriterion_ResNorm(problem, status, params);
        if (!converged) {
            EXPECT_TRUE(NewtonStopCriteria::StopCriterion_MaxIters(problem, status, params));
        }
        EXPECT_EQ(status.convergence, c.outcome);
    }
}

}  // namespace net_residual_test
}  // namespace tavik
