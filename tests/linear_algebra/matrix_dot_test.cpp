#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include "linear_algebra/matrix_test_support.h"

namespace tavik {
namespace matrix_dot_test {

using test::Direction;
using test::Ownership;
using ColumnsView = Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, 0>;
using VectorView = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;

TEST(Dot, ColumnsTimesAVector) {
    const struct {
        int N;
        int K;
    } cases[] = {{0, 1}, {5, 1}, {8, 1}, {24, 1}, {31, 1}, {100, 1}, {7, 0}, {37, 3}, {5, 9}, {0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << " x " << c.K);
        auto a = test::Random<float>(c.N, c.K, 1);
        auto x = test::Random<float>(c.N, 1, 2);
        const Matrix<float, -1, 1> result = Dot(ColumnsView(a.data(), c.N, c.K), VectorView(x.data(), c.N));
        ASSERT_EQ(result.Rows(), c.K);
        if (c.K == 0) {
            EXPECT_EQ(result.data(), nullptr);
        }
        const Eigen::VectorXd expected = a.cast<double>().transpose() * x.cast<double>();
        // a plain dot product of up to 100 terms below 1, rounded in float
        for (int k = 0; k < c.K; ++k) EXPECT_NEAR(result(k), expected(k), 1e-5);
    }
}

TEST(Dot, OneColumnUsesTheSummationOrderOfItsBlocks) {
    // 3 blocks of 8 in one step, then the masked tail: exact for values whose products and sums
    // are integers
    const int n = 29;
    std::vector<float> a(n), x(n);
    for (int i = 0; i < n; ++i) {
        a[i] = float(i + 1);
        x[i] = float((i % 3) - 1);
    }
    const auto result = Dot(ColumnsView(a.data(), n, 1), VectorView(x.data(), n));
    float expected = 0;
    for (int i = 0; i < n; ++i) expected += a[i] * x[i];
    EXPECT_EQ(result(0), expected);
}

}  // namespace matrix_dot_test
}  // namespace tavik
