#pragma once
// Shared pieces of the sparse and block-sparse tests: seeded random matrices with chosen row
// lengths, matrices from listed entries, dense operands, and the dense Eigen form of any of them
// (the oracle).
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace tavik::test {

using EigenDense = Eigen::MatrixXd;

// A scalar type and block size for the typed block-sparse tests, and the four owning forms the
// library compiles.
template <typename T, int B>
struct BlockForm {
    using Scalar = T;
    static constexpr int kB = B;
};
using BlockForms = ::testing::Types<BlockForm<float, 3>, BlockForm<float, 4>, BlockForm<double, 3>, BlockForm<double, 4>>;

// Distinct ascending columns in [0, cols), `count` of them (count <= cols).
std::vector<int> RandomColumns(int count, int cols, std::mt19937& engine);

// A rows x cols pattern whose row r holds lengths[r % lengths.size()] entries.
Graph<int, int, DynamicArray> RandomPattern(int rows, int cols, const std::vector<int>& lengths, uint32_t seed);

// Values in [-1, 1) for every stored entry.
template <typename Values>
void FillRandom(Values& values, uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (auto& v : values) v = static_cast<std::remove_reference_t<decltype(v)>>(value(engine));
}

template <typename T>
SparseMatrix<T> RandomCsr(int rows, int cols, const std::vector<int>& lengths, uint32_t seed) {
    SparseMatrix<T> m(cols, RandomPattern(rows, cols, lengths, seed));
    FillRandom(m._v, seed + 1);
    return m;
}

template <typename T, int B>
BlockSparseMatrix<T, B> RandomBlockSparse(int blockRows, int blockCols, const std::vector<int>& lengths,
                                          uint32_t seed) {
    BlockSparseMatrix<T, B> m(blockCols, RandomPattern(blockRows, blockCols, lengths, seed));
    FillRandom(m._v, seed + 1);
    return m;
}

// The dense form in T of a block-sparse matrix or view (read through the strip layout), of a
// compressed-row matrix or view (repeated entries add up), or of any matrix read through (i, j).
template <typename T = double, typename M>
Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> DenseOf(const M& m) {
    using Dense = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    Dense d = Dense::Zero(m.Rows(), m.Cols());
    if constexpr (requires { M::kBlockSize; }) {
        constexpr int B = M::kBlockSize;
        for (int i = 0; i < m.BlockRows(); ++i)
            for (int k = 0; k < m._ptr[i + 1] - m._ptr[i]; ++k)
                for (int r = 0; r < B; ++r)
                    for (int c = 0; c < B; ++c)
                        d(B * i + r, B * m._idx[m._ptr[i] + k] + c) += T(m._v[m.ValueIndex(i, k, r, c)]);
    } else if constexpr (requires { m._ptr; }) {
        for (int r = 0; r < m.Rows(); ++r)
            for (int k = m._ptr[r]; k < m._ptr[r + 1]; ++k) d(r, m._idx[k]) += T(m._v[k]);
    } else {
        for (int i = 0; i < m.Rows(); ++i)
            for (int j = 0; j < m.Cols(); ++j) d(i, j) = T(m(i, j));
    }
    return d;
}

// A compressed-row matrix storing exactly the listed (column, value) entries of each row.
SparseMatrix<float> Csr(int cols, const std::vector<std::vector<std::pair<int, float>>>& rows);

// A dense operand: rows x cols values in [-1, 1) from `seed`, each exact in T.
template <typename T>
EigenDense RandomDense(int rows, int cols, uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    EigenDense e(rows, cols);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) e(i, j) = double(T(value(engine)));
    return e;
}

// The dense matrix of type M holding `e`, rounded to its element type.
template <typename M>
M FromEigen(const EigenDense& e) {
    M m;
    m.Resize(int(e.rows()), int(e.cols()));
    for (int i = 0; i < m.Rows(); ++i)
        for (int j = 0; j < m.Cols(); ++j) m(i, j) = typename M::ValueType(e(i, j));
    return m;
}

// Each entry of `actual` within the rounding bound of a dot product of n terms, (n + 2) eps times
// the sum of the magnitudes of its terms; a wrong sign or a lost term of size ~1 exceeds it.
void ExpectProductNear(const EigenDense& actual, const EigenDense& A, const EigenDense& X, double epsilon);

}  // namespace tavik::test
