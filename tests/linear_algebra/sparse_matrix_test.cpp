/*
 * Builds compressed-row matrices from patterns, arrays, views and other matrices, then checks
 * their offsets, column indices and values, and the buffers and allocators behind them. Results
 * are mostly compared through DenseOf, which turns a matrix into an Eigen one, so that two
 * matrices can be compared entry by entry. The lookup and accumulation tests build their operands
 * with Csr, from a column count and rows of (column, value) pairs. Where a mismatch is expected,
 * an AssertCapture must be alive before the offending call, because its reports are what the test
 * reads afterwards.
 */
#include <gtest/gtest.h>
#include <tavik/nd_array.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <random>
#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/counting_allocator.h"
#include "support/sparse_matrices.h"

namespace tavik {
namespace sparse_matrix_test {

using IntGraph = Graph<int, int, DynamicArray>;
using test::Csr;
using test::DenseOf;

// Copies the elements into a std::vector, so that index arrays of different storage types can be
// compared with a plain list.
template <typename A>
std::vector<int> Vec(const A& a) {
    return {a.begin(), a.end()};
}

TEST(SparseMatrixTest, PatternsGiveZeroValues) {
    const SparseMatrix<float> empty(7, IntGraph());
    EXPECT_EQ(empty.Rows(), 0);
    EXPECT_EQ(empty.Cols(), 7);
    EXPECT_EQ(empty.NumNonZeros(), 0);

    // The three rows flatten to offsets 0, 2, 2, 3 and columns 0, 2, 1: the empty middle row shows
    // only as a repeated offset.
    IntGraph pattern = GraphFromRangeOfRanges(std::vector<std::vector<int>>{{0, 2}, {}, {1}});
    const SparseMatrix<double> copied(3, pattern);
    EXPECT_EQ(pattern.NumTargets(), 3);
    EXPECT_EQ(Vec(copied._ptr), (std::vector<int>{0, 2, 2, 3}));
    EXPECT_EQ(Vec(copied._idx), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(std::vector<double>(copied._v.begin(), copied._v.end()), std::vector<double>(3, 0.0));

    // Taken before the move, which empties the pattern. Finding the same address in the matrix
    // afterwards proves that the index buffer was handed over, not copied.
    const int* targets = pattern.GetTargets().data();
    const SparseMatrix<float> moved(3, std::move(pattern));
    EXPECT_EQ(pattern.NumNodes(), 0);
    EXPECT_EQ(pattern.NumTargets(), 0);
    EXPECT_EQ(moved._idx.data(), targets);
    EXPECT_EQ(moved.Rows(), 3);
    EXPECT_EQ(std::vector<float>(moved._v.begin(), moved._v.end()), std::vector<float>(3, 0.0f));

    // a borrowed pattern view is copied too
    const IntGraph other = GraphFromRangeOfRanges(std::vector<std::vector<int>>{{1}});
    const SparseMatrix<float> fromView(2, Graph<int const, int const, details::SpanCI>(other));
    EXPECT_EQ(Vec(fromView._idx), std::vector<int>{1});
}

TEST(SparseMatrixTest, ArraysWithInconsistentSizesAreReported) {
    struct Case {
        std::vector<int> ptr, idx;
        std::vector<float> v;
        std::string message;
    };
    // In the first case the offsets end at 2 and there are two columns, but only one value. In the
    // second both arrays hold two entries while the last offset is 1.
    const Case cases[] = {
        {{0, 2}, {0, 1}, {1.0f}, "Size mismatch"},
        {{0, 1}, {0, 1}, {1.0f, 2.0f}, "Invalid pointer offset."},
    };
    for (const Case& c : cases) {
        // A capture for each case keeps the reports of one out of the next, so reports[0] belongs
        // to the matrix built just below.
        test::AssertCapture capture;
        DynamicArray<int> ptr, idx;
        DynamicArray<float> v;
        ptr = c.ptr;
        idx = c.idx;
        v = c.v;
        SparseMatrix<float> m(2, std::move(ptr), std::move(idx), std::move(v));
        const auto reports = capture.Reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports[0].message, c.message);
        EXPECT_EQ(reports[0].file, "tavik_core/include/tavik_core/linear_algebra/sparse_matrix.h");
    }
    // Three empty arrays are a valid input: even without a leading 0 offset the constructor must
    // report nothing.
    test::AssertCapture capture;
    const auto reports = [&] {
        DynamicArray<int> ptr, idx;
        DynamicArray<float> v;
        SparseMatrix<float> m(2, std::move(ptr), std::move(idx), std::move(v));
        return capture.Reports();
    }();
    EXPECT_TRUE(reports.empty());
}

TEST(SparseMatrixTest, CopiesViewsAndResetKeepEntriesAndAllocators) {
    // Declared outside the inner block so that it outlives the arrays and matrices using it. The
    // count of live blocks at the end is meaningful only once they are destroyed.
    test::CountingAllocator allocator;
    {
        DynamicArray<int> ptr(&allocator), idx(&allocator);
        DynamicArray<float> v(&allocator);
        ptr = std::vector<int>{0, 1, 3};
        idx = std::vector<int>{2, 0, 1};
        v = std::vector<float>{1.5f, -2.0f, 4.0f};
        SparseMatrix<float> m(3, std::move(ptr), std::move(idx), std::move(v));
        EXPECT_EQ(m._v.get_allocator(), &allocator);

        const SparseMatrix<float> copy(m);
        // A copy of an owning matrix keeps the allocator of its source, whereas a matrix built
        // from a view, further down, takes the default one.
        EXPECT_EQ(copy._idx.get_allocator(), &allocator);
        EXPECT_EQ(DenseOf<float>(copy), DenseOf<float>(m));

        const SparseMatrixView<float const> view = m.AsConstView();
        EXPECT_EQ(view._v.data(), m._v.data());
        EXPECT_EQ(view.Rows(), 2);
        EXPECT_EQ(view.Cols(), 3);
        const SparseMatrix<float> fromView(view);
        EXPECT_EQ(fromView._v.get_allocator(), GetDefaultAllocator());
        EXPECT_EQ(DenseOf<float>(fromView), DenseOf<float>(m));

        // Starts with an entry of its own, 9 at (0, 0), so that anything Reset leaves behind would
        // show in the comparison.
        SparseMatrix<float> target = Csr(1, {{{0, 9.0f}}});
        target.Reset(std::move(m));
        // The contents of m have moved into target by now, so the earlier copy serves as the
        // reference from here on.
        EXPECT_EQ(DenseOf<float>(target), DenseOf<float>(copy));
        EXPECT_EQ(m.Rows(), 0);
        EXPECT_EQ(m._v.data(), nullptr);
        target.Reset(copy.AsConstView());
        EXPECT_EQ(target._v.get_allocator(), GetDefaultAllocator());
        EXPECT_EQ(DenseOf<float>(target), DenseOf<float>(copy));
        IntGraph pattern = GraphFromRangeOfRanges(std::vector<std::vector<int>>{{1}, {0}});
        target.Reset(4, pattern);
        EXPECT_EQ(target.Cols(), 4);
        EXPECT_EQ(pattern.NumTargets(), 2);
        // Reset with a pattern must clear the values as well: target held 1.5, -2 and 4 just
        // before, and its two new entries read 0.
        EXPECT_EQ(DenseOf<float>(target), Eigen::MatrixXf::Zero(2, 4));
    }
    EXPECT_EQ(allocator.NumLiveBlocks(), 0u);
}

TEST(SparseMatrixTest, EntriesMayBeThreeVectors) {
    using Vec3 = NdArray<float, 3>;
    DynamicArray<int> ptr, idx;
    DynamicArray<Vec3> v;
    ptr = std::vector<int>{0, 2, 3};
    idx = std::vector<int>{0, 4, 1};
    v = std::vector<Vec3>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    SparseMatrix<Vec3> m(5, std::move(ptr), std::move(idx), std::move(v));
    SparseMatrix<Vec3> other;
    other.Reset(std::move(m));
    EXPECT_EQ(other.Rows(), 2);
    EXPECT_EQ(other.Cols(), 5);
    // The second entry of row 0, stored at column 4. Offsets count whole vectors, not floats, so
    // index 1 is the complete triple.
    EXPECT_EQ(other._v[1], (Vec3{4, 5, 6}));
    EXPECT_EQ(m.NumNonZeros(), 0);
}

TEST(SparseMatrixTest, LookupFindsEntriesInSortedAndUnsortedRows) {
    // Row 1 stores its columns as 3, 1, 0, so a search that relies on ascending order would miss
    // entries there. Row 2 is empty.
    const SparseMatrix<float> m = Csr(5, {{{0, 1.0f}, {2, 2.0f}, {4, 3.0f}}, {{3, 5.0f}, {1, 6.0f}, {0, 7.0f}}, {}});
    const SparseMatrixView<float const> view = m.AsConstView();
    struct Case {
        int row, col;
        float value;
    };
    // The zeros cover three ways to miss: column 3 of row 0 lies between stored columns 2 and 4,
    // column 2 of row 1 is absent from an unsorted row, and row 2 has no entries.
    const Case cases[] = {{0, 0, 1.0f}, {0, 4, 3.0f}, {0, 3, 0.0f}, {1, 1, 6.0f},
                          {1, 0, 7.0f}, {1, 3, 5.0f}, {1, 2, 0.0f}, {2, 0, 0.0f}};
    for (const Case& c : cases) EXPECT_EQ(view(c.row, c.col), c.value) << c.row << ", " << c.col;

    const SparseMatrix<double> d(2, GraphFromRangeOfRanges(std::vector<std::vector<int>>{{1}}));
    EXPECT_EQ(d.AsConstView()(0, 1), 0.0);
}

TEST(SparseMatrixTest, AccumulationAddsIntoMatchingEntries) {
    SparseMatrix<float> m = Csr(4, {{{0, 1.0f}, {1, 2.0f}, {3, 3.0f}}, {{1, 4.0f}, {2, 5.0f}}, {{0, 6.0f}}});
    const Eigen::MatrixXf before = DenseOf<float>(m);
    // The operand is smaller than m in both directions, 2 x 3 against 3 x 4, which is allowed. Its
    // entry at (0, 2) has the value 0 and is still reported, so the check concerns the pattern,
    // not the value.
    const SparseMatrix<float> sub = Csr(3, {{{1, 10.0f}, {3 - 1, 0.0f}}, {{2, 20.0f}}});
    test::AssertCapture capture;
    // (0, 2) is not stored here: reported and skipped, the next row untouched
    m += sub;
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Entry (0, 2) is not stored in the destination matrix"});
    // Only two entries change: (0, 1) goes from 2 to 12 and (1, 2) from 5 to 25.
    Eigen::MatrixXf expected = before;
    expected(0, 1) += 10.0f;
    expected(1, 2) += 20.0f;
    EXPECT_EQ(DenseOf<float>(m), expected);

    // A snapshot of the current values. Adding it once doubles m, and adding it again through the
    // writable view triples it, which also shows that the view writes into m itself.
    const SparseMatrix<float> copy(m);
    m += copy.AsConstView();
    EXPECT_EQ(DenseOf<float>(m), 2 * expected);

    SparseMatrixView<float> writable(m);
    // An operand without rows adds nothing and reports nothing.
    writable += Csr(4, {}).AsConstView();
    writable += copy.AsConstView();
    EXPECT_EQ(DenseOf<float>(m), 3 * expected);
    // The capture has been alive since the first addition, so the single report is still the one
    // for (0, 2).
    EXPECT_EQ(capture.Reports().size(), 1u);
}

TEST(SparseMatrixTest, AccumulationOfALargerMatrixIsReported) {
    SparseMatrix<float> m = Csr(2, {{{0, 1.0f}}});
    const SparseMatrix<float> tall = Csr(2, {{{0, 1.0f}}, {{1, 1.0f}}});
    const SparseMatrix<float> wide = Csr(3, {{{0, 1.0f}}});
    test::AssertCapture capture;
    // Each of the two calls reports its mismatch and still adds the 1 at (0, 0), so the stored
    // value goes 1, 2, 3.
    m += tall;
    m += wide;
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].expression, "other.Rows() <= this->Rows()");
    EXPECT_EQ(reports[1].expression, "other.Cols() <= this->Cols()");
    // the shared row still adds; nothing is written past this matrix's rows
    EXPECT_EQ(m._v[0], 3.0f);
}

TEST(SparseMatrixTest, AccumulationMatchesEigenOnRandomPatterns) {
    // The fixed seed makes the patterns and values the same on each run.
    std::mt19937 random(1);
    const int rows = 60, cols = 50;
    std::vector<std::vector<int>> pattern(rows), subPattern(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Keeps about one column in four, in ascending order. About half of those also go into
            // subPattern, which is therefore a subset, so each entry of sub has a destination in
            // m.
            if (random() % 4 != 0) continue;
            pattern[r].push_back(c);
            if (random() % 2) subPattern[r].push_back(c);
        }
    }
    SparseMatrix<float> m(cols, GraphFromRangeOfRanges(pattern));
    SparseMatrix<float> sub(cols, GraphFromRangeOfRanges(subPattern));
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& v : m._v) v = value(random);
    for (float& v : sub._v) v = value(random);
    const Eigen::MatrixXf expected = DenseOf<float>(m) + DenseOf<float>(sub);
    m += sub;
    // A tolerance of zero demands exact equality. That is fair because each matching entry takes a
    // single float addition, the same one Eigen performs on the dense matrices.
    EXPECT_TRUE(DenseOf<float>(m).isApprox(expected, 0.0f));
}

}  // namespace sparse_matrix_test
}  // namespace tavik
