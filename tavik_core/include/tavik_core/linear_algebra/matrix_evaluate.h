#pragma once
// Evaluation of matrix-like values into a destination of known size: element-wise trees in one
// `Assign` pass, products through `EvalProduct` (an operand that is not a plain matrix is first
// materialised into a `TempAccessor`), sums and differences with products as one product pass
// followed by the other terms.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/matrix_assign.h>
#include <tavik_core/linear_algebra/matrix_expression.h>

#include <cmath>
#include <type_traits>
#include <utility>

namespace tavik::details {

// The column stride of a matrix type's accessor: its fixed leading dimension, or its fixed
// packed inner size, else -1.
template <typename M, bool kAlongColumns>
constexpr int AccessorStride() {
    if constexpr (M::kLeadingDim > 0) return M::kLeadingDim;
    else if constexpr (M::kLeadingDim == 0) return kAlongColumns ? M::kRows : M::kCols;
    else return -1;
}

// The accessor type of a dense matrix type over elements of Scalar.
template <typename M, typename Scalar>
using MatrixAccessor = std::conditional_t<
    M::kRows == 1 && M::kCols == 1, Accessor<Scalar, 1, 1>,
    std::conditional_t<M::kDirection == krylov::Direction::ColMajor, Accessor<Scalar, 1, AccessorStride<M, true>()>,
                       Accessor<Scalar, AccessorStride<M, false>(), 1>>>;

// Read accessor of a dense matrix or view.
template <typename M>
MatrixAccessor<M, const typename M::ValueType> MakeAccessor(const M& matrix) {
    return MatrixAccessor<M, const typename M::ValueType>(matrix.data(), matrix.LeadingDimension());
}

// Write accessor of a dense matrix or view with non-const elements.
template <typename M>
MatrixAccessor<M, typename M::ValueType> MakeWriteAccessor(M& matrix) {
    return MatrixAccessor<M, typename M::ValueType>(matrix.data(), matrix.LeadingDimension());
}

// An operand materialised into storage of its own, read as a column-major matrix with leading
// dimension equal to its row count. Returns its storage to the allocator when destroyed.
template <typename Scalar, int Rows, int Cols, krylov::Ownership O>
struct TempAccessor {
    static_assert(O == krylov::Ownership::Owner);
    using ScalarType = const Scalar;
    using ValueType = Scalar;
    static constexpr int kRowStride = 1;
    static constexpr int kColStride = -1;

    krylov::details::BaseStorage<Scalar, -1, krylov::Ownership::Owner> storage;
    [[no_unique_address]] IntOrEmpty<1> rowStride;
    int colStride = 0;

    TempAccessor() = default;
    TempAccessor(TempAccessor&& other) noexcept : storage(other.storage.allocator), colStride(other.colStride) {
        storage.TakeBuffer(other.storage);
    }

    int RowStrideValue() const { return 1; }
    int ColStrideValue() const { return colStride; }
    const Scalar* Ptr(int i, int j) const { return storage.data + ptrdiff_t(i) + ptrdiff_t(j) * colStride; }
    const Scalar& operator()(int i, int j) const { return *Ptr(i, j); }
};

// The transposed temporary reads as a row-major accessor of the same elements.
template <typename Scalar, int Rows, int Cols, krylov::Ownership O>
Accessor<const Scalar, -1, 1> Transposed(const TempAccessor<Scalar, Rows, Cols, O>& t) {
    return Accessor<const Scalar, -1, 1>(t.storage.data, t.colStride);
}

template <DestOp Op, typename DestAcc, typename E, int R, int C, typename MulT>
void EvaluateInto(const DestAcc& dest, const E& expr, IntOrEmpty<R> rows, IntOrEmpty<C> cols, Multiplier<MulT> mul);

// dest (op)= [s x] L x R for the product node `expr`; rows and cols are those of the destination.
template <typename L, typename R, typename Dest, int Rows, int Cols, typename MulT>
void EvalProduct(const BinOp<L, R, ops::Mul>& expr, Dest& dest, IntOrEmpty<Rows> rows, IntOrEmpty<Cols> cols,
                 Multiplier<MulT> multiplier);

// The accessor through which a product operand is read: a matrix's own accessor, or a
// TempAccessor holding the evaluated value of any other operand (on the default allocator).
template <typename E>
auto ProductArgAccessor(const E& expr) {
    using Traits = ExprTraits<E>;
    if constexpr (kIsDenseMatrix<E>) {
        return MakeAccessor(expr);
    } else {
        using Scalar = typename Traits::Scalar;
        TempAccessor<Scalar, Traits::kRows, Traits::kCols, krylov::Ownership::Owner> temp;
        const int rows = expr.Rows();
        const int cols = expr.Cols();
        temp.colStride = rows;
        const uint64_t count = uint64_t(rows) * uint64_t(cols);
        if (count != 0) temp.storage.Allocate(count);
        const Accessor<Scalar, 1, -1> into(temp.storage.data, rows);
        EvaluateInto<DestOp::Store>(into, expr, IntOrEmpty<Traits::kRows>(rows), IntOrEmpty<Traits::kCols>(cols),
                                    Multiplier<void>());
        return temp;
    }
}

template <typename L, typename R, typename Dest, int Rows, int Cols, typename MulT>
void EvalProduct(const BinOp<L, R, ops::Mul>& expr, Dest& dest, IntOrEmpty<Rows> rows, IntOrEmpty<Cols> cols,
                 Multiplier<MulT> multiplier) {
    using Traits = ExprTraits<BinOp<L, R, ops::Mul>>;
    using Scalar = typename Traits::Scalar;
    const auto lhs = ProductArgAccessor(expr.lhs);
    const auto rhs = ProductArgAccessor(expr.rhs);
    const IntOrEmpty<Traits::kInner> inner(expr.lhs.Cols());
    DoProduct<Scalar>(dest, lhs, rhs, rows, cols, inner, multiplier);
}

// dest (op)= S x B for a sparse left operand S and a dense B, through S's row-range product
// over all its rows; `rows` and `cols` are not read.
template <typename L, typename R, typename Dest, int Rows, int Cols>
void Eval(const BinOp<L, R, ops::Mul>& expr, Dest& dest, IntOrEmpty<Rows>, IntOrEmpty<Cols>) {
    const int numRows = expr.lhs.Rows();
    if (numRows <= 0) return;
    const auto rhs = ProductArgAccessor(expr.rhs);
    expr.lhs.AccessorApplyToRange(rhs, dest, 0, numRows, int(expr.rhs.Cols()));
}

// A product of two dense matrices whose inner size the types fix.
template <typename E>
inline constexpr bool kIsFixedInnerProduct = false;
template <typename L, typename R>
inline constexpr bool kIsFixedInnerProduct<BinOp<L, R, ops::Mul>> =
    kIsDenseMatrix<std::remove_cvref_t<L>> && kIsDenseMatrix<std::remove_cvref_t<R>> &&
    ExprTraits<BinOp<L, R, ops::Mul>>::kInner > 0;

// dest = L x R with each element one fused multiply-add chain over the inner index in
// increasing order from 0; for small products whose inner size the types fix.
template <typename DestAcc, typename L, typename R, int Rows, int Cols>
void EvaluateFixedInnerProduct(const DestAcc& dest, const BinOp<L, R, ops::Mul>& expr, IntOrEmpty<Rows> rows,
                               IntOrEmpty<Cols> cols) {
    constexpr int K = ExprTraits<BinOp<L, R, ops::Mul>>::kInner;
    const auto lhs = MakeAccessor(expr.lhs);
    const auto rhs = MakeAccessor(expr.rhs);
    for (int j = 0; j < int(cols); ++j)
        for (int i = 0; i < int(rows); ++i) {
            typename DestAcc::ValueType sum(0);
            for (int k = 0; k < K; ++k) sum = std::fma(lhs(i, k), rhs(k, j), sum);
            dest(i, j) = sum;
        }
}

// The operation tag of a node.
template <typename L, typename R, typename Op>
Op ExprOp(const BinOp<L, R, Op>&) {
    return Op();
}

// Sources of an element-wise tree: accessors of its matrices combined by sums, differences and
// factors.
template <typename E>
auto MakeElementSource(const E& expr) {
    if constexpr (kIsDenseMatrix<E>) {
        return AccessorSource<decltype(MakeAccessor(expr))>{MakeAccessor(expr)};
    } else if constexpr (requires { expr.factor; }) {
        using Src = decltype(MakeElementSource(expr.operand));
        return ScaledAcc<decltype(expr.factor), Src>{expr.factor, MakeElementSource(expr.operand)};
    } else {
        using L = decltype(MakeElementSource(expr.lhs));
        using R = decltype(MakeElementSource(expr.rhs));
        using Op = std::conditional_t<std::is_same_v<decltype(ExprOp(expr)), ops::Sub>, SubtractOp, AddOp>;
        return BinaryOpAcc<L, R, Op>{MakeElementSource(expr.lhs), MakeElementSource(expr.rhs)};
    }
}

// The operation of a term whose sign is flipped.
constexpr DestOp Negated(DestOp op) {
    switch (op) {
        case DestOp::Add: return DestOp::Subtract;
        case DestOp::Subtract: return DestOp::Add;
        case DestOp::Store: return DestOp::StoreNegated;
        default: return DestOp::Store;
    }
}

// The operation of the terms after the first one: they add into (or subtract from) what the
// first term left.
constexpr DestOp Accumulating(DestOp op) {
    return op == DestOp::Store ? DestOp::Add : (op == DestOp::StoreNegated ? DestOp::Subtract : op);
}

// The factors s and t as one factor s x t.
template <typename MulT, typename F>
auto Times(Multiplier<MulT> mul, F factor) {
    if constexpr (std::is_void_v<MulT>) return Multiplier<F>{factor};
    else return Multiplier<std::common_type_t<MulT, F>>{mul.value * factor};
}

template <DestOp Op, typename DestAcc, typename E, int R, int C, typename MulT>
void EvaluateInto(const DestAcc& dest, const E& expr, IntOrEmpty<R> rows, IntOrEmpty<C> cols, Multiplier<MulT> mul) {
    using Traits = ExprTraits<E>;
    using Scalar = typename DestAcc::ValueType;
    if constexpr (!Traits::kHasProduct) {
        // one fused pass over the destination
        const DestinationAccessor<Op, DestAcc> to(dest);
        if constexpr (std::is_void_v<MulT>) {
            Assign<Scalar>(to, MakeElementSource(expr), rows, cols);
        } else {
            using Src = decltype(MakeElementSource(expr));
            Assign<Scalar>(to, ScaledAcc<MulT, Src>{mul.value, MakeElementSource(expr)}, rows, cols);
        }
    } else if constexpr (requires { expr.factor; }) {
        EvaluateInto<Op>(dest, expr.operand, rows, cols, Times(mul, expr.factor));
    } else if constexpr (std::is_same_v<decltype(ExprOp(expr)), ops::Mul>) {
        using Lhs = std::remove_cvref_t<decltype(expr.lhs)>;
        DestinationAccessor<Op, DestAcc> to(dest);
        if constexpr (kIsSparseProductOperand<Lhs> && std::is_void_v<MulT>) {
            Eval(expr, to, rows, cols);
        } else if constexpr (kIsSparseProductOperand<Lhs>) {
            // a scaled sparse product: the product first, then the scaled copy
            const auto temp = ProductArgAccessor(expr);
            Assign<Scalar>(to, ScaledAcc<MulT, AccessorSource<Accessor<const Scalar, 1, -1>>>{
                                   mul.value, {Accessor<const Scalar, 1, -1>(temp.storage.data, temp.colStride)}},
                           rows, cols);
        } else {
            EvalProduct(expr, to, rows, cols, mul);
        }
    } else {
        // a sum or difference with a product: the product side first, then the other term
        constexpr bool kSub = std::is_same_v<decltype(ExprOp(expr)), ops::Sub>;
        using LT = ExprTraits<std::remove_cvref_t<decltype(expr.lhs)>>;
        if constexpr (LT::kHasProduct) {
            EvaluateInto<Op>(dest, expr.lhs, rows, cols, mul);
            EvaluateInto<kSub ? Negated(Accumulating(Op)) : Accumulating(Op)>(dest, expr.rhs, rows, cols, mul);
        } else {
            EvaluateInto<kSub ? Negated(Op) : Op>(dest, expr.rhs, rows, cols, mul);
            EvaluateInto<Accumulating(Op)>(dest, expr.lhs, rows, cols, mul);
        }
    }
}

}  // namespace tavik::details
