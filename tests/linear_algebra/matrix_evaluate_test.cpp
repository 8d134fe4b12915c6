/*
 * Evaluates lazy matrix products through construction, assignment and compound assignment, and
 * compares them with references computed by Eigen or by a plain fused loop. Random Eigen matrices
 * are copied into owners or wrapped as views, so the reference and the product under test start
 * from the same numbers. A fake sparse operand, registered through a trait, records which range
 * call the evaluation makes on it. Where a test accumulates into one destination, each expected
 * value depends on the statements before it, so their order matters.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
// product shapes beyond the instances the library compiles
#include <tavik_core/linear_algebra/dense_product_along_m_inl.h>

#include <vector>

#include "linear_algebra/matrix_test_support.h"
#include "support/counting_allocator.h"

namespace tavik {

namespace evaluate_test {

// A stand-in for a sparse matrix as the left operand of a product: dense rows, and a record of
// how the product evaluation called it.
struct FakeSparse {
    test::EigenMatrix<float> values;
    mutable std::vector<std::vector<int>> calls;

    int Rows() const { return int(values.rows()); }
    template <typename RhsAcc, typename DestAcc>
    void AccessorApplyToRange(const RhsAcc& rhs, DestAcc& dest, int rowBegin, int rowEnd, int cols) const {
        // The call is recorded before the loops run, so even an empty row range would leave an
        // entry; the check that a matrix without rows is not called at all relies on this. The
        // record is mutable because the method is const.
        calls.push_back({rowBegin, rowEnd, cols});
        for (int i = rowBegin; i < rowEnd; ++i)
            for (int j = 0; j < cols; ++j) {
                // The sum over k is finished in a local before the destination is touched, so each
                // element is combined exactly once. With an inner size of 0 the sum stays 0 and is
                // still combined.
                float sum = 0;
                for (int k = 0; k < values.cols(); ++k) sum += values(i, k) * rhs(k, j);
                // The destination accessor carries the operation as a compile-time constant, so
                // this one loop serves plain as well as compound assignment.
                details::CombineInto<DestAcc::kOp>(dest.Ptr(i, j), sum, details::Multiplier<void>());
            }
    }
};

}  // namespace evaluate_test

// An explicit specialization has to stand in a namespace that encloses details, which is why
// evaluate_test is closed first. It also has to come before the first use that would instantiate
// the primary template for this type.
template <>
inline constexpr bool details::kIsSparseProductOperand<evaluate_test::FakeSparse> = true;

namespace matrix_evaluate_test {

using test::Direction;
using test::Ownership;
using MatrixXf = Matrix<float, -1, -1>;
using RowMatrixXf = Matrix<float, -1, -1, Direction::RowMajor>;
using VectorXf = Matrix<float, -1, 1>;
// The last template argument of -1 leaves the leading dimension to run time, so the constructor
// takes it as an extra argument after the sizes.
template <typename T>
using ColView = Matrix<T, -1, -1, Direction::ColMajor, Ownership::View, -1>;
template <typename T>
using RowView = Matrix<T, -1, -1, Direction::RowMajor, Ownership::View, -1>;

// Float products against Eigen in double precision: error bound of K roundings of terms below 1.
constexpr double kFloatTolerance = 1e-5;

TEST(MatrixProduct, LoweringOfSumsDifferencesAndFactorsWithProducts) {
    const auto a = test::Random<float>(18, 20, 1);
    const auto b = test::Random<float>(20, 9, 2);
    const auto x = test::Random<float>(18, 9, 3);
    const MatrixXf A = test::Owning<MatrixXf>(a);
    const RowMatrixXf B = test::Owning<RowMatrixXf>(b);
    const MatrixXf X = test::Owning<MatrixXf>(x);
    // The references are computed in double, so the measured difference is in effect the rounding
    // error of the float evaluation alone.
    const Eigen::MatrixXd ab = a.cast<double>() * b.cast<double>();
    const Eigen::MatrixXd xd = x.cast<double>();
    // The value field is an owning matrix, so each expression is evaluated while the array is
    // initialized and the loop below merely compares. In X - (X - A B) the product passes through
    // two subtractions and must come out with a positive sign.
    const struct {
        const char* name;
        MatrixXf value;
        Eigen::MatrixXd expected;
    } cases[] = {
        {"A B", A * B, ab},
        {"X + s (A B)", X + 0.25f * (A * B), xd + 0.25 * ab},
        {"X - A B", X - A * B, xd - ab},
        {"A B - X", A * B - X, ab - xd},
        {"s (X - A B)", 2.0 * (X - A * B), 2.0 * (xd - ab)},
        {"X - (X - A B)", X - (X - A * B), ab},
        {"A B + A B", A * B + A * B, 2.0 * ab},
    };
    for (const auto& c : cases) EXPECT_LT(test::MaxDiff(test::ToEigen(c.value), c.expected), kFloatTolerance) << c.name;

    RowMatrixXf D = test::Owning<RowMatrixXf>(x);
    D += A * B;
    EXPECT_LT(test::MaxDiff(test::ToEigen(D), xd + ab), kFloatTolerance);
    // D already holds x + ab from the previous step, so subtracting 3 ab leaves x - 2 ab. The
    // factor must scale the product and not the old content of D.
    D -= 3.0f * (A * B);
    EXPECT_LT(test::MaxDiff(test::ToEigen(D), xd - 2.0 * ab), kFloatTolerance);
}

TEST(MatrixProduct, NestedProductThroughAFixedLeadingDimension) {
    // (A x B) x C, A 2 x 3 column-major view, B 3 x 3 row-major view with leading dimension 4,
    // C 3 x 5 row-major view, added into a 2 x 5 column-major destination
    const auto a = test::Random<float>(2, 3, 4);
    const auto b = test::Random<float>(3, 3, 5);
    const auto c = test::Random<float>(3, 5, 6);
    const auto d0 = test::Random<float>(2, 5, 7);
    const Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0> A(a.data(), 2, 3);
    // Twelve floats hold 3 rows of 4. The fourth value in each row stays 99, so a product that
    // ignored the leading dimension, or read a fourth column, would miss the expected result by
    // far more than the tolerance.
    std::vector<float> bStorage(12, 99.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) bStorage[size_t(i) * 4 + j] = b(i, j);
    const Matrix<const float, 3, 3, Direction::RowMajor, Ownership::View, 4> B(bStorage.data());
    // The view C reads raw memory row by row, so the values are first copied into a row-major
    // Eigen matrix, whose data pointer has that layout.
    const Eigen::Matrix<float, -1, -1, Eigen::RowMajor> cRowMajor = c;
    const Matrix<const float, -1, -1, Direction::RowMajor, Ownership::View, 0> C(cRowMajor.data(), 3, 5);
    MatrixXf D = test::Owning<MatrixXf>(d0);
    D += (A * B) * C;
    EXPECT_LT(test::MaxDiff(test::ToEigen(D), d0.cast<double>() + (a.cast<double>() * b.cast<double>()) * c.cast<double>()),
              kFloatTolerance);
}

TEST(MatrixProduct, NestedProductsOnEitherSide) {
    const auto a = test::Random<float>(23, 17, 8);
    const auto b = test::Random<float>(17, 11, 9);
    const auto x = test::Random<float>(11, 1, 10);
    const auto y0 = test::Random<float>(23, 1, 11);
    const MatrixXf A = test::Owning<MatrixXf>(a);
    const RowMatrixXf B = test::Owning<RowMatrixXf>(b);
    const VectorXf X = test::Owning<VectorXf>(x);
    const Eigen::MatrixXd expected = a.cast<double>() * (b.cast<double>() * x.cast<double>());

    // The destination is a view on a plain vector that starts with y0, so the nested product has
    // to be added to existing values in memory the matrix does not own.
    std::vector<float> yStorage(y0.data(), y0.data() + 23);
    Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0> y(yStorage.data(), 23);
    y += A * (B * X);
    EXPECT_LT(test::MaxDiff(test::ToEigen(y), y0.cast<double>() + expected), kFloatTolerance);
    // The other grouping goes through a 23 x 11 product where A * (B * X) needs just a 17 x 1 one;
    // both have the same mathematical value.
    const VectorXf left = (A * B) * X;
    EXPECT_LT(test::MaxDiff(test::ToEigen(left), expected), kFloatTolerance);
    // Both operands of the outer product are products themselves. Since the second is the
    // transpose of the first, the reference is ab times its own transpose, 23 x 23.
    const MatrixXf both = (A * B) * (B.Transposed() * A.Transposed());
    const Eigen::MatrixXd ab = a.cast<double>() * b.cast<double>();
    EXPECT_LT(test::MaxDiff(test::ToEigen(both), ab * ab.transpose()), 1e-4);

    // D = (D x B) x C keeps its meaning while D keeps its shape
    const auto s = test::Random<float>(17, 17, 12);
    MatrixXf D = test::Owning<MatrixXf>(a);
    const MatrixXf S = test::Owning<MatrixXf>(s);
    // D is the destination and also the innermost operand. Its old values have to be read before
    // they are overwritten, or the second factor would be applied to partly new data.
    D = (D * S) * S;
    EXPECT_LT(test::MaxDiff(test::ToEigen(D), a.cast<double>() * s.cast<double>() * s.cast<double>()), 1e-4);
}

TEST(MatrixProduct, EmptyInnerSizeGivesZeroProducts) {
    MatrixXf a;
    a.Resize(4, 0);
    RowMatrixXf b;
    b.Resize(0, 3);
    // The destination starts with nonzero values, so an accumulation that cleared it, or an
    // assignment that skipped writing it, would show.
    MatrixXf stored = test::Owning<MatrixXf>(test::Random<float>(4, 3, 13));
    const auto before = test::ToEigen(stored);
    stored += a * b;
    EXPECT_EQ(test::ToEigen(stored), before);
    stored -= a * b;
    EXPECT_EQ(test::ToEigen(stored), before);
    // A 4 x 0 matrix times a 0 x 3 matrix is a 4 x 3 matrix of zeros. Plain assignment has to
    // write those zeros although there is no inner term to sum.
    stored = a * b;
    EXPECT_EQ(test::ToEigen(stored), (test::EigenMatrix<float>::Zero(4, 3)));
    // no rows or no columns: nothing is written
    MatrixXf none = a.Transposed() * a;
    EXPECT_EQ(none.Rows(), 0);
}

TEST(MatrixProduct, InstancesOfTheSystem) {
    // (A col view x S col k x k) x B row matrix, stored column-major, K fixed by S
    const auto a = test::Random<float>(10, 6, 14);
    const auto s = test::Random<float>(6, 6, 15);
    const auto b = test::Random<float>(6, 8, 16);
    const ColView<const float> A(a.data(), 10, 6, 10);
    const Matrix<float, 6, 6> S = test::Owning<Matrix<float, 6, 6>>(s);
    const RowMatrixXf B = test::Owning<RowMatrixXf>(b);
    const MatrixXf ASB = (A * S) * B;
    EXPECT_LT(test::MaxDiff(test::ToEigen(ASB), a.cast<double>() * s.cast<double>() * b.cast<double>()), kFloatTolerance);

    // a row-major panel of 4 rows times a row-major view, subtracted, M fixed at 4 (double)
    const auto f = test::Random<double>(4, 30, 17);
    const auto z = test::Random<double>(30, 7, 18);
    const auto d0 = test::Random<double>(4, 7, 19);
    const auto F = test::Owning<Matrix<double, 4, -1, Direction::RowMajor>>(f);
    const auto Z = test::Owning<Matrix<double, -1, -1, Direction::RowMajor>>(z);
    auto d = test::Owning<Matrix<double, 4, -1, Direction::RowMajor>>(d0);
    // F is 4 x 30 and Z is 30 x 7, so each element subtracts a sum of 30 products. In double that
    // allows the much tighter bound.
    d -= F.AsConstView() * Z.AsConstView();
    EXPECT_LT(test::MaxDiff(test::ToEigen(d), d0 - f * z), 1e-13);

    // a row vector times a matrix, double
    Matrix<double, 1, -1, Direction::RowMajor> row{{1, -2, 3}};
    const auto m = test::Random<double>(3, 5, 22);
    const auto M = test::Owning<Matrix<double, -1, -1, Direction::RowMajor>>(m);
    Matrix<double, 1, -1, Direction::RowMajor> r = row * M;
    EXPECT_LT(test::MaxDiff(test::ToEigen(r), (Eigen::RowVector3d(1, -2, 3) * m)), 1e-14);
}

// Each element is one fused chain over the inner index from 0, in increasing order.
template <typename M, typename A, typename B>
void ExpectFusedChains(const M& result, const A& a, const B& b) {
    // Exact equality pins both the order and the fusing. For three inner terms the value is
    // fma(a2, b2, fma(a1, b1, fma(a0, b0, 0))); a separate multiply and add, or another order, may
    // differ in the last bit.
    for (int i = 0; i < result.Rows(); ++i)
        for (int j = 0; j < result.Cols(); ++j) {
            float sum = 0;
            for (int k = 0; k < a.Cols(); ++k) sum = std::fma(a(i, k), b(k, j), sum);
            EXPECT_EQ(result(i, j), sum) << i << "," << j;
        }
}

TEST(MatrixProduct, SmallFixedInnerProductsAtConstruction) {
    // a 3 x 3 row-major block of a 4-wide array times a 3 x n column-major view
    std::vector<float> r(12);
    // The values run from about -0.35 to 0.75. Those at 3, 7 and 11 lie in the fourth column,
    // outside the 3 x 3 block, and must not enter the product.
    for (int k = 0; k < 12; ++k) r[k] = 0.1f * float(k) - 0.35f;
    const auto x = test::Random<float>(3, 7, 23);
    const Matrix<const float, 3, 3, Direction::RowMajor, Ownership::View, 4> R(r.data());
    const Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0> X(x.data(), 3, 7);
    const Matrix<float, 3, -1> RX(R * X);
    ASSERT_EQ(RX.Cols(), 7);
    ExpectFusedChains(RX, R, X);

    // an n x 6 row-major view times a 6 x 6 row-major matrix, on a given allocator
    test::CountingAllocator allocator;
    const auto j = test::Random<float>(5, 6, 24);
    const auto k = test::Random<float>(6, 6, 25);
    const Eigen::Matrix<float, -1, -1, Eigen::RowMajor> jRowMajor = j;
    const Matrix<const float, -1, 6, Direction::RowMajor, Ownership::View, 0> J(jRowMajor.data(), 5, 6);
    const auto K6 = test::Owning<Matrix<float, 6, 6, Direction::RowMajor>>(k);
    // The second constructor argument sets the allocator of the result. The result is column-major
    // although both factors are row-major, so storage order must not change the chains.
    const Matrix<float, -1, 6> JK(J * K6, &allocator);
    EXPECT_EQ(JK.GetAllocator(), &allocator);
    ExpectFusedChains(JK, J, K6);
}

TEST(MatrixProduct, SparseLeftOperandGoesToItsRangeProduct) {
    evaluate_test::FakeSparse S{test::Random<float>(6, 4, 20), {}};
    const auto b = test::Random<float>(4, 2, 21);
    const RowMatrixXf B = test::Owning<RowMatrixXf>(b);
    RowMatrixXf D;
    D = S * B;
    EXPECT_EQ(D.Rows(), 6);
    EXPECT_EQ(D.Cols(), 2);
    // One call covering rows 0 to 6 and both columns is expected, so a split of the range at this
    // size would fail here.
    ASSERT_EQ(S.calls.size(), 1u);
    EXPECT_EQ(S.calls[0], (std::vector<int>{0, 6, 2}));
    EXPECT_LT(test::MaxDiff(test::ToEigen(D), S.values * b), 1e-6);
    // D holds S B from the assignment above, so adding twice the product gives three times S B.
    D += 2.0f * (S * B);
    EXPECT_LT(test::MaxDiff(test::ToEigen(D), 3.0f * S.values * b), 1e-5);

    evaluate_test::FakeSparse empty{test::EigenMatrix<float>(0, 4), {}};
    // Without rows the destination still takes the new shape, but the operand is not called.
    D = empty * B;
    EXPECT_EQ(D.Rows(), 0);
    EXPECT_TRUE(empty.calls.empty());
}

}  // namespace matrix_evaluate_test
}  // namespace tavik
