#pragma once
// Sparse forms of dense Eigen matrices for the Krylov tests.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <Eigen/Dense>

#include <vector>

namespace tavik::test {

// The block-sparse form of A, storing every B x B block that holds a non-zero.
template <int B>
BlockSparseMatrix<float, B> ToBlockSparse(const Eigen::MatrixXf& A) {
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.emplace_back(0);
    for (int i = 0; i < int(A.rows()) / B; ++i) {
        std::vector<int> columns;
        for (int j = 0; j < int(A.cols()) / B; ++j)
            if (A.block(B * i, B * j, B, B).cwiseAbs().maxCoeff() != 0) columns.push_back(j);
        // strip layout: scalar row r of the block row runs over all its blocks
        for (int r = 0; r < B; ++r)
            for (int j : columns)
                for (int c = 0; c < B; ++c) v.emplace_back(A(B * i + r, B * j + c));
        for (int j : columns) idx.emplace_back(j);
        ptr.emplace_back(int(idx.size()));
    }
    return BlockSparseMatrix<float, B>(int(A.cols()) / B, std::move(ptr), std::move(idx), std::move(v));
}

inline SparseMatrix<float> ToSparse(const Eigen::MatrixXf& A) {
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.emplace_back(0);
    for (int i = 0; i < int(A.rows()); ++i) {
        for (int j = 0; j < int(A.cols()); ++j)
            if (A(i, j) != 0) {
                idx.emplace_back(j);
                v.emplace_back(A(i, j));
            }
        ptr.emplace_back(int(idx.size()));
    }
    return SparseMatrix<float>(int(A.cols()), std::move(ptr), std::move(idx), std::move(v));
}

}  // namespace tavik::test
