/*
 * Checks the plain inner product and its norm on views and owning vectors, including unequal
 * lengths and an empty vector.
 */
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::krylov {
namespace usual_dot_test {

using Vector = Matrix<float, -1, 1>;
using View = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;

TEST(UsualDot, RunsOverTheRowsOfTheFirstVector) {
    const float a[3] = {1.0f, 2.0f, 3.0f};
    const float b[5] = {4.0f, 5.0f, 6.0f, 100.0f, 100.0f};
    const UsualDot dot;
    // 4 + 10 + 18 = 32 over three rows; reading on into b would bring in its entries of 100.
    EXPECT_EQ(dot(View(a, 3), View(b, 5)), 32.0f);
    Vector owning;
    owning.Resize(2);
    owning(0) = 3.0f;
    owning(1) = 4.0f;
    EXPECT_EQ(dot(owning, View(b, 5)), 32.0f);
    EXPECT_EQ(dot.Norm(owning), 5.0f);
    // the root of the single-precision sum, taken in single precision
    EXPECT_EQ(dot.Norm(View(a, 3)), std::sqrt(14.0f));
    // No rows leave an empty sum, whose root is 0.
    EXPECT_EQ(dot.Norm(View(a, 0)), 0.0f);
}

}  // namespace usual_dot_test
}  // namespace tavik::krylov
