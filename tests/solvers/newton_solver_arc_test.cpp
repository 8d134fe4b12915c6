// A point held on a circle by a stiff spring, the way a stiff joint holds a point of a turning
// body: a full Newton step along the circle leaves the point off it by the square of the turn, a
// rise of the residual that the next iteration draws back.
#include <solvers/island_test_support.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/newton_solver.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <type_traits>
#include <variant>

namespace tavik {
namespace newton_solver_arc_test {

// E = k/2 (|p| - 1)^2 + m/2 |p - target|^2 over the plane: the spring of stiffness k holds p on
// the unit circle, a soft pull of stiffness m draws it to the target.
constexpr double kStiff = 1000, kSoft = 1;
const Eigen::Vector2d kTarget(1.2, 0);

class ArcProblem {
public:
    explicit ArcProblem(const Eigen::Vector2d& start)
        : actor(test::BlockFromDense<float>(test::BlockKind::Dense, test::EigenDense::Ones(2, 2)),
                PreconditionerType::Jacobi),
          weights(Ones()) {
        SnleProblemFunctions<float> callbacks;
        callbacks.assemble = [this](SnleProblem<float>& p, const AssemblyParams& request) { Assemble(p, request); };
        callbacks.onNewIncrement = [](SnleProblem<float>& p) {
            auto x = p.GetSolution();
            const auto dx = std::as_const(p).GetIncrement();
            for (int i = 0; i < 2; ++i) x(i) += dx(i);
        };
        problem = std::make_unique<SnleProblem<float>>(2, 2, std::move(callbacks));
        auto x = problem->GetSolution();
        for (int i = 0; i < 2; ++i) x(i) = float(start(i));
    }

    Eigen::Vector2d Solution() const {
        const auto x = problem->GetSolution();
        return {x(0), x(1)};
    }

    ActorSnle actor;
    Matrix<float, -1, 1> weights;
    std::unique_ptr<SnleProblem<float>> problem;

private:
    static Matrix<float, -1, 1> Ones() {
        Matrix<float, -1, 1> w;
        w.Resize(2);
        w.Fill(1.0f);
        return w;
    }

    void Assemble(SnleProblem<float>& p, const AssemblyParams& request) {
        const auto x = std::as_const(p).GetSolution();
        const Eigen::Vector2d q(x(0), x(1));
        const double r = q.norm();
        const Eigen::Vector2d n = q / r;
        actor.SetZero(request);
        if (request.assemObj) {
            actor.objective = kStiff / 2 * (r - 1) * (r - 1) + kSoft / 2 * (q - kTarget).squaredNorm();
            p.objective = actor.objective;
        }
        if (request.assemRes) {
            const Eigen::Vector2d g = kStiff * (r - 1) * n + kSoft * (q - kTarget);
            for (int i = 0; i < 2; ++i) actor.fullResidual(i) = float(g(i));
            p.actorResiduals.assign(1, {0, &actor.fullResidual});
            p.actorConvergenceWeights.assign(1, {0, &weights});
        }
        if (request.assemDRes) {
            // across the spring k (|p| - 1) / |p|, negative inside the circle: cut when projected
            const double across = kStiff * (r - 1) / r;
            const Eigen::Matrix2d H = kStiff * n * n.transpose() +
                                      (request.psdProjection ? std::max(across, 0.0) : across) *
                                          (Eigen::Matrix2d::Identity() - n * n.transpose()) +
                                      kSoft * Eigen::Matrix2d::Identity();
            auto& block = std::get<Matrix<float, -1, -1>>(actor.fullDResidual);
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) block(i, j) = float(H(i, j));
            p.actorDResiduals.assign(1, {0, &actor.fullDResidual});
            p.actorPreconditioners.assign(1, {0, std::ref(actor.fullPreconditioner), actor.fullPreconditionerType});
        }
    }
};

NewtonSolverParams Params(int maxIter) {
    NewtonSolverParams params;
    params.convergenceMode = NonLinearSolverConvergenceMode::Global;
    params.absTol = 1e-2f;
    params.maxIter = maxIter;
    params.lParams.solverType = LinearSolverType::LDLT;
    params.lParams.preconditionerType = PreconditionerType::None;
    params.lParams.normType = LinearSolverConvergenceNorm::ResidualL2;
    return params;
}

// From 10% outside the circle and 0.1 rad off: the first step lands near the circle (the
// residual falls a thousandfold), the second's full step turns the point by 0.1 rad and lifts the
// residual from 0.12 to 4.9, and the third lands at the minimum. A search that wanted every step
// to lower the residual rejected every trial of the second step and the ones after (24 in all),
// kept the eighths, and ended NotConverged after four iterations with the point 0.067 off the
// minimum. The minimum lies on the target's ray at radius (k + m |target|) / (k + m).
TEST(NewtonSolverArc, AStepThatOvershootsAlongTheArcIsTakenAndTheNextDrawsItBack) {
    const double angle = 0.1;
    ArcProblem arc(1.1 * Eigen::Vector2d(std::cos(angle), std::sin(angle)));
    NewtonSolver solver(Params(4));
    const NewtonSolverStatus<float> status = solver.Solve(*arc.problem);
    EXPECT_EQ(status.convergence, ConvergenceStatus::Converged);
    EXPECT_EQ(status.iter, 3);
    EXPECT_EQ(status.totalLineSearchIter, 0);
    const Eigen::Vector2d minimum((kStiff + kSoft * kTarget.norm()) / (kStiff + kSoft), 0);
    // the soft direction's stiffness is m: a residual within the tolerance leaves the point
    // within absTol / m of the minimum
    EXPECT_LT((arc.Solution() - minimum).norm(), 1e-2 / kSoft);
}

// With the second step the last one of the solve the search takes no rise: its trials end at an
// eighth of the step, twice (the solver's retry), and the solve stops at its limit.
TEST(NewtonSolverArc, TheLastStepOfASolveTakesNoRise) {
    const double angle = 0.1;
    ArcProblem arc(1.1 * Eigen::Vector2d(std::cos(angle), std::sin(angle)));
    NewtonSolver solver(Params(2));
    const NewtonSolverStatus<float> status = solver.Solve(*arc.problem);
    EXPECT_EQ(status.iter, 2);
    EXPECT_EQ(status.totalLineSearchIter, 8);
    EXPECT_NE(status.convergence, ConvergenceStatus::Converged);
    EXPECT_LT(status.resNorm, 0.2f);
}

}  // namespace newton_solver_arc_test
}  // namespace tavik
