#pragma once
// Dense product drivers: C (op)= [s x] A x B for a destination accessor C (M x N) and operand
// accessors A (M x K) and B (K x N) of any layout. `DoProduct` picks a driver from the layouts
// and sizes; the drivers can also be called directly. None of them checks sizes or allocates on
// the heap for K up to 200; M = 0 or N = 0 writes nothing; K <= 0 gives zero sums (a storing
// destination receives zeros, an adding or subtracting one is unchanged). C must not share
// storage with A or B (checked in builds with the internal checks).
//
// The drivers add the K terms of an element in different orders, so which one runs shows in the
// last bits of results: the thresholds below are part of what a caller sees.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/dense_product_instance_lists.h>
#include <tavik_core/linear_algebra/mat_mat_kernel.h>
#include <tavik_core/linear_algebra/matrix_accessor.h>
#include <tavik_core/linear_algebra/product_overlap.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace tavik::details {

// Whether a product goes to the large product on packed panels rather than to a direct driver.
constexpr bool UseLargeProduct(int m, int n, int k) { return m >= 16 && n >= 6 && k >= 16; }

// Whether a product with row-major A goes along K: few columns of C (fewer than a register's
// lanes) and a long inner size (four registers or more).
template <typename Scalar>
constexpr bool UseAlongK(int n, int k) {
    return n < kLanes<Scalar> && k >= 4 * kLanes<Scalar>;
}

// Whether a product with column-major A and row-major B runs along M on its transpose: fewer
// rows than half a register's lanes (float 4, double 2) and fewer rows than columns.
template <typename Scalar>
constexpr bool UseTransposedAlongM(int m, int n) {
    return m < kLanes<Scalar> / 2 && m < n;
}

// C (op)= [s x] A x B with SIMD lanes along the rows of C (reads A column by column): blocks of
// 32 rows, at most one of 16, then the 1 to 15 rows left, each through the row-block kernel of
// that height. Each element is summed from +0 in groups of four terms (t = a1 b1, then a0 b0,
// a2 b2 and a3 b3 fused onto t, t added to the sum) and one fused term per remaining k; a K
// fixed below 12 is one fused chain instead. The same row gives the same bits in every block.
// A factor scales the finished sum (added into a column-major C as one fused multiply-add);
// store negated flips the sign. M is at most 2^31 - 33. The instances listed in
// dense_product_along_m_*.inc are compiled; any other combination of layouts, sizes, operation
// and factor takes the fallback path of DoProduct (product::Fallback).
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProductSimdAlongM(Dest&& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                             IntOrEmpty<K> k, Multiplier<MulT> mul);

// The body of DirectProductSimdAlongM, one instance per destination type however it is passed.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void AlongMDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                  IntOrEmpty<K> k, Multiplier<MulT> mul);

// Rows rowStart .. rowStart + Rows - 1 of C (op)= [s x] A x B in every column of C, in the
// summation order of DirectProductSimdAlongM; m is not read, rowStart + Rows <= M is the
// caller's duty. Dest is a reference to a destination accessor. Called directly: the 24-row
// subtracting kernels (row-major C and B) and the 9 x 9 x 3 store.
template <int Rows, typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectRowBlockProductSimdAlongM(Dest dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                                     IntOrEmpty<K> k, Multiplier<MulT> mul, int rowStart);

// C (op)= [s x] A x B with SIMD lanes along the inner size K: the rows of C in blocks of 8 and
// one block of the 1 to 7 rows left, each through DirectRowBlockProductSimdAlongK.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProductSimdAlongK(Dest&& dest, const Lhs& lhs, const Rhs& rhs, const IntOrEmpty<M>& m,
                             const IntOrEmpty<N>& n, const IntOrEmpty<K>& k, const Multiplier<MulT>& mul);

// Rows first .. first + R - 1 (R from 1 to 8) of C (op)= [s x] A x B in every column of C, one
// W-lane accumulator per row (W = 8 float, 4 double): lane l sums the terms with k = l mod W in
// increasing k by fused multiply-adds (the last partial step masked and fused as well), and the
// element is the lanes' sum ((x0 + x4) + (x2 + x6)) + ((x1 + x5) + (x3 + x7)) for float,
// (x0 + x2) + (x1 + x3) for double.
// m is not read; first + R <= M is the caller's duty.
template <int R, typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectRowBlockProductSimdAlongK(Dest&& dest, const Lhs& lhs, const Rhs& rhs, const IntOrEmpty<M>& m,
                                     const IntOrEmpty<N>& n, const IntOrEmpty<K>& k, const Multiplier<MulT>& mul,
                                     int first);

// C (op)= [s x] A x B on packed panels of 2W rows of A and tiles of 6 columns of B, one register
// tile (MatMatKernel) at a time over the whole of K: each element is one fused multiply-add
// chain from +0 in increasing k, then combined with C once. For large products; the scratch is
// taken in the call's own frame up to K = 200. Transposes nothing itself.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void LargeProductPostTranspose(Dest&& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                               IntOrEmpty<K> k, Multiplier<MulT> mul);

// C (op)= [s x] A x B for a row-major left operand with a small fixed row count (a 1 x K row or a
// 24-row panel) and row-major B and C: along K when UseAlongK, else along M on the transposed
// problem.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProduct(Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n, IntOrEmpty<K> k,
                   Multiplier<MulT> mul);

// C (op)= [s x] A x B through the driver that suits the layouts and sizes; negative sizes count
// as 0.
// - A and B row-major: the large product on the transposed problem when UseLargeProduct, else
//   along K when UseAlongK, else along M on the transposed problem;
// - A column-major, B row-major: the large product when UseLargeProduct (transposed for a
//   row-major C), else along M, on the transposed problem when UseTransposedAlongM;
// - A row-major, B column-major: the large product when UseLargeProduct (transposed for a
//   row-major C), else along K;
// - A and B column-major: the large product when UseLargeProduct, else along M.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DoProduct(Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n, IntOrEmpty<K> k,
               Multiplier<MulT> mul);

// The compiled bodies of the products along K and of the large product, over plain column- or
// row-major accessors with run-time strides (Plain below); the instances listed in
// dense_product_along_k.inc and dense_product_large.inc are compiled, and the dispatch sends any
// other combination down the fallback path (product::Fallback).
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int N, int K, typename MulT>
void AlongKDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, IntOrEmpty<N> n, IntOrEmpty<K> k,
                  const Multiplier<MulT>& mul);
template <int R, typename Scalar, typename Dest, typename Lhs, typename Rhs, int N, int K, typename MulT>
void AlongKBlock(const Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<N> n, IntOrEmpty<K> k,
                 const Multiplier<MulT>& mul, int first);
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, typename MulT>
void LargeProductDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, int n, int k, Multiplier<MulT> mul);
// The large product, same sums, for a tall column-major C that a long inner size sweeps: each
// tile's lines of C and the next rows of A are asked for ahead of their use (their columns lie
// pages apart, more streams than the hardware follows). Only for the sizes UseLargeProduct takes.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs>
void TallLargeProductDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, int n, int k);

// ---------------------------------------------------------------------------------------------

namespace product {

// The same elements through a column-major or row-major accessor with a run-time stride: fixed
// strides and evaluated temporaries change no result, so they share one compiled body.
template <typename Acc>
auto Plain(const Acc& acc) {
    using S = std::remove_pointer_t<decltype(acc.Ptr(0, 0))>;
    if constexpr (kIsColMajor<Acc>) {
        return Accessor<S, 1, -1>(acc.Ptr(0, 0), acc.ColStrideValue());
    } else {
        static_assert(kIsRowMajor<Acc>, "a product operand has a unit stride");
        return Accessor<S, -1, 1>(acc.Ptr(0, 0), acc.RowStrideValue());
    }
}

template <DestOp Op, typename Acc>
auto PlainDest(const DestinationAccessor<Op, Acc>& dest) {
    using P = decltype(Plain(static_cast<const Acc&>(dest)));
    return DestinationAccessor<Op, P>(Plain(static_cast<const Acc&>(dest)));
}

// A size of at least 0; fixed sizes are.
template <int N>
IntOrEmpty<N> NonNegative(IntOrEmpty<N> size) {
    if constexpr (N == -1) return IntOrEmpty<-1>(std::max(int(size), 0));
    else return size;
}

// The sizes the along-K bodies are compiled for: one column, K = 24, or run time.
template <int N>
constexpr int kAlongKColumns = N == 1 ? 1 : -1;
template <int K>
constexpr int kAlongKInner = K == 24 ? 24 : -1;

// What the fixed sizes already decide about a route test. An unoptimised build still compiles
// the call behind a test that cannot hold, and only reachable instances exist in the library.
struct Outcome {
    bool canHold, canFail;
};
// size >= bound and a < b, for sizes fixed at compile time or -1 (run time)
constexpr Outcome AtLeast(int size, int bound) {
    return size < 0 ? Outcome{true, true} : Outcome{size >= bound, size < bound};
}
constexpr Outcome Less(int a, int b) { return a < 0 || b < 0 ? Outcome{true, true} : Outcome{a < b, a >= b}; }
constexpr Outcome Both(Outcome a, Outcome b) { return {a.canHold && b.canHold, a.canFail || b.canFail}; }

template <int M, int N, int K>
constexpr Outcome kLarge = Both(Both(AtLeast(M, 16), AtLeast(N, 6)), AtLeast(K, 16));
template <typename Scalar, int N, int K>
constexpr Outcome kAlongK = Both(Less(N, kLanes<Scalar>), AtLeast(K, 4 * kLanes<Scalar>));
template <typename Scalar, int M, int N>
constexpr Outcome kTransposedAlongM = Both(Less(M, kLanes<Scalar> / 2), Less(M, N));

// `yes` when the test holds, else `no`; a decided test compiles only its branch.
template <Outcome O, typename Yes, typename No>
void Branch(bool test, const Yes& yes, const No& no) {
    if constexpr (!O.canFail) {
        yes();
    } else if constexpr (!O.canHold) {
        no();
    } else if (test) {
        yes();
    } else {
        no();
    }
}

// The elements through a read-only column- or row-major accessor with a run-time stride.
template <typename Scalar, typename Acc>
auto PlainConst(const Acc& acc) {
    if constexpr (kIsColMajor<Acc>) return Accessor<const Scalar, 1, -1>(acc.Ptr(0, 0), acc.ColStrideValue());
    else return Accessor<const Scalar, -1, 1>(acc.Ptr(0, 0), acc.RowStrideValue());
}

// C (op)= [s x] A x B for a combination the instance lists do not compile: the run-time-size
// product of the same layouts and operation (compiled for every layout and operation), and with
// a factor, the unscaled product in a column-major temporary combined into C as s x t. Slower,
// and its last bits may differ from those of a listed instance, but every combination links.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, typename MulT>
void Fallback(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, int n, int k, Multiplier<MulT> mul) {
    m = std::max(m, 0);
    n = std::max(n, 0);
    k = std::max(k, 0);
    const auto a = PlainConst<Scalar>(lhs);
    const auto b = PlainConst<Scalar>(rhs);
    if constexpr (std::is_void_v<MulT>) {
        auto c = PlainDest(dest);
        DoProduct<Scalar>(c, a, b, IntOrEmpty<-1>(m), IntOrEmpty<-1>(n), IntOrEmpty<-1>(k), Multiplier<void>());
    } else {
        DynamicArray<Scalar> t(size_t(m) * size_t(n));
        using Temp = Accessor<Scalar, 1, -1>;
        DestinationAccessor<DestOp::Store, Temp> into(Temp(t.data(), m));
        DoProduct<Scalar>(into, a, b, IntOrEmpty<-1>(m), IntOrEmpty<-1>(n), IntOrEmpty<-1>(k), Multiplier<void>());
        const Scalar s = Scalar(mul.value);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) {
                const Scalar v = t[size_t(j) * size_t(m) + size_t(i)];
                Scalar& d = dest(i, j);
                // d = d + s v, d - s v, s v or -(s v)
                if constexpr (Dest::kOp == DestOp::Add) d = std::fma(s, v, d);
                else if constexpr (Dest::kOp == DestOp::Subtract) d = std::fma(-s, v, d);
                else if constexpr (Dest::kOp == DestOp::Store) d = s * v;
                else d = -(s * v);
            }
    }
}

}  // namespace product

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProductSimdAlongM(Dest&& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                             IntOrEmpty<K> k, Multiplier<MulT> mul) {
    using D = std::remove_cvref_t<Dest>;
    if constexpr (kHasAlongMInstance<Scalar, D, Lhs, Rhs, M, N, K, MulT> || AlongMBodyVisible<Scalar>::value)
        AlongMDriver<Scalar, D, Lhs, Rhs, M, N, K, MulT>(dest, lhs, rhs, m, n, k, mul);
    else
        product::Fallback<Scalar>(dest, lhs, rhs, int(m), int(n), int(k), mul);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProductSimdAlongK(Dest&& dest, const Lhs& lhs, const Rhs& rhs, const IntOrEmpty<M>& m,
                             const IntOrEmpty<N>& n, const IntOrEmpty<K>& k, const Multiplier<MulT>& mul) {
    constexpr int kN = product::kAlongKColumns<N>, kK = product::kAlongKInner<K>;
    product::AssertNoOverlap(dest, lhs, rhs, m, n, k);
    // the compiled bodies' types
    auto c = product::PlainDest(dest);
    auto a = product::Plain(lhs);
    auto b = product::Plain(rhs);
    if constexpr (kHasAlongKInstance<Scalar, decltype(c), decltype(a), decltype(b), kN, kK, MulT> ||
                  AlongKBodyVisible<Scalar>::value)
        AlongKDriver<Scalar, decltype(c), decltype(a), decltype(b), kN, kK, MulT>(c, a, b, m, IntOrEmpty<kN>(n),
                                                                               IntOrEmpty<kK>(k), mul);
    else
        product::Fallback<Scalar>(dest, lhs, rhs, int(m), int(n), int(k), mul);
}

template <int R, typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectRowBlockProductSimdAlongK(Dest&& dest, const Lhs& lhs, const Rhs& rhs, const IntOrEmpty<M>&,
                                     const IntOrEmpty<N>& n, const IntOrEmpty<K>& k, const Multiplier<MulT>& mul,
                                     int first) {
    constexpr int kN = product::kAlongKColumns<N>, kK = product::kAlongKInner<K>;
    // the compiled bodies' types
    auto c = product::PlainDest(dest);
    auto a = product::Plain(lhs);
    auto b = product::Plain(rhs);
    AlongKBlock<R, Scalar, decltype(c), decltype(a), decltype(b), kN, kK, MulT>(c, a, b, IntOrEmpty<kN>(n),
                                                                             IntOrEmpty<kK>(k), mul, first);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void LargeProductPostTranspose(Dest&& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m, IntOrEmpty<N> n,
                               IntOrEmpty<K> k, Multiplier<MulT> mul) {
    const int numRows = std::max(int(m), 0), numCols = std::max(int(n), 0), inner = std::max(int(k), 0);
    product::AssertNoOverlap(dest, lhs, rhs, numRows, numCols, inner);
    // the compiled bodies' types
    auto c = product::PlainDest(dest);
    auto a = product::Plain(lhs);
    auto b = product::Plain(rhs);
    if constexpr (kHasLargeProductInstance<Scalar, decltype(c), decltype(a), decltype(b), MulT> ||
                  LargeProductBodyVisible<Scalar>::value)
        LargeProductDriver<Scalar, decltype(c), decltype(a), decltype(b), MulT>(c, a, b, numRows, numCols, inner, mul);
    else
        product::Fallback<Scalar>(dest, lhs, rhs, numRows, numCols, inner, mul);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DirectProduct(Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m0, IntOrEmpty<N> n0,
                   IntOrEmpty<K> k0, Multiplier<MulT> mul) {
    static_assert(M == 1 || M == 24, "a fixed row count of 1 or 24");
    const IntOrEmpty<M> m = m0;
    const IntOrEmpty<N> n = product::NonNegative(n0);
    const IntOrEmpty<K> k = product::NonNegative(k0);
    const auto alongK = [&] {
        if constexpr (M == 24) {
            for (int first : {0, 8, 16}) DirectRowBlockProductSimdAlongK<8, Scalar>(dest, lhs, rhs, m, n, k, mul, first);
        } else {
            DirectRowBlockProductSimdAlongK<1, Scalar>(dest, lhs, rhs, m, n, k, mul, 0);
        }
    };
    const auto alongM = [&] {
        DirectProductSimdAlongM<Scalar>(Transposed(dest), Transposed(rhs), Transposed(lhs), n, m, k, mul);
    };
    product::Branch<product::kAlongK<Scalar, N, K>>(UseAlongK<Scalar>(n, k), alongK, alongM);
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
void DoProduct(Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M> m0, IntOrEmpty<N> n0, IntOrEmpty<K> k0,
               Multiplier<MulT> mul) {
    const IntOrEmpty<M> m = product::NonNegative(m0);
    const IntOrEmpty<N> n = product::NonNegative(n0);
    const IntOrEmpty<K> k = product::NonNegative(k0);
    // each driver checks in builds with the internal checks that C overlaps neither operand
    const auto alongM = [&] { DirectProductSimdAlongM<Scalar>(dest, lhs, rhs, m, n, k, mul); };
    const auto alongMTransposed = [&] {
        DirectProductSimdAlongM<Scalar>(Transposed(dest), Transposed(rhs), Transposed(lhs), n, m, k, mul);
    };
    const auto alongK = [&] { DirectProductSimdAlongK<Scalar>(dest, lhs, rhs, m, n, k, mul); };
    const auto direct = [&] {
        if constexpr (kIsRowMajor<Lhs> && kIsRowMajor<Rhs>) {
            product::Branch<product::kAlongK<Scalar, N, K>>(UseAlongK<Scalar>(n, k), alongK, alongMTransposed);
        } else if constexpr (kIsRowMajor<Rhs>) {
            product::Branch<product::kTransposedAlongM<Scalar, M, N>>(UseTransposedAlongM<Scalar>(m, n),
                                                                      alongMTransposed, alongM);
        } else if constexpr (kIsRowMajor<Lhs>) {
            alongK();
        } else {
            alongM();
        }
    };
    const auto large = [&] {
        // transposed for two row-major operands, or for a row-major C with mixed operands
        if constexpr (kIsRowMajor<Lhs> == kIsRowMajor<Rhs> ? kIsRowMajor<Lhs> : kIsRowMajor<Dest>)
            LargeProductPostTranspose<Scalar>(Transposed(dest), Transposed(rhs), Transposed(lhs), n, m, k, mul);
        else
            LargeProductPostTranspose<Scalar>(dest, lhs, rhs, m, n, k, mul);
    };
    product::Branch<product::kLarge<M, N, K>>(UseLargeProduct(m, n, k), large, direct);
}

// The run-time-size instances of DoProduct without a factor, compiled once in the library:
// float and double, the four destination operations, column- or row-major destination, left
// and right operand.
template <typename T>
using ColumnMajorAccessor = Accessor<T, 1, -1>;
template <typename T>
using RowMajorAccessor = Accessor<T, -1, 1>;

#define TAVIK_DO_PRODUCT(prefix, T, Op, DestAcc, LhsAcc, RhsAcc)                                               \
    prefix template void DoProduct<T, DestinationAccessor<DestOp::Op, DestAcc<T>>, LhsAcc<const T>, RhsAcc<const T>, \
                                   -1, -1, -1, void>(DestinationAccessor<DestOp::Op, DestAcc<T>>&,                \
                                                     const LhsAcc<const T>&, const RhsAcc<const T>&,               \
                                                     IntOrEmpty<-1>, IntOrEmpty<-1>, IntOrEmpty<-1>, Multiplier<void>);
#define TAVIK_DO_PRODUCT_LAYOUTS(prefix, T, Op)                                               \
    TAVIK_DO_PRODUCT(prefix, T, Op, ColumnMajorAccessor, ColumnMajorAccessor, ColumnMajorAccessor) \
    TAVIK_DO_PRODUCT(prefix, T, Op, ColumnMajorAccessor, ColumnMajorAccessor, RowMajorAccessor)    \
    TAVIK_DO_PRODUCT(prefix, T, Op, ColumnMajorAccessor, RowMajorAccessor, ColumnMajorAccessor)    \
    TAVIK_DO_PRODUCT(prefix, T, Op, ColumnMajorAccessor, RowMajorAccessor, RowMajorAccessor)       \
    TAVIK_DO_PRODUCT(prefix, T, Op, RowMajorAccessor, ColumnMajorAccessor, ColumnMajorAccessor)    \
    TAVIK_DO_PRODUCT(prefix, T, Op, RowMajorAccessor, ColumnMajorAccessor, RowMajorAccessor)       \
    TAVIK_DO_PRODUCT(prefix, T, Op, RowMajorAccessor, RowMajorAccessor, ColumnMajorAccessor)       \
    TAVIK_DO_PRODUCT(prefix, T, Op, RowMajorAccessor, RowMajorAccessor, RowMajorAccessor)
#define TAVIK_DO_PRODUCT_INSTANCES(prefix)                     \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, float, Add)               \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, float, Store)             \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, float, Subtract)          \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, float, StoreNegated)      \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, double, Add)              \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, double, Store)            \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, double, Subtract)         \
    TAVIK_DO_PRODUCT_LAYOUTS(prefix, double, StoreNegated)

TAVIK_DO_PRODUCT_INSTANCES(extern)

}  // namespace tavik::details
