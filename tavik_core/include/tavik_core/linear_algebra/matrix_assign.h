#pragma once
// Element-wise evaluation: `details::Assign` combines a source (an accessor, a sum or difference
// of sources, a scaled source) into a destination in one pass, walking along the contiguous
// direction of both in SIMD blocks.
#include <tavik_core/linear_algebra/matrix_accessor.h>
#include <tavik_core/linear_algebra/matrix_expression.h>

#include <cmath>
#include <type_traits>
#include <utility>

namespace tavik::details {

// Which direction is contiguous: both (a 1 x 1 accessor), columns, rows, or none in common.
enum class Layout { Any, Col, Row, Mixed };

template <typename Acc>
constexpr Layout AccessorLayout() {
    if constexpr (Acc::kRowStride == 1 && Acc::kColStride == 1) return Layout::Any;
    else if constexpr (Acc::kRowStride == 1) return Layout::Col;
    else if constexpr (Acc::kColStride == 1) return Layout::Row;
    else return Layout::Mixed;
}

constexpr Layout CommonLayout(Layout a, Layout b) {
    if (a == Layout::Any) return b;
    if (b == Layout::Any || a == b) return a;
    return Layout::Mixed;
}

struct AddOp {
    template <typename V>
    V operator()(V a, V b) const { return a + b; }
};

struct SubtractOp {
    template <typename V>
    V operator()(V a, V b) const { return a - b; }
};

// Element (i, j) of an accessor as a source.
template <typename Acc>
struct AccessorSource {
    using Scalar = typename Acc::ValueType;
    static constexpr Layout kLayout = AccessorLayout<Acc>();
    Acc acc;

    Scalar Get(int i, int j) const { return acc(i, j); }
    // W elements from (i, j) along the contiguous direction.
    template <int W>
    Simd<Scalar, W> Load(int i, int j) const { return Simd<Scalar, W>::LoadUnaligned(acc.Ptr(i, j)); }
};

// factor x element of the operand. A double factor over float elements multiplies the SIMD
// blocks by the factor rounded to float and single elements in double precision.
template <typename F, typename Src>
struct ScaledAcc {
    using Scalar = typename Src::Scalar;
    static constexpr Layout kLayout = Src::kLayout;
    F factor;
    Src operand;

    Scalar Get(int i, int j) const { return Scalar(factor * operand.Get(i, j)); }
    template <int W>
    Simd<Scalar, W> Load(int i, int j) const { return Simd<Scalar, W>(Scalar(factor)) * operand.template Load<W>(i, j); }
};

// A plain accessor reads as an AccessorSource; every other source reads as itself.
template <typename Src>
decltype(auto) AsSource(const Src& src) {
    if constexpr (requires { Src::kRowStride; }) return AccessorSource<Src>{src};
    else return (src);
}

template <typename T>
inline constexpr bool kIsScaledAcc = false;
template <typename F, typename Src>
inline constexpr bool kIsScaledAcc<ScaledAcc<F, Src>> = true;

// s x x + y in one rounding, for one element (with a double factor, in double precision).
template <typename F, typename T>
T FusedScalar(F s, T x, T y) {
    return T(std::fma(std::common_type_t<F, T>(s), std::common_type_t<F, T>(x), std::common_type_t<F, T>(y)));
}

// ElementOp(lhs(i, j), rhs(i, j)); a scaled operand meeting the sum or difference is fused into
// it with one rounding.
template <typename LhsAcc, typename RhsAcc, typename ElementOp>
struct BinaryOpAcc {
    using Scalar = typename LhsAcc::Scalar;
    static constexpr Layout kLayout = CommonLayout(LhsAcc::kLayout, RhsAcc::kLayout);
    static constexpr bool kSub = std::is_same_v<ElementOp, SubtractOp>;
    LhsAcc lhs;
    RhsAcc rhs;

    Scalar Get(int i, int j) const {
        if constexpr (kIsScaledAcc<RhsAcc>) {
            // l +- t y
            const auto t = kSub ? -rhs.factor : rhs.factor;
            return FusedScalar(t, rhs.operand.Get(i, j), lhs.Get(i, j));
        } else if constexpr (kIsScaledAcc<LhsAcc>) {
            // s x +- r
            const Scalar r = rhs.Get(i, j);
            return FusedScalar(lhs.factor, lhs.operand.Get(i, j), kSub ? -r : r);
        } else {
            return ElementOp()(lhs.Get(i, j), rhs.Get(i, j));
        }
    }

    template <int W>
    Simd<Scalar, W> Load(int i, int j) const {
        using V = Simd<Scalar, W>;
        if constexpr (kIsScaledAcc<RhsAcc>) {
            const V t(Scalar(rhs.factor));
            const V y = rhs.operand.template Load<W>(i, j);
            const V l = lhs.template Load<W>(i, j);
            return kSub ? Fnma(t, y, l) : Fma(t, y, l);
        } else if constexpr (kIsScaledAcc<LhsAcc>) {
            const V r = rhs.template Load<W>(i, j);
            return Fma(V(Scalar(lhs.factor)), lhs.operand.template Load<W>(i, j), kSub ? -r : r);
        } else {
            return ElementOp()(lhs.template Load<W>(i, j), rhs.template Load<W>(i, j));
        }
    }
};

// d (op)= value of the source at (i, j); a scaled source meeting an adding or subtracting
// destination is fused into it.
template <DestOp Op, typename T, typename Src>
void AssignElement(T* d, const Src& src, int i, int j) {
    if constexpr ((Op == DestOp::Add || Op == DestOp::Subtract) && kIsScaledAcc<Src>) {
        const auto s = Op == DestOp::Add ? src.factor : -src.factor;
        *d = FusedScalar(s, src.operand.Get(i, j), *d);
    } else {
        CombineInto<Op>(d, src.Get(i, j), Multiplier<void>());
    }
}

// The same for W contiguous elements.
template <DestOp Op, int W, typename T, typename Src>
void AssignBlock(T* d, const Src& src, int i, int j) {
    using V = Simd<T, W>;
    if constexpr ((Op == DestOp::Add || Op == DestOp::Subtract) && kIsScaledAcc<Src>) {
        const V s(T(src.factor));
        const V x = src.operand.template Load<W>(i, j);
        const V dv = V::LoadUnaligned(d);
        (Op == DestOp::Add ? Fma(s, x, dv) : Fnma(s, x, dv)).StoreUnaligned(d);
    } else {
        const V v = src.template Load<W>(i, j);
        constexpr bool kReads = Op == DestOp::Add || Op == DestOp::Subtract;
        Combined<Op>(kReads ? V::LoadUnaligned(d) : V(), v, Multiplier<void>()).StoreUnaligned(d);
    }
}

// Combines src(i, j) into dest(i, j) by the destination's DestOp for 0 <= i < rows and
// 0 <= j < cols. When destination and source share a contiguous direction each line goes in
// blocks of W lanes (8 float, 4 double), then at most one block of W/2, then single elements;
// otherwise the walk is scalar, row by row. Allocates and checks nothing. The source may be the
// destination itself only element for element.
template <typename Scalar, typename Dest, typename SrcArg, int Rows, int Cols>
void Assign(const Dest& dest, const SrcArg& srcArg, IntOrEmpty<Rows> rows, IntOrEmpty<Cols> cols) {
    using T = std::remove_const_t<Scalar>;
    decltype(auto) src = AsSource(srcArg);
    using Src = std::remove_cvref_t<decltype(src)>;
    constexpr DestOp Op = Dest::kOp;
    constexpr Layout kLayout = CommonLayout(AccessorLayout<Dest>(), Src::kLayout);
    constexpr int W = kLanes<T>;
    const int numRows = rows;
    const int numCols = cols;
    if (numRows <= 0 || numCols <= 0) return;

    if constexpr (kLayout == Layout::Mixed || W == 0) {
        for (int i = 0; i < numRows; ++i)
            for (int j = 0; j < numCols; ++j) AssignElement<Op>(dest.Ptr(i, j), src, i, j);
    } else {
        constexpr bool kByColumns = kLayout != Layout::Row;
        const int numLines = kByColumns ? numCols : numRows;
        const int length = kByColumns ? numRows : numCols;
        for (int line = 0; line < numLines; ++line) {
            int p = 0;
            // (i, j) of position q on this line
            auto at = [&](int q) { return kByColumns ? std::pair{q, line} : std::pair{line, q}; };
            for (; p + W <= length; p += W) {
                const auto [i, j] = at(p);
                AssignBlock<Op, W>(dest.Ptr(i, j), src, i, j);
            }
            if (p + W / 2 <= length) {
                const auto [i, j] = at(p);
                AssignBlock<Op, W / 2>(dest.Ptr(i, j), src, i, j);
                p += W / 2;
            }
            for (; p < length; ++p) {
                const auto [i, j] = at(p);
                AssignElement<Op>(dest.Ptr(i, j), src, i, j);
            }
        }
    }
}

}  // namespace tavik::details
