/*
 * Runs PCG on an island operator whose blocks add up to a known SPD matrix and compares the result
 * with a dense Cholesky solution in double. One lambda repeats the solve for each stopping
 * criterion and for a const and a writable matrix factory.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/identity_prec.h>
#include <tavik_core/solvers/island_operators_pcg.h>
#include <tavik_core/utils/task_scheduler.h>

#include "island_test_support.h"

namespace tavik::krylov {
namespace island_operators_pcg_test {

using test::BlockKind;
using test::EigenDense;
using Rhs = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;

TEST(IslandOperatorsPcg, SolvesAnSpdIslandUnderEachCriterion) {
    // A = M M^T / n + I (condition ~5) held as four actors of the four kinds and the rest as one
    // coupling over the whole island; relTol 1e-6 leaves the float solution within ~1e-5 of the
    // exact one
    const int n = 48;
    const EigenDense M = test::RandomDense<float>(n, n, 1);
    // Rounded to float and back, so the float operator and the double reference solve hold the
    // same matrix.
    const EigenDense A = (M * M.transpose() / n + EigenDense::Identity(n, n)).cast<float>().cast<double>();
    test::IslandBuilder<float> island;
    const BlockKind kinds[] = {BlockKind::Dense, BlockKind::Csr, BlockKind::Bsr3, BlockKind::Bsr4};
    EigenDense rest = A;
    for (int a = 0; a < 4; ++a) {
        island.AddActor(A.block(12 * a, 12 * a, 12, 12), kinds[a]);
        // Cleared because the actor already holds this block; actors and coupling add up, so
        // keeping it would count the diagonal twice.
        rest.block(12 * a, 12 * a, 12, 12).setZero();
    }
    island.AddCoupling(0, 0, rest, BlockKind::Csr);
    const IslandOperators<float> ops = island.Build();
    const Eigen::VectorXf b = test::RandomDense<float>(n, 1, 2).cast<float>();
    const Eigen::VectorXd exact = A.llt().solve(b.cast<double>());
    const IdentityPrec<float> identity(n);
    TaskScheduler scheduler(2);
    const auto check = [&](const char* name, auto criterion, auto factory) {
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        // A view of x: the solution lands in x, which starts from zero in each check.
        Sol xv(x.data(), n);
        // With no absolute tolerance, convergence has to come from the relative one.
        criterion.absTol = 0;
        criterion.relTol = 1e-6f;
        criterion.relDivTol = 1e10f;
        const LinearSolverStatus status = PCG(ops, Rhs(b.data(), n), xv, tavik::details::PrecApplyer<float>{&identity},
                                              n, criterion, false, VerbosityLevel::Warning, true, UsualDot{}, factory);
        EXPECT_TRUE(status.converged) << name;
        // More than one iteration shows that the solver really iterated.
        EXPECT_GT(status.iterations, 1) << name;
        EXPECT_LT((x.cast<double>() - exact).norm(), 1e-5 * exact.norm()) << name;
    };
    // Under the identity preconditioner the three criteria measure the same residual norm, so one
    // relTol and one error bound suit them all.
    check("residual", StatusResidualL2<UsualDot, float>(), TavikMatrixFactory<const float, false>());
    check("preconditioned", StatusPreconditionedResidualL2<UsualDot, float>(),
          TavikMatrixFactory<const float, false>());
    check("induced", StatusResidualPreconditionerInduced<UsualDot, float>(), TavikMatrixFactory<const float, false>());
    check("residual, writable factory", StatusResidualL2<UsualDot, float>(), TavikMatrixFactory<float, false>());
}

}  // namespace island_operators_pcg_test
}  // namespace tavik::krylov
