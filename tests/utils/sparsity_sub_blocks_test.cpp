/*
 * Checks adding a small dense block into chosen rows and columns of a larger matrix, with dense,
 * sparse and block-sparse targets. Each test turns its row and column lists into index groups,
 * runs MatAddSubBlocks on a view of the target, and compares the target with Added, which does the
 * same work one entry at a time. Targets start at zero and no list repeats an index, so each entry
 * receives at most one addition and exact float comparison is valid.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <Eigen/Dense>
#include <random>
#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/sparse_matrices.h"

namespace tavik {
namespace sparsity_sub_blocks_test {

using krylov::Direction;
using krylov::Ownership;
using Rows = std::vector<std::vector<int>>;
using Dense = Eigen::MatrixXf;
using test::DenseOf;
using RowDense = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using BlockView = Matrix<float const, -1, -1, Direction::RowMajor, Ownership::View, 0>;

RowDense RandomBlock(int rows, int cols, uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // The storage must be row-major because BlockView reads this buffer through a bare pointer in
    // row-major order; otherwise entries would arrive at the wrong places.
    RowDense b(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) b(i, j) = value(engine);
    return b;
}

struct Groups {
    DynamicArray<IndexGroup> rows, cols;
};
Groups GroupsOf(const std::vector<int>& rowList, const std::vector<int>& colList) {
    return {CreateIndexGroups(Span<int const>(rowList), false, GetDefaultAllocator()),
            CreateIndexGroups(Span<int const>(colList), true, GetDefaultAllocator())};
}

// the reference: block(p, q) added to matrix(rowList[p], colList[q])
Dense Added(Dense d, const std::vector<int>& rowList, const std::vector<int>& colList, const RowDense& block) {
    for (size_t p = 0; p < rowList.size(); ++p)
        for (size_t q = 0; q < colList.size(); ++q) d(rowList[p], colList[q]) += block(p, q);
    return d;
}

TEST(MatAddSubBlocksTest, IndexGroupsAddTheBlockAtTheListedRowsAndColumns) {
    // rows [4, 5] and columns [7, 8, 2]: block(0, 2) goes to (4, 2) and block(1, 0) to (5, 7)
    const std::vector<int> rowList = {4, 5}, colList = {7, 8, 2};
    const Groups groups = GroupsOf(rowList, colList);
    const RowDense block = RandomBlock(2, 3, 1);
    const BlockView view(block.data(), 2, 3);

    Dense d = Dense::Zero(6, 9);
    // The view wraps the memory of d, so the additions land in d itself.
    MatAddSubBlocks(Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, 0>(d.data(), 6, 9),
                    Span<IndexGroup const>(groups.rows), Span<IndexGroup const>(groups.cols), view);
    // These two entries are checked directly against the block, so the result does not rest on the
    // reference helper alone.
    EXPECT_EQ(d(4, 2), block(0, 2));
    EXPECT_EQ(d(5, 7), block(1, 0));
    EXPECT_EQ(d, Added(Dense::Zero(6, 9), rowList, colList, block));

    // A full pattern stores all entries, so none of the additions can be skipped.
    SparseMatrix<float> full(9, MakeDenseSparsityGraph(6, 9));
    MatAddSubBlocks(SparseMatrixView<float>(full), Span<IndexGroup const>(groups.rows),
                    Span<IndexGroup const>(groups.cols), view);
    EXPECT_EQ(DenseOf<float>(full), d);

    // The same 6 x 9 matrix as 2 x 3 blocks: rows 4 and 5 fall in block row 1, columns 7 and 8 in
    // block column 2, and column 2 in block column 0.
    BlockSparseMatrix<float, 3> blocks(3, MakeDenseSparsityGraph(2, 3));
    MatAddSubBlocks(BlockSparseMatrixView<float, 3>(blocks), Span<IndexGroup const>(groups.rows),
                    Span<IndexGroup const>(groups.cols), view);
    EXPECT_EQ(DenseOf<float>(blocks), d);

    // a single-row dense matrix adds whole runs
    Dense one = Dense::Zero(1, 9);
    // The view still has two rows, but one row is listed, so only the first row of the block may
    // be added.
    const Groups rowGroups = GroupsOf({0}, colList);
    MatAddSubBlocks(Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, 0>(one.data(), 1, 9),
                    Span<IndexGroup const>(rowGroups.rows), Span<IndexGroup const>(rowGroups.cols), view);
    EXPECT_EQ(one, Added(Dense::Zero(1, 9), {0}, colList, block.topRows(1)));
}

TEST(MatAddSubBlocksTest, LongRunsAcrossBlocksMatchTheDenseReference) {
    // runs of 11 consecutive columns cross several blocks; random lists with repeats of nothing
    std::mt19937 random(2);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<int> rowList, colList;
        for (int r = 0; r < 24; ++r)
            if (random() % 3 != 0) rowList.push_back(r);
        for (int c = 0; c < 24; ++c)
            if (random() % 4 != 0) colList.push_back(c);
        // Rows stay ascending while columns are shuffled, so neighbouring block columns may land
        // far apart in the matrix.
        std::shuffle(colList.begin(), colList.end(), random);
        const RowDense block = RandomBlock(isize(rowList), isize(colList), trial);
        const BlockView view(block.data(), isize(rowList), isize(colList));
        const Groups groups = GroupsOf(rowList, colList);

        SparseMatrix<float> sparse(24, MakeDenseSparsityGraph(24, 24));
        MatAddSubBlocks(SparseMatrixView<float>(sparse), Span<IndexGroup const>(groups.rows),
                        Span<IndexGroup const>(groups.cols), view);
        const Dense expected = Added(Dense::Zero(24, 24), rowList, colList, block);
        EXPECT_EQ(DenseOf<float>(sparse), expected) << trial;

        // 24 is divisible by both 3 and 4, so the same lists and the same expected result serve 8
        // x 8 blocks of three and 6 x 6 blocks of four.
        BlockSparseMatrix<float, 3> b3(8, MakeDenseSparsityGraph(8, 8));
        MatAddSubBlocks(BlockSparseMatrixView<float, 3>(b3), Span<IndexGroup const>(groups.rows),
                        Span<IndexGroup const>(groups.cols), view);
        EXPECT_EQ(DenseOf<float>(b3), expected) << trial;
        // Starts the variant on an empty 4 x 4 block view and then assigns the real one. The
        // variant holds only a view, so owner4 must live until the addition is done, and the
        // result is read from owner4.
        WritableMatrixViewVariant<float> b4(std::in_place_index<1>, BlockSparseMatrixView<float, 4>());
        BlockSparseMatrix<float, 4> owner4(6, MakeDenseSparsityGraph(6, 6));
        b4 = BlockSparseMatrixView<float, 4>(owner4);
        MatAddSubBlocks(b4, Span<IndexGroup const>(groups.rows), Span<IndexGroup const>(groups.cols), view);
        EXPECT_EQ(DenseOf<float>(owner4), expected) << trial;
    }
}

TEST(MatAddSubBlocksTest, EntriesOutsideThePatternAreReportedAndSkipped) {
    // columns 1 to 3 as one run, but row 0 does not store column 2 and block row 0 not block column 1
    const std::vector<int> rowList = {0, 1}, colList = {1, 2, 3};
    // Column 2 is missing from the middle of the run in row 0. Column 3 lies behind the gap and
    // must still get its value, so a missing entry may not end the run.
    const Groups groups = GroupsOf(rowList, colList);
    const RowDense block = RandomBlock(2, 3, 5);
    const BlockView view(block.data(), 2, 3);

    test::AssertCapture capture;
    SparseMatrix<float> sparse(6, GraphFromRangeOfRanges(Rows{{0, 1, 3}, {1, 2, 3, 4}, {0, 1, 2}}));
    MatAddSubBlocks(SparseMatrixView<float>(sparse), Span<IndexGroup const>(groups.rows),
                    Span<IndexGroup const>(groups.cols), view);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Entry (0, 2) is not stored in the matrix"});
    Dense expected = Added(Dense::Zero(3, 6), rowList, colList, block);
    // Only the skipped entry differs from the full reference.
    expected(0, 2) = 0.0f;
    EXPECT_EQ(DenseOf<float>(sparse), expected);
    // nothing reached the next row
    EXPECT_EQ(DenseOf<float>(sparse).row(2), Dense::Zero(1, 6));

    // Block row 0 stores block columns 0 and 2. Columns 1 and 2 lie in block column 0 and are
    // added; column 3 lies in the absent block column 1, which gives one report for each of the
    // two rows.
    BlockSparseMatrix<float, 3> blocks(3, GraphFromRangeOfRanges(Rows{{0, 2}, {}}));
    MatAddSubBlocks(BlockSparseMatrixView<float, 3>(blocks), Span<IndexGroup const>(groups.rows),
                    Span<IndexGroup const>(groups.cols), view);
    const auto messages = capture.Messages();
    // The capture still holds the report of the sparse matrix above, so the comparison starts at
    // the second message.
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end()),
              (std::vector<std::string>{"Entry (0, 3) is not stored in the matrix",
                                        "Entry (1, 3) is not stored in the matrix"}));
    Dense expectedBlocks = Added(Dense::Zero(6, 9), rowList, colList, block);
    expectedBlocks(0, 3) = expectedBlocks(1, 3) = 0.0f;
    EXPECT_EQ(DenseOf<float>(blocks), expectedBlocks);

    // rows outside the matrix are reported, nothing is written past it
    const Groups outside = GroupsOf({3}, {0});
    // The sparse matrix has rows 0 to 2, so row 3 is the first one past its end.
    MatAddSubBlocks(SparseMatrixView<float>(sparse), Span<IndexGroup const>(outside.rows),
                    Span<IndexGroup const>(outside.cols), view);
    EXPECT_EQ(capture.Messages().back(), "Entry (3, 0) is not stored in the matrix");
}

}  // namespace sparsity_sub_blocks_test
}  // namespace tavik
