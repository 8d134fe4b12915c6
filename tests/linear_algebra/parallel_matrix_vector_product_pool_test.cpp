// The matrix-vector product pool: its products against the whole product for every operator kind
// and mode, its command protocol, its release, its start-up failures, the order of AsyncApply's
// callbacks and its row partitions.
#include <tavik_core/linear_algebra/krylov/parallel_matrix_vector_product_pool.h>

#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/utils/task_scheduler.h>

#include "krylov_test_matrices.h"
#include "krylov_test_support.h"
#include "product_pool_test_support.h"

#include <Eigen/Dense>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tavik::krylov {
namespace parallel_matrix_vector_product_pool_test {

using namespace product_pool_support;
using Vector = Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;
using VectorView = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Callback = std::function<void()>;

// Pools of at most two workers: no more spinning threads than the loaded machine's free cores.
constexpr int kOtherThreads = 2;

Vector VectorOf(const Eigen::VectorXf& v) {
    Vector out;
    out.Resize(int(v.size()), 1);
    std::memcpy(out.data(), v.data(), size_t(v.size()) * sizeof(float));
    return out;
}

// y = A x by the operator's whole product, the pool's reference.
template <typename Op>
Vector WholeProduct(const Op& A, const Vector& x) {
    Vector y;
    y.Resize(A.Rows(), 1);
    details::OperatorProduct<Op>::Apply(A, x, y);
    return y;
}

bool SameBits(const Vector& a, const Vector& b) {
    return a.Rows() == b.Rows() && std::memcmp(a.data(), b.data(), size_t(a.Rows()) * sizeof(float)) == 0;
}

const Callback kNothing = [] {};

// How a pool is run in one case of the bit-for-bit test.
struct Mode {
    const char* name;
    bool scheduler;              // a scheduler with kOtherThreads workers, pinned to two workers
    bool masterPerformsProduct;  // the master computes the last range of synchronous products
};

TEST(ProductPool, EveryKindAndModeGivesTheWholeProductBitForBit) {
    const Eigen::MatrixXf A = test_support::RandomMatrix(60, 60, 3);
    const Mode modes[] = {{"no scheduler", false, false}, {"workers", true, false}, {"master participates", true, true}};
    for (const Mode& mode : modes) {
        std::optional<TaskScheduler> scheduler;
        if (mode.scheduler) scheduler.emplace(kOtherThreads);
        const PinnedPool pinned(2);
        test::ForEachOperatorKind(A, [&](const auto& op, const char* kind) {
            using Op = std::remove_cvref_t<decltype(op)>;
            const std::string what = std::string(kind) + ", " + mode.name;
            std::optional<ParallelMatrixVectorProductPool<Op>> pool;
            Vector x = VectorOf(test_support::RandomVector(60, 4));
            Vector y;
            y.Resize(60, 1);
            FormPool(pool, op, mode.masterPerformsProduct, x, y,
                     [&](const auto& p) { return p.PoolActive() == mode.scheduler; });
            ASSERT_EQ(pool->PoolActive(), mode.scheduler) << what;
            EXPECT_TRUE(SameBits(y, WholeProduct(op, x))) << what;
            for (unsigned seed = 5; seed < 8; ++seed) {
                const Eigen::VectorXf values = test_support::RandomVector(60, seed);
                Vector owner = VectorOf(values);
                const VectorView view(owner.data(), 60);
                const Vector expected = WholeProduct(op, owner);
                (*pool)(view, y);
                EXPECT_TRUE(SameBits(y, expected)) << what << ", view, seed " << seed;
                (*pool)(owner, y);
                EXPECT_TRUE(SameBits(y, expected)) << what << ", owner, seed " << seed;
                if (mode.masterPerformsProduct) continue;
                pool->AsyncApply(view, y, kNothing, kNothing, kNothing);
                EXPECT_TRUE(SameBits(y, expected)) << what << ", async view, seed " << seed;
                pool->AsyncApply(owner, y, kNothing, kNothing, kNothing);
                EXPECT_TRUE(SameBits(y, expected)) << what << ", async owner, seed " << seed;
            }
        });
    }
}

TEST(ProductPool, CommandsCountProductsAndReleaseWaitsForEveryWorker) {
    TaskScheduler scheduler(kOtherThreads);
    const Eigen::MatrixXf A = test_support::RandomMatrix(40, 40, 9);
    const auto csr = test::ToSparse(A);
    const auto op = csr.AsConstView();
    const PinnedPool pinned(2);
    std::optional<ParallelMatrixVectorProductPool<std::remove_const_t<decltype(op)>>> pool;
    Vector x = VectorOf(test_support::RandomVector(40, 10));
    Vector y;
    y.Resize(40, 1);
    // a worker still busy with the last task leaves a smaller pool: wait for the full one
    FormPool(pool, op, false, x, y, [](const auto& p) { return p.PoolActive() && p.NumWorkers() == 2; });
    ASSERT_TRUE(pool->PoolActive());
    EXPECT_EQ(pool->NumWorkers(), 2);
    EXPECT_EQ(pool->Command(), 1);
    // nine more, every other one asynchronous: commands 2 to 10
    for (int k = 2; k <= 10; ++k) {
        if (k % 2 == 0) (*pool)(x, y);
        else pool->AsyncApply(x, y, kNothing, kNothing, kNothing);
        EXPECT_EQ(pool->Command(), k);
    }
    EXPECT_EQ(pool->NumProducts(), 10);
    // the workers of this pool are still there; those of attempts given up have left
    const int started = pinned.WorkersStarted();
    EXPECT_EQ(pinned.WorkersLeft(), started - 2);

    pool->ReleaseWorkers();
    EXPECT_EQ(pinned.WorkersLeft(), started);
    EXPECT_FALSE(pool->PoolActive());
    EXPECT_EQ(pool->NumWorkers(), 0);
    // a second release does nothing; later products are direct and start no worker
    pool->ReleaseWorkers();
    const Vector expected = WholeProduct(op, x);
    (*pool)(x, y);
    EXPECT_TRUE(SameBits(y, expected));
    pool->AsyncApply(x, y, kNothing, kNothing, kNothing);
    EXPECT_TRUE(SameBits(y, expected));
    EXPECT_EQ(pool->NumProducts(), 12);
    EXPECT_FALSE(pool->PoolActive());
    EXPECT_EQ(pinned.WorkersStarted(), started);
}

// A late worker, two workers on one thread, or a worker on the master's thread fail the start-up
// check: every product is direct, and release waits until each placed worker has left.
TEST(ProductPool, StartUpFailuresLeaveNoWorkerSpinning) {
    TaskScheduler scheduler(kOtherThreads);
    const Eigen::MatrixXf A = test_support::RandomMatrix(40, 40, 11);
    const auto bsr = test::ToBlockSparse<4>(A);
    const auto op = bsr.AsConstView();
    for (StartFault fault : {StartFault::LateWorker, StartFault::SharedThread, StartFault::MasterThread}) {
        const PinnedPool pinned(2, fault);
        std::optional<ParallelMatrixVectorProductPool<std::remove_const_t<decltype(op)>>> pool;
        Vector x = VectorOf(test_support::RandomVector(40, 12));
        Vector y;
        y.Resize(40, 1);
        // both placed, then given up: the pool data stays for the workers to leave by
        FormPool(pool, op, false, x, y, [](const auto& p) { return p.NumWorkers() == 2; });
        ASSERT_EQ(pool->NumWorkers(), 2) << int(fault);
        EXPECT_FALSE(pool->PoolActive()) << int(fault);
        EXPECT_EQ(pool->Command(), ParallelMatrixVectorProductPool<std::remove_const_t<decltype(op)>>::kShutdownCommand) << int(fault);
        const Vector expected = WholeProduct(op, x);
        EXPECT_TRUE(SameBits(y, expected)) << int(fault);
        pool->AsyncApply(x, y, kNothing, kNothing, kNothing);
        EXPECT_TRUE(SameBits(y, expected)) << int(fault);
        pool->ReleaseWorkers();
        // every worker that started, in this pool and in the attempts before it, has left
        EXPECT_EQ(pinned.WorkersLeft(), pinned.WorkersStarted()) << int(fault);
    }
}

// before may still change x; during runs before after; after sees y = A x and may issue a
// synchronous product of its own, which the workers take as the next command.
TEST(ProductPool, AsyncApplyRunsBeforeDuringAfterInOrder) {
    const Eigen::MatrixXf A = test_support::RandomMatrix(48, 48, 13);
    const auto bsr = test::ToBlockSparse<3>(A);
    const auto op = bsr.AsConstView();
    for (bool workers : {false, true}) {
        std::optional<TaskScheduler> scheduler;
        if (workers) scheduler.emplace(kOtherThreads);
        const PinnedPool pinned(2);
        std::optional<ParallelMatrixVectorProductPool<std::remove_const_t<decltype(op)>>> pool;
        Vector x = VectorOf(test_support::RandomVector(48, 14));
        Vector y, z;
        y.Resize(48, 1);
        z.Resize(48, 1);
        FormPool(pool, op, false, x, y, [&](const auto& p) { return p.PoolActive() == workers; });
        ASSERT_EQ(pool->PoolActive(), workers);
        const Vector changed = VectorOf(test_support::RandomVector(48, 15));
        const Vector expected = WholeProduct(op, changed);
        std::string order;
        bool afterSawProduct = false;
        pool->AsyncApply(
            x, y,
            [&] {
                order += 'b';
                std::memcpy(x.data(), changed.data(), 48 * sizeof(float));
            },
            [&] { order += 'd'; },
            [&] {
                order += 'a';
                afterSawProduct = SameBits(y, expected);
                (*pool)(y, z);
            });
        EXPECT_EQ(order, "bda") << workers;
        EXPECT_TRUE(afterSawProduct) << workers;
        EXPECT_TRUE(SameBits(z, WholeProduct(op, y))) << workers;
        EXPECT_EQ(pool->NumProducts(), 3) << workers;
        if (workers) {
            EXPECT_EQ(pool->Command(), 3);
        }
    }
}

// Without another thread the product is complete before during runs.
TEST(ProductPool, WithoutOtherThreadsDuringFollowsTheProduct) {
    const Eigen::MatrixXf A = test_support::RandomMatrix(30, 30, 16);
    const auto csr = test::ToSparse(A);
    const auto op = csr.AsConstView();
    const ParallelMatrixVectorProductPool pool(op);
    Vector x = VectorOf(test_support::RandomVector(30, 17));
    Vector y;
    y.Resize(30, 1);
    const Vector expected = WholeProduct(op, x);
    bool complete = false;
    pool.AsyncApply(x, y, kNothing, [&] { complete = SameBits(y, expected); }, kNothing);
    EXPECT_TRUE(complete);
    EXPECT_FALSE(pool.PoolActive());
}

// No workers: a thread without a scheduler, one in local single-threaded mode at the first
// product, and an operator below the work cap; none of them is asked again later.
TEST(ProductPool, NoWorkersWithoutThreadsOrWork) {
    const Eigen::MatrixXf A = test_support::RandomMatrix(24, 24, 18);
    const auto csr = test::ToSparse(A);
    const auto op = csr.AsConstView();
    Vector x = VectorOf(test_support::RandomVector(24, 19));
    Vector y;
    y.Resize(24, 1);
    {
        const PinnedPool pinned(2);
        const ParallelMatrixVectorProductPool pool(op);
        pool(x, y);
        EXPECT_FALSE(pool.PoolActive());
    }
    TaskScheduler scheduler(kOtherThreads);
    {
        const PinnedPool pinned(2);
        const ParallelMatrixVectorProductPool pool(op);
        TaskScheduler::PushLocalSingleThreadedMode();
        pool(x, y);
        TaskScheduler::PopLocalSingleThreadedMode();
        pool(x, y);
        EXPECT_FALSE(pool.PoolActive());
        EXPECT_EQ(pinned.WorkersStarted(), 0);
    }
    {
        // 24 x 24 values are far below the 25,000 of two workers
        const PinnedPool pinned(0);
        const ParallelMatrixVectorProductPool pool(op);
        pool(x, y);
        EXPECT_FALSE(pool.PoolActive());
        EXPECT_TRUE(SameBits(y, WholeProduct(op, x)));
    }
}

TEST(ProductPool, ChecksRefuseMisuse) {
    TaskScheduler scheduler(kOtherThreads);
    const Eigen::MatrixXf A = test_support::RandomMatrix(36, 36, 20);
    const auto csr = test::ToSparse(A);
    const auto op = csr.AsConstView();
    const PinnedPool pinned(2);
    Vector x = VectorOf(test_support::RandomVector(36, 21));
    Vector y;
    y.Resize(36, 1);
    {
        test::AssertCapture asserts;
        const ParallelMatrixVectorProductPool pool(op, true);
        std::string order;
        pool.AsyncApply(x, y, [&] { order += 'b'; }, [&] { order += 'd'; }, [&] { order += 'a'; });
        EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"AsyncApply requires the pool to be set up with the "
                                                               "master thread not participating in the product."});
        // carried on past the check: a synchronous product between the callbacks
        EXPECT_EQ(order, "bda");
        EXPECT_TRUE(SameBits(y, WholeProduct(op, x)));
    }
    std::optional<ParallelMatrixVectorProductPool<std::remove_const_t<decltype(op)>>> pool;
    FormPool(pool, op, false, x, y, [](const auto& p) { return p.PoolActive(); });
    ASSERT_TRUE(pool->PoolActive());
    {
        test::AssertCapture asserts;
        // the check reports, then the product runs from the other thread all the same
        std::thread([&] { (*pool)(x, y); }).join();
        EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"operator() must be called from the master thread."});
        EXPECT_EQ(asserts.Reports()[0].expression, "std::this_thread::get_id() == _poolData->masterThreadId");
    }
    EXPECT_TRUE(SameBits(y, WholeProduct(op, x)));
}

TEST(ProductPool, RowPartitions) {
    const Eigen::MatrixXf A = Eigen::MatrixXf::Identity(30, 30);
    const auto csr = test::ToSparse(A.topLeftCorner(10, 10));
    EXPECT_EQ(details::ParallelRowBoundaries(csr.AsConstView(), 3), (std::vector<int>{0, 3, 6, 10}));
    const auto bsr = test::ToBlockSparse<3>(A);
    EXPECT_EQ(details::ParallelRowBoundaries(bsr.AsConstView(), 3), (std::vector<int>{0, 9, 18, 30}));
}

// One block row of 4,500 blocks: 40,500 values ask for three workers, two of them with empty
// ranges [0, 0) that acknowledge each product without computing.
TEST(ProductPool, MoreWorkersThanBlockRowsGetEmptyRanges) {
    Eigen::MatrixXf A = test_support::RandomMatrix(3, 13500, 22);
    const auto bsr = test::ToBlockSparse<3>(A);
    const auto op = bsr.AsConstView();
    ASSERT_EQ(op.NumNonZeroBlocks(), 4500);
    EXPECT_EQ(details::ParallelRowBoundaries(op, 3), (std::vector<int>{0, 0, 0, 3}));
    TaskScheduler scheduler(3);
    const PinnedPool pinned(0);
    std::optional<ParallelMatrixVectorProductPool<std::remove_const_t<decltype(op)>>> pool;
    Vector x = VectorOf(test_support::RandomVector(13500, 23));
    Vector y;
    y.Resize(3, 1);
    FormPool(pool, op, false, x, y, [](const auto& p) { return p.PoolActive() && p.NumWorkers() == 3; });
    ASSERT_TRUE(pool->PoolActive());
    EXPECT_EQ(pool->NumWorkers(), 3);
    EXPECT_TRUE(SameBits(y, WholeProduct(op, x)));
    pool->AsyncApply(x, y, kNothing, kNothing, kNothing);
    EXPECT_TRUE(SameBits(y, WholeProduct(op, x)));
}

}  // namespace parallel_matrix_vector_product_pool_test
}  // namespace tavik::krylov
