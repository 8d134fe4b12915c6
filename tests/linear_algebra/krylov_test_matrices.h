#pragma once
// Sparse forms of dense Eigen matrices for the Krylov tests.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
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

// check(op, name) with A as each operator kind the solvers take: a dense view, a dense matrix,
// BSR3, BSR4 and CSR.
template <typename Check>
void ForEachOperatorKind(const Eigen::MatrixXf& A, Check&& check) {
    using DenseView = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    const DenseView view(A.data(), int(A.rows()), int(A.cols()));
    check(view, "dense view");
    check(Dense(view), "dense");
    const auto bsr3 = ToBlockSparse<3>(A);
    check(bsr3.AsConstView(), "bsr3");
    const auto bsr4 = ToBlockSparse<4>(A);
    check(bsr4.AsConstView(), "bsr4");
    const auto csr = ToSparse(A);
    check(csr.AsConstView(), "csr");
}

}  // namespace tavik::test
