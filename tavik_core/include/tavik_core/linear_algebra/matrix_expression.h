#pragma once
// Expression nodes of dense matrix arithmetic. `A + B`, `A - B`, `A * B` and `s * A` only record
// their operands; the value is computed when a node is assigned to or used to construct a matrix.
// An lvalue owning operand is held by reference (it must outlive the node); views, temporaries
// and nested nodes are held by value.
#include <tavik_core/linear_algebra/base_tools.h>

#include <type_traits>
#include <utility>

namespace tavik {

namespace ops {
struct Add {};  // element-wise sum, operands of equal size
struct Sub {};  // element-wise difference, operands of equal size
struct Mul {};  // matrix product: rows of the left by columns of the right operand
}  // namespace ops

namespace details {

// Two operands and an operation tag (ops::Add, ops::Sub, ops::Mul).
template <typename L, typename R, typename Op>
struct BinOp {
    L lhs;
    R rhs;

    // Rows of the left operand; columns of the left operand, or of the right one for a product.
    int Rows() const { return lhs.Rows(); }
    int Cols() const {
        if constexpr (std::is_same_v<Op, ops::Mul>) return rhs.Cols();
        else return lhs.Cols();
    }
};

// A scalar factor (float or double; a double factor may scale a float matrix) and an operand.
template <typename F, typename E>
struct ScaledExpr {
    F factor;
    E operand;

    int Rows() const { return operand.Rows(); }
    int Cols() const { return operand.Cols(); }
};

// Sparse and block-sparse matrices set this to true to be the left operand of a product with a
// dense matrix. Such a type provides `int Rows() const` (scalar rows) and
// `AccessorApplyToRange(rhsAccessor, destinationAccessor, rowBegin, rowEnd, cols)`, which
// combines rows [rowBegin, rowEnd) of the product into the destination by its DestOp.
template <typename T>
inline constexpr bool kIsSparseProductOperand = false;

template <typename T>
inline constexpr bool kIsDenseMatrix = std::is_base_of_v<NewMatrix, T>;

template <typename T>
inline constexpr bool kIsExprNode = false;
template <typename L, typename R, typename Op>
inline constexpr bool kIsExprNode<BinOp<L, R, Op>> = true;
template <typename F, typename E>
inline constexpr bool kIsExprNode<ScaledExpr<F, E>> = true;

// Compile-time facts of a matrix-like value: scalar, fixed sizes (-1 at run time), whether a
// product is inside.
template <typename E, typename = void>
struct ExprTraits;

template <typename E>
struct ExprTraits<E, std::enable_if_t<kIsDenseMatrix<E>>> {
    using Scalar = typename E::ValueType;
    static constexpr int kRows = E::kRows;
    static constexpr int kCols = E::kCols;
    static constexpr bool kHasProduct = false;
};

template <typename L, typename R, typename Op>
struct ExprTraits<BinOp<L, R, Op>> {
    using LT = ExprTraits<std::remove_cvref_t<L>>;
    using RT = ExprTraits<std::remove_cvref_t<R>>;
    using Scalar = typename RT::Scalar;
    static constexpr int kRows = LT::kRows != -1 ? LT::kRows : RT::kRows;
    static constexpr int kCols = LT::kCols != -1 ? LT::kCols : RT::kCols;
    static constexpr bool kHasProduct = LT::kHasProduct || RT::kHasProduct;
};

template <typename L, typename R>
struct ExprTraits<BinOp<L, R, ops::Mul>> {
    using LT = ExprTraits<std::remove_cvref_t<L>>;
    using RT = ExprTraits<std::remove_cvref_t<R>>;
    using Scalar = typename RT::Scalar;
    static constexpr int kRows = LT::kRows;
    static constexpr int kCols = RT::kCols;
    static constexpr int kInner = LT::kCols;
    static constexpr bool kHasProduct = true;
};

template <typename F, typename E>
struct ExprTraits<ScaledExpr<F, E>> : ExprTraits<std::remove_cvref_t<E>> {};

// A sparse matrix as the left operand of a product: run-time rows, nothing else is asked of it.
template <typename E>
struct ExprTraits<E, std::enable_if_t<kIsSparseProductOperand<E>>> {
    static constexpr int kRows = -1;
    static constexpr int kCols = -1;
    static constexpr bool kHasProduct = false;
};

template <typename E>
using ExprScalar = typename ExprTraits<std::remove_cvref_t<E>>::Scalar;

template <typename T>
constexpr bool IsDenseView() {
    if constexpr (kIsDenseMatrix<T>) return T::kIsView;
    else return false;
}

// How a node holds an operand given as T&&: lvalue owning matrices (and sparse matrices) by
// const reference, everything else by value.
template <typename T>
using Captured = std::conditional_t<std::is_lvalue_reference_v<T> && !kIsExprNode<std::remove_cvref_t<T>> &&
                                        !IsDenseView<std::remove_cvref_t<T>>(),
                                    const std::remove_cvref_t<T>&, std::remove_cvref_t<T>>;

}  // namespace details

// A dense matrix or view (anything derived from Matrix) or an expression node.
template <typename T>
concept IsMatrixLike = details::kIsDenseMatrix<std::remove_cvref_t<T>> || details::kIsExprNode<std::remove_cvref_t<T>>;

// An expression node alone.
template <typename T>
concept IsMatrixExpr = details::kIsExprNode<std::remove_cvref_t<T>>;

// A matrix-like value with elements of `Scalar` (const qualification aside).
template <typename T, typename Scalar>
concept IsMatrixLikeOf = IsMatrixLike<T> && std::is_same_v<details::ExprScalar<T>, std::remove_const_t<Scalar>>;

namespace details {

template <typename L, typename R>
concept ElementWiseOperands = IsMatrixLike<L> && IsMatrixLike<R> && std::is_same_v<ExprScalar<L>, ExprScalar<R>>;

template <typename L, typename R>
concept ProductOperands = IsMatrixLike<R> && (kIsSparseProductOperand<std::remove_cvref_t<L>> ||
                                              (IsMatrixLike<L> && std::is_same_v<ExprScalar<L>, ExprScalar<R>>));

template <typename F, typename E>
concept ScalarFactor = std::is_arithmetic_v<F> && IsMatrixLike<E>;

// float and double factors keep their type; other arithmetic factors take the matrix's scalar.
template <typename F, typename E>
using FactorType = std::conditional_t<std::is_floating_point_v<F>, F, ExprScalar<E>>;

}  // namespace details

// Element-wise sum; evaluated when assigned.
template <typename L, typename R>
    requires details::ElementWiseOperands<L, R>
auto operator+(L&& lhs, R&& rhs) {
    return details::BinOp<details::Captured<L&&>, details::Captured<R&&>, ops::Add>{std::forward<L>(lhs),
                                                                                     std::forward<R>(rhs)};
}

// Element-wise difference; evaluated when assigned.
template <typename L, typename R>
    requires details::ElementWiseOperands<L, R>
auto operator-(L&& lhs, R&& rhs) {
    return details::BinOp<details::Captured<L&&>, details::Captured<R&&>, ops::Sub>{std::forward<L>(lhs),
                                                                                     std::forward<R>(rhs)};
}

// Matrix product; the left operand may be a sparse matrix. Evaluated when assigned; no operand
// may share storage with the destination.
template <typename L, typename R>
    requires details::ProductOperands<L, R>
auto operator*(L&& lhs, R&& rhs) {
    return details::BinOp<details::Captured<L&&>, details::Captured<R&&>, ops::Mul>{std::forward<L>(lhs),
                                                                                     std::forward<R>(rhs)};
}

// s x E; evaluated when assigned.
template <typename F, typename E>
    requires details::ScalarFactor<F, E>
auto operator*(F factor, E&& operand) {
    using Factor = details::FactorType<F, E>;
    return details::ScaledExpr<Factor, details::Captured<E&&>>{Factor(factor), std::forward<E>(operand)};
}

// E x s; the same as s x E.
template <typename E, typename F>
    requires details::ScalarFactor<F, E>
auto operator*(E&& operand, F factor) {
    return factor * std::forward<E>(operand);
}

// -E, as -1 x E.
template <typename E>
    requires IsMatrixLike<E>
auto operator-(E&& operand) {
    return details::ExprScalar<E>(-1) * std::forward<E>(operand);
}

}  // namespace tavik
