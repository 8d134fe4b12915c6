/*
 * Checks how an island operator, square actors along the diagonal plus couplings placed anywhere,
 * is assembled into one matrix. Tests describe an island as lists of Block, Island() fills them
 * with seeded random values, and the builder keeps a dense sum that serves as the reference. From
 * the built operator the tests ask whether every block fits a grid of 3 or 4, assemble it in that
 * block size, or let CondenseFullMatrix choose the form. Values are compared within rounding, and
 * block patterns and chosen forms exactly.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/island_operators.h>

#include <random>
#include <vector>

#include "island_matrix_checks.h"
#include "island_test_support.h"

namespace tavik {
namespace island_operators_blocks_test {

using test::BlockKind;
using test::EigenDense;

// Block columns strictly ascending in every block row, and the width of the widest.
template <typename M>
void ExpectWellFormed(const M& m) {
    int widest = 0;
    for (int i = 0; i < m.BlockRows(); ++i) {
        // `_ptr` holds one offset more than there are block rows, so offsets {0, 2, 5} mean rows
        // of 2 and 3 blocks and a widest of 3. With no block rows `widest` stays 0.
        widest = std::max(widest, m._ptr[i + 1] - m._ptr[i]);
        // Starts at the row's second block so that k - 1 stays inside the row. The strict
        // comparison also rejects a block column stored twice, which is how unmerged overlapping
        // blocks would appear.
        for (int k = m._ptr[i] + 1; k < m._ptr[i + 1]; ++k) ASSERT_LT(m._idx[k - 1], m._idx[k]) << "block row " << i;
    }
    EXPECT_EQ(m.MaxBlockRowLength(), widest);
    // Every stored block takes its full square of values, zeros included: 4 blocks of size 3 need
    // 36.
    EXPECT_EQ(int(m._v.size()), m.NumNonZeroBlocks() * M::kBlockSize * M::kBlockSize);
}

// Shape and place of one block, without its values. Actors are laid out in list order, so `r` and
// `c` count only for couplings.
struct Block {
    BlockKind kind;
    int rows;
    int cols;
    int r = 0;  // coupling place
    int c = 0;
    bool full = false;  // no zero entries
};

template <typename T>
test::IslandBuilder<T> Island(const std::vector<Block>& actors, const std::vector<Block>& couplings, uint32_t seed) {
    test::IslandBuilder<T> island;
    // Each block takes the next seed, so equal shapes still get different values, and reordering
    // the lists changes the values.
    const auto values = [&](const Block& b) {
        return b.full ? test::RandomDense<T>(b.rows, b.cols, seed++)
                      : test::RandomSparseDense<T>(b.rows, b.cols, seed++);
    };
    for (const Block& a : actors) island.AddActor(values(a), a.kind);
    for (const Block& c : couplings) island.AddCoupling(c.r, c.c, values(c), c.kind);
    return island;
}

TEST(IslandOperatorsBlocks, IsBlockableAsksEveryBlock) {
    struct Case {
        const char* name;
        std::vector<Block> actors;
        std::vector<Block> couplings;
        bool by3, by4;
    };
    // Both the place and the size of a block must divide by the block size. Place 5 leaves 2 on
    // the grid of 3 and 1 on the grid of 4, so neither fits; place (3, 9) fits 3 but leaves 3 and
    // 1 for 4; a width of 6 fits 3 but leaves 2 for 4. With no blocks nothing objects, so both
    // answers are true.
    const Case cases[] = {
        {"no blocks", {}, {}, true, true},
        {"3 x 3 blocks and a dense 12", {{BlockKind::Bsr3, 12, 12}, {BlockKind::Dense, 12, 12}}, {}, true, false},
        {"4 x 4 blocks and compressed rows of 4 x 4 blocks",
         {{BlockKind::Bsr4, 8, 8}, {BlockKind::CsrOf4, 8, 8}},
         {},
         false,
         true},
        {"both block sizes", {{BlockKind::Bsr3, 12, 12}, {BlockKind::Bsr4, 12, 12}}, {}, false, false},
        {"a coupling off the grid", {{BlockKind::Dense, 24, 24}}, {{BlockKind::Dense, 12, 12, 5, 0}}, false, false},
        {"a coupling on the grid of 3 only",
         {{BlockKind::Dense, 24, 24}},
         {{BlockKind::Dense, 12, 12, 3, 9}},
         true,
         false},
        {"a dense coupling off the block size",
         {{BlockKind::Dense, 24, 24}},
         {{BlockKind::Dense, 12, 6, 0, 0}},
         true,
         false},
        {"scattered compressed rows", {{BlockKind::Csr, 12, 12}}, {}, false, false},
        {"a scattered compressed-row coupling",
         {{BlockKind::Bsr3, 12, 12}},
         {{BlockKind::Csr, 6, 6, 0, 6}},
         false,
         false},
    };
    for (const Case& c : cases) {
        const auto island = Island<float>(c.actors, c.couplings, 7);
        const auto ops = island.Build();
        EXPECT_EQ(ops.IsBlockable<3>(), c.by3) << c.name;
        EXPECT_EQ(ops.IsBlockable<4>(), c.by4) << c.name;
    }
}

// An empty fixture that only carries the scalar type, so the same islands run in float and double.
template <typename T>
class FullBlockSparseMatrixTest : public ::testing::Test {};
using Scalars = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FullBlockSparseMatrixTest, Scalars);

TYPED_TEST(FullBlockSparseMatrixTest, BlockableIslandsGiveTheDenseSum) {
    // overlapping couplings of every kind, one over the whole island, a symmetric pair
    for (uint32_t seed : {1u, 2u, 3u}) {
        // The actors cover 12 + 24 + 36 = 72 rows. The coupling at (12, 24) spans rows 12 to 35
        // and columns 24 to 59, crossing the second and third actors, so many places sum several
        // blocks.
        const auto by3 =
            Island<TypeParam>({{BlockKind::Dense, 12, 12}, {BlockKind::CsrOf3, 24, 24}, {BlockKind::Bsr3, 36, 36}},
                              {{BlockKind::Bsr3, 24, 36, 12, 24},
                               {BlockKind::CsrOf3, 36, 24, 24, 12},
                               {BlockKind::Dense, 12, 24, 0, 48},
                               {BlockKind::Dense, 24, 12, 48, 0},
                               {BlockKind::Bsr3, 72, 72, 0, 0}},
                              seed);
        const BlockSparseMatrix<TypeParam, 3> m3 = by3.Build().template FullBlockSparseMatrix<3>();
        test::ExpectIslandMatrix(m3, by3);
        ExpectWellFormed(m3);
        // A size the island does not fit yields an empty `_ptr`. That differs from an island with
        // no blocks, whose `_ptr` holds the single offset 0.
        EXPECT_TRUE(by3.Build().template FullBlockSparseMatrix<4>()._ptr.empty());

        // 16 + 24 + 8 = 48 rows, with places and sizes that are multiples of 4. The dense coupling
        // covers the whole island, so every block must be stored.
        const auto by4 = Island<TypeParam>(
            {{BlockKind::CsrOf4, 16, 16}, {BlockKind::Bsr4, 24, 24}, {BlockKind::Dense, 8, 8}},
            {{BlockKind::Bsr4, 24, 24, 8, 16}, {BlockKind::Dense, 48, 48, 0, 0}, {BlockKind::CsrOf4, 8, 32, 40, 0}},
            seed);
        const BlockSparseMatrix<TypeParam, 4> m4 = by4.Build().template FullBlockSparseMatrix<4>();
        test::ExpectIslandMatrix(m4, by4);
        ExpectWellFormed(m4);
    }
}

TEST(FullBlockSparseMatrix, EdgeCases) {
    // no blocks: one offset; an untouched actor keeps its pattern and values
    const auto empty = IslandOperators<float>({}, {}, {}, {}).FullBlockSparseMatrix<3>();
    EXPECT_EQ(std::vector<int>(empty._ptr.begin(), empty._ptr.end()), std::vector<int>{0});
    const auto island = Island<float>({{BlockKind::Bsr3, 9, 9}, {BlockKind::CsrOf3, 6, 6}}, {}, 3);
    const auto ops = island.Build();
    const auto m = ops.FullBlockSparseMatrix<3>();
    // The alternative is fixed by the kind given above: 0 for 3 x 3 blocks, 2 for compressed rows.
    // std::get throws if an actor is held in another form.
    const auto& first = std::get<0>(ops.GetActorMatrices()[0].second);
    const auto& second = std::get<2>(ops.GetActorMatrices()[1].second);
    EXPECT_TRUE(std::equal(first._v.begin(), first._v.end(), m._v.begin()));
    // The second actor's block rows follow the first's, so its values begin where the first's end.
    EXPECT_TRUE(std::equal(second._v.begin(), second._v.end(), m._v.begin() + first._v.size()));

    // a dense coupling stores its zero blocks; a sum that cancels stays stored
    test::IslandBuilder<float> cancel;
    cancel.AddActor(EigenDense::Identity(6, 6), BlockKind::Bsr3);
    const EigenDense c = test::RandomDense<float>(3, 3, 4);
    cancel.AddCoupling(0, 3, c, BlockKind::Bsr3);
    cancel.AddCoupling(0, 3, -c, BlockKind::Bsr3);
    cancel.AddCoupling(3, 0, EigenDense::Zero(3, 3), BlockKind::Dense);
    const auto cancelled = cancel.Build().FullBlockSparseMatrix<3>();
    // Places (0, 3) and (3, 0) are blocks (0, 1) and (1, 0). Each of the two block rows therefore
    // lists columns 0 and 1, though c - c and the zero coupling leave only zeros off the diagonal.
    EXPECT_EQ(std::vector<int>(cancelled._idx.begin(), cancelled._idx.end()), (std::vector<int>{0, 1, 0, 1}));
    test::ExpectIslandMatrix(cancelled, cancel);
}

TEST(CondenseFullMatrix, PicksThreeThenFourThenCompressedRows) {
    struct Case {
        const char* name;
        std::vector<Block> actors;
        std::vector<Block> couplings;
        size_t form;
    };
    // `form` is the variant index: 0 for 3 x 3 blocks, 1 for 4 x 4 blocks, 2 for compressed rows.
    // In the mixed case 9 + 8 = 17 rows divide by neither size. The scattered case has 15 rows,
    // which divide by 3, so there the pattern and not the size rules blocks out.
    const Case cases[] = {
        {"3 x 3 blocks",
         {{BlockKind::Bsr3, 12, 12}, {BlockKind::Dense, 12, 12}},
         {{BlockKind::CsrOf3, 6, 6, 3, 15}},
         0},
        {"4 x 4 blocks", {{BlockKind::Bsr4, 8, 8}, {BlockKind::Dense, 4, 4}}, {{BlockKind::Bsr4, 4, 4, 8, 0}}, 1},
        {"blocks of 12 suit both sizes: 3 first", {{BlockKind::Dense, 12, 12}}, {}, 0},
        {"both block sizes, neither fits the whole",
         {{BlockKind::Bsr3, 9, 9, 0, 0, true}, {BlockKind::Bsr4, 8, 8, 0, 0, true}},
         {},
         2},
        {"scattered", {{BlockKind::Csr, 10, 10}, {BlockKind::Dense, 5, 5}}, {{BlockKind::Csr, 5, 10, 10, 0}}, 2},
    };
    for (const Case& c : cases) {
        const auto island = Island<float>(c.actors, c.couplings, 9);
        const OwningMatrixVariant<float> condensed = island.Build().CondenseFullMatrix();
        EXPECT_EQ(condensed.index(), c.form) << c.name;
        std::visit([&](const auto& m) { test::ExpectIslandMatrix(m, island); }, condensed);
    }
    // a diagonal actor under a dense coupling: whole blocks only once assembled
    for (const auto& [size, form] : {std::pair{3, size_t(0)}, std::pair{4, size_t(1)}}) {
        test::IslandBuilder<float> island;
        island.AddActor(EigenDense::Identity(size, size), BlockKind::Csr);
        island.AddCoupling(0, 0, test::RandomDense<float>(size, size, 2), BlockKind::Dense);
        const auto ops = island.Build();
        // The blocks are asked one by one, and a diagonal actor fills no whole block. Its sum with
        // the dense coupling does, so a form of 0 or 1 below shows that the choice went by the
        // assembled pattern.
        EXPECT_FALSE(ops.IsBlockable<3>() || ops.IsBlockable<4>());
        const OwningMatrixVariant<float> condensed = ops.CondenseFullMatrix();
        EXPECT_EQ(condensed.index(), form) << size;
        std::visit([&](const auto& m) { test::ExpectIslandMatrix(m, island); }, condensed);
    }
}

TEST(CondenseFullMatrix, DenseFormOfRandomIslandsIsTheDenseAssembly) {
    // random mixes of kinds and sizes on the grid of 12, couplings anywhere on that grid
    const BlockKind kinds[] = {BlockKind::Bsr3,  BlockKind::Bsr4,   BlockKind::Csr,
                               BlockKind::Dense, BlockKind::CsrOf3, BlockKind::CsrOf4};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 engine(seed);
        std::vector<Block> actors, couplings;
        int rows = 0;
        // Draws 1 to 4 actors of 12, 24 or 36 rows. `n` is drawn once, in the loop's initializer,
        // so the engine's sequence stays the same for a given seed.
        for (int a = 0, n = 1 + int(engine() % 4); a < n; ++a) {
            const int size = 12 * (1 + int(engine() % 3));
            actors.push_back({kinds[engine() % 6], size, size});
            rows += size;
        }
        for (int k = 0, n = int(engine() % 4); k < n; ++k) {
            const int r = 12 * int(engine() % (rows / 12));
            const int c = 12 * int(engine() % (rows / 12));
            // Each coupling reaches from its place to the island's last row and column: with 36
            // rows, place (24, 12) gives 12 x 24. It is never empty, since r and c are at most
            // rows - 12.
            couplings.push_back({kinds[engine() % 6], rows - r, rows - c, r, c});
        }
        // one draw in three keeps to one block size
        if (seed % 3 == 0)
            for (auto* list : {&actors, &couplings})
                for (Block& b : *list)
                    if (b.kind == BlockKind::Bsr4 || b.kind == BlockKind::CsrOf4) b.kind = BlockKind::Bsr3;
        // At most 4 + 3 = 7 blocks take a seed each, so steps of 10 keep the islands from sharing
        // values.
        const auto island = Island<float>(actors, couplings, seed * 10);
        const auto ops = island.Build();
        const OwningMatrixVariant<float> condensed = ops.CondenseFullMatrix();
        EXPECT_NE(condensed.index(), 3u);
        const Matrix<float, -1, -1> dense = ToMatrix(ops);
        test::ExpectIslandMatrix(dense, island);
        // Compared exactly, not within a tolerance: both routes must round overlapping sums alike.
        EXPECT_EQ(test::DenseOf(dense), test::DenseOf(ToMatrix(AsConstView(condensed)))) << seed;

        // The same layout in double, where the tolerance shrinks with the type's epsilon and would
        // expose sums made in float.
        const auto islandDouble = Island<double>(actors, couplings, seed * 10);
        std::visit([&](const auto& m) { test::ExpectIslandMatrix(m, islandDouble); },
                   islandDouble.Build().CondenseFullMatrix());
    }
}

}  // namespace island_operators_blocks_test
}  // namespace tavik
