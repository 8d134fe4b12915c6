// The multigrid cycle shared by the workers of a parallel solve, and its set-up on worker threads.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_prec.h>
#include <tavik_core/utils/task_scheduler.h>
#include <tavik_core/utils/task_semaphore.h>

#include <thread>
#include <vector>

#include "linear_algebra/amg_test_matrices.h"
#include "support/assert_capture.h"
#include "support/sparse_matrices.h"

namespace tavik::krylov {
namespace amg_prec_parallel_test {

// Column-vector views over storage that the caller keeps alive; In is read-only and Out is written
// through.
template <typename T>
using In = Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0>;
template <typename T>
using Out = Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0>;

// One application shared by `workers` threads on node-aligned row ranges.
template <typename T>
std::vector<T> ByWorkers(const AMGPrec<T, 3>& amg, const std::vector<T>& b, int workers) {
    const int n = int(b.size());
    // The output starts at 3 rather than 0, so a row that no worker writes, or one that is added
    // to instead of overwritten, shows up in the comparison.
    std::vector<T> x(b.size(), T(3));
    // The barrier expects `workers` participants, so every thread has to enter the solve. Each one
    // captures its own copy and passes a pointer to it, which is why the lambda is mutable.
    const ParallelBarrier barrier(workers);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w, copy = barrier]() mutable {
            ParallelWorkerInfo info;
            info.workerIndex = w;
            info.numWorkers = workers;
            // Nodes are divided first and then scaled to rows, so no node is split. With n = 24
            // and 6 workers, worker 2 gets nodes 16 / 6 = 2 up to 24 / 6 = 4, which is rows 6 to
            // 12. One worker's end is the next one's begin, so the ranges cover all rows without
            // overlap.
            info.rBegin = 3 * (n / 3 * w / workers);
            info.rEnd = 3 * (n / 3 * (w + 1) / workers);
            info.barrier = &copy;
            amg.ConcurrentSolve(In<T>(b.data(), n), Out<T>(x.data(), n), info);
        });
    // All workers must have finished before x is returned, because they write straight into it.
    for (std::thread& t : threads) t.join();
    return x;
}

template <typename T>
std::vector<T> Whole(const AMGPrec<T, 3>& amg, const std::vector<T>& b) {
    std::vector<T> x(b.size());
    amg.Solve(In<T>(b.data(), int(b.size())), Out<T>(x.data(), int(x.size())));
    return x;
}

template <typename T>
void ExpectClose(const std::vector<T>& a, const std::vector<T>& b) {
    // every row is computed by the same arithmetic whichever worker owns it
    ASSERT_EQ(a.size(), b.size());
    // The bound is absolute for small values and relative for large ones; for a float of size 1 it
    // is about 1.9e-6.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 8 * std::numeric_limits<T>::epsilon() * (1 + std::abs(b[i]))) << i;
}

TEST(AmgPrecParallel, WorkersShareOneCycleLikeSolve) {
    const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(9, 7, 6);
    std::vector<float> b(size_t(A.Rows()));
    test::FillRandom(b, 3);
    for (Smoother smoother : {Smoother::Jacobi, Smoother::ApproximateJacobi, Smoother::ColoredSSOR}) {
        AMGOptions<float> o{};
        o.smoother = smoother;
        // The first step starts from a zero iterate. A second one starts from a nonzero iterate,
        // so its residual depends on rows that other workers have written.
        o.numPreSmoothingSteps = 2;
        const AMGPrec<float, 3> amg(A, o);
        const std::vector<float> whole = Whole(amg, b);
        for (int workers : {1, 2, 4}) ExpectClose(ByWorkers(amg, b, workers), whole);
    }
}

TEST(AmgPrecParallel, MoreWorkersThanCoarseNodes) {
    // a chain of 8 nodes: one level down to 2 or 3 coarse nodes, shared by 6 workers
    test::amg::BlockRows rows(8);
    for (int i = 0; i < 8; ++i) {
        // Each node has 4 on its diagonal and -1 towards each neighbour, so every row is strictly
        // diagonally dominant.
        rows[size_t(i)][i] = {4, 0, 0, 0, 4, 0, 0, 0, 4};
        if (i > 0) rows[size_t(i)][i - 1] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
        if (i < 7) rows[size_t(i)][i + 1] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
    }
    const BlockSparseMatrix<double, 3> A = test::amg::FromBlockRows<double>(rows, 8);
    std::vector<double> b(24);
    test::FillRandom(b, 4);
    // the coloured sweeps also leave some workers without a share of a colour
    for (Smoother smoother : {Smoother::Jacobi, Smoother::ColoredSSOR}) {
        AMGOptions<double> o{};
        o.smoother = smoother;
        const AMGPrec<double, 3> amg(A, o);
        // The test relies on the coarsest grid having fewer nodes than there are workers, so that
        // at least one worker has no node there but still has to keep step with the others.
        ASSERT_LT(amg.Levels().back().coarseMatrix.BlockRows(), 6);
        ExpectClose(ByWorkers(amg, b, 6), Whole(amg, b));
    }
}

TEST(AmgPrecParallel, SetUpOnWorkerThreadsEqualsTheSerialOne) {
    const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(16, 12, 10);
    const AMGPrec<float, 3> serial(A);
    std::vector<float> b(size_t(A.Rows()));
    test::FillRandom(b, 5);
    // The scheduler is not passed to the preconditioner. The serial object is built before it
    // exists and the parallel one while it is alive, so the order of these lines is what
    // distinguishes the two set-ups.
    TaskScheduler scheduler(3);
    const AMGPrec<float, 3> parallel(A);
    ASSERT_EQ(parallel.Levels().size(), serial.Levels().size());
    for (size_t l = 0; l < serial.Levels().size(); ++l) {
        const auto& s = serial.Levels()[l].coarseMatrix._v;
        const auto& p = parallel.Levels()[l].coarseMatrix._v;
        // The coarse values have to be identical, not merely close, and passing both ends also
        // compares the lengths.
        EXPECT_TRUE(std::equal(s.begin(), s.end(), p.begin(), p.end())) << l;
    }
    EXPECT_EQ(Whole(parallel, b), Whole(serial, b));
    ExpectClose(ByWorkers(parallel, b, 3), Whole(serial, b));
}

TEST(AmgPrecParallel, RowRangesOffTheNodeGridAreRefused) {
    const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(3, 2, 2);
    const AMGPrec<float, 3> amg(A);
    std::vector<float> b(size_t(A.Rows()), 1.0f), x(b.size(), 0.0f);
    ParallelBarrier barrier(1);
    ParallelWorkerInfo info;
    info.numWorkers = 1;
    // Row 1 lies inside the first node, whose rows are 0 to 2. The end, 6, is a multiple of 3, so
    // the begin alone breaks the rule.
    info.rBegin = 1;
    info.rEnd = 6;
    info.barrier = &barrier;
    test::AssertCapture asserts;
    amg.ConcurrentSolve(In<float>(b.data(), A.Rows()), Out<float>(x.data(), A.Rows()), info);
    ASSERT_FALSE(asserts.Reports().empty());
    EXPECT_EQ(asserts.Reports()[0].message, "Start and end rows must be a multiple of the number of DoFs per node.");
    EXPECT_EQ(asserts.Reports()[0].expression, "(data.rBegin % kDofsPerNode == 0) && (data.rEnd % kDofsPerNode == 0)");
}

}  // namespace amg_prec_parallel_test
}  // namespace tavik::krylov
