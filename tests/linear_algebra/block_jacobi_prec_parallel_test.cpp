// Point and block Jacobi on many worker threads: the parallel refresh ("ExtractBlockDiagonal",
// "BatchedInverse", "Inverts" in several chunks) and concurrent worker ranges.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/block_jacobi_prec.h>
#include <tavik_core/utils/task_scheduler.h>

#include <thread>
#include <vector>

#include "support/sparse_matrices.h"

namespace tavik::krylov {
namespace block_jacobi_prec_parallel_test {

template <typename T>
using In = Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0>;
template <typename T>
using Out = Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0>;

// A block-sparse matrix of `blockRows` block rows, 4 blocks each (the diagonal one among them),
// every diagonal entry shifted by 6.
template <typename T, int B>
BlockSparseMatrix<T, B> Banded(int blockRows, uint32_t seed) {
    std::vector<std::vector<int>> pattern(static_cast<size_t>(blockRows));
    for (int i = 0; i < blockRows; ++i)
        for (int d : {-7, -1, 0, 3})
            if (i + d >= 0 && i + d < blockRows) pattern[size_t(i)].push_back(i + d);
    BlockSparseMatrix<T, B> m(blockRows, GraphFromRangeOfRanges(pattern));
    test::FillRandom(m._v, seed);
    for (int i = 0; i < blockRows; ++i)
        for (int k = m._ptr[i]; k < m._ptr[i + 1]; ++k)
            if (m._idx[k] == i)
                for (int r = 0; r < B; ++r) m._v[m.ValueIndex(i, k - m._ptr[i], r, r)] += T(6);
    return m;
}

// The result of a refresh on 4 threads equals that of one without scheduler, element by element,
// and worker ranges solved at once on their own threads equal the whole solve.
template <typename T, int B>
void CheckParallel(int blockRows) {
    const BlockSparseMatrix<T, 3> m = Banded<T, 3>(blockRows, 7);
    BlockJacobiPrec<T, B> serial;
    serial.Update(m);
    BlockJacobiPrec<T, B> parallel;
    {
        TaskScheduler scheduler(3);
        parallel.Update(m.AsConstView());
    }
    ASSERT_EQ(serial.InverseBlocks().size(), parallel.InverseBlocks().size());
    for (size_t k = 0; k < serial.InverseBlocks().size(); ++k) {
        if constexpr (B == 1) ASSERT_EQ(serial.InverseBlocks()[k], parallel.InverseBlocks()[k]) << k;
        else ASSERT_EQ(test::DenseOf(serial.InverseBlocks()[k]), test::DenseOf(parallel.InverseBlocks()[k])) << k;
    }

    const int n = m.Rows();
    std::vector<T> x(static_cast<size_t>(n));
    test::FillRandom(x, 8);
    std::vector<T> whole(static_cast<size_t>(n)), byWorkers(static_cast<size_t>(n), T(-1));
    parallel.Solve(In<T>(x.data(), n), Out<T>(whole.data(), n));
    const int workers = 6;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            ParallelWorkerInfo info;
            info.workerIndex = w;
            info.numWorkers = workers;
            // boundaries on the block grid
            info.rBegin = B * (n / B * w / workers);
            info.rEnd = B * (n / B * (w + 1) / workers);
            parallel.ConcurrentSolve(In<T>(x.data(), n), Out<T>(byWorkers.data(), n), info);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(byWorkers, whole);
}

TEST(BlockJacobiPrecParallel, RefreshInChunksAndWorkerRangesMatchTheSerialResult) {
    // 3000 block rows: several chunks of extraction (1024, 576) and inversion (555, 234); 9000
    // rows: two chunks of reciprocals (8192)
    CheckParallel<float, 1>(3000);
    CheckParallel<float, 3>(3000);
    CheckParallel<double, 3>(3000);
    CheckParallel<float, 4>(3000);
    CheckParallel<double, 4>(3000);
}

}  // namespace block_jacobi_prec_parallel_test
}  // namespace tavik::krylov
