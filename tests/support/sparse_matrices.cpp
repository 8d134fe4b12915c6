/*
 * Builds seeded patterns and compressed-row matrices, and checks products against dense Eigen
 * ones. One engine serves a pattern's rows in order, so changing one row's length can shift the
 * rows after it.
 */
#include "support/sparse_matrices.h"
#include "support/eigen_kernels.h"

namespace tavik::test {

std::vector<int> RandomColumns(int count, int cols, std::mt19937& engine) {
    std::vector<int> columns;
    // Duplicates are drawn again, so a count above `cols` would loop forever.
    while (isize(columns) < count) {
        const int c = int(engine() % uint32_t(cols));
        if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
    }
    std::sort(columns.begin(), columns.end());
    return columns;
}

Graph<int, int, DynamicArray> RandomPattern(int rows, int cols, const std::vector<int>& lengths, uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<std::vector<int>> pattern(rows);
    // Capping at `cols` keeps that loop finite: lengths {2, 9} with 4 columns give rows of 2, 4, 2
    // and so on. `lengths` must not be empty.
    for (int r = 0; r < rows; ++r)
        pattern[r] = RandomColumns(std::min(lengths[r % lengths.size()], cols), cols, engine);
    return GraphFromRangeOfRanges(pattern);
}

SparseMatrix<float> Csr(int cols, const std::vector<std::vector<std::pair<int, float>>>& rows) {
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.emplace_back(0);
    for (const auto& row : rows) {
        for (auto [c, value] : row) {
            idx.emplace_back(c);
            v.emplace_back(value);
        }
        // Rows of 2, 0 and 1 entries give ptr 0, 2, 2, 3.
        ptr.emplace_back(isize(idx));
    }
    return SparseMatrix<float>(cols, std::move(ptr), std::move(idx), std::move(v));
}

void ExpectProductNear(const EigenDense& actual, const EigenDense& A, const EigenDense& X, double epsilon) {
    const EigenDense exact = A * X;
    const EigenDense magnitude = A.cwiseAbs() * X.cwiseAbs();
    ASSERT_EQ(actual.rows(), exact.rows());
    ASSERT_EQ(actual.cols(), exact.cols());
    for (int i = 0; i < exact.rows(); ++i) {
        // Counts only the row's nonzeros; a row without them has magnitude 0 and so must match
        // exactly.
        const double terms = double((A.row(i).array() != 0.0).count()) + 2.0;
        for (int j = 0; j < exact.cols(); ++j)
            ASSERT_NEAR(actual(i, j), exact(i, j), terms * epsilon * magnitude(i, j)) << "(" << i << ", " << j << ")";
    }
}

}  // namespace tavik::test
