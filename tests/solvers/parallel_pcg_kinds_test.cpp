// The parallel PCG over the island operator and the quasi-Newton operators, with a per-actor
// preconditioner whose kinds meet at the workers' barrier, and through the linear-solver front.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/parallel_pcg_instances.h>
#include <tavik_core/solvers/linear_solver.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "linear_algebra/parallel_pcg_test_support.h"
#include "island_and_low_rank_operators.h"
#include "operator_kinds_support.h"

namespace tavik {
namespace parallel_pcg_kinds_test {

using namespace krylov::parallel_pcg_support;
using test::ForIslandAndLowRankOperators;
using test::EigenDense;
using test::OperatorKind;
using Dense = Matrix<float, -1, -1>;
using Rhs = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Applier = details::PrecApplyer<float>;
using Factory = TavikMatrixFactory<const float, false>;

// Groups of at most three: no more spinning workers than the loaded machine's free cores.
constexpr int kOtherThreads = 2;
// 2 + 1 = 3, the number of workers that share the 48 rows in the tests below.
constexpr int kWorkers = kOtherThreads + 1;

// Owns the solution, so it stays valid after the view that the solver wrote through is gone.
struct Outcome {
    LinearSolverStatus status;
    Eigen::VectorXf x;
};

// Runs one of the two solvers with the same arguments, so a difference between two results comes
// from the solver and not from the set-up. The criterion type is a template parameter because it
// decides the norm in which convergence is measured.
template <typename Criterion, typename Op>
Outcome Solve(bool parallel, const Op& A, const Eigen::VectorXf& b, const Preconditioner<float>& prec) {
    // Both solvers start from the zero vector. The view below points into this storage, so o.x
    // must not be resized before the solver has returned.
    Outcome o{{}, Eigen::VectorXf::Zero(b.size())};
    Sol x(o.x.data(), int(o.x.size()));
    // Made anew for each call, so nothing carries over from a sequential run to the parallel one
    // compared with it. The relative tolerance of 1e-5 is what the error bounds in the tests are
    // scaled from.
    Criterion criterion(0.0f, 1e-5f, 1e4f);
    const Rhs rhs(b.data(), int(b.size()));
    o.status = parallel ? krylov::ParallelPCG(A, rhs, x, Applier{&prec}, 500, criterion, false,
                                              VerbosityLevel::Warning, true, krylov::UsualDot{}, Factory{})
                        : krylov::PCG(A, rhs, x, Applier{&prec}, 500, criterion, false, VerbosityLevel::Warning, true,
                                      krylov::UsualDot{}, Factory{});
    return o;
}

// The sequential solver gives the reference for the iteration count, the dense factorization the
// one for the solution. The error bound is the tolerance times the condition number: 1e-5 * 50 =
// 5e-4.
TEST(ParallelPcgKinds, IslandAndLowRankOperatorsAgreeWithSequentialPcgWithinOneIteration) {
    // condition near 5 plus the rank-2 term; 48 rows split over three workers
    const EigenDense A = test::SpdMatrix(48, 1);
    const Eigen::VectorXf b = test::RandomDense<float>(48, 1, 2).cast<float>();
    // Declared before the pin and the solves, so it is there for all of them and is destroyed
    // last.
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    ForIslandAndLowRankOperators(A, [&](const auto& op, const EigenDense& exactA, const std::string& kind) {
        // Solved from exactA and not from A, because the low-rank kinds add a term to A. Double
        // precision keeps the reference's own error far below the bound.
        const Eigen::VectorXd exact = exactA.llt().solve(b.cast<double>());
        // The applier holds only a pointer to this object, so it has to live through the three
        // checks below.
        const DiagonalPrec jacobi(exactA.diagonal().cast<float>());
        // The criterion type cannot be deduced from the argument, hence the explicit template
        // operator() calls below.
        const auto check = [&]<typename Criterion>(const char* criterion) {
            const std::string what = kind + ", " + criterion;
            // The count runs on over the kinds and criteria, so it is read before the solves and
            // compared afterwards. This shows that a group of workers really formed, which a
            // correct solution alone would not.
            const int started = pin.GroupsStarted();
            const Outcome sequential = Solve<Criterion>(false, op, b, jacobi);
            const Outcome parallel = SolveSpread([&] { return Solve<Criterion>(true, op, b, jacobi); });
            EXPECT_GT(pin.GroupsStarted(), started) << what;
            EXPECT_TRUE(parallel.status.converged) << what;
            // One step of slack, as dot products summed in parts round differently: 12 sequential
            // iterations admit 11 to 13 parallel ones.
            EXPECT_LE(std::abs(parallel.status.iterations - sequential.status.iterations), 1) << what;
            // relTol 1e-5 on a system of condition below 50
            EXPECT_LT((parallel.x.cast<double>() - exact).norm(), 5e-4 * exact.norm()) << what;
        };
        check.template operator()<krylov::StatusResidualL2<krylov::UsualDot, float>>("residual");
        check.template operator()<krylov::StatusPreconditionedResidualL2<krylov::UsualDot, float>>("preconditioned");
        check.template operator()<krylov::StatusResidualPreconditionerInduced<krylov::UsualDot, float>>("induced");
    });
}

// What is tested is chiefly that the solve returns at all: two kinds with different phases share
// one barrier, and a worker that waited there once too often would hang the test.
TEST(ParallelPcgKinds, PerActorColouredSsorAndAmgMeetAtTheBarrierWithoutDeadlock) {
    // actors 0 and 1 are block-sparse 3 x 3: multigrid and coloured SSOR, both waiting on the
    // workers' barrier between their phases; the others keep their default kinds
    const test::IslandBuilder<float> builder = test::DiagonalCouplingIsland<float>(3, true, 12.0);
    const IslandOperators<float> blocks = builder.Build();
    // One slot for each actor matrix. The slots own the preconditioners and are declared before
    // ops and prec, so they outlive both.
    std::vector<std::unique_ptr<ActorPreconditioner<float>>> slots(blocks.GetActorMatrices().size());
    const IslandOperators<float> ops = test::WithSlots(
        blocks, slots, {PreconditionerType::AMG, PreconditionerType::ColoredSSOR, std::nullopt, std::nullopt, std::nullopt});
    const PerActorPrec<float> prec = ops.MakePerActorPrec();
    // Checked before the solve, since without these two kinds the run would say nothing about
    // their meeting at the barrier.
    ASSERT_EQ(slots[0]->GetType(), PreconditionerType::AMG);
    ASSERT_EQ(slots[1]->GetType(), PreconditionerType::ColoredSSOR);
    const int n = ops.Rows();
    const Eigen::VectorXf b = test::RandomDense<float>(n, 1, 4).cast<float>();
    // The reference comes from the builder's dense matrix, which is independent of the operator
    // under test.
    const Eigen::VectorXd exact = builder.Dense().llt().solve(b.cast<double>());
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    const Outcome o =
        SolveSpread([&] { return Solve<krylov::StatusResidualL2<krylov::UsualDot, float>>(true, ops, b, prec); });
    // Two workers are enough for one to wait on another; a single one would meet nobody at the
    // barrier.
    EXPECT_GE(pin.LastWorkerCount(), 2);
    EXPECT_TRUE(o.status.converged);
    EXPECT_LT((o.x.cast<double>() - exact).norm(), 1e-4 * exact.norm());
}

// Here the criterion and the preconditioner are chosen at run time from the parameters, instead of
// being passed to the solver as in the tests above.
TEST(ParallelPcgKinds, FrontRunsTheParallelSolveForEachNorm) {
    const EigenDense A = test::SpdMatrix(48, 5);
    const Eigen::VectorXf b = test::RandomDense<float>(48, 1, 6).cast<float>();
    const Eigen::VectorXd exact = A.llt().solve(b.cast<double>());
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    for (LinearSolverConvergenceNorm norm :
         {LinearSolverConvergenceNorm::ResidualL2, LinearSolverConvergenceNorm::PreconditionedResidualL2,
          LinearSolverConvergenceNorm::ResidualPreconditionerInduced})
        test::WithOperator(OperatorKind::Bsr3, A, [&](const auto& op) {
            // With an absolute tolerance of 0, the relative one alone decides convergence. It is
            // ten times tighter than in Solve, so the error bound below can be tighter too.
            KrylovSolverParams params;
            params.solverType = LinearSolverType::ParallelCG;
            params.preconditionerType = PreconditionerType::Jacobi;
            params.normType = norm;
            params.absTol = 0;
            params.relTol = 1e-6;
            LinearSolver<float> solver(params);
            Eigen::VectorXf x;
            const int started = pin.GroupsStarted();
            const LinearSolverStatus status = SolveSpread([&] {
                // Zeroed inside the callable, so a repeated call starts from the same guess. The
                // view has to be made after this line, because the first assignment allocates the
                // storage it points to.
                x = Eigen::VectorXf::Zero(48);
                Sol xv(x.data(), 48);
                // The block size 3 matches the operator's 3 x 3 blocks: 48 rows are 16 block rows.
                return solver.Solve<3>(op, Rhs(b.data(), 48), xv, true);
            });
            // Guards against a front that solves correctly but without workers, which the two
            // checks below could not tell apart.
            EXPECT_GT(pin.GroupsStarted(), started) << int(norm);
            EXPECT_TRUE(status.converged) << int(norm);
            EXPECT_LT((x.cast<double>() - exact).norm(), 2e-5 * exact.norm()) << int(norm);
        });
}

}  // namespace parallel_pcg_kinds_test
}  // namespace tavik
