#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/solvers/residual_rounding.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include "support/sparse_matrices.h"

namespace tavik {
namespace residual_rounding_test {

// Scales of mixed sizes, as the positions of a body far from its origin and near it.
std::vector<float> Scales(int n, uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> exponent(-3.0f, 3.0f);
    std::vector<float> s(size_t(n) + 1);
    for (float& v : s) v = std::pow(10.0f, exponent(engine));
    return s;
}

// The same entries as compressed rows, each row's in the order of the block row's strip.
SparseMatrix<float> RowsOf(const BlockSparseMatrix<float, 3>& m) {
    std::vector<std::vector<std::pair<int, float>>> rows(size_t(m.Rows()));
    for (int i = 0; i < m.BlockRows(); ++i)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < m._ptr[i + 1] - m._ptr[i]; ++k)
                for (int c = 0; c < 3; ++c)
                    rows[size_t(3 * i + r)].emplace_back(3 * m._idx[m._ptr[i] + k] + c,
                                                         m._v[m.ValueIndex(i, k, r, c)]);
    return test::Csr(m.Cols(), rows);
}

TEST(RoundingSpreadRows, BlockRowsMatchTheDoubleSumAndTheCompressedRowsBitForBit) {
    // block rows of every length (empty ones among them); the last block row ends the values, so
    // its last row is read without going past them
    const std::vector<std::vector<int>> lengths = {{0, 1, 2, 5}, {3, 0, 7}, {1}, {6, 6, 0, 2}};
    for (size_t t = 0; t < lengths.size(); ++t) {
        SCOPED_TRACE(testing::Message() << "case " << t);
        const auto block = test::RandomBlockSparse<float, 3>(9, 8, lengths[t], uint32_t(10 + t));
        const std::vector<float> s = Scales(block.Cols(), uint32_t(20 + t));
        const test::EigenDense dense = test::DenseOf(block);
        ActorSnle::Vector spread, reference;
        RoundingSpreadRows(OwningMatrixVariant<float>(block), Span<const float>(s.data(), s.size()), spread);
        RoundingSpreadRows(OwningMatrixVariant<float>(RowsOf(block)), Span<const float>(s.data(), s.size()),
                           reference);
        ASSERT_EQ(spread.Rows(), block.Rows());
        ASSERT_EQ(reference.Rows(), block.Rows());
        EXPECT_EQ(std::memcmp(spread.data(), reference.data(), sizeof(float) * size_t(spread.Rows())), 0);
        for (int i = 0; i < block.Rows(); ++i) {
            double sum = 0;
            for (int j = 0; j < block.Cols(); ++j) sum += std::pow(dense(i, j) * double(s[size_t(j)]), 2);
            // a term left out or not squared misses by far more than the float sum's rounding
            EXPECT_NEAR(double(spread(i)), std::sqrt(sum), 1e-5 * std::sqrt(sum)) << "row " << i;
        }
    }
}

}  // namespace residual_rounding_test
}  // namespace tavik
