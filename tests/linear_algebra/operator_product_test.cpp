#include <tavik_core/linear_algebra/krylov/operator_product.h>
#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>
#include <support/counting_allocator.h>

#include "krylov_test_matrices.h"

#include <Eigen/Dense>

#include <random>
#include <vector>

namespace tavik::krylov::details {
namespace operator_product_test {

using Vector = Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;
using DenseView = Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>;

// A banded matrix with some all-zero rows and block rows.
Eigen::MatrixXf BandedWithGaps(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Eigen::MatrixXf A = Eigen::MatrixXf::Zero(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - 5); j < std::min(n, i + 6); ++j) A(i, j) = u(rng);
    // rows 12 to 23 empty: a whole block row of either block size
    A.middleRows(12, 12).setZero();
    return A;
}

template <typename Op>
Vector Product(const Op& A, const Eigen::VectorXf& x, float prefill) {
    Vector y;
    y.Resize(int(x.size()));
    y.Fill(prefill);
    Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0> xv(x.data(), int(x.size()));
    OperatorProduct<Op>::Apply(A, xv, y);
    return y;
}

TEST(OperatorProduct, EveryKindStoresTheFullProduct) {
    // float sums of at most 11 products of magnitude <= 1: within 1e-5 of the double product
    const int n = 48;
    const Eigen::MatrixXf A = BandedWithGaps(n, 5);
    Eigen::VectorXf x(n);
    for (int i = 0; i < n; ++i) x(i) = float(i % 7) - 3.0f;
    const Eigen::VectorXd expected = A.cast<double>() * x.cast<double>();
    const auto check = [&](const char* kind, const Vector& y) {
        ASSERT_EQ(y.Rows(), n) << kind;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(y(i), expected(i), 1e-5) << kind << " row " << i;
        // the empty rows were stored as zeros over the prefill
        for (int i = 12; i < 24; ++i) EXPECT_EQ(y(i), 0.0f) << kind << " row " << i;
    };
    const auto bsr3 = test::ToBlockSparse<3>(A);
    const auto bsr4 = test::ToBlockSparse<4>(A);
    const auto csr = test::ToSparse(A);
    check("3 x 3 blocks", Product(bsr3.AsConstView(), x, 7.0f));
    check("4 x 4 blocks", Product(bsr4.AsConstView(), x, 7.0f));
    check("compressed rows", Product(csr.AsConstView(), x, 7.0f));
    check("dense view", Product(DenseView(A.data(), n, n), x, 7.0f));
    check("owning dense", Product(Matrix<float, -1, -1>(DenseView(A.data(), n, n)), x, 7.0f));
}

TEST(OperatorProduct, OperatorsWithoutRowsLeaveTheDestinationAlone) {
    const Eigen::VectorXf x = Eigen::VectorXf::Ones(3);
    // empty offsets, and a single offset
    EXPECT_EQ(Product(BlockSparseMatrixView<const float, 3>(), x, 7.0f)(2), 7.0f);
    EXPECT_EQ(Product(BlockSparseMatrixView<const float, 4>(), x, 7.0f)(2), 7.0f);
    EXPECT_EQ(Product(SparseMatrixView<const float>(), x, 7.0f)(2), 7.0f);
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.emplace_back(0);
    const SparseMatrix<float> oneOffset(3, std::move(ptr), std::move(idx), std::move(v));
    EXPECT_EQ(Product(oneOffset.AsConstView(), x, 7.0f)(0), 7.0f);
}

TEST(OperatorProduct, DenseDestinationIsResizedOnlyWhenItsLengthDiffers) {
    test::CountingAllocator allocator;
    const Eigen::MatrixXf A = Eigen::MatrixXf::Identity(5, 5);
    const Eigen::VectorXf x = Eigen::VectorXf::Ones(5);
    const DenseView op(A.data(), 5, 5);
    Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0> xv(x.data(), 5);
    Vector y(Vector(), &allocator);
    y.Resize(3);
    allocator.ClearCalls();
    OperatorProduct<DenseView>::Apply(op, xv, y);
    EXPECT_EQ(allocator.Calls(), (std::vector<test::AllocatorCall>{test::Dealloc(12, 4), test::Alloc(20, 4)}));
    const float* storage = y.data();
    allocator.ClearCalls();
    OperatorProduct<DenseView>::Apply(op, xv, y);
    EXPECT_TRUE(allocator.Calls().empty());
    EXPECT_EQ(y.data(), storage);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(y(i), 1.0f);
}

TEST(OperatorProduct, ChunksHoldAboutFiftyThousandOperations) {
    // rows (block rows) R, stored blocks (values) S, block size B (1 for compressed rows): the
    // work is 2 B^2 S, the minimum chunk floor(50000 R / work) within [1, R]
    struct Case {
        int R, S, B, minChunk;
    };
    const Case cases[] = {
        {1000, 10000, 4, 156},
        {1000, 10000, 3, 277},
        {20000, 20000, 4, 1562},  // 4 x 4, diagonal blocks only
        {1562, 1562, 4, 1562},    // ... at most 1562 block rows in one chunk
        {1563, 1563, 4, 1562},
        {2777, 2777, 3, 2777},    // 3 x 3 diagonal: one chunk up to 2777 block rows
        {2778, 2778, 3, 2777},
        {3000, 30000, 1, 2500},   // 10 values per row
        {1, 1, 4, 1},             // one block row
        {5, 0, 3, 5},             // no stored blocks: work taken as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavik::details::ProductMinChunk(c.R, 2 * c.B * c.B * c.S), c.minChunk) << c.R << " " << c.S;
}

TEST(OperatorProduct, ParallelProductsEqualTheSequentialOnes) {
    // 3000 block rows of 3 blocks: minimum chunk 925, so two workers get tasks; every row is
    // summed the same way whichever thread runs it
    const int blockRows = 3000;
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.emplace_back(0);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < blockRows; ++i) {
        for (int j : {std::max(i - 1, 0), i, std::min(i + 1, blockRows - 1)}) idx.emplace_back(j);
        for (int k = 0; k < 27; ++k) v.emplace_back(u(rng));
        ptr.emplace_back(int(idx.size()));
    }
    const BlockSparseMatrix<float, 3> A(blockRows, std::move(ptr), std::move(idx), std::move(v));
    Eigen::VectorXf x(3 * blockRows);
    for (int i = 0; i < 3 * blockRows; ++i) x(i) = u(rng);
    const Vector sequential = Product(A.AsConstView(), x, 7.0f);
    for (int workers : {2, 8}) {
        TaskScheduler scheduler(workers);
        const Vector parallel = Product(A.AsConstView(), x, 7.0f);
        for (int i = 0; i < 3 * blockRows; ++i) ASSERT_EQ(parallel(i), sequential(i)) << workers << " row " << i;
    }
}

}  // namespace operator_product_test
}  // namespace tavik::krylov::details
