// The product pool and the asynchronous PCG over the island operator and the quasi-Newton
// operators: the pool's products against the whole product, and the solver with pool workers
// against the sequential PCG.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/async_pcg_instances.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "island_and_low_rank_operators.h"
#include "linear_algebra/krylov_test_support.h"
#include "linear_algebra/product_pool_test_support.h"

namespace tavik {
namespace product_pool_kinds_test {

using namespace krylov::product_pool_support;
using test::EigenDense;
using test::ForIslandAndLowRankOperators;
using Vector = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using Rhs = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Factory = TavikMatrixFactory<const float, false>;

// Pools of at most two workers: no more spinning threads than the loaded machine's free cores.
constexpr int kOtherThreads = 2;

// Copies the values into the vector type that the pool works on. The size is set first, so that
// there is storage for the copy; 48 floats are 192 bytes.
Vector VectorOf(const Eigen::VectorXf& v) {
    Vector out;
    out.Resize(int(v.size()), 1);
    std::memcpy(out.data(), v.data(), size_t(v.size()) * sizeof(float));
    return out;
}

// The row counts are compared first, so memcmp never reads past the shorter vector. Comparing bits
// is stricter than ==: 0 and -0 count as different.
bool SameBits(const Vector& a, const Vector& b) {
    return a.Rows() == b.Rows() && std::memcmp(a.data(), b.data(), size_t(a.Rows()) * sizeof(float)) == 0;
}

// Splitting the rows among workers must not change how a row is summed, so the results have to
// agree to the last bit and no tolerance is needed.
TEST(ProductPoolKinds, IslandAndLowRankPoolsGiveTheWholeProductBitForBit) {
    const EigenDense A = test::SpdMatrix(48, 7);
    TaskScheduler scheduler(kOtherThreads);
    const PinnedPool pinned(2);
    const std::function<void()> nothing = [] {};
    // The dense matrix is not needed here: the reference is the operator's own product, so its
    // rounding is the same as the pool's.
    ForIslandAndLowRankOperators(A, [&](const auto& op, const EigenDense&, const std::string& kind) {
        using Op = std::remove_cvref_t<decltype(op)>;
        Vector x = VectorOf(krylov::test_support::RandomVector(48, 8));
        Vector expected, y;
        expected.Resize(48, 1);
        y.Resize(48, 1);
        // Computed once without a pool and then used for both modes.
        krylov::details::OperatorProduct<Op>::Apply(op, x, expected);
        for (bool masterPerformsProduct : {false, true}) {
            const std::string what = kind + (masterPerformsProduct ? ", master participates" : "");
            // Local to the loop body, so the pool of one mode is destroyed before that of the
            // other is formed.
            std::optional<krylov::ParallelMatrixVectorProductPool<Op>> pool;
            // The predicate says when the pool counts as formed. The product is already in y on
            // return, as the first comparison below shows.
            FormPool(pool, op, masterPerformsProduct, x, y, [](const auto& p) { return p.PoolActive(); });
            ASSERT_TRUE(pool->PoolActive()) << what;
            EXPECT_TRUE(SameBits(y, expected)) << what;
            (*pool)(x, y);
            // A second product from the same pool, which shows that its workers can be used again.
            EXPECT_TRUE(SameBits(y, expected)) << what;
            // The asynchronous call is tried only where the master takes no share of the product.
            if (masterPerformsProduct) continue;
            // The three callbacks do nothing, as only the product matters here. The result is
            // compared right after the call, so it must be complete on return.
            pool->AsyncApply(x, y, nothing, nothing, nothing);
            EXPECT_TRUE(SameBits(y, expected)) << what;
        }
    });
}

// The sequential solver sets the iteration count to aim at, and the dense solve in double
// precision judges the solution.
TEST(ProductPoolKinds, AsyncPcgWithPoolWorkersAgreesWithSequentialPcg) {
    const EigenDense A = test::SpdMatrix(48, 9);
    const Eigen::VectorXf b = test::RandomDense<float>(48, 1, 10).cast<float>();
    TaskScheduler scheduler(kOtherThreads);
    const PinnedPool pinned(2);
    ForIslandAndLowRankOperators(A, [&](const auto& op, const EigenDense& exactA, const std::string& kind) {
        const Eigen::VectorXd exact = exactA.llt().solve(b.cast<double>());
        // The applier stores the address of this object, so it has to outlive the solves in the
        // three checks.
        const krylov::test_support::FunctionPrec jacobi(
            krylov::test_support::InverseDiagonal(exactA.diagonal().cast<float>()));
        const Rhs rhs(b.data(), 48);
        const auto check = [&]<typename Criterion>(const char* criterion) {
            const std::string what = kind + ", " + criterion;
            Eigen::VectorXf xs = Eigen::VectorXf::Zero(48);
            Sol xsView(xs.data(), 48);
            // The asynchronous solver gets a criterion of its own below, so no state passes
            // between the two runs.
            Criterion sequentialCriterion(0.0f, 1e-5f, 1e4f);
            const LinearSolverStatus sequential =
                krylov::PCG(op, rhs, xsView, details::PrecApplyer<float>{&jacobi}, 500, sequentialCriterion, false,
                            VerbosityLevel::Warning, true, krylov::UsualDot{}, Factory{});
            Eigen::VectorXf xa;
            LinearSolverStatus async;
            // Read before the attempts, so that the loop can tell when workers have joined.
            const int started = pinned.WorkersStarted();
            // again until a pool's workers ran the products: the scheduler's are not always idle yet
            for (int attempt = 0; attempt < 1000 && pinned.WorkersStarted() == started; ++attempt) {
                // Each attempt starts again from zero, or a later one would begin at the solution
                // of the one before. The view is made after the assignment, which may allocate.
                xa = Eigen::VectorXf::Zero(48);
                Sol xaView(xa.data(), 48);
                Criterion criterion(0.0f, 1e-5f, 1e4f);
                async = krylov::AsyncPCG(op, rhs, xaView, details::PrecApplyer<float>{&jacobi}, 500, criterion, false,
                                         VerbosityLevel::Warning, true, krylov::UsualDot{}, Factory{}, 100);
            }
            EXPECT_GT(pinned.WorkersStarted(), started) << what;
            // The workers must all have left by the time the solver returns, since the vectors
            // they work on belong to the caller.
            EXPECT_EQ(pinned.WorkersLeft(), pinned.WorkersStarted()) << what;
            EXPECT_TRUE(async.converged) << what;
            // At most five percent more iterations, rounded up: 10 sequential ones allow 11, and
            // 30 allow 32. Fewer are accepted too.
            EXPECT_LE(async.iterations, int(std::ceil(1.05 * sequential.iterations))) << what;
            // relTol 1e-5 on a system of condition below 50
            EXPECT_LT((xa.cast<double>() - exact).norm(), 5e-4 * exact.norm()) << what;
        };
        // The three criteria measure convergence in different norms, and each run is compared with
        // a sequential one that uses the same norm.
        check.template operator()<krylov::StatusResidualL2<krylov::UsualDot, float>>("residual");
        check.template operator()<krylov::StatusPreconditionedResidualL2<krylov::UsualDot, float>>("preconditioned");
        check.template operator()<krylov::StatusResidualPreconditionerInduced<krylov::UsualDot, float>>("induced");
    });
}

}  // namespace product_pool_kinds_test
}  // namespace tavik
