/*
 * Checks a matrix product that is split along its inner dimension K against two references: the
 * same split replayed part by part on one thread, and a double-precision sum. Both the parallel
 * and the replayed run start from a copy of the same seeded inputs, so their results can be
 * compared for exact equality. That equality needs the replay to use the same part bounds and the
 * same order of additions as the parallel code. Each test keeps a TaskScheduler alive while the
 * parallel product runs.
 */
#include <tavik_core/linear_algebra/parallel_product_along_k.h>
#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/dense_references.h"

namespace tavik {
namespace parallel_product_along_k_test {

using namespace details;
using ColAcc = Accessor<float, 1, -1>;
using RowAcc = Accessor<float, -1, 1>;
using ConstColAcc = Accessor<const float, 1, -1>;
using ConstRowAcc = Accessor<const float, -1, 1>;

std::vector<float> Random(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> values(count);
    for (float& v : values) v = u(rng);
    return values;
}

// A (M x K) column-major, B (K x N) row-major, as the Jacobian products pass them.
struct Problem {
    // The sizes must stay declared before the vectors: members are initialised in declaration
    // order, and the default initialisers below read m, n and k. Problem{32, 48, 6000} therefore
    // fills all three vectors by itself.
    int m, n, k;
    std::vector<float> a = Random(size_t(m) * size_t(k), 1);
    std::vector<float> b = Random(size_t(k) * size_t(n), 2);
    std::vector<float> c0 = Random(size_t(m) * size_t(n), 3);  // what C holds before
    ConstColAcc A() const { return ConstColAcc(a.data(), m); }
    ConstRowAcc B() const { return ConstRowAcc(b.data(), n); }
};

// The split product computed part by part on the calling thread: C (op)= part 0, then + part p.
std::vector<float> SequentialAlongK(const Problem& p, bool accumulate, bool colMajorC, int numParts) {
    std::vector<float> c = p.c0;
    std::vector<float> part(c.size());
    const int ld = colMajorC ? p.m : p.n;
    for (int q = 0; q < numParts; ++q) {
        // The product is widened to 64 bits before dividing, so large K times q cannot overflow.
        // Neighbouring parts share a bound, so they cover K without gaps or overlap even when it
        // does not divide evenly: K = 5 in 2 parts gives [0, 2) and [2, 5).
        const int k0 = int(int64_t(p.k) * q / numParts), k1 = int(int64_t(p.k) * (q + 1) / numParts);
        // Step k of A is a column of m values and step k of B a row of n values, so a part is
        // selected by moving the pointers, with the strides unchanged.
        const ConstColAcc a(p.a.data() + size_t(k0) * size_t(p.m), p.m);
        const ConstRowAcc b(p.b.data() + size_t(k0) * size_t(p.n), p.n);
        const IntOrEmpty<-1> m(p.m), n(p.n), k(k1 - k0);
        // Part 0 writes straight into the result; later parts go through a scratch buffer and are
        // added afterwards. Float addition is not associative, so another order could change the
        // last bits.
        float* into = q == 0 ? c.data() : part.data();
        const auto run = [&](auto acc) {
            if (q == 0 && accumulate) {
                DestinationAccessor<DestOp::Add, decltype(acc)> dest(acc);
                DoProduct<float>(dest, a, b, m, n, k, Multiplier<void>());
            } else {
                // Storing overwrites the target, so the scratch buffer needs no clearing between
                // parts, and without accumulation the initial contents of C do not reach the
                // result.
                DestinationAccessor<DestOp::Store, decltype(acc)> dest(acc);
                DoProduct<float>(dest, a, b, m, n, k, Multiplier<void>());
            }
        };
        if (colMajorC) run(ColAcc(into, ld));
        else run(RowAcc(into, ld));
        if (q > 0)
            for (size_t i = 0; i < c.size(); ++i) c[i] = c[i] + part[i];
    }
    return c;
}

std::vector<float> Parallel(const Problem& p, bool accumulate, bool colMajorC) {
    std::vector<float> c = p.c0;
    const int ld = colMajorC ? p.m : p.n;
    const auto run = [&](auto acc) {
        if (accumulate) ParallelMatMatAlongK<true, float>(acc, p.A(), p.B(), p.m, p.n, p.k);
        else ParallelMatMatAlongK<false, float>(acc, p.A(), p.B(), p.m, p.n, p.k);
    };
    if (colMajorC) run(ColAcc(c.data(), ld));
    else run(RowAcc(c.data(), ld));
    return c;
}

// an independent double-precision sum; float sums of K = 6000 unit terms stay within 2e-3
void ExpectNearExact(const Problem& p, const std::vector<float>& c, bool accumulate, bool colMajorC) {
    const Eigen::MatrixXd exact = test::ColTimesRowProduct(p.a.data(), p.b.data(), p.m, p.n, p.k);
    for (int i = 0; i < p.m; ++i)
        for (int j = 0; j < p.n; ++j) {
            double sum = exact(i, j);
            // Element (1, 2) of a 32 x 48 result is at 2 * 32 + 1 = 65 column-major and at 1 * 48
            // + 2 = 50 row-major.
            const size_t at = colMajorC ? size_t(j) * size_t(p.m) + size_t(i) : size_t(i) * size_t(p.n) + size_t(j);
            if (accumulate) sum += double(p.c0[at]);
            ASSERT_NEAR(c[at], sum, 2e-3) << i << ", " << j;
        }
}

TEST(ParallelMatMatAlongK, EqualsTheSequentialSplitBitForBit) {
    // 32 x 48 x 6000: 18.4 million operations, room for 8 parts
    const Problem p{32, 48, 6000};
    for (int workers : {0, 1, 2, 7}) {
        TaskScheduler scheduler(workers);
        // the same parts for every worker count
        const int numParts = along_k_parts::NumParts(p.m, p.n, p.k);
        EXPECT_EQ(numParts, 8);
        for (bool accumulate : {false, true})
            for (bool colMajorC : {true, false}) {
                const std::vector<float> parallel = Parallel(p, accumulate, colMajorC);
                const std::vector<float> sequential = SequentialAlongK(p, accumulate, colMajorC, numParts);
                for (size_t i = 0; i < parallel.size(); ++i)
                    ASSERT_EQ(parallel[i], sequential[i]) << workers << " workers, element " << i;
                // One worker count is enough here, since every count has just been matched to the
                // same sequential result.
                if (workers == 7) ExpectNearExact(p, parallel, accumulate, colMajorC);
            }
    }
}

TEST(ParallelMatMatAlongK, SmallProblemsRunDirectly) {
    const struct {
        int m, n, k, workers;
    } cases[] = {
        {20, 20, 3000, 7},  // 20 x 20 x 5999 = 2.4 million operations: one part
        {20, 20, 3000, 0},
        {600, 600, 1, 7},   // K = 1
    };
    for (const auto& c : cases) {
        const Problem p{c.m, c.n, c.k};
        TaskScheduler scheduler(c.workers);
        EXPECT_EQ(along_k_parts::NumParts(p.m, p.n, p.k), 1) << c.m;
        const std::vector<float> parallel = Parallel(p, true, true);
        EXPECT_EQ(parallel, SequentialAlongK(p, true, true, 1)) << c.m;
    }
    // the inner size caps the parts
    TaskScheduler scheduler(7);
    // 3000 x 3000 x 5 has more operations than the problem above that gets 8 parts, so the 5 comes
    // from K.
    EXPECT_EQ(along_k_parts::NumParts(3000, 3000, 5), 5);
}

TEST(ParallelMatMatAlongK, MatrixFrontWithAVector) {
    using ColView = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using VecView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using ConstVecView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    const int m = 48, k = 30000;  // 2.9 million operations: two parts
    const std::vector<float> a = Random(size_t(m) * size_t(k), 4), x = Random(size_t(k), 5);
    std::vector<float> y(size_t(m), 1.0f), y1(size_t(m), 1.0f);
    TaskScheduler scheduler(3);
    ASSERT_EQ(along_k_parts::NumParts(m, 1, k), 2);
    VecView out(y.data(), m);
    // The view writes into y, which starts at 1 and is accumulated into; hence the reference sum
    // below also starts at 1.
    ParallelMatMatAlongK<true>(ColView(a.data(), m, k), ConstVecView(x.data(), k), out);
    // the same split through the accessor form
    ParallelMatMatAlongK<true, float>(ColAcc(y1.data(), m), ConstColAcc(a.data(), m), ConstColAcc(x.data(), k), m, 1,
                                      k);
    EXPECT_EQ(y, y1);
    for (int i = 0; i < m; ++i) {
        double sum = 1;
        for (int l = 0; l < k; ++l) sum += double(a[size_t(l) * size_t(m) + size_t(i)]) * double(x[size_t(l)]);
        EXPECT_NEAR(y[size_t(i)], sum, 5e-3) << i;  // 30000 unit terms
    }
}

}  // namespace parallel_product_along_k_test
}  // namespace tavik
