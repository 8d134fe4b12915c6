/*
 * Tests the matrix-free products of IslandOperators and the way their rows are split over workers.
 * ApplyToRange computes a given range of rows and serves as the sequential reference; Apply covers
 * the whole operator and, on its first product, caches the row ranges that GetCachedRowRanges
 * returns. Results are compared either with the dense sum kept by IslandBuilder, within a rounding
 * bound, or with another product, exactly. Operators hold views, so the builder, LargeIsland or
 * matrix that owns the blocks must outlive them. The cached split depends on the scheduler alive
 * at the first Apply, which is why the order of products and schedulers matters in the later
 * tests.
 */
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <variant>
#include <vector>

#include "island_test_support.h"

namespace tavik {
namespace island_operators_test {

using test::BlockKind;
using test::EigenDense;
using Vector = Matrix<float, -1, 1>;
using VectorView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ConstVectorView = Matrix<float const, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Columns = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ConstColumns = Matrix<float const, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Fills outputs before a product: a row that should be written but is not fails the near
// comparison, and a row that should be left alone must still be NaN. A product that added to y
// instead of overwriting it would show as well.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// x entries in [-1, 1), exact in float
Eigen::MatrixXf Operand(int rows, int cols, uint32_t seed) {
    return test::RandomDense<float>(rows, cols, seed).cast<float>();
}

// Each entry of y within the rounding bound of a float sum of its terms: (terms + 2) eps times
// the sum of the terms' magnitudes, terms counted as the row's non-zeros over all blocks.
void ExpectNearProduct(const Eigen::MatrixXf& y, const test::IslandBuilder<float>& island, const Eigen::MatrixXf& x,
                       int rowBegin, int rowEnd) {
    // The reference is computed in double, so its own rounding is negligible beside the float
    // bound.
    const EigenDense exact = island.Dense() * x.cast<double>();
    const EigenDense magnitude = island.Magnitude() * x.cast<double>().cwiseAbs();
    const double eps = std::numeric_limits<float>::epsilon();
    for (int i = rowBegin; i < rowEnd; ++i) {
        // Counting in Magnitude rather than Dense keeps a place where two blocks cancel, since its
        // terms still round. A row without non-zeros has magnitude 0 and thus tolerance 0: y must
        // be exactly zero there.
        const double terms = double((island.Magnitude().row(i).array() != 0.0).count()) + 2.0;
        for (int j = 0; j < int(x.cols()); ++j)
            ASSERT_NEAR(y(i, j), exact(i, j), terms * eps * magnitude(i, j)) << "(" << i << ", " << j << ")";
    }
}

TEST(IslandOperators, WithoutActorsHasNoRowsAndApplyLeavesYAlone) {
    // With no actors the operator has no rows, whatever the length of the vectors passed to it, so
    // the three entries of y have to survive Apply and no split is cached.
    const IslandOperators<float> ops({}, {}, {}, {});
    EXPECT_EQ(ops.Rows(), 0);
    EXPECT_EQ(ops.Cols(), 0);
    Vector x, y;
    x.Resize(3);
    y.Resize(3);
    x.Fill(1.0f);
    y.Fill(7.0f);
    ops.Apply(x, y);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(y(i), 7.0f);
    EXPECT_TRUE(ops.GetCachedRowRanges().empty());
}

TEST(IslandOperators, RangeProductsOfMixedIslandsMatchTheDenseProduct) {
    // ranges on multiples of 12, the grid of every block; rows outside the range keep their NaN
    const int ranges[][2] = {{0, 84}, {0, 12}, {12, 48}, {24, 36}, {48, 72}, {60, 84}, {36, 36}, {84, 84}};
    for (uint32_t seed : {1u, 20u, 300u}) {
        const test::IslandBuilder<float> island = test::MixedIsland<float>(seed);
        const IslandOperators<float> ops = island.Build();
        ASSERT_EQ(ops.Rows(), 84);
        ASSERT_EQ(ops.Cols(), 84);
        // One column and several columns, so that both a single vector and a block of vectors are
        // multiplied.
        for (int numCols : {1, 7}) {
            const Eigen::MatrixXf x = Operand(84, numCols, seed + 9);
            for (const auto& range : ranges) {
                // A fresh y for each range, so that no result of an earlier range can stand in for
                // a missing one.
                Eigen::MatrixXf y = Eigen::MatrixXf::Constant(84, numCols, kNaN);
                ops.ApplyToRange(ConstColumns(x.data(), 84, numCols), Columns(y.data(), 84, numCols), range[0],
                                 range[1]);
                ExpectNearProduct(y, island, x, range[0], range[1]);
                // For the empty ranges {36, 36} and {84, 84} this covers all 84 rows: nothing may
                // be written.
                for (int i = 0; i < 84; ++i)
                    if (i < range[0] || i >= range[1]) {
                        for (int j = 0; j < numCols; ++j) ASSERT_TRUE(std::isnan(y(i, j))) << i << " outside the range";
                    }
            }
        }
    }
}

TEST(IslandOperators, EveryOperandKindGivesTheSameProduct) {
    const test::IslandBuilder<float> island = test::MixedIsland<float>(5);
    const IslandOperators<float> ops = island.Build();
    // Not const, because the mutable view kinds below need a writable pointer to the same operand.
    Eigen::MatrixXf xe = Operand(84, 1, 6);
    Vector x(ConstVectorView(xe.data(), 84));
    Vector expected;
    expected.Resize(84);
    // The reference comes from one operand combination and is itself checked against the dense
    // product; the other combinations then only have to agree with it.
    ops.ApplyToRange(x, expected, 0, 84);
    ExpectNearProduct(Eigen::Map<const Eigen::MatrixXf>(expected.data(), 84, 1), island, xe, 0, 84);

    // Exact comparison, not a tolerance: the kind of operand may not change the arithmetic. The
    // label names the failing combination.
    const auto check = [&](const char* kind, const float* y) {
        for (int i = 0; i < 84; ++i) ASSERT_EQ(y[i], expected(i)) << kind << " row " << i;
    };
    Vector owning;
    owning.Resize(84);
    Eigen::VectorXf viewed(84);
    ops.Apply(VectorView(xe.data(), 84), owning);
    check("Apply, view into owning", owning.data());
    ops.Apply(x, owning);
    check("Apply, owning into owning", owning.data());
    ops.Apply(x, VectorView(viewed.data(), 84));
    check("Apply, owning into view", viewed.data());
    // A matrix view with one column has to be accepted where a vector is.
    ops.Apply(Columns(xe.data(), 84, 1), Columns(viewed.data(), 84, 1));
    check("Apply, one-column matrices", viewed.data());
    ops.ApplyToRange(VectorView(xe.data(), 84), owning, 0, 84);
    check("ApplyToRange, view into owning", owning.data());
    ops.ApplyToRange(ConstVectorView(xe.data(), 84), VectorView(viewed.data(), 84), 0, 84);
    check("ApplyToRange, const view into view", viewed.data());
    ops.ApplyToRange(x, VectorView(viewed.data(), 84), 0, 84);
    check("ApplyToRange, owning into view", viewed.data());
}

TEST(IslandOperators, OnlyListedCouplingBlocksAct) {
    // both blocks of a pair listed act both ways; a partner only in symmetricPair does not act
    test::IslandBuilder<float> both;
    // Holds only the lower block at (9, 0). Its dense sum has zeros at rows 0 to 8, columns 9 to
    // 14, which is what the pair-only operator must reproduce.
    test::IslandBuilder<float> one;
    const EigenDense C = test::RandomDense<float>(6, 9, 3);
    for (auto* island : {&both, &one}) {
        island->AddActor(test::RandomDense<float>(9, 9, 1), BlockKind::Csr);
        island->AddActor(test::RandomDense<float>(6, 6, 2), BlockKind::Dense);
        island->AddCoupling(9, 0, C, BlockKind::Dense);
    }
    both.AddCoupling(0, 9, C.transpose(), BlockKind::Dense);
    const IslandOperators<float> base = one.Build();
    // A copy of the list, since the pair is added to an entry; the block views inside still point
    // into the storage of `one`.
    std::vector<IslandOperators<float>::InteractionMatrix> couplings = base.GetInteractionMatrices();
    // Owns the values that the pair views, so it must live until the last check.
    const auto transposed = test::FromEigen<Matrix<float, -1, -1>>(C.transpose());
    // Index 3 is the dense alternative. The pair is 9 x 6, the transposed shape of the 6 x 9
    // coupling.
    couplings[0].symmetricPair.emplace(std::in_place_index<3>, transposed.data(), 9, 6);
    const IslandOperators<float> pairOnlyInView(base.GetActorMatrices(), couplings, {}, {});
    const Eigen::MatrixXf x = Operand(15, 1, 4);
    const auto check = [&](const IslandOperators<float>& ops, const test::IslandBuilder<float>& island) {
        Eigen::MatrixXf y(15, 1);
        ops.Apply(ConstColumns(x.data(), 15, 1), Columns(y.data(), 15, 1));
        ExpectNearProduct(y, island, x, 0, 15);
    };
    check(both.Build(), both);
    // If the pair acted by itself, rows 0 to 8 would gain C transposed times the last six entries
    // of x and miss the dense product of `one`.
    check(pairOnlyInView, one);
}

TEST(IslandOperators, NarrowCouplingBlocksMatchTheDenseProduct) {
    // a skeleton's few rows coupled to a body's many, each block listed with its transpose as its
    // pair (the tall one taken by its columns, the short one through the pair's long columns, up
    // to 8 skeleton rows; 9 go the general way): the same product as the dense island, over
    // ranges that split the short rows
    const int ranges[][2] = {{0, 54}, {0, 6}, {0, 3}, {2, 5}, {3, 30}, {6, 54}};
    // 8 and 9 lie on the two sides of the limit for the narrow path; 1 is the smallest skeleton.
    for (const int shortRows : {1, 6, 8, 9}) {
        SCOPED_TRACE(shortRows);
        const int rows = shortRows + 45;
        test::IslandBuilder<float> island;
        island.AddActor(test::RandomDense<float>(shortRows, shortRows, 1), BlockKind::Dense);
        island.AddActor(test::RandomDense<float>(45, 45, 2), BlockKind::Dense);
        const EigenDense C = test::RandomDense<float>(45, shortRows, 3);
        // The tall block is coupling 0 and the short one coupling 1; the pairing below relies on
        // there being just these two.
        island.AddCoupling(shortRows, 0, C, BlockKind::Dense);
        island.AddCoupling(0, shortRows, C.transpose(), BlockKind::Dense);
        const IslandOperators<float> base = island.Build();
        std::vector<IslandOperators<float>::InteractionMatrix> couplings = base.GetInteractionMatrices();
        for (int c = 0; c < 2; ++c) {
            // Each coupling gets the other as its pair: 1 - c turns 0 into 1 and 1 into 0. The
            // view points at the block in the builder, so no values are copied.
            const auto& partner = std::get<3>(couplings[1 - c].matrix);
            couplings[c].symmetricPair.emplace(std::in_place_index<3>, partner.data(), partner.Rows(), partner.Cols());
        }
        const IslandOperators<float> ops(base.GetActorMatrices(), couplings, {}, {});
        const Eigen::MatrixXf x = Operand(rows, 1, 4);
        for (const auto& range : ranges) {
            // The ranges are written for the largest island, 9 + 45 = 54 rows. With 1 skeleton row
            // there are 46, so {6, 54} becomes {6, 46}. No range starts beyond row 6, so clamping
            // cannot turn one around.
            const int last = std::min(range[1], rows);
            Eigen::MatrixXf y = Eigen::MatrixXf::Constant(rows, 1, kNaN);
            ops.ApplyToRange(ConstColumns(x.data(), rows, 1), Columns(y.data(), rows, 1), range[0], last);
            ExpectNearProduct(y, island, x, range[0], last);
            // Catches a narrow path that writes whole blocks although the range cuts through the
            // skeleton rows, as {2, 5} does with 6 of them.
            for (int i = 0; i < rows; ++i)
                if (i < range[0] || i >= last) { ASSERT_TRUE(std::isnan(y(i, 0))) << i << " outside the range"; }
        }
    }
}

TEST(IslandOperators, NumValuesCountsStoredValues) {
    // a dense 5 x 5 actor and a sparse coupling of 7 entries
    test::IslandBuilder<float> island;
    island.AddActor(test::RandomDense<float>(5, 5, 1), BlockKind::Dense);
    EigenDense coupling = EigenDense::Zero(5, 5);
    // Seven different places: (0, 0) to (4, 4) for k up to 4, then (0, 1) and (1, 2). The values 1
    // to 7 are non-zero, so compressed rows keep each of them.
    for (int k = 0; k < 7; ++k) coupling(k % 5, k < 5 ? k : k - 4) = 1.0 + k;
    island.AddCoupling(0, 0, coupling, BlockKind::Csr);
    // 25 + 7. The coupling lies over the actor, yet places held by both blocks count twice, as
    // each block is multiplied separately.
    EXPECT_EQ(GetNumValues(island.Build()), 32);
}

TEST(IslandOperators, RowRangesPerWorkerFollowTheBlockGrid) {
    // Actors are placed one after another, so the offset of each is the sum of the sizes before
    // it.
    struct Actor {
        BlockKind kind;
        int rows;
    };
    struct Case {
        const char* name;
        std::vector<Actor> actors;
        std::vector<BlockKind> couplings;  // each a 12 x 12 block at (0, 0)
        int numWorkers;
        // numWorkers + 1 row numbers; worker w has rows bounds[w] to bounds[w + 1] - 1, and equal
        // neighbours leave a worker without rows.
        std::vector<int> bounds;
    };
    // The expected bounds agree with taking rows * w / numWorkers and rounding down to the grid
    // counted from the start of the actor. For 22 rows and 4 workers: 5 stays in the dense actor;
    // 11 is one row into the block-sparse actor starting at 10 and drops to 10; 16 is six rows in
    // and stays. With 3 x 3 and 4 x 4 blocks together the step is 12, so 9, 18 and 27 become 0, 12
    // and 24.
    const Case cases[] = {
        {"one 3-row block-sparse actor, 2 workers", {{BlockKind::Bsr3, 3}}, {}, 2, {0, 0, 3}},
        {"dense 10 then 3 x 3 blocks 12, 4 workers",
         {{BlockKind::Dense, 10}, {BlockKind::Bsr3, 12}},
         {},
         4,
         {0, 5, 10, 16, 22}},
        {"3 x 3 actor under a 4 x 4 coupling: multiples of 12",
         {{BlockKind::Bsr3, 36}},
         {BlockKind::Bsr4},
         4,
         {0, 0, 12, 24, 36}},
        {"the first block-sparse coupling sets the grid",
         {{BlockKind::Dense, 48}},
         {BlockKind::Csr, BlockKind::Bsr3, BlockKind::Bsr4},
         5,
         {0, 9, 18, 27, 36, 48}},
        {"a boundary at an actor's end stays in it",
         {{BlockKind::Dense, 14}, {BlockKind::Dense, 14}},
         {BlockKind::Bsr4},
         2,
         {0, 12, 28}},
        {"one worker", {{BlockKind::Csr, 7}, {BlockKind::Bsr4, 8}}, {}, 1, {0, 15}},
        {"more workers than rows", {{BlockKind::Dense, 2}}, {}, 4, {0, 0, 1, 1, 2}},
    };
    // Only the storage kinds and sizes matter for the bounds; the seeds just give each block its
    // own values.
    for (const Case& c : cases) {
        test::IslandBuilder<float> island;
        uint32_t seed = 1;
        for (const Actor& a : c.actors) island.AddActor(test::RandomDense<float>(a.rows, a.rows, seed++), a.kind);
        for (BlockKind kind : c.couplings) island.AddCoupling(0, 0, test::RandomDense<float>(12, 12, seed++), kind);
        EXPECT_EQ(GetRowRangesPerWorker(island.Build(), c.numWorkers), c.bounds) << c.name;
    }
}

// 6000 block rows of three 3 x 3 blocks (162000 stored values): split over workers when there
// are threads.
struct LargeIsland {
    BlockSparseMatrix<float, 3> A = test::RandomBlockSparse<float, 3>(6000, 6000, {3}, 11);
    // The operator views A, so the LargeIsland has to outlive every operator built from it.
    IslandOperators<float> Build() const {
        return IslandOperators<float>({{0, MatrixViewVariant<float>(std::in_place_index<0>, A.AsConstView())}}, {}, {},
                                      {});
    }
};

TEST(IslandOperators, ApplySplitsByStoredValuesOnceAndKeepsTheSplit) {
    const test::IslandBuilder<float> small = test::MixedIsland<float>(3);
    const LargeIsland large;
    const Eigen::MatrixXf xs = Operand(84, 1, 1);
    const Eigen::MatrixXf xl = Operand(18000, 1, 2);
    // Goes through Apply and so fills the cached split on the first call for an operator; each
    // reading of the ranges below needs such a call before it.
    const auto apply = [](const IslandOperators<float>& ops, const Eigen::MatrixXf& x) {
        Vector y;
        y.Resize(int(x.rows()));
        ops.Apply(ConstVectorView(x.data(), int(x.rows())), y);
        return y;
    };
    // The same product as one range over all rows, without any split.
    const auto sequential = [](const IslandOperators<float>& ops, const Eigen::MatrixXf& x) {
        Vector y;
        y.Resize(int(x.rows()));
        ops.ApplyToRange(ConstVectorView(x.data(), int(x.rows())), y, 0, int(x.rows()));
        return y;
    };
    // Exact equality holds because the split only decides who computes a row, not the order of its
    // sum.
    const auto expectEqual = [](const Vector& a, const Vector& b) {
        for (int i = 0; i < a.Rows(); ++i) ASSERT_EQ(a(i), b(i)) << "row " << i;
    };

    // without a scheduler: at most 2 workers
    const IslandOperators<float> alone = large.Build();
    expectEqual(apply(alone, xl), sequential(alone, xl));
    EXPECT_EQ(alone.GetCachedRowRanges(), GetRowRangesPerWorker(alone, 2));

    // Both operators are built here but make their first product inside the block, under the
    // scheduler with two other threads.
    const IslandOperators<float> smallOps = small.Build();
    IslandOperators<float> largeOps = large.Build();
    {
        // two other threads: at most 6 workers; under 50000 values a single one
        TaskScheduler scheduler(2);
        // Guards the premise of the next checks: a small island that grew past the limit would no
        // longer show the single-worker case.
        ASSERT_LT(GetNumValues(smallOps), 50000);
        expectEqual(apply(smallOps, xs), sequential(smallOps, xs));
        EXPECT_EQ(smallOps.GetCachedRowRanges(), (std::vector<int>{0, 84}));
        expectEqual(apply(largeOps, xl), sequential(largeOps, xl));
        // 18000 rows over 6 workers, 3000 each, which is already a multiple of the block size 3.
        EXPECT_EQ(largeOps.GetCachedRowRanges(), GetRowRangesPerWorker(largeOps, 6));
    }
    // the thread count changed: the split stays
    TaskScheduler fewer(1);
    // The first scheduler is gone by now and this one has fewer threads, but the operator already
    // has its split and must not make another.
    expectEqual(apply(largeOps, xl), sequential(largeOps, xl));
    EXPECT_EQ(largeOps.GetCachedRowRanges(), GetRowRangesPerWorker(largeOps, 6));
    // a moved operator keeps its split
    const IslandOperators<float> moved(std::move(largeOps));
    // No product is made on the moved operator, so the ranges can only have come with the move.
    EXPECT_EQ(moved.GetCachedRowRanges(), GetRowRangesPerWorker(moved, 6));
}

// An operator refilled with another island's lists acts as a new one over them: same rows, the
// split made anew at the next product, the same product bit for bit; lists no longer than before
// stay in the storage they had.
TEST(IslandOperators, RefilledOperatorActsAsANewOne) {
    const test::IslandBuilder<float> small = test::MixedIsland<float>(3);
    const LargeIsland large;
    // Two references that differ in size, number of actors (four and one) and split, so anything
    // left over from the previous filling shows up.
    const IslandOperators<float> fresh[] = {small.Build(), large.Build()};
    const auto refill = [](IslandOperators<float>& ops, const IslandOperators<float>& from) {
        // the entries are views that copy but do not assign
        ops.Refill([&](auto& actors, auto& interactions, auto& slots, auto& hints) {
            // The callback only appends, so the row count checked after a refill is right only if
            // the lists arrive empty.
            for (const auto& entry : from.GetActorMatrices()) actors.push_back(entry);
            for (const auto& entry : from.GetInteractionMatrices()) interactions.push_back(entry);
            for (const auto& entry : from.GetActorPreconditioners()) slots.push_back(entry);
            for (const auto& entry : from.GetActorPreconditionerTypeHints()) hints.push_back(entry);
        });
    };
    // The operand depends only on the row count and a fixed seed, so two operators of the same
    // size get the same x and their results can be compared as whole vectors.
    const auto product = [](const IslandOperators<float>& ops) {
        const Eigen::MatrixXf x = Operand(ops.Rows(), 1, 4);
        Vector y;
        y.Resize(ops.Rows());
        ops.Apply(ConstVectorView(x.data(), ops.Rows()), y);
        return std::vector<float>(y.data(), y.data() + y.Rows());
    };
    IslandOperators<float> ops = large.Build();
    // Fills the split before the first refill; otherwise the check for empty ranges in round 0
    // would have nothing to detect.
    product(ops);
    const void* actorStorage = nullptr;
    for (int round = 0; round < 4; ++round) {
        // Even rounds take the small island, odd rounds the large one.
        const IslandOperators<float>& from = fresh[round % 2];
        SCOPED_TRACE(testing::Message() << "round " << round);
        refill(ops, from);
        EXPECT_EQ(ops.Rows(), from.Rows());
        EXPECT_TRUE(ops.GetCachedRowRanges().empty());
        // The product of `from` also fills its own split, which the next comparison reads.
        EXPECT_EQ(product(ops), product(from));
        EXPECT_EQ(ops.GetCachedRowRanges(), from.GetCachedRowRanges());
        // Round 0 has made room for four actors. Round 1 needs one, round 2 four and round 3 one
        // again, so from here on the list must not move.
        if (round == 1) actorStorage = ops.GetActorMatrices().data();
        if (round == 3) {
            EXPECT_EQ(ops.GetActorMatrices().data(), actorStorage);
        }
    }
}

TEST(IslandOperators, ConcurrentFirstAppliesFillTheSplitOnce) {
    // two threads make the first product of fresh operators at once; the thread sanitizer sees
    // any second write of the split
    const LargeIsland large;
    const Eigen::MatrixXf x = Operand(18000, 1, 3);
    Vector expected;
    expected.Resize(18000);
    // A separate operator gives the reference, so the ones under test are still without a split
    // when the threads start.
    const IslandOperators<float> reference = large.Build();
    reference.ApplyToRange(ConstVectorView(x.data(), 18000), expected, 0, 18000);
    // The split is made once per operator, so each round needs a new one for another try at the
    // race.
    for (int round = 0; round < 20; ++round) {
        const IslandOperators<float> ops = large.Build();
        Vector y[2];
        std::atomic<int> ready{0};
        const auto run = [&](int t) {
            // Allocation comes before the signal, so that once both threads are ready nothing but
            // the product is left and the two calls overlap as closely as possible.
            y[t].Resize(18000);
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            ops.Apply(ConstVectorView(x.data(), 18000), y[t]);
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        first.join();
        second.join();
        // Read only after both joins, when no thread can still be writing the split. No scheduler
        // exists here, hence 2 workers.
        EXPECT_EQ(ops.GetCachedRowRanges(), GetRowRangesPerWorker(ops, 2));
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 18000; ++i) ASSERT_EQ(y[t](i), expected(i)) << "thread " << t << " row " << i;
    }
}

}  // namespace island_operators_test
}  // namespace tavik
