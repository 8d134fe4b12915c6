/*
 * Checks that a dot product computed jointly by several threads returns identical bits to all of
 * them, equal to a sum of the per-range partials in one fixed order. MakeProducts prepares vectors
 * and expected sums up front, RunGroup lets each thread work through the same sequence of products
 * on its own copy of the group, and ExpectAllMatch compares the bits. The bounds given to
 * MakeProducts must also go to RunGroup, since the split decides the partials and so the rounding.
 * Further tests cover shrinking a group, a single worker, and the summation routine alone.
 */
#include <tavik_core/linear_algebra/krylov/parallel_dot.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace tavik::krylov {
namespace parallel_dot_test {

using Vector = Matrix<float, -1, 1>;

// The fixed summation order, written out lane by lane as an independent reference.
float ReferenceSum(const std::vector<float>& partials) {
    // Float addition is not associative, so the grouping below is part of the expected result and
    // must not be rearranged. With 71 partials, two rounds of 32 fill the accumulators, no full
    // group of 8 remains, and the last 7 are added one by one.
    const int n = int(partials.size());
    float acc[4][8] = {};
    int i = 0;
    for (; i + 32 <= n; i += 32)
        for (int a = 0; a < 4; ++a)
            for (int l = 0; l < 8; ++l) acc[a][l] += partials[size_t(i + 8 * a + l)];
    float lanes[8];
    for (int l = 0; l < 8; ++l) lanes[l] = acc[0][l] + ((acc[1][l] + acc[2][l]) + acc[3][l]);
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l) lanes[l] += partials[size_t(i + l)];
    // Lanes are folded by halves: lane l with l + 4 first, then those sums two apart, then the
    // final pair.
    float sum = ((lanes[0] + lanes[4]) + (lanes[2] + lanes[6])) + ((lanes[1] + lanes[5]) + (lanes[3] + lanes[7]));
    for (; i < n; ++i) sum += partials[size_t(i)];
    return sum;
}

Vector RandomVector(int n, std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Vector v;
    v.Resize(n);
    for (int i = 0; i < n; ++i) v(i) = value(rng);
    return v;
}

// Row boundaries of `workers` equal shares of `rows` (empty ranges when rows < workers).
std::vector<int> Boundaries(int rows, int workers) {
    std::vector<int> bounds(size_t(workers) + 1);
    // The product is formed in 64 bits so that rows * k cannot overflow. For 5 rows and 8 workers
    // the bounds are 0, 0, 1, 1, 2, 3, 3, 4, 5, where equal neighbours mean an empty range.
    for (int k = 0; k <= workers; ++k) bounds[size_t(k)] = int(int64_t(rows) * k / workers);
    return bounds;
}

struct Products {
    std::vector<Vector> xs, ys;
    std::vector<float> expected;  // product k over pair k % pairs
};

// `pairs` random vector pairs and the fixed-order sum of their partials over the given ranges.
Products MakeProducts(int rows, const std::vector<int>& bounds, int pairs, unsigned seed) {
    std::mt19937 rng(seed);
    Products products;
    for (int k = 0; k < pairs; ++k) {
        products.xs.push_back(RandomVector(rows, rng));
        products.ys.push_back(RandomVector(rows, rng));
        std::vector<float> partials;
        for (size_t w = 0; w + 1 < bounds.size(); ++w) {
            const int begin = bounds[w], count = bounds[w + 1] - bounds[w];
            // An empty range still adds an entry, because a partial's position decides which lane
            // it is summed in.
            partials.push_back(count > 0 ? details::Dot(products.xs.back().data() + begin,
                                                        products.ys.back().data() + begin, count)
                                         : 0.0f);
        }
        products.expected.push_back(ReferenceSum(partials));
    }
    return products;
}

// Runs `numProducts` collective products on `running` threads, each on its own copy of `shared`
// (shrunk first when fewer run than it was built for), with random delays between products;
// returns the bits every worker got, per worker and product.
std::vector<std::vector<uint32_t>> RunGroup(const ParallelDot<float>& shared, int running, const Products& products,
                                            const std::vector<int>& bounds, int numProducts) {
    // Sized in full before any thread starts, so the workers write to separate elements without a
    // lock and nothing reallocates under them.
    std::vector<std::vector<uint32_t>> results(static_cast<size_t>(running),
                                               std::vector<uint32_t>(static_cast<size_t>(numProducts)));
    std::vector<std::thread> threads;
    for (int w = 0; w < running; ++w) {
        threads.emplace_back([&, w, copy = shared]() mutable {
            // Each copy has to shrink before its first product, and exactly one worker, the first,
            // passes true.
            if (copy.GetWorkerCount() != running) copy.ShrinkGroup(running, w == 0);
            // A different seed per worker makes the arrival order vary from product to product.
            std::mt19937 rng(1000u + unsigned(w));
            std::uniform_int_distribution<int> delay(0, 400);
            UsualDot dot;
            const size_t pairs = products.xs.size();
            for (int k = 0; k < numProducts; ++k) {
                // The volatile asm keeps the compiler from removing the otherwise empty delay
                // loop.
                for (int spin = delay(rng); spin > 0; --spin) asm volatile("nop");
                if (delay(rng) == 0) std::this_thread::yield();
                const size_t pair = size_t(k) % pairs;
                // All workers must go through the products in the same order, as each call is
                // matched with the other workers' call for the same k.
                const float value = copy.Dot(dot, products.xs[pair], products.ys[pair], bounds[size_t(w)],
                                             bounds[size_t(w) + 1], w);
                results[size_t(w)][size_t(k)] = std::bit_cast<uint32_t>(value);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return results;
}

void ExpectAllMatch(const std::vector<std::vector<uint32_t>>& results, const Products& products) {
    const size_t pairs = products.expected.size();
    for (size_t w = 0; w < results.size(); ++w) {
        // Mismatches are counted so that a broken group reports once per worker, not once per
        // product. Comparing bits also tells -0 from +0, which == on floats would not.
        int mismatches = 0;
        for (size_t k = 0; k < results[w].size(); ++k)
            mismatches += results[w][k] != std::bit_cast<uint32_t>(products.expected[k % pairs]);
        EXPECT_EQ(mismatches, 0) << "worker " << w;
    }
}

TEST(ParallelDot, EveryWorkerGetsTheSameBitsInTheFixedOrder) {
    // The counts reach each stage of the summation: up to 7 partials use only the one-by-one tail,
    // 8 fill one group of lanes, 12 add a tail of 4, and 33 take one round of 32 plus one.
    for (const int workers : {1, 2, 3, 4, 5, 6, 7, 8, 12, 33}) {
        SCOPED_TRACE(workers);
        // groups larger than the free cores spin up to a millisecond per product before yielding
        const int numProducts = workers <= 4 ? 2000 : workers <= 8 ? 100 : 40;
        // The extra 13 rows make most splits uneven: 3 workers share 133 rows as 44, 44 and 45.
        const int rows = 40 * workers + 13;
        const std::vector<int> bounds = Boundaries(rows, workers);
        // Cycling through 7 different pairs means that a result left over from the previous
        // product would show up as a mismatch.
        const Products products = MakeProducts(rows, bounds, 7, unsigned(workers));
        const ParallelDot<float> dot(workers);
        ExpectAllMatch(RunGroup(dot, workers, products, bounds, numProducts), products);
    }
}

TEST(ParallelDot, EmptyRangesContributeZeroAndStillTakePart) {
    // fewer rows than workers: most ranges are empty, one worker holds all the rows
    const struct {
        int rows;
        int workers;
    } cases[] = {{5, 8}, {0, 3}, {1, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workers);
        const std::vector<int> bounds = Boundaries(c.rows, c.workers);
        const Products products = MakeProducts(c.rows, bounds, 3, 7u);
        const ParallelDot<float> dot(c.workers);
        ExpectAllMatch(RunGroup(dot, c.workers, products, bounds, c.workers <= 4 ? 1000 : 100), products);
    }
}

TEST(ParallelDot, GroupBuiltForFourShrinksToThree) {
    const int rows = 150;
    const std::vector<int> bounds = Boundaries(rows, 3);
    const Products products = MakeProducts(rows, bounds, 5, 3u);
    const ParallelDot<float> dot(4);
    // every product after the first also counts 3 arrivals, or the group would hang
    ExpectAllMatch(RunGroup(dot, 3, products, bounds, 500), products);
    // the planned object is untouched by its copies' shrinking
    EXPECT_EQ(dot.GetWorkerCount(), 4);
}

TEST(ParallelDot, FirstProductOfAShrunkGroupWaitsForTheFirstWorker) {
    const std::vector<int> bounds = Boundaries(30, 2);
    const Products products = MakeProducts(30, bounds, 1, 5u);
    const ParallelDot<float> dot(3);
    // Atomic because this thread reads it while the second one may be writing it.
    std::atomic<bool> secondReturned{false};
    std::thread second([&, copy = dot]() mutable {
        copy.ShrinkGroup(2, false);
        UsualDot policy;
        const float value = copy.Dot(policy, products.xs[0], products.ys[0], bounds[1], bounds[2], 1);
        EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(products.expected[0]));
        secondReturned = true;
    });
    // worker 0 has neither shrunk nor arrived: the armed slot still expects two more
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The flag is also false if the second thread has not started yet, so a slow machine cannot
    // fail this check; the sleep only gives a premature return time to show.
    EXPECT_FALSE(secondReturned.load());
    ParallelDot<float> first = dot;
    // Passing true takes the absent third worker out of the first product's count, so the arrival
    // below completes it and releases the second thread.
    first.ShrinkGroup(2, true);
    UsualDot policy;
    const float value = first.Dot(policy, products.xs[0], products.ys[0], bounds[0], bounds[1], 0);
    // The flag is set only after the second thread's product returns, so it can be read reliably
    // only after the join.
    second.join();
    EXPECT_TRUE(secondReturned.load());
    EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(products.expected[0]));
}

TEST(ParallelDot, SingleWorkerReturnsItsOwnPartialWithoutWaiting) {
    std::mt19937 rng(11);
    const Vector x = RandomVector(77, rng), y = RandomVector(77, rng);
    const ParallelDot<float> dot(1);
    UsualDot policy;
    for (int k = 0; k < 5; ++k) {
        // The added 0.0f mirrors the fixed-order sum, which starts from zeroed lanes; it would
        // turn a partial of -0 into +0 and so change the bits.
        EXPECT_EQ(std::bit_cast<uint32_t>(dot.Dot(policy, x, y, 0, 77, 0)),
                  std::bit_cast<uint32_t>(0.0f + details::Dot(x.data(), y.data(), 77)));
    }
    EXPECT_EQ(dot.Dot(policy, x, y, 10, 10, 0), 0.0f);
}

TEST(ParallelDot, FixedOrderSumMatchesTheLaneByLaneReference) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1e3f, 1e3f);
    // Sizes sit on and around the steps of 8 and 32: 40 is one round of 32 plus one group of 8,
    // and 100 is three rounds plus a tail of 4.
    for (const int n : {0, 1, 7, 8, 9, 31, 32, 33, 40, 64, 71, 100, 256}) {
        std::vector<float> partials(static_cast<size_t>(n));
        for (float& p : partials) p = value(rng);
        EXPECT_EQ(std::bit_cast<uint32_t>(SumPartialsInFixedOrder(partials.data(), n)),
                  std::bit_cast<uint32_t>(ReferenceSum(partials)))
            << n;
    }
}

}  // namespace parallel_dot_test
}  // namespace tavik::krylov
