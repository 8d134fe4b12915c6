#pragma once
// The products along K: the row-block kernel, whose W lanes run along the inner size (W = 8
// float, 4 double), and the driver that cuts C into blocks of 8 rows and one block of the rows
// left. Included only by the file that instantiates them (the instance list
// dense_product_along_k.inc) and by tests; other code calls the templates of dense_product.h.
//
// Every element has one order: lane l of its accumulator is the fused chain, from +0 and in
// increasing k, of the terms with k = l mod W (the masked last step fused like the others), and
// the lanes are then added by the fixed tree of HorizontalSum. So a product along K is not a
// sequential dot product, and no other driver gives its bits.
#include <tavik_core/linear_algebra/dense_product.h>

#include <cstddef>
#include <type_traits>

namespace tavik::details {

// the body below is seen here: the dispatch instantiates it in place
template <>
struct AlongKBodyVisible<float> : std::true_type {};
template <>
struct AlongKBodyVisible<double> : std::true_type {};

namespace along_k {

// The W values p[0], p[step], .. p[(W - 1) step] (only the first n, the others zero), touching no
// other memory: one vector load for a unit step, scalar loads otherwise (no gather).
template <typename V, bool kUnit, typename T>
inline V LoadRun(const T* p, ptrdiff_t step, int n) {
    if constexpr (kUnit) return n == V::kWidth ? V::LoadUnaligned(p) : V::LoadPartial(p, n);
    else return V::LoadStrided(p, step, n);
}

// The R sums of column j: a at A(first, 0), b at B(0, j); aRow steps a row of A, aStep and bStep
// step k in A and B.
template <int R, bool kUnitA, bool kUnitB, typename V, typename T>
inline void ColumnSums(V (&acc)[R], const T* a, ptrdiff_t aRow, ptrdiff_t aStep, const T* b, ptrdiff_t bStep,
                       int inner) {
    constexpr int W = V::kWidth;
    int k = 0;
    // acc_r = fma(A(r, k .. k + W - 1), B(k .. k + W - 1, j), acc_r)
    for (; k + W <= inner; k += W) {
        const V bk = LoadRun<V, kUnitB>(b + k * bStep, bStep, W);
        for (int r = 0; r < R; ++r) acc[r] = Fma(LoadRun<V, kUnitA>(a + r * aRow + k * aStep, aStep, W), bk, acc[r]);
    }
    if (k < inner) {
        // the 1 to W - 1 terms left, masked: the lanes past K add exact zeros
        const int rest = inner - k;
        const V bk = LoadRun<V, kUnitB>(b + k * bStep, bStep, rest);
        for (int r = 0; r < R; ++r)
            acc[r] = Fma(LoadRun<V, kUnitA>(a + r * aRow + k * aStep, aStep, rest), bk, acc[r]);
    }
}

}  // namespace along_k

// Flattened, so that the R accumulators stay in registers over the pass along K.
template <int R, typename Scalar, typename Dest, typename Lhs, typename Rhs, int N, int K, typename MulT>
[[gnu::flatten]] void AlongKBlock(const Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<N> n, IntOrEmpty<K> k,
                                  const Multiplier<MulT>& mul, int first) {
    static_assert(R >= 1 && R <= 8 && kLanes<Scalar> > 0);
    static_assert(std::is_same_v<typename Dest::ValueType, Scalar>);
    using V = Simd<Scalar, kLanes<Scalar>>;
    constexpr bool kUnitA = Lhs::kColStride == 1;
    const int numCols = n;
    const int inner = k;
    // with K <= 0 the operands may hold no storage, and no pointer into them is formed
    const bool readsOperands = inner > 0;
    const Scalar* a = readsOperands ? lhs.Ptr(first, 0) : nullptr;
    const ptrdiff_t aRow = lhs.RowStrideValue(), aStep = lhs.ColStrideValue();
    const ptrdiff_t bStep = rhs.RowStrideValue();
    const auto columns = [&]<bool kUnitB>() {
        for (int j = 0; j < numCols; ++j) {
            // one column reads no column stride of B
            const Scalar* b = !readsOperands ? nullptr : N == 1 ? rhs.data : rhs.Ptr(0, j);
            V acc[R] = {};
            if (readsOperands) along_k::ColumnSums<R, kUnitA, kUnitB>(acc, a, aRow, aStep, b, bStep, inner);
            for (int r = 0; r < R; ++r) CombineInto<Dest::kOp>(dest.Ptr(first + r, j), HorizontalSum(acc[r]), mul);
        }
    };
    // a row-major B whose column is contiguous (row stride 1) reads it as vectors, with the same sums
    if (Rhs::kRowStride == 1 || bStep == 1) {
        columns.template operator()<true>();
    } else if constexpr (Rhs::kRowStride != 1) {
        columns.template operator()<false>();
    }
}

template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int N, int K, typename MulT>
void AlongKDriver(const Dest& dest, const Lhs& lhs, const Rhs& rhs, int m, IntOrEmpty<N> n, IntOrEmpty<K> k,
                  const Multiplier<MulT>& mul) {
    // counted as rows left, which cannot overflow
    int first = 0;
    for (; m - first >= 8; first += 8) AlongKBlock<8, Scalar>(dest, lhs, rhs, n, k, mul, first);
    // the 1 to 7 rows left through the kernel of their own height, no row computed twice
    switch (m - first) {
        case 1: AlongKBlock<1, Scalar>(dest, lhs, rhs, n, k, mul, first); break;
        case 2: AlongKBlock<2, Scalar>(dest, lhs, rhs, n, k, mul, first); break;
        case 3: AlongKBlock<3, Scalar>(dest, lhs, rhs, n, k, mul, first); break;
        case 4: AlongKBlock<4, Scalar>(dest, lhs, rhs, n, k, mul, first); break;
        case 5: AlongKBlock<5, Scalar>(dest, lhs, rhs, n, k, mul, first); break;
        case 6: AlongKBlock<6, Scalar>(dest, lhs, rhs, n, k, mul, first); break;
        case 7: AlongKBlock<7, Scalar>(dest, lhs, rhs, n, k, mul, first); break;
        default: break;
    }
}

// One row of the list dense_product_along_k.inc as an explicit instance, declared (Extern =
// extern) or defined (empty): scalar, destination operation, layouts of C, A and B, N and K (-1 at
// run time) and the factor's type; a kernel that code calls directly has its height first.
#define TAVIK_ALONG_K_INSTANCE(Extern, T, Op, C, A, B, N, K, MulT)                                             \
    Extern template void AlongKDriver<T, DestinationAccessor<DestOp::Op, along_k::layout::C<T>>,                \
                                      along_k::layout::A<const T>, along_k::layout::B<const T>, N, K, MulT>( \
        const DestinationAccessor<DestOp::Op, along_k::layout::C<T>>&, const along_k::layout::A<const T>&,   \
        const along_k::layout::B<const T>&, int, IntOrEmpty<N>, IntOrEmpty<K>, const Multiplier<MulT>&);
#define TAVIK_ALONG_K_BLOCK_INSTANCE(Extern, R, T, Op, C, A, B, N, K, MulT)                                    \
    Extern template void AlongKBlock<R, T, DestinationAccessor<DestOp::Op, along_k::layout::C<T>>,              \
                                     along_k::layout::A<const T>, along_k::layout::B<const T>, N, K, MulT>(  \
        const DestinationAccessor<DestOp::Op, along_k::layout::C<T>>&, const along_k::layout::A<const T>&,   \
        const along_k::layout::B<const T>&, IntOrEmpty<N>, IntOrEmpty<K>, const Multiplier<MulT>&, int);

// the listed instances are compiled once, in the library (dense_product_along_k.cpp): code that
// sees the bodies links those instead of compiling its own
#define TAVIK_ALONG_K(...) TAVIK_ALONG_K_INSTANCE(extern, __VA_ARGS__)
#define TAVIK_ALONG_K_BLOCK(...) TAVIK_ALONG_K_BLOCK_INSTANCE(extern, __VA_ARGS__)
#include <tavik_core/linear_algebra/dense_product_along_k.inc>
#undef TAVIK_ALONG_K
#undef TAVIK_ALONG_K_BLOCK

}  // namespace tavik::details
