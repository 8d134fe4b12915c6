#include <tavik_core/linear_algebra/krylov/parallel_dot.h>
#include <tavik_core/linear_algebra/krylov/parallel_pcg_operators.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/utils/graph.h>

#include <gtest/gtest.h>

#include <bit>
#include <thread>
#include <vector>

namespace tavik::krylov::details {
namespace parallel_pcg_ranges_test {

using Vector = Matrix<float, -1, 1>;

// A block-size-3 operator of 3 block rows split over 8 workers: five ranges are
// empty, yet every worker takes part in the collective product, and the rows
// the others computed are those of the whole product.
TEST(ParallelPcgRanges, MoreWorkersThanBlockRowsLeaveEmptyRangesThatStillSynchronise) {
    constexpr int kWorkers = 8;
    BlockSparseMatrix<float, 3> bsr(
        3, GraphFromRangeOfRanges<int, int>(std::vector<std::vector<int>>{{0, 1}, {1}, {0, 2}}));
    for (int i = 0; i < int(bsr._v.size()); ++i)
        bsr._v[size_t(i)] = 0.25f * float(i % 7) - 0.5f;
    const auto op = bsr.AsConstView();
    Vector x;
    x.Resize(9);
    for (int i = 0; i < 9; ++i)
        x(i) = 1.0f + 0.1f * float(i);
    Vector whole;
    whole.Resize(9);
    op.ApplyToRange(x, whole, 0, 9);

    const std::vector<int> bounds = ParallelRowBoundaries(op, kWorkers);
    Vector q;
    q.Resize(9);
    const ParallelDot<float> group(kWorkers);
    std::vector<uint32_t> results(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w, dot = group] {
            UsualDot policy;
            op.ApplyToRange(x, q, bounds[size_t(w)], bounds[size_t(w) + 1]);
            // the product orders every worker's rows of q before anyone reads them
            const float qq = dot.Dot(policy, q, q, bounds[size_t(w)], bounds[size_t(w) + 1], w);
            results[size_t(w)] = std::bit_cast<uint32_t>(qq);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(q(i), whole(i)) << i;
    // partials of the non-empty ranges [0, 3), [3, 6), [6, 9) in the fixed order,
    // zeros elsewhere
    std::vector<float> partials(kWorkers, 0.0f);
    for (int w = 0; w < kWorkers; ++w) {
        const int begin = bounds[size_t(w)], count = bounds[size_t(w) + 1] - begin;
        if (count > 0)
            partials[size_t(w)] = Dot(whole.data() + begin, whole.data() + begin, count);
    }
    const uint32_t expected = std::bit_cast<uint32_t>(SumPartialsInFixedOrder(partials.data(), kWorkers));
    for (const uint32_t r : results)
        EXPECT_EQ(r, expected);
}

}  // namespace parallel_pcg_ranges_test
}  // namespace tavik::krylov::details
