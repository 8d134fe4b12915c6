/*
 * Checks the lazy expression nodes that the matrix operators build: their exact types, the shapes
 * they report, how long they hold operands and what they evaluate to. Type rules are tested with
 * static_assert on decltype, so a break there stops the build, while shapes, lifetimes and values
 * are tested at run time.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_expression.h>

#include <type_traits>
#include <utility>

#include "linear_algebra/matrix_test_support.h"
#include "support/counting_allocator.h"

namespace tavik {
namespace matrix_expression_test {

using test::Direction;
using test::Ownership;
using MatrixXf = Matrix<float, -1, -1>;
using RowMatrixXf = Matrix<float, -1, -1, Direction::RowMajor>;
using ViewXf = Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, 0>;

TEST(MatrixExpression, NodesHoldLvalueOwnersByReferenceAndTheRestByValue) {
    MatrixXf a;
    ViewXf v;
    using Sum = decltype(a + v);
    static_assert(std::is_same_v<Sum, details::BinOp<const MatrixXf&, ViewXf, ops::Add>>);
    using Nested = decltype(2.0f * (a - a));
    static_assert(std::is_same_v<Nested, details::ScaledExpr<float, details::BinOp<const MatrixXf&, const MatrixXf&, ops::Sub>>>);
    using WithTemporary = decltype(MatrixXf() * a);
    // The temporary is held by value because a reference to it would dangle after the full
    // expression. The lvalue operand stays a reference, so it must outlive the node.
    static_assert(std::is_same_v<WithTemporary, details::BinOp<MatrixXf, const MatrixXf&, ops::Mul>>);
    // an integral factor takes the matrix's scalar; a double factor stays double
    static_assert(std::is_same_v<decltype(2 * a), details::ScaledExpr<float, const MatrixXf&>>);
    static_assert(std::is_same_v<decltype(a * 0.5), details::ScaledExpr<double, const MatrixXf&>>);

    static_assert(IsMatrixExpr<Sum> && IsMatrixLike<Sum> && IsMatrixLike<ViewXf> && !IsMatrixExpr<MatrixXf>);
    static_assert(IsMatrixLikeOf<Nested, float> && !IsMatrixLikeOf<Nested, double>);
    // no mixed scalar types, and only matrices take part
    static_assert(!std::is_invocable_v<std::plus<>, MatrixXf&, Matrix<double, -1, -1>&>);
    // std::plus<> is invocable just where a + b compiles, so a rejected operand pair gives false
    // here instead of a build error.
    static_assert(!std::is_invocable_v<std::plus<>, MatrixXf&, float>);
}

TEST(MatrixExpression, ShapesFollowTheOperands) {
    MatrixXf a;
    a.Resize(3, 4);
    RowMatrixXf b;
    b.Resize(4, 6);
    EXPECT_EQ((a * b).Rows(), 3);
    EXPECT_EQ((a * b).Cols(), 6);
    EXPECT_EQ((a + a).Cols(), 4);
    EXPECT_EQ((2.0 * (a * b) - a * b).Cols(), 6);
    using Traits = details::ExprTraits<decltype(Matrix<float, 3, -1>() * Matrix<float, -1, 6>())>;
    // The inner size is -1 although both outer sizes are fixed, because neither factor fixes it.
    static_assert(Traits::kRows == 3 && Traits::kCols == 6 && Traits::kInner == -1 && Traits::kHasProduct);
}

TEST(MatrixExpression, NodeFreesTheTemporaryItHolds) {
    test::CountingAllocator allocator;
    MatrixXf a;
    a.Resize(2, 2);
    {
        MatrixXf temporary(MatrixXf(), &allocator);
        temporary.Resize(2, 2);
        // After the move one block is live and it belongs to the node, which frees it at the end
        // of the scope.
        const auto node = std::move(temporary) + a;
        EXPECT_EQ(allocator.NumLiveBlocks(), 1u);
        EXPECT_EQ(node.lhs.GetAllocator(), &allocator);
    }
    EXPECT_EQ(allocator.NumLiveBlocks(), 0u);
}

TEST(MatrixExpression, ElementWiseTreesEvaluateLikeEigen) {
    const auto x = test::Random<float>(9, 5, 1);
    const auto y = test::Random<float>(9, 5, 2);
    const auto z = test::Random<float>(9, 5, 3);
    const MatrixXf X = test::Owning<MatrixXf>(x);
    const MatrixXf Y = test::Owning<MatrixXf>(y);
    const MatrixXf Z = test::Owning<MatrixXf>(z);
    // X occurs in two places, as 0.5 X and, through the subtracted bracket, as plus 2 X.
    const MatrixXf r = 0.5f * (X + Y) - (Z - 2.0f * X) + -Y;
    const test::EigenMatrix<float> expected = 0.5f * (x + y) - (z - 2.0f * x) - y;
    // the fused terms round once where Eigen rounds twice
    EXPECT_LT(test::MaxDiff(test::ToEigen(r), expected), 1e-6);
}

}  // namespace matrix_expression_test
}  // namespace tavik
