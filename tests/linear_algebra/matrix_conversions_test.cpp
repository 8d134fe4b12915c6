/*
 * Converts between dense, compressed-row and block-sparse matrices and checks the arrays of the
 * results, then checks a product added to a range of rows. In both sparse forms _ptr holds the
 * offsets of the rows, _idx the columns and _v the values, with offsets and columns counted in
 * blocks for the block form. The values of a block row are stored one scalar row after another
 * across all its blocks, which is why a matrix made of whole blocks can change form with its
 * values in the same order. Refused input is reported through an assertion, collected here by
 * AssertCapture, and gives a matrix without offsets.
 */
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <support/sparse_matrices.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik {
namespace matrix_conversions_test {

using test::Csr;
using test::DenseOf;
using DenseView = Matrix<float const, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using RowView = Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
using Entries = std::vector<std::vector<std::pair<int, float>>>;

// Needs only begin, end and value_type, so arrays held by different containers or views can all be
// compared as vectors.
template <typename A>
std::vector<typename std::remove_cvref_t<A>::value_type> Vec(const A& a) {
    return std::vector<typename std::remove_cvref_t<A>::value_type>(a.begin(), a.end());
}

// ptr and idx count blocks, whereas width is in scalar columns: a longest block row of three 3 x 3
// blocks gives 9.
template <int B, typename M>
void ExpectBlocks(const M& m, int blockCols, std::vector<int> ptr, std::vector<int> idx, int width) {
    EXPECT_EQ(m.BlockCols(), blockCols);
    EXPECT_EQ(Vec(m._ptr), ptr);
    EXPECT_EQ(Vec(m._idx), idx);
    EXPECT_EQ(B * m.MaxBlockRowLength(), width);
}

TEST(IsBlockable, PatternsOfWholeBlocksOnTheGrid) {
    // blockable3 is the answer for block size 3. It is true when both dimensions divide by 3, each
    // group of three rows lists the same columns in the same order, and those columns come in
    // consecutive triples starting at a multiple of 3. The order of the triples is free, so 3, 4,
    // 5, 0, 1, 2 qualifies while 1, 2, 3 does not.
    struct Case {
        const char* name;
        int cols;
        Entries rows;
        bool blockable3;
    };
    // Only the pattern decides, so all entries get the value 1.
    const auto row = [](std::vector<int> columns) {
        std::vector<std::pair<int, float>> r;
        for (int c : columns) r.push_back({c, 1.0f});
        return r;
    };
    const Case cases[] = {
        {"3 x 3 without entries", 3, {{}, {}, {}}, true},
        {"two blocks stored right to left",
         6,
         {row({3, 4, 5, 0, 1, 2}), row({3, 4, 5, 0, 1, 2}), row({3, 4, 5, 0, 1, 2})},
         true},
        {"one entry", 3, {row({0}), {}, {}}, false},
        {"group off the grid", 6, {row({1, 2, 3}), row({1, 2, 3}), row({1, 2, 3})}, false},
        {"group not consecutive", 3, {row({0, 2, 1}), row({0, 2, 1}), row({0, 2, 1})}, false},
        {"rows listing other blocks", 6, {row({0, 1, 2}), row({3, 4, 5}), row({0, 1, 2})}, false},
        {"rows listing the blocks in another order",
         6,
         {row({0, 1, 2, 3, 4, 5}), row({3, 4, 5, 0, 1, 2}), row({0, 1, 2, 3, 4, 5})},
         false},
        {"empty first row, full second", 3, {{}, row({0, 1, 2}), row({0, 1, 2})}, false},
        {"rows not a multiple of 3", 3, {row({0, 1, 2}), row({0, 1, 2})}, false},
    };
    for (const Case& c : cases) {
        const SparseMatrix<float> m = Csr(c.cols, c.rows);
        EXPECT_EQ(IsBlockable<3>(m), c.blockable3) << c.name;
        // The view has to give the same answer as the matrix that owns the arrays.
        EXPECT_EQ(IsBlockable<3>(m.AsConstView()), c.blockable3) << c.name;
    }
    // without offsets, and 6 x 0: both block sizes; 0 x 4 only where 4 divides
    EXPECT_TRUE(IsBlockable<3>(SparseMatrix<float>()));
    EXPECT_TRUE(IsBlockable<4>(SparseMatrix<float>()));
    EXPECT_TRUE(IsBlockable<3>(Csr(0, Entries(6))));
    EXPECT_FALSE(IsBlockable<3>(Csr(4, {})));
    EXPECT_TRUE(IsBlockable<4>(Csr(4, {})));
}

TEST(ToBlockSparseMatrix, SparseEdgeCases) {
    const auto empty = ToBlockSparseMatrix<3>(SparseMatrix<float>());
    // The source has no offsets at all, yet the result has the single offset 0 that a valid matrix
    // with no block rows carries.
    ExpectBlocks<3>(empty, 0, {0}, {}, 0);
    const auto sixByZero = ToBlockSparseMatrix<3>(Csr(0, Entries(6)));
    // Six rows make two block rows, hence three offsets even though there are no columns to hold a
    // block.
    ExpectBlocks<3>(sixByZero, 0, {0, 0, 0}, {}, 0);
    EXPECT_TRUE(sixByZero._v.empty());
    ExpectBlocks<3>(ToBlockSparseMatrix<3>(Csr(3, Entries(3))), 1, {0, 0}, {}, 0);

    // blockable: the block columns in stored order, the values unchanged
    const SparseMatrix<float> swapped = Csr(6, {{{3, 1}, {4, 2}, {5, 3}, {0, 4}, {1, 5}, {2, 6}},
                                                {{3, 7}, {4, 8}, {5, 9}, {0, 10}, {1, 11}, {2, 12}},
                                                {{3, 13}, {4, 14}, {5, 15}, {0, 16}, {1, 17}, {2, 18}}});
    const auto blocks = ToBlockSparseMatrix<3>(swapped);
    // Columns 3 to 5 are stored first, so block column 1 comes before block column 0; the blocks
    // are not sorted on this path.
    ExpectBlocks<3>(blocks, 2, {0, 2}, {1, 0}, 6);
    EXPECT_EQ(Vec(blocks._v), Vec(swapped._v));

    // one entry: its block, zeros elsewhere
    const auto one = ToBlockSparseMatrix<3>(Csr(3, {{{0, 5}}, {}, {}}));
    ExpectBlocks<3>(one, 1, {0, 1}, {0}, 3);
    EXPECT_EQ(Vec(one._v), (std::vector<float>{5, 0, 0, 0, 0, 0, 0, 0, 0}));

    // 6 x 6 with (0, 4) = a and (5, 1) = b: a at 1, b at 9 + 2 x 3 + 1
    const auto corners = ToBlockSparseMatrix<3>(Csr(6, {{{4, 2.5f}}, {}, {}, {}, {}, {{1, -7}}}));
    // Entry (0, 4) lies in block column 1 and entry (5, 1) in block column 0 of the second block
    // row. Each block row holds one block, so the width is 3 although the matrix has 6 columns.
    ExpectBlocks<3>(corners, 2, {0, 1, 2}, {1, 0}, 3);
    std::vector<float> expected(18, 0.0f);
    expected[1] = 2.5f;
    expected[16] = -7;
    EXPECT_EQ(Vec(corners._v), expected);

    // an explicit zero is an entry; of two entries at one place the later stays
    const auto zeroKept = ToBlockSparseMatrix<3>(Csr(3, {{{1, 0.0f}, {1, 4.0f}, {2, 0.0f}}, {}, {}}));
    ExpectBlocks<3>(zeroKept, 1, {0, 1}, {0}, 3);
    EXPECT_EQ(zeroKept._v[1], 4.0f);
}

TEST(ToBlockSparseMatrix, UnsortedRowsAreScatteredInPlace) {
    // columns descending across blocks: the block search must not run past the row's blocks
    const SparseMatrix<float> m = Csr(9, {{{8, 1}, {0, 2}, {4, 3}, {1, 4}},
                                          {{7, 5}, {3, 6}},
                                          {{2, 7}},
                                          {{5, 8}, {0, 9}},
                                          {},
                                          {{8, 10}, {6, 11}, {4, 12}}});
    // Makes sure that the conversion below goes through the general path and not the one for whole
    // blocks.
    ASSERT_FALSE(IsBlockable<3>(m));
    const auto blocks = ToBlockSparseMatrix<3>(m);
    // Row 0 meets the block columns in the order 2, 0, 1, 0, but each block is listed once and in
    // ascending order. The empty row 4 adds nothing to its block row.
    ExpectBlocks<3>(blocks, 3, {0, 3, 6}, {0, 1, 2, 0, 1, 2}, 9);
    EXPECT_EQ(DenseOf(blocks), DenseOf(m));
}

TEST(ToBlockSparseMatrix, RandomPatternsKeepTheMatrix) {
    // general and blockable paths, both scalars and block sizes, against the dense form
    const auto check = [](auto tag, auto blockSize, uint32_t seed) {
        using T = decltype(tag);
        // The block size arrives as a type, because a template argument must be a constant and a
        // plain int parameter would not be one. The tag likewise serves only for its type.
        constexpr int B = decltype(blockSize)::value;
        const SparseMatrix<T> general = test::RandomCsr<T>(4 * B, 5 * B, {1, 0, 3, 7}, seed);
        // The general path fills blocks up with zeros, so the stored arrays differ from the source
        // and only the dense forms can be compared.
        EXPECT_EQ(DenseOf(ToBlockSparseMatrix<B>(general)), DenseOf(general)) << B << " " << seed;
        const auto original = test::RandomBlockSparse<T, B>(4, 5, {2, 0, 1, 4}, seed);
        const SparseMatrix<T> blockable = ToSparseMatrix(original.AsConstView());
        // The array comparisons below hold only for the path that keeps the stored block order, so
        // the test stops here if the matrix does not qualify.
        ASSERT_TRUE(IsBlockable<B>(blockable));
        const auto back = ToBlockSparseMatrix<B>(blockable);
        // The round trip must restore the offsets, the block order and the values array for array,
        // not just an equal matrix.
        EXPECT_EQ(Vec(back._ptr), Vec(original._ptr));
        EXPECT_EQ(Vec(back._idx), Vec(original._idx));
        EXPECT_EQ(Vec(back._v), Vec(original._v));
    };
    for (uint32_t seed : {1u, 2u, 3u}) {
        check(float(), std::integral_constant<int, 3>(), seed);
        check(float(), std::integral_constant<int, 4>(), seed);
        check(double(), std::integral_constant<int, 3>(), seed);
        check(double(), std::integral_constant<int, 4>(), seed);
    }
}

TEST(ToBlockSparseMatrix, DenseEdgeCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 3 x 6, second block zero; column-major storage
    std::vector<float> a(18, 0.0f);
    // Element (i, j) gets its row-major number, so the block must come out as 1 to 9 although the
    // source is stored by columns.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) a[i + 3 * j] = float(1 + 3 * i + j);
    // The last argument asks for blocks of zeros to be left out; with false every block is stored.
    const auto dropped = ToBlockSparseMatrix<3>(DenseView(a.data(), 3, 6), true);
    ExpectBlocks<3>(dropped, 2, {0, 1}, {0}, 3);
    EXPECT_EQ(Vec(dropped._v), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // a block whose only non-zero is a NaN is kept, a block of -0 is dropped
    std::vector<float> b(18, 0.0f);
    // Index 10 is row 1 of column 3, so the NaN is at row 1, column 0 of the second block and must
    // arrive at _v[3].
    b[3 * 3 + 1] = nan;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) b[i + 3 * j] = -0.0f;
    const auto nanKept = ToBlockSparseMatrix<3>(DenseView(b.data(), 3, 6), true);
    ExpectBlocks<3>(nanKept, 2, {0, 1}, {1}, 3);
    EXPECT_TRUE(std::isnan(nanKept._v[3]));
    const std::vector<float> zeros(36, 0.0f);
    // Leaving out every block still keeps both block rows, visible as three equal offsets.
    ExpectBlocks<3>(ToBlockSparseMatrix<3>(DenseView(zeros.data(), 6, 6), true), 2, {0, 0, 0}, {}, 0);

    // every block: the matrix in row-major order
    std::vector<float> c(18);
    for (int k = 0; k < 18; ++k) c[k] = float(k);
    const auto all = ToBlockSparseMatrix<3>(DenseView(c.data(), 6, 3), false);
    ExpectBlocks<3>(all, 1, {0, 1, 2}, {0, 0}, 3);
    // There is a single block column, so the block rows follow each other and element (i, j) is at
    // i * 3 + j, while the source has it at i + 6 * j.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(all._v[i * 3 + j], c[i + 6 * j]);
    // The same kind of zero matrix with false: both blocks are stored and listed.
    ExpectBlocks<3>(ToBlockSparseMatrix<3>(DenseView(zeros.data(), 3, 6), false), 2, {0, 2}, {0, 1}, 6);
}

TEST(ToBlockSparseMatrix, DimensionsOffTheBlockSizeAreRefused) {
    test::AssertCapture capture;
    // Zero rows divide by 3, so only the 4 columns can cause the refusal.
    const auto sparse = ToBlockSparseMatrix<3>(Csr(4, {}));
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Incompatible number of columns (4) for blocksize (3)"}));
    EXPECT_EQ(capture.Reports()[0].expression, "spmat.Cols() % kBlockSizeOutput == 0");
    // A refused conversion has no offsets, which tells it apart from a valid matrix without rows,
    // whose offsets are {0}.
    EXPECT_TRUE(sparse._ptr.empty());
    const std::vector<float> values(20, 1.0f);
    // Here the columns divide by 4 and the 5 rows do not, so the row check is the one that
    // reports.
    const auto dense = ToBlockSparseMatrix<4>(DenseView(values.data(), 5, 4), true);
    EXPECT_EQ(capture.Reports().back().expression, "mat.Rows() % kBlockSizeOutput == 0");
    EXPECT_EQ(capture.Messages().back(), "Incompatible number of rows (5) for blocksize (4)");
    EXPECT_TRUE(dense._ptr.empty());
}

TEST(ToSparseMatrix, DenseEdgeCases) {
    for (bool drop : {false, true}) {
        // Neither shape has an entry to read, so null data is acceptable. The column count must
        // survive, and three rows without columns still need four offsets.
        const auto wide = ToSparseMatrix(DenseView(nullptr, 0, 5), drop);
        EXPECT_EQ(wide.Cols(), 5);
        EXPECT_EQ(Vec(wide._ptr), std::vector<int>{0});
        const auto tall = ToSparseMatrix(DenseView(nullptr, 3, 0), drop);
        EXPECT_EQ(tall.Cols(), 0);
        EXPECT_EQ(Vec(tall._ptr), (std::vector<int>{0, 0, 0, 0}));
    }
    const std::vector<float> zeros(4, 0.0f);
    EXPECT_EQ(Vec(ToSparseMatrix(DenseView(zeros.data(), 2, 2), true)._ptr), (std::vector<int>{0, 0, 0}));
    // With false, zeros are entries like any other: two per row, listed from left to right.
    const auto full = ToSparseMatrix(DenseView(zeros.data(), 2, 2), false);
    EXPECT_EQ(Vec(full._ptr), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(Vec(full._idx), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(Vec(full._v), zeros);

    // rows (0, 2) and (3, 0), stored either way
    const std::vector<float> colMajor = {0, 3, 2, 0};
    const std::vector<float> rowMajor = {0, 2, 3, 0};
    for (const auto& m : {ToSparseMatrix(DenseView(colMajor.data(), 2, 2), true),
                          ToSparseMatrix(RowView(rowMajor.data(), 2, 2), true)}) {
        EXPECT_EQ(Vec(m._ptr), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(Vec(m._idx), (std::vector<int>{1, 0}));
        EXPECT_EQ(Vec(m._v), (std::vector<float>{2, 3}));
    }

    // -0 dropped; NaN and subnormal kept
    const float tiny = std::numeric_limits<float>::denorm_min();
    // One row of four: the entries at columns 1 and 2 stay, because NaN and the smallest subnormal
    // both compare unequal to zero.
    const std::vector<float> special = {-0.0f, std::numeric_limits<float>::quiet_NaN(), tiny, 0.0f};
    const auto kept = ToSparseMatrix(DenseView(special.data(), 1, 4), true);
    EXPECT_EQ(Vec(kept._idx), (std::vector<int>{1, 2}));
    EXPECT_EQ(kept._v[1], tiny);

    // every entry, row by row; a row-major reading of the same memory is the transpose
    std::vector<float> m(6);
    for (int k = 0; k < 6; ++k) m[k] = float(k + 1);
    const auto byRows = ToSparseMatrix(DenseView(m.data(), 2, 3), false);
    const auto transposed = ToSparseMatrix(RowView(m.data(), 3, 2), false);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            // Entry (r, c) is m[r + 2 * c] in the 2 x 3 column-major reading and is entry (c, r)
            // in the 3 x 2 row-major one, so both results are checked against the same element.
            EXPECT_EQ(byRows._v[r * 3 + c], m[r + 2 * c]);
            EXPECT_EQ(transposed._v[c * 2 + r], m[r + 2 * c]);
        }
}

TEST(ToSparseMatrix, MoreEntriesThan32BitIndicesHoldAreRefused) {
    // 50000 x 50000 entries: refused before a single entry is read
    test::AssertCapture capture;
    // A single float stands behind a view that claims 50000 x 50000 entries, so the count has to
    // be checked before the data is read. The product 2500000000 exceeds the largest 32-bit signed
    // value, 2147483647.
    const float one = 1.0f;
    const auto refused = ToSparseMatrix(DenseView(&one, 50000, 50000), false);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Too many entries (2500000000) for 32-bit indices."}));
    EXPECT_TRUE(refused._ptr.empty());
    // The refused result does not take over the 50000 columns of its source either.
    EXPECT_EQ(refused.Cols(), 0);
}

TEST(ToSparseMatrix, BlockSparseEdgeCases) {
    // one block row with blocks at block columns 2 and 0, in that order
    std::vector<int> ptr = {0, 2}, idx = {2, 0};
    std::vector<float> v(18);
    for (int k = 0; k < 18; ++k) v[k] = float(k);
    const BlockSparseMatrixView<float const, 3> view(3, ptr, idx, v);
    const auto m = ToSparseMatrix(view);
    EXPECT_EQ(m.Cols(), 9);
    EXPECT_EQ(Vec(m._ptr), (std::vector<int>{0, 6, 12, 18}));
    // Block column 2 expands to columns 6, 7, 8 and block column 0 to 0, 1, 2. The stored order is
    // kept in all three rows, so the values pass through unchanged.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::vector<int>(m._idx.begin() + 6 * r, m._idx.begin() + 6 * r + 6),
                  (std::vector<int>{6, 7, 8, 0, 1, 2}));
    EXPECT_EQ(Vec(m._v), v);

    // an empty block row gives B empty rows; no block rows, no rows
    std::vector<int> gapPtr = {0, 0, 2};
    EXPECT_EQ(Vec(ToSparseMatrix(BlockSparseMatrixView<float const, 3>(3, gapPtr, idx, v))._ptr),
              (std::vector<int>{0, 0, 0, 0, 6, 12, 18}));
    // All arrays are empty, even the offsets, yet the result gets its single 0, and two block
    // columns of size 4 give 8 columns.
    const auto none = ToSparseMatrix(BlockSparseMatrixView<float const, 4>(2, {}, {}, {}));
    EXPECT_EQ(Vec(none._ptr), std::vector<int>{0});
    EXPECT_EQ(none.Cols(), 8);

    // offsets that account for fewer blocks than stored
    test::AssertCapture capture;
    // The offsets account for one block, or 9 values, while idx and v hold two blocks, or 18
    // values, so the count check fails.
    std::vector<int> shortPtr = {0, 1};
    const auto bad = ToSparseMatrix(BlockSparseMatrixView<float const, 3>(3, shortPtr, idx, v));
    // The number of reports is asserted first because the next line reads element 0.
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "count == mat.NumNonZeroBlocks() * kBlockSize * kBlockSize");
    EXPECT_TRUE(bad._ptr.empty());
}

TEST(ApplyAddToRange, AddsOnTheRangeAndRefusesRangesOffTheBlocks) {
    const auto A = test::RandomBlockSparse<float, 4>(3, 3, {2, 3, 1}, 4);
    using Vector = Matrix<float, -1, 1>;
    Vector x, y;
    x.Resize(12);
    y.Resize(12);
    for (int i = 0; i < 12; ++i) x(i) = float(i % 5) - 2.0f;
    // A start value of 1 tells adding from overwriting inside the range and shows any write to the
    // rows outside it.
    y.Fill(1.0f);
    // The range is half open: rows 4 to 7 are the middle one of three block rows of size 4.
    krylov::ApplyAddToRange(A.AsConstView(), x, y, 4, 8);
    // The reference is the full product in double from the dense form, so the single-precision
    // result is compared within a tolerance.
    const Eigen::VectorXd ax = DenseOf(A) * Eigen::Map<const Eigen::VectorXf>(x.data(), 12).cast<double>();
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(y(i), (i >= 4 && i < 8) ? 1.0 + ax(i) : 1.0, 1e-5) << i;

    test::AssertCapture capture;
    // The start, 3, is not a multiple of 4 while the end, 8, is, so one unaligned bound is enough
    // for a refusal.
    krylov::ApplyAddToRange(A.AsConstView(), x, y, 3, 8);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Row ranges must be a multiple of the block size."}));
}

}  // namespace matrix_conversions_test
}  // namespace tavik
